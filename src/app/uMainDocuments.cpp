// Opening, creating, closing and inserting pictures; the container file; the
// message text and the attachments.
#include "uMain.h"

#include "uContainer.h"
#include "uExceptions.h"
#include "uFileNames.h"
#include "uPictureIO.h"
#include "uTextFormat.h"
#include "uUIStringRepository.h"
#include "uWidgets.h"

#include <QDateTime>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QTabWidget>
#include <QToolButton>

#include <algorithm>
#include <limits>


namespace {

const QString SOpenFilter = QStringLiteral("Varnquistellor|*.qmr|PNG Images|*.png|All Files|*.*");
const QString SInsertFilter = QStringLiteral(
    "Image Files (*.png;*.jpg;*.jpeg;*.bmp;*.tiff;*.gif)|*.png;*.jpg;*.jpeg;*.bmp;*.tiff;*.gif|"
    "PNG Images|*.png|JPEG Images|*.jpg;*.jpeg|Bitmap Images|*.bmp|TIFF Images|*.tiff|All Files|*.*");

// What the list adds between an attachment's name and its size.
const QString SSizeMarker = QStringLiteral("  [");

// "0.#" of ABytes / 1024, rounded half away from zero, with the locale's
// decimal separator.
QString KiloBytes(std::uint64_t ABytes)
{
    const std::uint64_t tenths = ABytes / 1024 * 10 + (ABytes % 1024 * 10 + 512) / 1024;
    QString result = QString::number(tenths / 10);
    if (tenths % 10 != 0)
        result += QLocale().decimalPoint() + QString::number(tenths % 10);
    return result;
}

QString AttachmentEntryText(const QString &AName, std::size_t ASize)
{
    return AName + SSizeMarker + KiloBytes(ASize) + QStringLiteral(" KB]");
}

QString AttachmentNameOfEntry(const QString &AEntry)
{
    const qsizetype at = AEntry.lastIndexOf(SSizeMarker);
    return at < 0 ? AEntry : AEntry.left(at);
}

// A name to offer in the save dialog: never a folder, whatever the name
// inside the picture says.
QString SuggestedFileName(const QString &AName)
{
    QString name = FileNamePart(AName);
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        name.clear();
    return name;
}

// Puts a dialog's filter back when the scope ends, by error too.
class TFilterRestorer
{
public:
    explicit TFilterRestorer(TFileDialogSettings &ADialog) : FDialog(ADialog), FFilter(ADialog.Filter) {}
    ~TFilterRestorer() { FDialog.Filter = FFilter; }
    TFilterRestorer(const TFilterRestorer &) = delete;
    TFilterRestorer &operator=(const TFilterRestorer &) = delete;

private:
    TFileDialogSettings &FDialog;
    QString FFilter;
};

} // namespace

// ============================================================ commands

int TfrmMain::AskUnsavedChanges()
{
    const QString name = FOpenedFileName.isEmpty() ? QStringLiteral("image.png") : FOpenedFileName;
    return AskYesNo(Msg(QStringLiteral("UnsavedChanges"), UnsavedChanges()),
                    FormatWithName(Msg(QStringLiteral("SaveBeforeNew"), SaveBeforeNew()), name));
}

bool TfrmMain::SettleUnsavedChanges()
{
    if (!HasUnsavedChanges())
        return true;
    TOccupiedScope asking(*this);
    const int answer = AskUnsavedChanges();
    // The document is written before anything replaces it; when its save
    // fails or is cancelled the command stops and keeps it.
    if (answer == mrYes)
        return SaveAndWait();
    return answer == mrNo;
}

void TfrmMain::btnOpenClick(QObject *Sender)
{
    Q_UNUSED(Sender);
    MultiView1->HideMaster();
    TabControl1->setCurrentWidget(TabItem1);
    if (!SettleUnsavedChanges())
        return;

    OpenDialog1.Filter = SOpenFilter;
    OpenDialog1.FilterIndex = 0;
    if (!FDialogs->ExecuteOpen(OpenDialog1))
        return;
    OpenImageFile(OpenDialog1.FileName);
    lblMaxText->show();
    lblTotaalKarakters->show();
}

void TfrmMain::btnNewClick(QObject *Sender)
{
    Q_UNUSED(Sender);
    MultiView1->HideMaster();
    TabControl1->setCurrentWidget(TabItem1);
    if (!HasUnsavedChanges()) {
        NewDocument();
        return;
    }
    const int answer = AskUnsavedChanges();
    if (answer == mrYes)
        PerformNewWithSave();
    else if (answer == mrNo)
        NewDocument();
}

void TfrmMain::btnCloseFileClick(QObject *Sender)
{
    Q_UNUSED(Sender);
    MultiView1->HideMaster();
    if (!SettleUnsavedChanges())
        return;
    CloseDocument();
    UpdateCloseButtonState();
}

void TfrmMain::btnInsertClick(QObject *Sender)
{
    Q_UNUSED(Sender);
    MultiView1->HideMaster();
    TabControl1->setCurrentWidget(TabItem1);
    TFilterRestorer restorer(OpenDialog1);
    OpenDialog1.Filter = SInsertFilter;
    if (FDialogs->ExecuteOpen(OpenDialog1))
        InsertImage(OpenDialog1.FileName);
}

// ============================================================ pictures

void TfrmMain::OpenImageFile(const QString &APath)
{
    // The picture goes first; on any failure below the rest of the document
    // stays as it was. Should the program end before the file is read, the
    // old picture comes back.
    const QImage previous = FPicture;
    FPicture = QImage();
    ++FDocumentSerial;
    PictureChanged();

    const bool contentUri = APath.startsWith(QLatin1String("content://"));
    const bool container = TPictureIO::IsContainerPath(APath);
    // Reading and decoding run on the pool; this is all they share with the
    // window, and they own it.
    struct TLoad
    {
        TBytes Bytes;
        bool Empty = false;
        QImage Picture;
    };
    auto load = std::make_shared<TLoad>();
    if (contentUri) {
        QString mimeType;
        load->Bytes = ReadContentUri(APath, mimeType);
    }

    auto succeeded = [&](QImage &&APicture) {
        FPicture = std::move(APicture);
        ++FDocumentSerial;
        PictureChanged();
        FOpenedImagePath = APath;
        FOpenedFileName = FileNamePart(APath);
        ResetKeyGuarded();
        ResetAfterImageLoaded();
        UpdateWindowTitle();
    };
    auto failed = [&]() {
        FPicture = QImage();
        PictureChanged();
        FDialogs->ShowMessage(Msg(QStringLiteral("sErrorLoadingFile"), QStringLiteral("Error: loading file: "))
                              + FailureText(std::current_exception()));
    };

    try {
        if (container) {
            if (!contentUri)
                RunOffGuiThread([load, APath] {
                    load->Bytes = TPictureIO::ReadWholeFile(APath, TPictureIO::MaxPictureFileBytes);
                });
            QImage picture;
            if (!ReadContainerBytes(std::move(load->Bytes), picture)) {
                FDialogs->ShowMessage(
                    Msg(QStringLiteral("sFileQmrError"), QStringLiteral("Error: Can not open File .qmr")));
                return;
            }
            succeeded(std::move(picture));
            return;
        }
        // Decoded straight into the window's format: the copy into the
        // on-screen bitmap is a move.
        RunOffGuiThread([load, APath, contentUri] {
            if (!contentUri)
                load->Bytes = TPictureIO::ReadWholeFile(APath, TPictureIO::MaxPictureFileBytes);
            load->Empty = load->Bytes.empty();
            if (!load->Empty)
                load->Picture = TPictureIO::Decode(load->Bytes);
            load->Bytes = TBytes();
        });
        if (load->Empty) {
            FDialogs->ShowMessage(
                Msg(QStringLiteral("sFileEmptyORnotReadable"), QStringLiteral("Error: File is empty or not readable")));
            return;
        }
        succeeded(std::move(load->Picture));
    } catch (const EWorkCancelled &) {
        FPicture = previous;
        PictureChanged();
    } catch (const std::exception &) {
        failed();
    }
}

void TfrmMain::InsertImage(const QString &APath)
{
    try {
        const QString text = mTekst->Text();
        auto picture = std::make_shared<QImage>();
        RunOffGuiThread([picture, APath] {
            *picture = TPictureIO::Decode(TPictureIO::ReadWholeFile(APath, TPictureIO::MaxPictureFileBytes));
        });
        FPicture = std::move(*picture);
        ++FDocumentSerial;
        PictureChanged();
        if (mTekst->Text() != text)
            mTekst->SetText(text);
        DropPayload();
        FHiddenTrace.Clear();
        FMaxCapacity = CalculateCapacity(FPicture.width(), FPicture.height());
        mTekst->SetMaxLength(FMaxCapacity);
        UpdateCapacityLabel();
        lblTotaalKarakters->show();
        lblMaxText->show();
        mTekst->show();
        mTekst->setEnabled(true);
        mTekst->setReadOnly(false);
        MarkEdited();
        UpdateTabVisibility();
        UpdateKeyButtonStates();
        UpdateSaveButtonStates();
        UpdateCloseButtonState();
        if (!Trimmed(FRealKeyText).isEmpty())
            mTekst->setFocus();
        else {
            FDialogs->ShowMessage(
                Msg(QStringLiteral("NewKey"), QStringLiteral("Please enter a new key/password to add text")));
            mkey->setFocus();
        }
    } catch (const EWorkCancelled &) {
        // The program is ending: the document stays as it was.
    } catch (const std::exception &) {
        FDialogs->ShowMessage(QStringLiteral("Fout bij laden afbeelding: ") + FailureText(std::current_exception()));
    }
}

void TfrmMain::CopyBitmapPixelsFast(const QImage &Src, QImage &Dst)
{
    TPictureIO::CopyBitmapPixelsFast(Src, Dst);
}

TBytes TfrmMain::ReadContentUri(const QString &Uri, QString &MimeType)
{
    // Content URIs belong to platforms this build does not run on.
    Q_UNUSED(Uri);
    MimeType.clear();
    return {};
}

QString TfrmMain::FriendlyOpenedFileName(const QString &ADisplayName, const QString &AFilePath, const QString &AFileExt)
{
    Q_UNUSED(AFilePath);
    return TPictureIO::FriendlyFileName(ADisplayName, AFileExt, QDateTime::currentDateTime());
}

// ============================================================ container

TBytes TfrmMain::BuildContainerBytes(const QImage &ABitmap, const QString &AHint)
{
    try {
        // The window's name only stands in for a missing hint.
        const QString fallback = AHint.isEmpty() ? FOpenedFileName : QString();
        return TContainerFile::BuildFile(ABitmap, AHint, fallback);
    } catch (const std::exception &) {
        return {};
    }
}

bool TfrmMain::ReadContainerBytes(TBytes AData, QImage &ABitmap)
{
    ABitmap = QImage();
    if (AData.empty())
        return false;
    auto shared = std::make_shared<TContainerFile::TReadResult>();
    auto data = std::make_shared<const TBytes>(std::move(AData));
    RunOffGuiThread([shared, data] { *shared = TContainerFile::Read(*data); });
    TContainerFile::TReadResult &read = *shared;
    switch (read.Status) {
    case TContainerFile::TReadStatus::Ok:
        ABitmap = std::move(read.Picture);
        return true;
    case TContainerFile::TReadStatus::PictureError:
        FDialogs->ShowMessage(Msg(QStringLiteral("sErrorLoadingImageFromQmr"),
                                   QStringLiteral("Error loading PNG image from .QMR: "))
                              + read.Error);
        return false;
    case TContainerFile::TReadStatus::NotContainer:
        break;
    }
    return false;
}

// ============================================================ text

void TfrmMain::mTekstChange(QObject *Sender)
{
    Q_UNUSED(Sender);
    MarkEdited();
    UpdateSaveButtonStates();
    UpdateCloseButtonState();
}

void TfrmMain::mTekstKeyUp(QObject *Sender, quint16 &Key, QChar &KeyChar, Qt::KeyboardModifiers Shift)
{
    Q_UNUSED(Sender);
    Q_UNUSED(Key);
    Q_UNUSED(KeyChar);
    Q_UNUSED(Shift);
    MarkEdited();
    UpdateCapacityLabel();
}

// ============================================================ attachments

void TfrmMain::btnAddAttachmentClick(QObject *Sender)
{
    Q_UNUSED(Sender);
    if (!FDialogs->ExecuteOpen(OpenDialogAttachment))
        return;
    const QString path = OpenDialogAttachment.FileName;
    const QString name = FileNamePart(path);
    // What Save and open would refuse is never read: the file gets what the
    // text and the other attachments leave under the ceiling, the content it
    // replaces counted as free.
    std::uint64_t used = TCryptoManager::UnbundledSize(mTekst->Text(), *FAttachments);
    if (const auto same = FAttachments->constFind(name); same != FAttachments->cend())
        used -= same.value().size();
    const std::uint64_t room = used < FMaxBundleBytes ? FMaxBundleBytes - used : 0;
    try {
        TBytes content = TPictureIO::ReadWholeFile(
            path, std::int64_t(std::min<std::uint64_t>(room, std::numeric_limits<std::int64_t>::max())));
        // Moved into place: insert() takes a const reference and would copy it.
        (*FAttachments)[name] = std::move(content);
    } catch (const EFileTooLargeException &) {
        FDialogs->ShowMessage(Msg(QStringLiteral("AttachmentTooLarge"),
                                  QStringLiteral("The file was not added: together with the text and the other "
                                                 "attachments it would be larger than 2 GiB, more than Quillmarsh "
                                                 "can hide in one picture.")));
        return;
    } catch (const std::exception &) {
        // Nothing changed; the failure's own message, as for any command
        // that does not handle its failures.
        FDialogs->ShowMessage(FailureText(std::current_exception()));
        return;
    }
    MarkEdited();
    RefreshAttachmentList();
    UpdateCapacityLabel();
    UpdateSaveButtonStates();
}

void TfrmMain::btnRemoveAttachmentClick(QObject *Sender)
{
    Q_UNUSED(Sender);
    const QList<QListWidgetItem *> selected = lbAttachments->selectedItems();
    if (selected.isEmpty())
        return;
    FAttachments->remove(AttachmentNameOfEntry(selected.first()->text()));
    MarkEdited();
    RefreshAttachmentList();
    UpdateCapacityLabel();
    UpdateSaveButtonStates();
}

void TfrmMain::btnSaveAttachmentClick(QObject *Sender)
{
    Q_UNUSED(Sender);
    const QList<QListWidgetItem *> selected = lbAttachments->selectedItems();
    if (selected.isEmpty())
        return;
    const QString name = AttachmentNameOfEntry(selected.first()->text());
    if (!FAttachments->contains(name))
        return;
    SaveDialogAttachment.FileName = SuggestedFileName(name);
    if (!FDialogs->ExecuteSave(SaveDialogAttachment))
        return;
    // Exactly where the user chose.
    const QString path = SaveDialogAttachment.FileName;
    const auto it = FAttachments->constFind(name);
    if (it == FAttachments->cend())
        return;
    try {
        // Decrypted content: readable by its owner alone, unless it replaces
        // a file whose permissions the user chose.
        TPictureIO::WriteWholeFile(path, it.value(), TPictureIO::TNewFileAccess::OwnerOnly);
    } catch (const std::exception &) {
        FDialogs->ShowMessage(FailureText(std::current_exception()));
        return;
    }
    FDialogs->ShowMessage(Msg(QStringLiteral("AttachmentSaved"), AttachmentSaved()) + FileNamePart(path));
}

void TfrmMain::RefreshAttachmentList()
{
    lbAttachments->clear();
    for (auto it = FAttachments->cbegin(); it != FAttachments->cend(); ++it)
        lbAttachments->addItem(AttachmentEntryText(it.key(), it.value().size()));
    lbAttachments->clearSelection();
    lbAttachments->setCurrentRow(-1);
}
