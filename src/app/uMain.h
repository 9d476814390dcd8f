#pragma once

#include "uBytes.h"
#include "uCryptography.h"
#include "uDialogs.h"
#include "uSealWork.h"
#include "uTakePhotoAction.h"

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QListWidget;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QThread;
class QToolButton;

class TBusyOverlay;
class TClickFrame;
class TDrawer;
class TImageList;
class TImageView;
class TMemo;
class TSpinner;

class TfrmAboutFrame;
class TUpdateManager;

// The program's one window. It owns the whole document: the picture, the
// message text, the attachments, the key, the sealed payload and the file it
// came from. Every component carries its design name as objectName.
class TfrmMain : public QWidget
{
    Q_OBJECT

    // Texts filled from section "uMain" of the language file; code reads them
    // directly.
    Q_PROPERTY(QString strLabel1 READ strLabel1 WRITE SetstrLabel1)
    Q_PROPERTY(QString strlblMaxText READ strlblMaxText WRITE SetstrlblMaxText)
    Q_PROPERTY(QString strbtnOpen READ strbtnOpen WRITE SetstrbtnOpen)
    Q_PROPERTY(QString strbtnNew READ strbtnNew WRITE SetstrbtnNew)
    Q_PROPERTY(QString strchkShowPassword READ strchkShowPassword WRITE SetstrchkShowPassword)
    Q_PROPERTY(QString strbtnDecrypt READ strbtnDecrypt WRITE SetstrbtnDecrypt)
    Q_PROPERTY(QString strbtnSave READ strbtnSave WRITE SetstrbtnSave)
    Q_PROPERTY(QString strbtnAddAttachment READ strbtnAddAttachment WRITE SetstrbtnAddAttachment)
    Q_PROPERTY(QString strbtnRemoveAttachment READ strbtnRemoveAttachment WRITE SetstrbtnRemoveAttachment)
    Q_PROPERTY(QString strbtnSaveAttachment READ strbtnSaveAttachment WRITE SetstrbtnSaveAttachment)
    Q_PROPERTY(QString strSpeedButton1Hint READ strSpeedButton1Hint WRITE SetstrSpeedButton1Hint)
    Q_PROPERTY(QString strbtnAbout READ strbtnAbout WRITE SetstrbtnAbout)
    Q_PROPERTY(QString strbtnExit READ strbtnExit WRITE SetstrbtnExit)
    Q_PROPERTY(QString strbtnCheckForUpdate READ strbtnCheckForUpdate WRITE SetstrbtnCheckForUpdate)
    Q_PROPERTY(QString strlblUpdateBeschikbaar READ strlblUpdateBeschikbaar WRITE SetstrlblUpdateBeschikbaar)
    Q_PROPERTY(QString strTabItem1Text READ strTabItem1Text WRITE SetstrTabItem1Text)
    Q_PROPERTY(QString strTabItem2Text READ strTabItem2Text WRITE SetstrTabItem2Text)
    Q_PROPERTY(QString strTabItem3Text READ strTabItem3Text WRITE SetstrTabItem3Text)
    Q_PROPERTY(QString strlblTotaalKarakters READ strlblTotaalKarakters WRITE SetstrlblTotaalKarakters)
    Q_PROPERTY(QString noImage READ noImage WRITE SetnoImage)
    Q_PROPERTY(QString NoContent READ NoContent WRITE SetNoContent)
    Q_PROPERTY(QString NoKey READ NoKey WRITE SetNoKey)
    Q_PROPERTY(QString sEncrypting READ sEncrypting WRITE SetsEncrypting)
    Q_PROPERTY(QString sError READ sError WRITE SetsError)
    Q_PROPERTY(QString TooMuchData READ TooMuchData WRITE SetTooMuchData)
    Q_PROPERTY(QString WrongKeyOrNoData READ WrongKeyOrNoData WRITE SetWrongKeyOrNoData)
    Q_PROPERTY(QString sDecrypting READ sDecrypting WRITE SetsDecrypting)
    Q_PROPERTY(QString sErrorCountrySwitch READ sErrorCountrySwitch WRITE SetsErrorCountrySwitch)
    Q_PROPERTY(QString sUpdateDownloadandInstall READ sUpdateDownloadandInstall WRITE SetsUpdateDownloadandInstall)
    Q_PROPERTY(QString sDownloadError READ sDownloadError WRITE SetsDownloadError)
    Q_PROPERTY(QString InstallError READ InstallError WRITE SetInstallError)
    Q_PROPERTY(QString sDownloadProblem READ sDownloadProblem WRITE SetsDownloadProblem)
    Q_PROPERTY(QString sUpdatesCheck READ sUpdatesCheck WRITE SetsUpdatesCheck)
    Q_PROPERTY(QString RemindLater READ RemindLater WRITE SetRemindLater)
    Q_PROPERTY(QString SkipVersion READ SkipVersion WRITE SetSkipVersion)
    Q_PROPERTY(QString AlreadyLatest READ AlreadyLatest WRITE SetAlreadyLatest)
    Q_PROPERTY(QString AttachmentSaved READ AttachmentSaved WRITE SetAttachmentSaved)
    Q_PROPERTY(QString sDecryptingError READ sDecryptingError WRITE SetsDecryptingError)
    Q_PROPERTY(QString sDecryptFailed READ sDecryptFailed WRITE SetsDecryptFailed)
    Q_PROPERTY(QString sWrongKey READ sWrongKey WRITE SetsWrongKey)
    Q_PROPERTY(QString DataTooLarge READ DataTooLarge WRITE SetDataTooLarge)
    Q_PROPERTY(QString UnsavedChanges READ UnsavedChanges WRITE SetUnsavedChanges)
    Q_PROPERTY(QString SaveBeforeNew READ SaveBeforeNew WRITE SetSaveBeforeNew)
    Q_PROPERTY(QString strbtnSaveAS READ strbtnSaveAS WRITE SetstrbtnSaveAS)
    Q_PROPERTY(QString UpdateCheckFailed READ UpdateCheckFailed WRITE SetUpdateCheckFailed)
    Q_PROPERTY(QString UpdateDownloaded READ UpdateDownloaded WRITE SetUpdateDownloaded)

public:
    // ADialogs is not owned; null installs the real Qt dialogs.
    explicit TfrmMain(IDialogs *ADialogs = nullptr, QWidget *AParent = nullptr);
    ~TfrmMain() override;

    IDialogs *Dialogs() { return &FDialogTarget.Get(); }
    // ADialogs is not owned; null goes back to the real Qt dialogs.
    void SetDialogs(IDialogs *ADialogs) { FDialogTarget.Set(ADialogs); }

    QString strLabel1() const { return FstrLabel1; }
    void SetstrLabel1(const QString &AValue) { FstrLabel1 = AValue; }
    QString strlblMaxText() const { return FstrlblMaxText; }
    void SetstrlblMaxText(const QString &AValue) { FstrlblMaxText = AValue; }
    QString strbtnOpen() const { return FstrbtnOpen; }
    void SetstrbtnOpen(const QString &AValue) { FstrbtnOpen = AValue; }
    QString strbtnNew() const { return FstrbtnNew; }
    void SetstrbtnNew(const QString &AValue) { FstrbtnNew = AValue; }
    QString strchkShowPassword() const { return FstrchkShowPassword; }
    void SetstrchkShowPassword(const QString &AValue) { FstrchkShowPassword = AValue; }
    QString strbtnDecrypt() const { return FstrbtnDecrypt; }
    void SetstrbtnDecrypt(const QString &AValue) { FstrbtnDecrypt = AValue; }
    QString strbtnSave() const { return FstrbtnSave; }
    void SetstrbtnSave(const QString &AValue) { FstrbtnSave = AValue; }
    QString strbtnAddAttachment() const { return FstrbtnAddAttachment; }
    void SetstrbtnAddAttachment(const QString &AValue) { FstrbtnAddAttachment = AValue; }
    QString strbtnRemoveAttachment() const { return FstrbtnRemoveAttachment; }
    void SetstrbtnRemoveAttachment(const QString &AValue) { FstrbtnRemoveAttachment = AValue; }
    QString strbtnSaveAttachment() const { return FstrbtnSaveAttachment; }
    void SetstrbtnSaveAttachment(const QString &AValue) { FstrbtnSaveAttachment = AValue; }
    QString strSpeedButton1Hint() const { return FstrSpeedButton1Hint; }
    void SetstrSpeedButton1Hint(const QString &AValue) { FstrSpeedButton1Hint = AValue; }
    QString strbtnAbout() const { return FstrbtnAbout; }
    void SetstrbtnAbout(const QString &AValue) { FstrbtnAbout = AValue; }
    QString strbtnExit() const { return FstrbtnExit; }
    void SetstrbtnExit(const QString &AValue) { FstrbtnExit = AValue; }
    QString strbtnCheckForUpdate() const { return FstrbtnCheckForUpdate; }
    void SetstrbtnCheckForUpdate(const QString &AValue) { FstrbtnCheckForUpdate = AValue; }
    QString strlblUpdateBeschikbaar() const { return FstrlblUpdateBeschikbaar; }
    void SetstrlblUpdateBeschikbaar(const QString &AValue) { FstrlblUpdateBeschikbaar = AValue; }
    QString strTabItem1Text() const { return FstrTabItem1Text; }
    void SetstrTabItem1Text(const QString &AValue) { FstrTabItem1Text = AValue; }
    QString strTabItem2Text() const { return FstrTabItem2Text; }
    void SetstrTabItem2Text(const QString &AValue) { FstrTabItem2Text = AValue; }
    QString strTabItem3Text() const { return FstrTabItem3Text; }
    void SetstrTabItem3Text(const QString &AValue) { FstrTabItem3Text = AValue; }
    QString strlblTotaalKarakters() const { return FstrlblTotaalKarakters; }
    void SetstrlblTotaalKarakters(const QString &AValue) { FstrlblTotaalKarakters = AValue; }
    QString noImage() const { return FnoImage; }
    void SetnoImage(const QString &AValue) { FnoImage = AValue; }
    QString NoContent() const { return FNoContent; }
    void SetNoContent(const QString &AValue) { FNoContent = AValue; }
    QString NoKey() const { return FNoKey; }
    void SetNoKey(const QString &AValue) { FNoKey = AValue; }
    QString sEncrypting() const { return FsEncrypting; }
    void SetsEncrypting(const QString &AValue) { FsEncrypting = AValue; }
    QString sError() const { return FsError; }
    void SetsError(const QString &AValue) { FsError = AValue; }
    QString TooMuchData() const { return FTooMuchData; }
    void SetTooMuchData(const QString &AValue) { FTooMuchData = AValue; }
    QString WrongKeyOrNoData() const { return FWrongKeyOrNoData; }
    void SetWrongKeyOrNoData(const QString &AValue) { FWrongKeyOrNoData = AValue; }
    QString sDecrypting() const { return FsDecrypting; }
    void SetsDecrypting(const QString &AValue) { FsDecrypting = AValue; }
    QString sErrorCountrySwitch() const { return FsErrorCountrySwitch; }
    void SetsErrorCountrySwitch(const QString &AValue) { FsErrorCountrySwitch = AValue; }
    QString sUpdateDownloadandInstall() const { return FsUpdateDownloadandInstall; }
    void SetsUpdateDownloadandInstall(const QString &AValue) { FsUpdateDownloadandInstall = AValue; }
    QString sDownloadError() const { return FsDownloadError; }
    void SetsDownloadError(const QString &AValue) { FsDownloadError = AValue; }
    QString InstallError() const { return FInstallError; }
    void SetInstallError(const QString &AValue) { FInstallError = AValue; }
    QString sDownloadProblem() const { return FsDownloadProblem; }
    void SetsDownloadProblem(const QString &AValue) { FsDownloadProblem = AValue; }
    QString sUpdatesCheck() const { return FsUpdatesCheck; }
    void SetsUpdatesCheck(const QString &AValue) { FsUpdatesCheck = AValue; }
    QString RemindLater() const { return FRemindLater; }
    void SetRemindLater(const QString &AValue) { FRemindLater = AValue; }
    QString SkipVersion() const { return FSkipVersion; }
    void SetSkipVersion(const QString &AValue) { FSkipVersion = AValue; }
    QString AlreadyLatest() const { return FAlreadyLatest; }
    void SetAlreadyLatest(const QString &AValue) { FAlreadyLatest = AValue; }
    QString AttachmentSaved() const { return FAttachmentSaved; }
    void SetAttachmentSaved(const QString &AValue) { FAttachmentSaved = AValue; }
    QString sDecryptingError() const { return FsDecryptingError; }
    void SetsDecryptingError(const QString &AValue) { FsDecryptingError = AValue; }
    QString sDecryptFailed() const { return FsDecryptFailed; }
    void SetsDecryptFailed(const QString &AValue) { FsDecryptFailed = AValue; }
    QString sWrongKey() const { return FsWrongKey; }
    void SetsWrongKey(const QString &AValue) { FsWrongKey = AValue; }
    QString DataTooLarge() const { return FDataTooLarge; }
    void SetDataTooLarge(const QString &AValue) { FDataTooLarge = AValue; }
    QString UnsavedChanges() const { return FUnsavedChanges; }
    void SetUnsavedChanges(const QString &AValue) { FUnsavedChanges = AValue; }
    QString SaveBeforeNew() const { return FSaveBeforeNew; }
    void SetSaveBeforeNew(const QString &AValue) { FSaveBeforeNew = AValue; }
    QString strbtnSaveAS() const { return FstrbtnSaveAS; }
    void SetstrbtnSaveAS(const QString &AValue) { FstrbtnSaveAS = AValue; }
    QString UpdateCheckFailed() const { return FUpdateCheckFailed; }
    void SetUpdateCheckFailed(const QString &AValue) { FUpdateCheckFailed = AValue; }
    QString UpdateDownloaded() const { return FUpdateDownloaded; }
    void SetUpdateDownloaded(const QString &AValue) { FUpdateDownloaded = AValue; }

    // S without the code units up to U+0020 at both ends: how every user
    // takes the key, and the text and file-name tests.
    static QString Trimmed(const QString &S);

    // The running version, as the window shows it.
    static QString ProgramVersion();

    // Capacity in payload bytes of a W x H picture: max(0, W*H div 8 - 1000).
    static qint64 CalculateCapacity(int W, int H);

    // The document's picture (img.Bitmap): 32-bit ARGB, not premultiplied.
    const QImage &Picture() const { return FPicture; }
    // A picture is present: width and height both non-zero.
    bool PicturePresent() const;

    // Scales RootLayout, its fonts, fixed sizes and margins by AFactor
    // relative to the design sizes (so applying twice does not compound).
    void SetLayoutScale(float AFactor);
    float LayoutScale() const { return FLayoutScale; }

    // --- Window events and shell ---
    void FormCreate(QObject *Sender);
    void FormShow(QObject *Sender);
    void FormDestroy(QObject *Sender);
    void btnExitClick(QObject *Sender);
    void ApplyResponsiveLayout();

    // --- Texts and language selector ---
    void LoadUIStringsAsync();
    void LoadSavedLanguageToComboBox();
    void cmbLanguageChange(QObject *Sender);

    // --- Busy overlay ---
    // Each holder shows and hides the overlay for itself; it stays up while
    // any holder remains and shows the text of the latest one. The document's
    // work (seal, write, open) holds it through the holder-less pair.
    enum class TBusyHolder
    {
        Document,
        UpdateCheck,
        Download,
    };
    void InitializeBusyOverlay();
    void ShowBusy(const QString &AText) { ShowBusy(TBusyHolder::Document, AText); }
    void HideBusy() { HideBusy(TBusyHolder::Document); }
    void ShowBusy(TBusyHolder AHolder, const QString &AText);
    void HideBusy(TBusyHolder AHolder);
    bool BusyHeldBy(TBusyHolder AHolder) const;

    // --- Control states ---
    void UpdateKeyButtonStates();
    void UpdateSaveButtonStates();
    void UpdateCloseButtonState();

    // --- Pictures, container, attachments, text ---
    void btnOpenClick(QObject *Sender);
    void btnNewClick(QObject *Sender);
    void btnCloseFileClick(QObject *Sender);
    void btnInsertClick(QObject *Sender);
    // Copies Src's pixels into Dst, which is at least as large.
    static void CopyBitmapPixelsFast(const QImage &Src, QImage &Dst);
    TBytes ReadContentUri(const QString &Uri, QString &MimeType);
    QString FriendlyOpenedFileName(const QString &ADisplayName, const QString &AFilePath, const QString &AFileExt);
    void mTekstChange(QObject *Sender);
    void mTekstKeyUp(QObject *Sender, quint16 &Key, QChar &KeyChar, Qt::KeyboardModifiers Shift);
    void btnAddAttachmentClick(QObject *Sender);
    void btnRemoveAttachmentClick(QObject *Sender);
    void btnSaveAttachmentClick(QObject *Sender);
    void RefreshAttachmentList();

    // --- Key field ---
    QString MaskKeyText(const QString &S) const;
    void mKeyChange(QObject *Sender);
    void chkShowPasswordChange(QObject *Sender);

    // --- Sealing, saving, opening a sealed picture ---
    void btnEncryptClick(QObject *Sender);
    void PerformNewWithSave();
    void btnSaveClick(QObject *Sender);
    void btnSaveASClick(QObject *Sender);
    void btnShareClick(QObject *Sender);
    void btnDecryptClick(QObject *Sender);

    // --- About, update, mobile targets ---
    void mnuAboutClick(QObject *Sender);
    void btnCheckForUpdateClick(QObject *Sender);
    void rctOpenWebClick(QObject *Sender);
    void lblUpdateBeschikbaarClick(QObject *Sender);
    void btnTakePictureClick(QObject *Sender);
    void ActionTakePhotoFromCameraDidFinishTaking(const QImage &Image);
    // The camera that ActionTakePhotoFromCamera runs; its photos go to
    // ActionTakePhotoFromCameraDidFinishTaking. The desktop's takes none.
    void SetCameraAction(std::unique_ptr<ITakePhotoAction> AAction);
    void FormVirtualKeyboardShown(QObject *Sender, bool KeyboardVisible, const QRect &Bounds);
    void FormVirtualKeyboardHidden(QObject *Sender, bool KeyboardVisible, const QRect &Bounds);
    void FormFocusChanged(QObject *Sender);
    void CalcContentBoundsProc(QObject *Sender, QRectF &ContentBounds);

    // --- Components ---
    QWidget *RootLayout = nullptr;
    // Top bar.
    QWidget *Layout1 = nullptr;
    QToolButton *SpeedButton1 = nullptr;
    TClickFrame *rctOpenWeb = nullptr;
    QLabel *lblUpdateBeschikbaar = nullptr;
    QWidget *Layout3 = nullptr;
    QComboBox *cmbLanguage = nullptr;
    QLabel *imgFlags = nullptr;
    QLabel *lblVersion = nullptr;
    // Body.
    QWidget *Layout2 = nullptr;
    QWidget *Layout4 = nullptr;
    QWidget *Layout6 = nullptr;
    QLabel *Label1 = nullptr;
    QWidget *Layout7 = nullptr;
    QPushButton *btnDecrypt = nullptr;
    QCheckBox *chkShowPassword = nullptr;
    QWidget *Layout5 = nullptr;
    TMemo *mkey = nullptr;
    QScrollArea *VertScrollBox1 = nullptr;
    QTabWidget *TabControl1 = nullptr;
    QWidget *TabItem1 = nullptr;
    TImageView *img = nullptr;
    QWidget *Layout9 = nullptr;
    QToolButton *btnInsert = nullptr;
    QToolButton *btnTakePicture = nullptr;
    QWidget *TabItem2 = nullptr;
    TMemo *mTekst = nullptr;
    QWidget *TabItem3 = nullptr;
    QWidget *LayoutAttach = nullptr;
    QWidget *LayoutAttachTop = nullptr;
    QPushButton *btnAddAttachment = nullptr;
    QPushButton *btnRemoveAttachment = nullptr;
    QPushButton *btnSaveAttachment = nullptr;
    QListWidget *lbAttachments = nullptr;
    // Status bar.
    QFrame *StatusBar1 = nullptr;
    QWidget *Layout8 = nullptr;
    QLabel *lblTotaalKarakters = nullptr;
    QLabel *lblMaxText = nullptr;
    QLabel *lblBestandsNaam = nullptr;
    // Drawer.
    TDrawer *MultiView1 = nullptr;
    QPushButton *btnNew = nullptr;
    QPushButton *btnOpen = nullptr;
    QFrame *Line1 = nullptr;
    QPushButton *btnSave = nullptr;
    QPushButton *btnSaveAS = nullptr;
    QPushButton *btnCloseFile = nullptr;
    QFrame *Line2 = nullptr;
    QPushButton *btnAbout = nullptr;
    QPushButton *btnCheckForUpdate = nullptr;
    QPushButton *btnShare = nullptr;
    QFrame *Line3 = nullptr;
    QPushButton *btnExit = nullptr;
    // Without a place on screen: the dialogs' settings, the image lists and
    // the camera action of the mobile targets.
    TFileDialogSettings OpenDialog1;
    TFileDialogSettings SaveDialog1;
    TFileDialogSettings OpenDialogAttachment;
    TFileDialogSettings SaveDialogAttachment;
    std::unique_ptr<TImageList> ImageList1;
    std::unique_ptr<TImageList> ImageListLanguages;
    QObject *ActionList1 = nullptr;
    QAction *ActionTakePhotoFromCamera = nullptr;

    // The index of the flag picture for each language combo entry.
    static const int FlagIndexOfLanguage[6];
    // The language codes in combo order.
    static const char *const LanguageCodes[6];

protected:
    void showEvent(QShowEvent *AEvent) override;
    // Exit, the close box and a close() by code all end here: with unsaved
    // edits it asks the unsaved-changes question; while background work runs
    // the window closes once the work is done.
    void closeEvent(QCloseEvent *AEvent) override;

    // Tests read and set the private state through this.
    friend struct TfrmMainProbe;

private:
    // --- Document state ---
    void UpdateCapacityLabel();
    void UpdateWindowTitle();
    void UpdateTabVisibility();
    void ResetAfterImageLoaded();
    void NewDocument();
    void CloseDocument();
    int AskYesNo(const QString &ATitle, const QString &AMessage);
    // The unsaved-changes question of Open, New, Close, Decrypt and closing:
    // mrYes, mrNo or another value when the box was closed otherwise.
    int AskUnsavedChanges();
    // Before a command replaces the document: with unsaved edits asks the
    // question and, on Yes, saves and waits. True when the command may go on
    // (nothing unsaved, written, or No); false leaves everything as it was.
    bool SettleUnsavedChanges();
    // Writes the file label: the "File - " text and the name, or "*New".
    void ShowFileLabel();
    // Redraws the picture control after FPicture changed.
    void PictureChanged();

    // --- Pictures and container ---
    void OpenImageFile(const QString &APath);
    void InsertImage(const QString &APath);
    TBytes BuildContainerBytes(const QImage &ABitmap, const QString &AHint);
    // True with the decoded picture in ABitmap; false with ABitmap null.
    // AData goes to the reading task as it is: the caller moves it in, so a
    // large file is not held twice.
    bool ReadContainerBytes(TBytes AData, QImage &ABitmap);

    // --- Texts ---
    void CopyTextsToControls(bool AFirstFill);
    void ShowLanguageFlag();

    // --- Key field ---
    // Writes the memo by the display rule under the guard; caret to the end
    // when AMoveCaret.
    void DisplayKey(bool AMoveCaret);
    // Guarded reset: key and memo emptied, show-in-clear unchecked.
    void ResetKeyGuarded();

    // --- About, update, mobile targets ---
    void ShowAboutOverlay();
    void AboutFrameHideRequested(QObject *Sender);
    void HideAboutOverlay();
    void UpdateKBBounds();
    void RestorePosition();
    void FreeUpdateManager();
    struct TUpdateCheckResult;
    struct TUpdateLink;
    std::shared_ptr<TUpdateLink> UpdateLink();
    // Kept until the window is settled (UpdateCheckCompleted then runs).
    void UpdateCheckArrived(const std::shared_ptr<TUpdateCheckResult> &AResult);
    void UpdateCheckCompleted(const TUpdateCheckResult &AResult);
    // A check the window no longer shows: its overlay goes.
    void DropUpdateCheck();
    void StartUpdateDownload(const QString &ADownloadURL);
    // Kept until the window is settled (FinishDownload then runs).
    void UpdateDownloadCompleted(const QString &AInstallerPath, const QString &AError);
    void FinishDownload(const QString &AInstallerPath, const QString &AError);
    // The messages of a finished download; true when its package is ready
    // and the program is to end.
    bool ReportDownload(const QString &AInstallerPath, const QString &AError);
    // Update work the window no longer waits for: a running check or
    // download is told to stop, and no completion reaches the window.
    void CancelUpdateWork();

    // --- Building ---
    void BuildComponents();
    void BuildTopBar();
    void BuildBody();
    void BuildStatusBar();
    void BuildDrawer();
    void BuildImageLists();
    QPushButton *MakeDrawerButton(const QString &AName, const QString &AText, const QString &AIcon);
    QFrame *MakeDrawerLine(const QString &AName);

    // --- State fields ---
    TBytes FPayload;
    bool FNeedsReEncrypt = false;
    qint64 FMaxCapacity = 0;
    std::unique_ptr<TAttachmentMap> FAttachments;
    QString FOpenedImagePath;
    QString FOpenedFileName;
    TBusyOverlay *FBusyOverlay = nullptr;
    TSpinner *FBusyAnim = nullptr;
    QLabel *FBusyLabel = nullptr;
    // Shared with the update work, which may outlive the window.
    std::shared_ptr<TUpdateManager> FUpdateManager;
    TfrmAboutFrame *FAboutFrame = nullptr;
    // How update work on other threads reaches the window while it exists.
    std::shared_ptr<TUpdateLink> FUpdateLink;
    // Download threads, cancelled and waited for when the window goes.
    std::vector<QPointer<QThread>> FDownloadThreads;
    // A finished download whose completion waits until the window is settled.
    struct TDeferredDownload
    {
        QString InstallerPath;
        QString Error;
    };
    std::optional<TDeferredDownload> FDeferredDownload;
    // A finished check whose message or dialog waits until the window is settled.
    std::shared_ptr<TUpdateCheckResult> FDeferredCheck;
    // Starts a program without a shell and without waiting; tests replace it.
    std::function<bool(const QString &, const QStringList &)> FStartDetached;
    bool FDirty = false;
    // Edits not yet written to a file. FDirty also decides whether a save
    // seals anew and is cleared when a seal starts; this one survives a save
    // that ends without writing, so Open and New still ask.
    bool FUnsavedEdits = false;
    QWidget *FAboutOverlayBackdrop = nullptr;
    QWidget *FAboutContainerLayout = nullptr;
    // Where the focus was when the About overlay came up; it goes back there.
    QPointer<QWidget> FAboutReturnFocus;
    QString FRealKeyText;
    bool FUpdatingKey = false;
    bool FPendingSave = false;
    bool FPendingSaveAs = false;
    bool FPendingShareClick = false;
    QRectF FKBBounds;
    bool FNeedOffset = false;
    std::unique_ptr<ITakePhotoAction> FCameraAction;

    // img.Bitmap.
    QImage FPicture;
    // imgFlags.Bitmap; the label shows it shrunk to fit when the layout is scaled.
    QPixmap FFlagBitmap;

    // Every dialog of the window goes through FDialogs, which counts it as
    // open (TOccupiedScope) and hands it on to FDialogTarget.
    class TWindowDialogs;
    std::unique_ptr<TWindowDialogs> FWindowDialogs;
    IDialogs *FDialogs = nullptr;
    TDialogsRef FDialogTarget{this};
    float FLayoutScale = 1.0f;
    // The design sizes that SetLayoutScale scales from, recorded at its first call.
    struct TLayoutDesign;
    std::unique_ptr<TLayoutDesign> FLayoutDesign;

    // Backing fields of the published texts.
    QString FstrLabel1;
    QString FstrlblMaxText;
    QString FstrbtnOpen;
    QString FstrbtnNew;
    QString FstrchkShowPassword;
    QString FstrbtnDecrypt;
    QString FstrbtnSave;
    QString FstrbtnAddAttachment;
    QString FstrbtnRemoveAttachment;
    QString FstrbtnSaveAttachment;
    QString FstrSpeedButton1Hint;
    QString FstrbtnAbout;
    QString FstrbtnExit;
    QString FstrbtnCheckForUpdate;
    QString FstrlblUpdateBeschikbaar;
    QString FstrTabItem1Text;
    QString FstrTabItem2Text;
    QString FstrTabItem3Text;
    QString FstrlblTotaalKarakters;
    QString FnoImage;
    QString FNoContent;
    QString FNoKey;
    QString FsEncrypting;
    QString FsError;
    QString FTooMuchData;
    QString FWrongKeyOrNoData;
    QString FsDecrypting;
    QString FsErrorCountrySwitch;
    QString FsUpdateDownloadandInstall;
    QString FsDownloadError;
    QString FInstallError;
    QString FsDownloadProblem;
    QString FsUpdatesCheck;
    QString FRemindLater;
    QString FSkipVersion;
    QString FAlreadyLatest;
    QString FAttachmentSaved;
    QString FsDecryptingError;
    QString FsDecryptFailed;
    QString FsWrongKey;
    QString FDataTooLarge;
    QString FUnsavedChanges;
    QString FSaveBeforeNew;
    QString FstrbtnSaveAS;
    QString FUpdateCheckFailed;
    QString FUpdateDownloaded;

    // --- Background work: sealing, writing, opening (uMainSeal.cpp) ---
public:
    // True from the start of a seal, a document write or an open until the
    // completion that ends the chain has run.
    bool BackgroundBusy() const;
    // Save before Open replaces the document: runs Save and waits, pumping
    // events, until the save has written the file, failed or been cancelled.
    // True only when the file was written.
    bool SaveAndWait();
    // Thrown by RunOffGuiThread when its wait ended before the work did (the
    // program is ending): the caller keeps the document as it was.
    struct EWorkCancelled : std::exception
    {
        const char *what() const noexcept override { return "cancelled"; }
    };
    // Runs AWork on the pool behind the busy overlay and returns when it is
    // done, rethrowing its failure; the window keeps painting meanwhile and
    // takes no input. AWork must own everything it reads and writes (capture
    // shared state by value): the wait may end early, and then this throws
    // EWorkCancelled while AWork may still run.
    void RunOffGuiThread(std::function<void()> AWork);
    void WaitForTasks();
    // For tests: runs on the pool thread before the work of each background
    // task ("seal", "embed", "write", "decrypt", "work"), e.g. to hold the
    // window in its "task running" state.
    void SetTaskStartHook(std::function<void(const QString &ATask)> AHook) { FTaskStartHook = std::move(AHook); }

private:
    struct TSealInput;
    struct TSealResult;
    struct TOpenResult;
    class TTaskGate;
    struct TTaskGateDeleter
    {
        void operator()(TTaskGate *AGate) const;
    };
    using TCompletion = std::function<void()>;

    TTaskGate &Gate();
    // Runs AWork on the thread pool; the completion it returns runs on the GUI
    // thread while the task waits (unless the window is going).
    void StartTask(const QString &AName, std::function<TCompletion()> AWork);
    // The window is occupied while a question or dialog of its own is open or
    // a command waits in one (the unsaved-changes road, closing). Work that
    // ends meanwhile waits until it is settled: not occupied, no task.
    class TOccupiedScope
    {
    public:
        explicit TOccupiedScope(TfrmMain &AWindow) : FWindow(&AWindow) { ++AWindow.FOccupied; }
        ~TOccupiedScope()
        {
            // The window may have gone while its dialog was open.
            if (FWindow && --FWindow->FOccupied == 0)
                FWindow->SettleLater();
        }
        TOccupiedScope(const TOccupiedScope &) = delete;
        TOccupiedScope &operator=(const TOccupiedScope &) = delete;

    private:
        QPointer<TfrmMain> FWindow;
    };
    bool Settled() const;
    // Runs what waited for the window to settle, once it has.
    void SettleLater();
    void RunSettled();
    void StartSeal(bool AForNew);
    void SealCompleted(const std::shared_ptr<TSealResult> &AResult);
    void NewWithSaveCompleted(const std::shared_ptr<TSealResult> &AResult);
    void OpenCompleted(const std::shared_ptr<TOpenResult> &AResult);
    // The document needs a (new) seal before it can be written.
    bool NeedsSeal() const;
    bool SealFirst(bool &APendingFlag);
    // Embeds FPayload into a copy of the picture on the pool, over random
    // bits where the payload hidden before lay; the copy becomes the picture
    // and AThen runs, unless the document was replaced.
    void EmbedStep(std::function<void()> AThen);
    // The document write rule, with the encoding on the thread pool and the
    // file written through a temporary file. ADone gets true once written,
    // else false with the failure's message (empty when already reported).
    void WriteDocument(const QString &APath, std::function<void(bool, const QString &)> ADone);
    void DoSave();
    void DoSaveAs();
    // Save As from its dialog on, once the picture carries the payload.
    void SaveAsAfterEmbedding();
    // Presets the save dialog's file name from the current document.
    void PrepareSaveDialog();
    void DoShare();
    void DoDecrypt();
    void ClearPendingFlags();
    void DropPayload();
    void MarkEdited();
    // After a file was written: the edits it holds are saved, not those
    // made while it was written.
    void MarkWrittenEditsSaved();
    bool HasUnsavedChanges() const { return FDirty || FUnsavedEdits; }
    QString Msg(const QString &AKey, const QString &ADefault) const;
    // Why a seal's completion wrote nothing: its document was replaced.
    QString DocumentReplacedText() const;
    // The message of whatever a piece of work threw; never empty.
    static QString FailureText(std::exception_ptr AError);

    // The most a bundle may unpack to, held against a document before it is
    // sealed and against a bundle when it is opened; lowered only by tests.
    std::size_t FMaxBundleBytes = TCryptoManager::MaxUnbundledBytes;
    // The pixel seed of the key FPayload was sealed under, standing in for
    // the key itself; wiped with the payload.
    TBytes FPayloadSeed;
    // The payload the picture is known to hide (decrypted or embedded since
    // it was loaded); overwritten before the next payload goes in.
    TSealWork::TPayloadTrace FHiddenTrace;
    // Changes whenever the document is replaced (new, open, close, insert):
    // a completion adopts its result only for the document it started from.
    quint64 FDocumentSerial = 0;
    quint64 FSealDocument = 0;
    bool FLastSaveWritten = false;
    // A close came while background work ran or a dialog was open: it is
    // done once the window is settled.
    bool FCloseRequested = false;
    int FOccupied = 0;
    // The overlay's holders, oldest first, with their texts.
    std::vector<std::pair<TBusyHolder, QString>> FBusyHolders;
    // The control that had the focus when the busy overlay came up.
    QPointer<QWidget> FBusyFocus;
    std::function<void(const QString &)> FTaskStartHook;
    // Declared last: it is destroyed first and waits for a running task, so
    // no completion ever reaches a window that is being torn down.
    std::unique_ptr<TTaskGate, TTaskGateDeleter> FTaskGate;
};
