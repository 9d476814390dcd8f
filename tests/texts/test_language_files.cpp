/*
 * Checks the shipped language files against the vocabulary table below. Each of the six language
 * files must hold every listed key with a non-blank text, the trailing space that a Prefix entry
 * needs, the same placeholders, and no key outside the table. Each file, lang.ini included, must
 * also come back byte for byte when TMemIniFile reads and rewrites it. Certain error texts must
 * begin with their wrong-key prefixes, and each language must load through the repository
 * singleton once lang.ini names it. Looked and Placeholders reduce a raw value to what the program
 * sees and compares.
 */
#include "TestEnv.h"
#include "TextsTestUtil.h"
#include "uMemIniFile.h"
#include "uUIStringRepository.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <map>
#include <set>

using TextsTest::ReadBytes;

namespace {

// How a caller uses a text, which decides whether the text must keep a trailing space.
enum TUse
{
    Text,   // shown as it is
    Prefix, // followed directly by an error text or a file name: ends with a space
};

// Section and key are matched against the files ignoring case; an empty Placeholders string means
// the text may contain none.
struct TVocabularyEntry
{
    const char *Section;
    const char *Key;
    TUse Use;
    const char *Placeholders; // the format placeholders its caller fills, in order
};

// Every section and key the program asks for. Add new keys here.
// clang-format off
const TVocabularyEntry Vocabulary[] = {
    {"uMain", "strLabel1", Text, ""},
    {"uMain", "strlblMaxText", Text, ""},
    {"uMain", "strbtnOpen", Text, ""},
    {"uMain", "strbtnNew", Text, ""},
    {"uMain", "strchkShowPassword", Text, ""},
    {"uMain", "strbtnDecrypt", Text, ""},
    {"uMain", "strbtnSave", Text, ""},
    {"uMain", "strbtnAddAttachment", Text, ""},
    {"uMain", "strbtnRemoveAttachment", Text, ""},
    {"uMain", "strbtnSaveAttachment", Text, ""},
    {"uMain", "strSpeedButton1Hint", Text, ""},
    {"uMain", "strbtnAbout", Text, ""},
    {"uMain", "strbtnExit", Text, ""},
    {"uMain", "strbtnCheckForUpdate", Text, ""},
    {"uMain", "strlblUpdateBeschikbaar", Text, ""},
    {"uMain", "strTabItem1Text", Text, ""},
    {"uMain", "strTabItem2Text", Text, ""},
    {"uMain", "strTabItem3Text", Text, ""},
    {"uMain", "strlblTotaalKarakters", Prefix, ""},
    {"uMain", "noImage", Text, ""},
    {"uMain", "NoContent", Text, ""},
    {"uMain", "NoKey", Text, ""},
    {"uMain", "sEncrypting", Text, ""},
    {"uMain", "sError", Prefix, ""},
    {"uMain", "TooMuchData", Text, ""},
    {"uMain", "WrongKeyOrNoData", Text, ""},
    {"uMain", "sDecrypting", Text, ""},
    {"uMain", "sErrorCountrySwitch", Prefix, ""},
    {"uMain", "sUpdateDownloadandInstall", Text, ""},
    {"uMain", "sDownloadError", Text, ""},
    {"uMain", "InstallError", Prefix, ""},
    {"uMain", "sDownloadProblem", Prefix, ""},
    {"uMain", "sUpdatesCheck", Text, ""},
    {"uMain", "RemindLater", Text, ""},
    {"uMain", "SkipVersion", Text, ""},
    {"uMain", "AlreadyLatest", Text, ""},
    {"uMain", "AttachmentSaved", Prefix, ""},
    {"uMain", "sDecryptingError", Text, ""},
    {"uMain", "sDecryptFailed", Text, ""},
    {"uMain", "sWrongKey", Text, ""},
    {"uMain", "DataTooLarge", Text, ""},
    {"uMain", "UnsavedChanges", Text, ""},
    {"uMain", "SaveBeforeNew", Text, "%s"},
    {"uMain", "strbtnSaveAS", Text, ""},
    {"uMain", "strBestand", Prefix, ""},
    {"uMain", "strNew", Text, ""},
    {"uMain", "UpdateCheckFailed", Text, ""},
    {"uMain", "UpdateDownloaded", Text, "%s"},

    {"Messages", "AlreadyLatest", Text, ""},
    {"Messages", "AttachmentSaved", Prefix, ""},
    {"Messages", "DataTooLarge", Text, ""},
    {"Messages", "BundleTooLarge", Text, ""},
    {"Messages", "HiddenDataTooLarge", Text, ""},
    {"Messages", "AttachmentTooLarge", Text, ""},
    {"Messages", "Error", Prefix, ""},
    {"Messages", "InstallError", Prefix, ""},
    {"Messages", "LossyFormatRefused", Text, ""},
    {"Messages", "DocumentReplaced", Text, ""},
    {"Messages", "NoFileExtension", Text, ""},
    {"Messages", "NoPictureWriter", Prefix, ""},
    {"Messages", "NewKey", Text, ""},
    {"Messages", "NoContent", Text, ""},
    {"Messages", "NoImage", Text, ""},
    {"Messages", "NoKey", Text, ""},
    {"Messages", "RemindLater", Text, ""},
    {"Messages", "SaveBeforeNew", Text, "%s"},
    {"Messages", "SkipVersion", Text, ""},
    {"Messages", "TooMuchData", Text, ""},
    {"Messages", "UnsavedChanges", Text, ""},
    {"Messages", "WrongKeyOrNoData", Text, ""},
    {"Messages", "sCancelORFail", Text, ""},
    {"Messages", "sEnterFileName", Text, ""},
    {"Messages", "sErrorLoadingFile", Prefix, ""},
    {"Messages", "sErrorLoadingImageFromQmr", Prefix, ""},
    {"Messages", "sErrorSaving", Prefix, ""},
    {"Messages", "sFileEmptyORnotReadable", Text, ""},
    {"Messages", "sFileQmrError", Text, ""},
    {"Messages", "sFileSaved", Prefix, ""},
    {"Messages", "sReadingErrorBitmap", Text, ""},
    {"Messages", "sWritingErrorBitmap", Text, ""},
    {"Messages", "UpdateCheckFailed", Text, ""},
    {"Messages", "UpdateDownloaded", Text, "%s"},

    {"frmAboutFrame", "Label1Text", Text, ""},
    {"frmAboutFrame", "btnCloseText", Text, ""},

    {"frmUpdateDialog", "lblTitleText", Text, ""},
    {"frmUpdateDialog", "btnInstallNowText", Text, ""},
    {"frmUpdateDialog", "btnCancelText", Text, ""},
    {"frmUpdateDialog", "sCurrentVersion", Text, "%s"},
    {"frmUpdateDialog", "sUpgradeVersion", Text, "%s"},
    {"frmUpdateDialog", "sLblTitleText", Text, ""},
    {"frmUpdateDialog", "sbtnInstallNowText", Text, ""},
    {"frmUpdateDialog", "sbtnCancelText", Text, ""},

    {"uUpdateManager", "sDownLoadError", Prefix, ""},
};
// clang-format on

const QStringList Codes = {"NL", "UK", "DE", "FR", "IT", "ES"};

// QM_SOURCE_DIR is a compile-time string literal joined to the folder name, so the tests read the
// files in the source tree.
QString ShippedPath(const QString &AName)
{
    return QStringLiteral(QM_SOURCE_DIR "/StartUp/.Quillmarsh/") + AName;
}

// printf-style (%s, %d, %.0f) and Qt-style (%1) placeholders, in order.
QString Placeholders(const QString &AText)
{
    // A match is a percent sign followed either by digits or by optional flags, width and
    // precision and then one letter or percent sign: "%1 of %.0f%%" gives "%1 %.0f %%". A literal
    // percent before a space and a letter, as in "50% off", also counts, as "% o".
    static const QRegularExpression re(QStringLiteral("%(?:[0-9]+|[-+ #0-9.]*[a-zA-Z%])"));
    QStringList found;
    for (auto it = re.globalMatch(AText); it.hasNext();)
        found << it.next().captured();
    return found.join(QLatin1Char(' '));
}

// The value as a lookup returns it.
QString Looked(const TMemIniFile &AIni, const char *ASection, const char *AKey)
{
    // Only a value of at least two characters with a quote at both ends loses them, so a lone
    // quote stays as it is.
    const QString raw = AIni.ReadString(ASection, AKey, QString());
    if (raw.size() >= 2 && raw.startsWith(QLatin1Char('\'')) && raw.endsWith(QLatin1Char('\'')))
        return raw.mid(1, raw.size() - 2);
    return raw;
}

} // namespace

// Both sides are case-folded because lookups ignore case, so a file key that differs only in case
// still counts as known.
TEST(LanguageFiles, EveryFileHoldsTheWholeVocabulary)
{
    std::set<std::pair<QString, QString>> known;
    for (const TVocabularyEntry &e : Vocabulary)
        known.emplace(QString::fromLatin1(e.Section).toCaseFolded(), QString::fromLatin1(e.Key).toCaseFolded());

    for (const QString &code : Codes) {
        SCOPED_TRACE(code.toStdString());
        const TMemIniFile ini(ShippedPath(code + ".ini"));
        for (const TVocabularyEntry &e : Vocabulary) {
            // HasValue catches a key that is absent from the file, which Looked alone would hide
            // behind its empty fallback.
            EXPECT_TRUE(ini.HasValue(e.Section, e.Key)) << e.Section << "/" << e.Key;
            const QString text = Looked(ini, e.Section, e.Key);
            EXPECT_FALSE(text.trimmed().isEmpty()) << e.Section << "/" << e.Key;
            if (e.Use == Prefix) {
                // Reading trims unquoted values, so the trailing space survives only inside
                // quotes.
                EXPECT_TRUE(text.endsWith(QLatin1Char(' '))) << e.Section << "/" << e.Key << " needs quotes";
            }
            // Placeholders must match in kind and in order, because callers fill them by position.
            EXPECT_EQ(Placeholders(text), QString::fromLatin1(e.Placeholders)) << e.Section << "/" << e.Key;
        }
        // No stray keys (a misspelt key would silently fall back to the default).
        for (const QString &section : ini.Sections())
            for (const QString &key : ini.Keys(section))
                EXPECT_TRUE(known.count({section.toCaseFolded(), key.toCaseFolded()}))
                    << section.toStdString() << "/" << key.toStdString();
    }
}

TEST(LanguageFiles, FilesAreInTheWriteFormat)
{
    // Canonical files: BOM, LF only, no duplicates, nothing the reader drops.
    QStringList names{"lang.ini"};
    for (const QString &code : Codes)
        names << code + ".ini";
    for (const QString &name : names) {
        const QByteArray bytes = ReadBytes(ShippedPath(name));
        TMemIniFile ini;
        // A file is in the write format when SetUtf8 followed by ToUtf8 gives back exactly the
        // bytes that were read.
        ini.SetUtf8(bytes);
        EXPECT_EQ(ini.ToUtf8(), bytes) << name.toStdString();
    }
    // The selector file is also pinned to exact bytes: BOM, one section, one key, a blank line.
    EXPECT_EQ(ReadBytes(ShippedPath("lang.ini")), QByteArray("\xEF\xBB\xBF[default]\nlanguage=UK\n\n"));
}

TEST(LanguageFiles, WrongKeyPrefixesMatchTheirErrorTexts)
{
    // The open completion shows the friendly "WrongKeyOrNoData" message for
    // errors that begin with these prefixes.
    for (const QString &code : Codes) {
        const TMemIniFile ini(ShippedPath(code + ".ini"));
        // Both sides are compared unquoted, so each language's full message must start with
        // exactly its own prefix.
        EXPECT_TRUE(Looked(ini, "uMain", "WrongKeyOrNoData").startsWith(Looked(ini, "uMain", "sWrongKey")))
            << code.toStdString();
        EXPECT_TRUE(Looked(ini, "uMain", "sDecryptingError").startsWith(Looked(ini, "uMain", "sDecryptFailed")))
            << code.toStdString();
    }
}

TEST(LanguageFiles, EachLanguageLoadsThroughTheRepository)
{
    // One close-button text per language; the German one holds a non-ASCII letter, hence
    // QStringLiteral.
    const std::map<QString, QString> close = {{"NL", "Sluiten"}, {"UK", "Close"}, {"DE", QStringLiteral("Schließen")},
                                              {"FR", "Fermer"},  {"IT", "Chiudi"}, {"ES", "Cerrar"}};
    TTestEnv env;
    env.InstallShippedFolder();
    for (const QString &code : Codes) {
        // The language code is written in quotes, so this also shows that the selector's value
        // loses its quotes.
        ASSERT_TRUE(TextsTest::WriteBytes(env.PerUserFolder() + "/lang.ini",
                                          "[default]\nlanguage='" + code.toUtf8() + "'\n"));
        // Reload makes the singleton read the rewritten lang.ini before the lookup below.
        TUIStringRepository::Instance()->Reload();
        EXPECT_EQ(TUIStringRepository::Instance()->GetString("frmAboutFrame", "btnCloseText", "?"), close.at(code));
    }
    // Freed before env goes out of scope, so the singleton does not outlive the folders it read.
    TUIStringRepository::FreeInstance();
}
