#include "uUIStringRepository.h"

#include "uMemIniFile.h"
#include "uPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QMetaProperty>
#include <QPointer>
#include <QSaveFile>
#include <QStringConverter>
#include <QStringDecoder>
#include <QVariant>
#include <QWidget>
#include <array>
#include <vector>

namespace {

TUIStringRepository *FInstance = nullptr;

// Constant-initialised (no constructor runs): the first Instance() may come
// from another unit's static initialisation, before this file's dynamic
// initialisers have run.
constexpr QStringView FolderName = u".Quillmarsh";
constexpr QStringView LangIniName = u"lang.ini";
constexpr QStringView StampName = u".version";
// The layout version of the per-user text folder, not the program's version.
constexpr QStringView CurrentStamp = u"1.0.0";
constexpr QStringView DefaultCode = u"UK";
constexpr std::array<QStringView, 6> LanguageFiles = {u"NL.ini", u"UK.ini", u"DE.ini",
                                                      u"FR.ini", u"IT.ini", u"ES.ini"};

// Raised inside the load to end it with an empty store.
class ELoadAborted : public Exception
{
public:
    using Exception::Exception;
};

// Removes one pair of single quotes around a text of at least two characters.
QString StripQuotes(const QString &AText)
{
    if (AText.size() >= 2 && AText.front() == QLatin1Char('\'') && AText.back() == QLatin1Char('\''))
        return AText.mid(1, AText.size() - 2);
    return AText;
}

// Reads a whole regular file (never a FIFO, which would block), up to the INI
// size cap.
bool ReadWholeFile(const QString &APath, QByteArray &AData)
{
    if (!QFileInfo(APath).isFile())
        return false;
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    AData = file.read(TMemIniFile::MaxFileSize + 1);
    return file.error() == QFileDevice::NoError && AData.size() <= TMemIniFile::MaxFileSize;
}

// Replaces a file's content; a failed write leaves the old content.
bool WriteWholeFile(const QString &APath, const QByteArray &AData)
{
    QSaveFile file(APath);
    file.setDirectWriteFallback(true);
    return file.open(QIODevice::WriteOnly) && file.write(AData) == AData.size() && file.commit();
}

// The stamp's text: a byte-order mark selects the encoding, else UTF-8.
// Returns false when the file cannot be read or decoded.
bool ReadStamp(const QString &APath, QString &AText)
{
    QByteArray data;
    if (!ReadWholeFile(APath, data))
        return false;
    const auto encoding = QStringConverter::encodingForData(data);
    QString text;
    if (!encoding || *encoding == QStringConverter::Utf8) {
        const qsizetype skip = data.startsWith("\xEF\xBB\xBF") ? 3 : 0;
        if (!TMemIniFile::IsValidUtf8(data.constData() + skip, data.size() - skip))
            return false;
        text = QString::fromUtf8(data.constData() + skip, data.size() - skip);
    } else {
        QStringDecoder decoder(*encoding);
        text = decoder(data);
        if (decoder.hasError())
            return false;
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
    }
    AText = TMemIniFile::TrimControl(text);
    return true;
}

bool IsInternalName(const QString &AName)
{
    return AName.startsWith(QLatin1String("qt_")) || AName.startsWith(QLatin1String("_q_"));
}

// Collects the components of a form below AParent (see the header).
void CollectOwned(QObject *AParent, std::vector<QPointer<QObject>> &AList)
{
    for (QObject *child : AParent->children()) {
        if (child->isWidgetType() && static_cast<QWidget *>(child)->isWindow())
            continue; // another form
        const QString name = child->objectName();
        if (!name.isEmpty() && !IsInternalName(name))
            AList.emplace_back(child);
        if (child->property(TUIStringRepository::ComponentOwnerProperty).toBool())
            continue;
        CollectOwned(child, AList);
    }
}

// Program end releases the repository, as the unit's finalization would.
struct TFinalizer
{
    ~TFinalizer() { TUIStringRepository::FreeInstance(); }
} GFinalizer;

} // namespace

TUIStringRepository *TUIStringRepository::Instance()
{
    // The constructor catches every failure of the load; only the allocation
    // of the object itself can throw (out of memory).
    if (!FInstance)
        FInstance = new TUIStringRepository();
    return FInstance;
}

void TUIStringRepository::FreeInstance()
{
    delete FInstance;
    FInstance = nullptr;
}

TUIStringRepository::TUIStringRepository()
    : FIniFile(std::make_unique<TMemIniFile>())
{
    LoadLanguageFile();
}

TUIStringRepository::~TUIStringRepository() = default;

void TUIStringRepository::Reload()
{
    LoadLanguageFile();
}

void TUIStringRepository::ResetStore() noexcept
{
    FIniPath.clear();
    FIniFile.reset();
    try {
        FIniFile = std::make_unique<TMemIniFile>();
    } catch (...) {
        // Out of memory: no store at all; every lookup gives its default.
    }
}

void TUIStringRepository::LoadLanguageFile()
{
    try {
        LoadSteps();
    } catch (...) {
        ResetStore();
    }
}

void TUIStringRepository::LoadSteps()
{
    // 1. The per-user folder; without a documents folder it is relative to
    // the working directory.
    const QString userFolder = PerUserFolder();
    if (!QFileInfo(userFolder).isDir() && !QDir().mkpath(userFolder))
        throw ELoadAborted(QStringLiteral("Cannot create %1").arg(userFolder));

    // 2. The shipped copies beside the executable.
    const QString shippedFolder = TPaths::Combine(
        TPaths::Combine(TPaths::ExecutableDir(), QStringLiteral("StartUp")), FolderName.toString());

    // 3. The stored stamp; an unreadable one counts as none.
    const QString stampPath = TPaths::Combine(userFolder, StampName.toString());
    QString stamp;
    if (QFileInfo::exists(stampPath) && !ReadStamp(stampPath, stamp))
        stamp.clear();

    // 4. Language files of an older layout go; the copies below replace them.
    if (!stamp.isEmpty() && stamp != CurrentStamp) {
        for (const QStringView name : LanguageFiles) {
            const QString path = TPaths::Combine(userFolder, name.toString());
            if (QFileInfo::exists(path))
                QFile::remove(path); // a failure is skipped
        }
    }

    // 5. Shipped copies: "lang.ini" only when the user has none, the language
    // files always.
    {
        const QString from = TPaths::Combine(shippedFolder, LangIniName.toString());
        const QString to = TPaths::Combine(userFolder, LangIniName.toString());
        QByteArray data;
        if (QFileInfo::exists(from) && !QFileInfo::exists(to) && ReadWholeFile(from, data))
            WriteWholeFile(to, data);
    }
    for (const QStringView name : LanguageFiles) {
        const QString from = TPaths::Combine(shippedFolder, name.toString());
        QByteArray data;
        if (QFileInfo::exists(from) && ReadWholeFile(from, data))
            WriteWholeFile(TPaths::Combine(userFolder, name.toString()), data);
    }

    // 6. The stamp: five bytes, no BOM, no line end.
    WriteWholeFile(stampPath, CurrentStamp.toUtf8());

    // 7. Seed "lang.ini" when there is still none.
    const QString langIniPath = TPaths::Combine(userFolder, LangIniName.toString());
    if (!QFileInfo::exists(langIniPath)) {
        try {
            TMemIniFile ini(langIniPath);
            ini.WriteString(QStringLiteral("default"), QStringLiteral("language"), DefaultCode.toString());
            ini.UpdateFile();
        } catch (...) {
            // The code then defaults to "UK" below.
        }
    }

    // 8. The language code.
    const QString code = ReadLanguageCode(langIniPath);

    // 9. The language file; a code in another case than the file name finds
    // nothing on a case-sensitive file system, which is not a failure.
    const QString languagePath = TPaths::Combine(userFolder, code + QStringLiteral(".ini"));
    if (QFileInfo::exists(languagePath)) {
        auto store = std::make_unique<TMemIniFile>(languagePath); // throws when unreadable
        FIniFile = std::move(store);
        FIniPath = languagePath;
    } else {
        ResetStore();
    }
}

QString TUIStringRepository::PerUserFolder()
{
    return TPaths::Combine(TPaths::DocumentsPath(), FolderName.toString());
}

QString TUIStringRepository::LangIniPath()
{
    return TPaths::Combine(PerUserFolder(), LangIniName.toString());
}

QString TUIStringRepository::ReadLanguageCode(const QString &ALangIniPath)
{
    if (!QFileInfo::exists(ALangIniPath))
        return DefaultCode.toString();
    try {
        const TMemIniFile ini(ALangIniPath);
        return StripQuotes(TMemIniFile::TrimControl(
            ini.ReadString(QStringLiteral("default"), QStringLiteral("language"), DefaultCode.toString())));
    } catch (...) {
        return DefaultCode.toString();
    }
}

QString TUIStringRepository::GetString(const QString &ASection, const QString &AKey,
                                       const QString &ADefault) const
{
    try {
        if (!FIniFile || !FIniFile->SectionExists(ASection))
            return ADefault;
        return StripQuotes(FIniFile->ReadString(ASection, AKey, ADefault));
    } catch (...) {
        return ADefault;
    }
}

void TUIStringRepository::ApplyStringsToComponent(QObject *AComponent, const QString &ASection)
{
    if (!AComponent || !FIniFile)
        return;
    try {
        const QMetaObject *meta = AComponent->metaObject();
        if (!meta)
            return;
        const QString name = AComponent->objectName();
        for (int i = 0; i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            if (property.metaType().id() != QMetaType::QString || !property.isReadable())
                continue;
            const QString current = property.read(AComponent).toString();
            if (!FIniFile->SectionExists(ASection))
                continue;
            const QString propertyName = QString::fromLatin1(property.name());
            QString text;
            if (FIniFile->ValueExists(ASection, propertyName)) {
                text = GetString(ASection, propertyName, QString());
            } else {
                const QString qualified = name + QLatin1Char('.') + propertyName;
                if (!FIniFile->ValueExists(ASection, qualified))
                    continue;
                text = GetString(ASection, qualified, current);
            }
            // A read-only property or a refusing setter keeps its value.
            if (text != current && property.isWritable())
                property.write(AComponent, text);
        }
    } catch (...) {
        // The walk ends for this component; what was set stays set.
    }
}

void TUIStringRepository::ApplyStringsToForm(QWidget *AForm, const QString &ASection)
{
    if (!AForm)
        return;
    try {
        ApplyStringsToComponent(AForm, ASection);
        // The list is taken once; a component destroyed meanwhile is passed over.
        std::vector<QPointer<QObject>> owned;
        CollectOwned(AForm, owned);
        for (const QPointer<QObject> &component : owned)
            if (component)
                ApplyStringsToComponent(component.data(), ASection);
    } catch (...) {
        // The walk ends silently.
    }
}

void TUIStringRepository::SetString(const QString &ASection, const QString &AKey, const QString &AValue)
{
    try {
        if (FIniFile)
            FIniFile->WriteString(ASection, AKey, AValue);
    } catch (...) {
    }
}

void TUIStringRepository::SaveToFile()
{
    try {
        if (FIniFile && !FIniPath.isEmpty())
            FIniFile->UpdateFile();
    } catch (...) {
    }
}
