// The window shell: building, start and end, texts and language, busy
// overlay, document state and control states, key field.
#include "uMain.h"

#include "uAbout.h"
#include "uArtwork.h"
#include "uChecked.h"
#include "uDeviceHelper.h"
#include "uExceptions.h"
#include "uMemIniFile.h"
#include "uUIStringRepository.h"
#include "uWidgets.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

namespace {

// Section name under which the window's texts are looked up in the string repository; the same
// name is passed when strings are applied to the form and in every GetString call here.
const QString SMain = QStringLiteral("uMain");
// Shown as-is in lblVersion by FormCreate and returned by ProgramVersion.
const QString SProgramVersion = QStringLiteral("V.1.1.2");
// Caps both the key memo's own length and FRealKeyText, which mKeyChange truncates to this many
// code units after rebuilding it.
const int MaxKeyLength = 256;

// The combo box lists these in this order, so index i here must match LanguageCodes[i] and
// FlagIndexOfLanguage[i]; reordering one table without the others selects the wrong code or flag.
const char *const LanguageEntries[6] = {
    "[NL] Nederlands", "[UK] English", "[DE] Deutsch", "[FR] Fran\u00e7ais", "[IT] Italiano", "[ES] Espa\u00f1ol",
};

// Colours of the look: a dark top bar, a light body.
const QColor CTopBar(0x23, 0x27, 0x2E);
// Used for the insert button's Add and Compose icons, both when built and when
// UpdateSaveButtonStates swaps the style.
const QColor CAccent(0x2F, 0x6F, 0xEB);
// Colour of the drawer icons in ImageList1 and of the camera button icon.
const QColor CIcon(0x3A, 0x41, 0x4B);

// Sets a flag for the life of a scope, also when the scope ends by an error.
class TFlagGuard
{
public:
    // Setting the flag in the constructor and clearing it in the destructor keeps it true for
    // exactly the guard's scope, so handlers that check it, such as mKeyChange, ignore text
    // changes the code makes itself.
    explicit TFlagGuard(bool &AFlag) : FFlag(AFlag) { FFlag = true; }
    ~TFlagGuard() { FFlag = false; }
    // Copying is removed so two guards can never clear the same flag twice from one scope.
    TFlagGuard(const TFlagGuard &) = delete;
    TFlagGuard &operator=(const TFlagGuard &) = delete;

private:
    bool &FFlag;
};

// Shows APicture in ALabel, shrunk to fit (keeping its shape) when the label
// is smaller, as a scaled layout makes it.
void ShowFitted(QLabel *ALabel, const QPixmap &APicture)
{
    // The label's current size is the room, so the fit depends on when it is called;
    // SetLayoutScale calls it again after resizing imgFlags. A picture that already fits is shown
    // at its own size and never enlarged.
    const QSize room = ALabel->size();
    if (APicture.width() <= room.width() && APicture.height() <= room.height())
        ALabel->setPixmap(APicture);
    else
        ALabel->setPixmap(APicture.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// The remaining capacity in the words of the language: its capacity text
// ("0 Zeichen - 0 KB") with the two figures in it replaced; the English
// wording when that text does not hold exactly two.
QString CapacityText(const QString &AWording, qint64 ABytes, qint64 AKiloBytes)
{
    // Splits the wording into alternating runs of non-digits and ASCII digits; for "0 Zeichen - 0
    // KB" this gives "", "0", " Zeichen - ", "0", " KB", so indexes 1 and 3 are the figures.
    QStringList parts; // text, figure, text, figure, text
    QString run;
    bool digits = false;
    for (const QChar c : AWording) {
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        // A new run starts whenever the character class flips; the first push is an empty text run
        // when the wording starts with a digit, which keeps figures at odd indexes.
        if (digit != digits) {
            parts << run;
            run.clear();
            digits = digit;
        }
        run += c;
    }
    parts << run;
    // Five parts end in text; four parts are accepted only when the last run is a figure, as in
    // "Rest 0 / 0". A wording with one or three figures, or a number with a separator like "1.000"
    // (two runs), falls back to English.
    if (parts.size() != 5 && !(parts.size() == 4 && digits))
        return QStringLiteral("%1 characters - %2 KB").arg(ABytes).arg(AKiloBytes);
    parts[1] = QString::number(ABytes);
    parts[3] = QString::number(AKiloBytes);
    return parts.join(QString());
}

} // namespace

// Counts every dialog of the window as open while it is up.
class TfrmMain::TWindowDialogs : public IDialogs
{
public:
    // Holds only a reference; the window owns this object through FWindowDialogs, so it cannot
    // outlive the window.
    explicit TWindowDialogs(TfrmMain &AWindow) : FWindow(AWindow) {}

    void ShowMessage(const QString &AText) override
    {
        // The scope object lives until the dialog returns, so the window counts as occupied for
        // the whole time the dialog is up, even if the call throws.
        TOccupiedScope open(FWindow);
        FWindow.FDialogTarget.Get().ShowMessage(AText);
    }
    int AskYesNo(const QString &ATitle, const QString &AMessage) override
    {
        TOccupiedScope open(FWindow);
        return FWindow.FDialogTarget.Get().AskYesNo(ATitle, AMessage);
    }
    bool ExecuteOpen(TFileDialogSettings &ADialog) override
    {
        TOccupiedScope open(FWindow);
        return FWindow.FDialogTarget.Get().ExecuteOpen(ADialog);
    }
    bool ExecuteSave(TFileDialogSettings &ADialog) override
    {
        TOccupiedScope open(FWindow);
        return FWindow.FDialogTarget.Get().ExecuteSave(ADialog);
    }

private:
    TfrmMain &FWindow;
};

// Maps a combo index to the flag's index in ImageListLanguages, whose order differs (UK, NL, FR,
// IT, DE, ES). Example: index 2 is DE in the combo, and DE is the fifth flag added, so the entry
// is 4.
const int TfrmMain::FlagIndexOfLanguage[6] = {1, 0, 4, 2, 3, 5};
QString TfrmMain::ProgramVersion() { return SProgramVersion; }
// Codes written to and read from the language ini; order matches LanguageEntries.
const char *const TfrmMain::LanguageCodes[6] = {"NL", "UK", "DE", "FR", "IT", "ES"};

// ============================================================ construction

TfrmMain::TfrmMain(IDialogs *ADialogs, QWidget *AParent) : QWidget(AParent)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Quillmarsh"));
    resize(928, 804);
    // The wrapper is made before SetDialogs and BuildComponents so FDialogs is valid from the
    // start; every dialog the window shows through FDialogs passes the wrapper.
    FWindowDialogs = std::make_unique<TWindowDialogs>(*this);
    FDialogs = FWindowDialogs.get();
    SetDialogs(ADialogs);
    // Widgets must exist before FormCreate, which fills, connects and lays them out.
    BuildComponents();
    FormCreate(this);
}

TfrmMain::~TfrmMain()
{
    // Releases the attachments and the update manager while the widgets still exist.
    FormDestroy(this);
}

void TfrmMain::BuildComponents()
{
    // Runs first because MakeDrawerButton in BuildDrawer looks icons up in ImageList1 by name.
    BuildImageLists();

    auto *windowLayout = MakeLayout<QVBoxLayout>(this);
    // RootLayout holds all scaled content; SetLayoutScale walks its children and ShowBusy and the
    // About overlay disable it to block the keyboard.
    RootLayout = MakeBox(this, QStringLiteral("RootLayout"));
    windowLayout->addWidget(RootLayout);
    auto *rootLayout = MakeLayout<QVBoxLayout>(RootLayout);
    Q_UNUSED(rootLayout);

    BuildTopBar();
    BuildBody();
    BuildStatusBar();
    BuildDrawer();

    // File names and texts from pictures reach labels: none takes markup.
    for (QLabel *label : findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);

    ActionList1 = new QObject(this);
    ActionList1->setObjectName(QStringLiteral("ActionList1"));
    ActionTakePhotoFromCamera = new QAction(ActionList1);
    ActionTakePhotoFromCamera->setObjectName(QStringLiteral("ActionTakePhotoFromCamera"));
    // The action object is created and owned by the window; its Execute runs when
    // ActionTakePhotoFromCamera is triggered.
    SetCameraAction(std::make_unique<TTakePhotoFromCameraAction>());

    // Bindings of the layout; the others are made by FormCreate.
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { MultiView1->ToggleMaster(); });
    connect(rctOpenWeb, &TClickFrame::Clicked, this, [this] { rctOpenWebClick(rctOpenWeb); });
    connect(btnDecrypt, &QPushButton::clicked, this, [this] { btnDecryptClick(btnDecrypt); });
    connect(btnTakePicture, &QToolButton::clicked, this, [this] { btnTakePictureClick(btnTakePicture); });
    connect(ActionTakePhotoFromCamera, &QAction::triggered, this, [this] { FCameraAction->Execute(); });
    // The key code is cut to 16 bits and only the first character of the typed text is passed; an
    // empty text gives a null QChar.
    connect(mTekst, &TMemo::KeyUp, this, [this](int AKey, const QString &AText, Qt::KeyboardModifiers AShift) {
        quint16 key = static_cast<quint16>(AKey);
        QChar keyChar = AText.isEmpty() ? QChar() : AText.at(0);
        mTekstKeyUp(mTekst, key, keyChar, AShift);
    });
    connect(btnAddAttachment, &QPushButton::clicked, this, [this] { btnAddAttachmentClick(btnAddAttachment); });
    connect(btnRemoveAttachment, &QPushButton::clicked, this,
            [this] { btnRemoveAttachmentClick(btnRemoveAttachment); });
    connect(btnSaveAttachment, &QPushButton::clicked, this, [this] { btnSaveAttachmentClick(btnSaveAttachment); });
    connect(btnNew, &QPushButton::clicked, this, [this] { btnNewClick(btnNew); });
    connect(btnOpen, &QPushButton::clicked, this, [this] { btnOpenClick(btnOpen); });
    connect(btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(btnSave); });
    connect(btnSaveAS, &QPushButton::clicked, this, [this] { btnSaveASClick(btnSaveAS); });
    connect(btnCloseFile, &QPushButton::clicked, this, [this] { btnCloseFileClick(btnCloseFile); });
    connect(btnAbout, &QPushButton::clicked, this, [this] { mnuAboutClick(btnAbout); });
    connect(btnCheckForUpdate, &QPushButton::clicked, this, [this] { btnCheckForUpdateClick(btnCheckForUpdate); });
    connect(btnExit, &QPushButton::clicked, this, [this] { btnExitClick(btnExit); });
}

void TfrmMain::BuildImageLists()
{
    // Each icon is stored under a name that MakeDrawerButton later asks for by exact string, so a
    // name changed here must change there too (note the exit icon is "Exit_40px", not 48).
    ImageList1 = std::make_unique<TImageList>();
    const struct
    {
        const char *Name;
        const char *Icon;
    } icons[] = {
        {"Open_48px", "Open"},
        {"Save_48px", "Save"},
        {"New Document_48px", "New Document"},
        {"About_48px", "About"},
        {"Available Updates_48px", "Available Updates"},
        {"Close Window_48px", "Close Window"},
        {"Share_48px", "Share"},
        {"Exit_40px", "Exit"},
    };
    for (const auto &i : icons)
        ImageList1->Add(QString::fromLatin1(i.Name), DrawIcon(QString::fromLatin1(i.Icon), CIcon));

    ImageListLanguages = std::make_unique<TImageList>();
    // Flags are added in this order, which FlagIndexOfLanguage assumes.
    for (const char *code : {"UK", "NL", "FR", "IT", "DE", "ES"})
        ImageListLanguages->Add(QString::fromLatin1(code), DrawFlag(QString::fromLatin1(code)));
}

void TfrmMain::BuildTopBar()
{
    Layout1 = MakeBox(RootLayout, QStringLiteral("Layout1"));
    Layout1->setFixedHeight(45);
    Layout1->setAttribute(Qt::WA_StyledBackground);
    // The object-name selector keeps the dark background on the bar itself instead of cascading it
    // into child widgets.
    Layout1->setStyleSheet(QStringLiteral("#Layout1 { background: %1; }").arg(CTopBar.name()));
    RootLayout->layout()->addWidget(Layout1);
    auto *bar = MakeLayout<QHBoxLayout>(Layout1, 6, 0, 8, 0);

    SpeedButton1 = new QToolButton(Layout1);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setFixedSize(49, 35);
    SpeedButton1->setIcon(QIcon(DrawIcon(QStringLiteral("Menu"), QColor(0xF2, 0xF4, 0xF7))));
    SpeedButton1->setIconSize(QSize(26, 26));
    SpeedButton1->setAutoRaise(true);
    SpeedButton1->setFocusPolicy(Qt::NoFocus);
    SpeedButton1->setCursor(Qt::PointingHandCursor);
    SpeedButton1->setStyleSheet(QStringLiteral(
        "QToolButton { border: none; border-radius: 6px; }"
        "QToolButton:hover { background: rgba(255,255,255,0.12); }"
        "QToolButton:pressed { background: rgba(255,255,255,0.22); }"));
    // FormCreate shows it again once the drawer mode is set up.
    SpeedButton1->hide(); // the drawer mode shows it
    bar->addWidget(SpeedButton1, 0, Qt::AlignVCenter);

    rctOpenWeb = new TClickFrame(Layout1);
    rctOpenWeb->setObjectName(QStringLiteral("rctOpenWeb"));
    rctOpenWeb->setCursor(Qt::PointingHandCursor);
    rctOpenWeb->setFrameShape(QFrame::NoFrame);
    auto *webLayout = MakeLayout<QHBoxLayout>(rctOpenWeb);
    lblUpdateBeschikbaar = new QLabel(QStringLiteral("Update Beschikbaar"), rctOpenWeb);
    lblUpdateBeschikbaar->setObjectName(QStringLiteral("lblUpdateBeschikbaar"));
    lblUpdateBeschikbaar->setAlignment(Qt::AlignCenter);
    lblUpdateBeschikbaar->setStyleSheet(QStringLiteral("color: #7FFF00;"));
    webLayout->addWidget(lblUpdateBeschikbaar);
    bar->addSpacing(100);
    bar->addWidget(rctOpenWeb, 1);
    bar->addSpacing(100);
    // Hidden from the start; nothing in this file shows it.
    rctOpenWeb->hide();
    bar->addStretch(1);

    lblVersion = new QLabel(Layout1);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    lblVersion->setMinimumWidth(84);
    lblVersion->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblVersion->setStyleSheet(QStringLiteral("color: #7FFF00;"));
    bar->addWidget(lblVersion);

    Layout3 = MakeBox(Layout1, QStringLiteral("Layout3"));
    // A fixed width in design units; SetLayoutScale later rescales this as both minimum and
    // maximum size.
    Layout3->setFixedWidth(460);
    auto *lang = MakeLayout<QHBoxLayout>(Layout3);
    lang->addStretch(1);
    imgFlags = new QLabel(Layout3);
    imgFlags->setObjectName(QStringLiteral("imgFlags"));
    imgFlags->setFixedSize(35, 25);
    imgFlags->setAlignment(Qt::AlignCenter);
    lang->addWidget(imgFlags, 0, Qt::AlignVCenter);
    cmbLanguage = new QComboBox(Layout3);
    cmbLanguage->setObjectName(QStringLiteral("cmbLanguage"));
    cmbLanguage->setFixedWidth(343);
    lang->addSpacing(5);
    lang->addWidget(cmbLanguage, 0, Qt::AlignVCenter);
    lang->addSpacing(5);
    bar->addWidget(Layout3);
}

void TfrmMain::BuildBody()
{
    Layout2 = MakeBox(RootLayout, QStringLiteral("Layout2"));
    RootLayout->layout()->addWidget(Layout2);
    MakeLayout<QVBoxLayout>(Layout2);
    Layout4 = MakeBox(Layout2, QStringLiteral("Layout4"));
    Layout2->layout()->addWidget(Layout4);
    auto *body = MakeLayout<QVBoxLayout>(Layout4);

    // Key row.
    Layout6 = MakeBox(Layout4, QStringLiteral("Layout6"));
    Layout6->setFixedHeight(105);
    body->addSpacing(10);
    body->addWidget(Layout6);
    auto *row = MakeLayout<QHBoxLayout>(Layout6, 15, 0, 15, 0);

    Label1 = new QLabel(QStringLiteral("Key"), Layout6);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setMinimumWidth(68);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1->setContentsMargins(0, 9, 6, 0);
    QFont labelFont = Label1->font();
    labelFont.setBold(true);
    Label1->setFont(labelFont);
    row->addWidget(Label1);

    Layout5 = MakeBox(Layout6, QStringLiteral("Layout5"));
    auto *keyBox = MakeLayout<QVBoxLayout>(Layout5, 5, 5, 5, 5);
    mkey = new TMemo(Layout5);
    mkey->setObjectName(QStringLiteral("mkey"));
    // Applies to what the user sees; FRealKeyText is capped separately in mKeyChange.
    mkey->SetMaxLength(MaxKeyLength);
    mkey->setUndoRedoEnabled(false); // the memo is rewritten after each edit
    // Tab moves focus instead of inserting a tab character into the key.
    mkey->setTabChangesFocus(true);
    keyBox->addWidget(mkey);
    row->addWidget(Layout5, 1);

    Layout7 = MakeBox(Layout6, QStringLiteral("Layout7"));
    // Only the minimum is fixed, so a longer translated check box text widens the column.
    Layout7->setMinimumWidth(163); // wider when a language's check box text needs it
    auto *keyButtons = MakeLayout<QVBoxLayout>(Layout7, 10, 5, 0, 5);
    btnDecrypt = new QPushButton(QStringLiteral("Decrypt"), Layout7);
    btnDecrypt->setObjectName(QStringLiteral("btnDecrypt"));
    btnDecrypt->setFixedHeight(52);
    // Stays off until UpdateKeyButtonStates sees both a non-blank key and a picture.
    btnDecrypt->setEnabled(false);
    keyButtons->addWidget(btnDecrypt);
    keyButtons->addStretch(1);
    chkShowPassword = new QCheckBox(QStringLiteral("Show Password"), Layout7);
    chkShowPassword->setObjectName(QStringLiteral("chkShowPassword"));
    keyButtons->addWidget(chkShowPassword);
    row->addWidget(Layout7);

    // Tabs in the scroll box.
    VertScrollBox1 = new QScrollArea(Layout4);
    VertScrollBox1->setObjectName(QStringLiteral("VertScrollBox1"));
    VertScrollBox1->setFrameShape(QFrame::NoFrame);
    // The tab widget stretches to the scroll area's width; the horizontal bar is off, so only
    // vertical scrolling appears when content exceeds the area.
    VertScrollBox1->setWidgetResizable(true);
    VertScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body->addSpacing(5);
    auto *scrollRow = new QHBoxLayout();
    scrollRow->setContentsMargins(15, 0, 15, 0);
    scrollRow->addWidget(VertScrollBox1);
    body->addLayout(scrollRow, 1);
    body->addSpacing(5);

    TabControl1 = new QTabWidget();
    TabControl1->setObjectName(QStringLiteral("TabControl1"));
    TabControl1->setDocumentMode(false);
    TabControl1->setMinimumHeight(200);
    VertScrollBox1->setWidget(TabControl1);

    TabItem1 = MakeBox(TabControl1, QStringLiteral("TabItem1"));
    auto *picture = MakeLayout<QHBoxLayout>(TabItem1, 5, 5, 5, 5);
    img = new TImageView(TabItem1);
    img->setObjectName(QStringLiteral("img"));
    // The view keeps a pointer to the window's FPicture, so replacing FPicture only needs a
    // repaint (PictureChanged) and the picture must stay a member for as long as the view exists.
    img->SetImage(&FPicture);
    picture->addWidget(img, 1);
    Layout9 = MakeBox(TabItem1, QStringLiteral("Layout9"));
    Layout9->setFixedWidth(50);
    auto *side = MakeLayout<QVBoxLayout>(Layout9);
    side->setSpacing(6);
    btnInsert = new QToolButton(Layout9);
    btnInsert->setObjectName(QStringLiteral("btnInsert"));
    btnInsert->setFixedSize(50, 46);
    btnInsert->setToolTip(QStringLiteral("Insert image"));
    btnInsert->setIconSize(QSize(28, 28));
    btnInsert->setAutoRaise(true);
    // The style name is compared by UpdateSaveButtonStates to decide whether the icon must be
    // redrawn.
    btnInsert->setProperty("StyleLookup", QStringLiteral("additembutton"));
    btnInsert->setIcon(QIcon(DrawIcon(QStringLiteral("Add"), CAccent)));
    side->addWidget(btnInsert);
    btnTakePicture = new QToolButton(Layout9);
    btnTakePicture->setObjectName(QStringLiteral("btnTakePicture"));
    btnTakePicture->setText(QStringLiteral("Take Photo"));
    btnTakePicture->setFixedSize(50, 46);
    btnTakePicture->setIconSize(QSize(28, 28));
    btnTakePicture->setAutoRaise(true);
    btnTakePicture->setIcon(QIcon(DrawIcon(QStringLiteral("Camera"), CIcon)));
    side->addWidget(btnTakePicture);
    side->addStretch(1);
    picture->addWidget(Layout9);
    // Tab captions here are placeholders; CopyTextsToControls replaces them with the language's
    // texts.
    TabControl1->addTab(TabItem1, QStringLiteral("Afbeelding"));

    TabItem2 = MakeBox(TabControl1, QStringLiteral("TabItem2"));
    auto *text = MakeLayout<QVBoxLayout>(TabItem2, 5, 5, 5, 5);
    mTekst = new TMemo(TabItem2);
    mTekst->setObjectName(QStringLiteral("mTekst"));
    text->addWidget(mTekst);
    TabControl1->addTab(TabItem2, QStringLiteral("Tekst"));

    TabItem3 = MakeBox(TabControl1, QStringLiteral("TabItem3"));
    auto *attachPage = MakeLayout<QVBoxLayout>(TabItem3);
    LayoutAttach = MakeBox(TabItem3, QStringLiteral("LayoutAttach"));
    attachPage->addWidget(LayoutAttach);
    auto *attach = MakeLayout<QVBoxLayout>(LayoutAttach, 5, 0, 5, 5);
    LayoutAttachTop = MakeBox(LayoutAttach, QStringLiteral("LayoutAttachTop"));
    LayoutAttachTop->setFixedHeight(60);
    attach->addSpacing(20);
    attach->addWidget(LayoutAttachTop);
    auto *attachButtons = MakeLayout<QHBoxLayout>(LayoutAttachTop, 0, 0, 0, 10);
    attachButtons->setSpacing(8);
    attachButtons->addStretch(1);
    const auto makeAttachButton = [this](const char *AName, const char *AText) {
        auto *b = new QPushButton(QString::fromUtf8(AText), LayoutAttachTop);
        b->setObjectName(QString::fromLatin1(AName));
        b->setMinimumSize(150, 50);
        b->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
        return b;
    };
    btnAddAttachment = makeAttachButton("btnAddAttachment", "Bestand toevoegen");
    btnRemoveAttachment = makeAttachButton("btnRemoveAttachment", "Verwijderen");
    btnSaveAttachment = makeAttachButton("btnSaveAttachment", "Bijlage opslaan");
    attachButtons->addWidget(btnAddAttachment);
    attachButtons->addWidget(btnRemoveAttachment);
    attachButtons->addWidget(btnSaveAttachment);
    lbAttachments = new QListWidget(LayoutAttach);
    lbAttachments->setObjectName(QStringLiteral("lbAttachments"));
    // One attachment at a time can be selected, which the remove and save buttons act on.
    lbAttachments->setSelectionMode(QAbstractItemView::SingleSelection);
    lbAttachments->setSortingEnabled(false);
    attach->addWidget(lbAttachments, 1);
    TabControl1->addTab(TabItem3, QStringLiteral("Bijlagen"));
}

void TfrmMain::BuildStatusBar()
{
    StatusBar1 = new QFrame(RootLayout);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(80);
    StatusBar1->setAttribute(Qt::WA_StyledBackground);
    StatusBar1->setStyleSheet(QStringLiteral("#StatusBar1 { background: #F1F3F6; border-top: 1px solid #D9DDE3; }"));
    RootLayout->layout()->addWidget(StatusBar1);
    auto *outer = MakeLayout<QVBoxLayout>(StatusBar1);
    Layout8 = MakeBox(StatusBar1, QStringLiteral("Layout8"));
    outer->addWidget(Layout8);
    auto *lines = MakeLayout<QVBoxLayout>(Layout8, 20, 12, 20, 15);
    auto *capacity = new QHBoxLayout();
    capacity->setContentsMargins(0, 0, 0, 0);
    capacity->setSpacing(6);
    // Hidden by FormShow and shown once a document exists.
    lblTotaalKarakters = new QLabel(QStringLiteral("Totaal schrijfbare charaters :"), Layout8);
    lblTotaalKarakters->setObjectName(QStringLiteral("lblTotaalKarakters"));
    capacity->addWidget(lblTotaalKarakters);
    lblMaxText = new QLabel(Layout8);
    lblMaxText->setObjectName(QStringLiteral("lblMaxText"));
    QFont strong = lblMaxText->font();
    strong.setBold(true);
    lblMaxText->setFont(strong);
    // Holds the remaining-capacity text built by UpdateCapacityLabel.
    capacity->addWidget(lblMaxText, 1);
    lines->addLayout(capacity);
    lines->addStretch(1);
    lblBestandsNaam = new QLabel(Layout8);
    lblBestandsNaam->setObjectName(QStringLiteral("lblBestandsNaam"));
    lblBestandsNaam->setStyleSheet(QStringLiteral("color: #4A5260;"));
    lines->addWidget(lblBestandsNaam);
}

QPushButton *TfrmMain::MakeDrawerButton(const QString &AName, const QString &AText, const QString &AIcon)
{
    auto *b = new QPushButton(AText, MultiView1);
    b->setObjectName(AName);
    b->setFixedHeight(50);
    b->setMinimumWidth(210);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    // The icon is fetched from ImageList1 at 48x48 by name; an unknown name depends on what the
    // image list returns.
    b->setIcon(QIcon(ImageList1->Bitmap(QSize(48, 48), AIcon)));
    b->setIconSize(QSize(26, 26));
    // Buttons stack in creation order inside the drawer's layout, which BuildDrawer creates before
    // the first call.
    MultiView1->layout()->addWidget(b);
    return b;
}

QFrame *TfrmMain::MakeDrawerLine(const QString &AName)
{
    auto *line = new QFrame(MultiView1);
    line->setObjectName(AName);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: #DDE1E7; border: none;"));
    MultiView1->layout()->addWidget(line);
    return line;
}

void TfrmMain::BuildDrawer()
{
    // Parent is RootLayout, so the drawer is disabled with the content and included in the layout
    // scale.
    MultiView1 = new TDrawer(RootLayout);
    MultiView1->setObjectName(QStringLiteral("MultiView1"));
    MultiView1->SetDrawerWidth(250);
    MultiView1->setAttribute(Qt::WA_StyledBackground);
    MultiView1->setStyleSheet(QStringLiteral(
        "#MultiView1 { background: #FFFFFF; border-right: 1px solid #D5DAE1; }"
        "#MultiView1 QPushButton { text-align: left; padding: 0px 12px; border: none; border-radius: 8px;"
        " color: #1F2329; }"
        "#MultiView1 QPushButton:hover { background: #EAF0FB; }"
        "#MultiView1 QPushButton:pressed { background: #D8E3F8; }"
        "#MultiView1 QPushButton:disabled { color: #A3A9B2; }"));
    // The layout must exist before MakeDrawerButton and MakeDrawerLine, which add to
    // MultiView1->layout().
    auto *list = MakeLayout<QVBoxLayout>(MultiView1, 20, 10, 20, 10);
    list->setSpacing(10);
    btnNew = MakeDrawerButton(QStringLiteral("btnNew"), QStringLiteral("New"), QStringLiteral("New Document_48px"));
    btnOpen = MakeDrawerButton(QStringLiteral("btnOpen"), QStringLiteral("Open"), QStringLiteral("Open_48px"));
    Line1 = MakeDrawerLine(QStringLiteral("Line1"));
    btnSave = MakeDrawerButton(QStringLiteral("btnSave"), QStringLiteral("Save"), QStringLiteral("Save_48px"));
    // Save and Save As start disabled; UpdateSaveButtonStates enables them once there is a picture
    // and changes or a payload.
    btnSave->setEnabled(false);
    btnSaveAS = MakeDrawerButton(QStringLiteral("btnSaveAS"), QStringLiteral("Save As..."), QStringLiteral("Save_48px"));
    btnSaveAS->setEnabled(false);
    btnCloseFile =
        MakeDrawerButton(QStringLiteral("btnCloseFile"), QStringLiteral("Close "), QStringLiteral("Close Window_48px"));
    Line2 = MakeDrawerLine(QStringLiteral("Line2"));
    btnAbout = MakeDrawerButton(QStringLiteral("btnAbout"), QStringLiteral("About"), QStringLiteral("About_48px"));
    btnCheckForUpdate = MakeDrawerButton(QStringLiteral("btnCheckForUpdate"), QStringLiteral("Check for updates"),
                                         QStringLiteral("Available Updates_48px"));
    btnShare = MakeDrawerButton(QStringLiteral("btnShare"), QStringLiteral("Share"), QStringLiteral("Share_48px"));
    Line3 = MakeDrawerLine(QStringLiteral("Line3"));
    btnExit = MakeDrawerButton(QStringLiteral("btnExit"), QStringLiteral("Exit"), QStringLiteral("Exit_40px"));
    list->addStretch(1);
}

// ============================================================ start and end

void TfrmMain::FormCreate(QObject *Sender)
{
    Q_UNUSED(Sender);
    lblVersion->setText(SProgramVersion);
    // A failure to create the repository is ignored here; later calls to Instance are not guarded
    // by this catch.
    try {
        TUIStringRepository::Instance();
    } catch (...) {
    }
    // Created here rather than at construction; every method that walks attachments assumes
    // FormCreate has run.
    FAttachments = std::make_unique<TAttachmentMap>();
    FOpenedImagePath.clear();
    FDirty = false;
    FUnsavedEdits = false;

    cmbLanguage->clear();
    for (const char *entry : LanguageEntries)
        cmbLanguage->addItem(QString::fromUtf8(entry));
    // Set before the signal is connected, so start-up does not write the language file;
    // LoadSavedLanguageToComboBox later moves to the saved language, and only a change of index
    // emits the signal.
    cmbLanguage->setCurrentIndex(1);
    connect(cmbLanguage, &QComboBox::currentIndexChanged, this, [this] { cmbLanguageChange(cmbLanguage); });

    connect(btnShare, &QPushButton::clicked, this, [this] { btnShareClick(btnShare); });
    connect(btnInsert, &QToolButton::clicked, this, [this] { btnInsertClick(btnInsert); });

    // Share and the camera button stay hidden on this platform; Exit is shown.
    btnShare->hide();
    btnExit->show();
    btnTakePicture->hide();

    // Done before any job can call ShowBusy, which uses the overlay, spinner and label without
    // null checks.
    InitializeBusyOverlay();

    // Filters are pairs of description and pattern separated by "|"; index 0 selects the first
    // pair.
    OpenDialog1.Filter = QStringLiteral("Varnquistellor|*.qmr|PNG Images|*.png|All Files|*.*");
    SaveDialog1.Filter = QStringLiteral("Varnquistellor (*.qmr)|*.qmr|PNG Images (*.png)|*.png|All Files|*.*");
    OpenDialog1.FilterIndex = 0;
    SaveDialog1.FilterIndex = 0;
    OpenDialogAttachment.Filter = QStringLiteral(
        "Alle bestanden|*.*|PDF|*.pdf|Afbeelding|*.jpg;*.jpeg;*.png;*.gif|Word|*.docx;*.doc|Excel|*.xlsx;*.xls|"
        "Tekst|*.txt");
    SaveDialogAttachment.Filter = QStringLiteral("Alle bestanden|*.*");

    {
        // The guard keeps mKeyChange from treating the initial clearing of the memo as user input
        // while the handlers are connected.
        TFlagGuard guard(FUpdatingKey);
        FRealKeyText.clear();
        mkey->setPlainText(QString());
        connect(mkey, &QPlainTextEdit::textChanged, this, [this] { mKeyChange(mkey); });
        chkShowPassword->setChecked(false);
        connect(chkShowPassword, &QCheckBox::toggled, this, [this] { chkShowPasswordChange(chkShowPassword); });
    }

    connect(mTekst, &QPlainTextEdit::textChanged, this, [this] { mTekstChange(mTekst); });

    // With no picture yet this shows only the picture tab and leaves save and close disabled.
    UpdateTabVisibility();
    UpdateSaveButtonStates();
    UpdateCloseButtonState();

    // Drawer mode: the master button appears, the panel slides in over the
    // content.
    SpeedButton1->show();

    // Runs after all widgets exist, so the design snapshot in SetLayoutScale covers every widget
    // built above.
    ApplyResponsiveLayout();

    // The first key press goes to the key field, where the work begins; left
    // alone, Qt would give the focus to the language selector, which an
    // arrow key switches.
    mkey->setFocus(Qt::OtherFocusReason);
}

void TfrmMain::showEvent(QShowEvent *AEvent)
{
    QWidget::showEvent(AEvent);
    // Only shows the program asks for run FormShow; shows sent by the window system, such as
    // restoring from minimised, do not reload the texts.
    if (!AEvent->spontaneous())
        FormShow(this);
}

void TfrmMain::FormShow(QObject *Sender)
{
    Q_UNUSED(Sender);
    // Texts are loaded on show rather than in the constructor, after the widgets are fully built.
    LoadUIStringsAsync();
    // No document yet, so there is no capacity to show; NewDocument shows both labels again.
    lblTotaalKarakters->hide();
    lblMaxText->hide();
}

void TfrmMain::FormDestroy(QObject *Sender)
{
    Q_UNUSED(Sender);
    // Reset explicitly so attachments are freed before the rest of the window is torn down.
    FAttachments.reset();
    FreeUpdateManager();
}

void TfrmMain::btnExitClick(QObject *Sender)
{
    Q_UNUSED(Sender);
    // Through the close box's road: unsaved edits are asked about first.
    close();
}

void TfrmMain::ApplyResponsiveLayout()
{
    // The factor comes from GetScaleFactor; a factor of zero or less is ignored by SetLayoutScale.
    SetLayoutScale(GetScaleFactor());
}

// The design sizes of one widget, kept so that a later scale starts from them.
struct TfrmMain::TLayoutDesign
{
    // One entry per widget: the design sizes, icon size, font size (points or pixels, whichever
    // the font uses) and layout margins and spacing captured on the first scale.
    struct TItem
    {
        // Guarded pointer: a widget deleted after the snapshot becomes null and is skipped instead
        // of touched.
        QPointer<QWidget> Widget;
        QSize Min, Max, Icon;
        // -1 means the font had no size of that kind; pointSizeF is -1 when the font uses pixels,
        // and pixelSize is -1 when it uses points.
        qreal FontPoints = -1;
        int FontPixels = -1;
        bool OwnFont = false;
        QMargins LayoutMargins;
        int LayoutSpacing = -1;
        bool HasLayout = false;
    };
    std::vector<TItem> Items;
};

void TfrmMain::SetLayoutScale(float AFactor)
{
    if (AFactor <= 0)
        return;
    // The snapshot is taken once; each later call scales from these design values, so calling with
    // 1.5 and then 1.0 returns to the design sizes instead of compounding.
    if (!FLayoutDesign) {
        FLayoutDesign = std::make_unique<TLayoutDesign>();
        // Only RootLayout and its descendants are captured; widgets parented to the window itself,
        // such as the busy overlay and the About overlay, keep their sizes.
        QList<QWidget *> widgets = RootLayout->findChildren<QWidget *>();
        widgets.prepend(RootLayout);
        for (QWidget *w : widgets) {
            TLayoutDesign::TItem d;
            d.Widget = w;
            d.Min = w->minimumSize();
            d.Max = w->maximumSize();
            if (auto *b = qobject_cast<QAbstractButton *>(w))
                d.Icon = b->iconSize();
            // Every widget gets its own scaled font: a style sheet anywhere
            // above a widget stops the parent's font from reaching it.
            d.OwnFont = true;
            d.FontPoints = w->font().pointSizeF();
            d.FontPixels = w->font().pixelSize();
            if (w->layout() != nullptr) {
                d.HasLayout = true;
                d.LayoutMargins = w->layout()->contentsMargins();
                d.LayoutSpacing = w->layout()->spacing();
            }
            FLayoutDesign->Items.push_back(d);
        }
    }
    FLayoutScale = AFactor;
    // Values at or above QWIDGETSIZE_MAX mean "no limit" and pass through unscaled. Otherwise
    // rounded: with factor 1.5, the key column's minimum width 163 becomes qRound(244.5) = 245.
    const auto scaled = [AFactor](int AValue) {
        if (AValue >= QWIDGETSIZE_MAX)
            return AValue;
        return qRound(AValue * static_cast<double>(AFactor));
    };
    for (const TLayoutDesign::TItem &d : FLayoutDesign->Items) {
        QWidget *w = d.Widget;
        if (w == nullptr)
            continue;
        // Setting both sizes keeps fixed-size widgets fixed at the scaled size, e.g. the 45-pixel
        // top bar becomes 68 at 1.5.
        w->setMinimumSize(scaled(d.Min.width()), scaled(d.Min.height()));
        w->setMaximumSize(scaled(d.Max.width()), scaled(d.Max.height()));
        if (auto *b = qobject_cast<QAbstractButton *>(w); b != nullptr && d.Icon.isValid())
            b->setIconSize(QSize(scaled(d.Icon.width()), scaled(d.Icon.height())));
        if (d.OwnFont) {
            QFont f = w->font();
            // Point sizes scale without rounding; pixel sizes are rounded and kept at least 1.
            if (d.FontPoints > 0)
                f.setPointSizeF(d.FontPoints * AFactor);
            else if (d.FontPixels > 0)
                f.setPixelSize(qMax(1, scaled(d.FontPixels)));
            w->setFont(f);
        }
        if (d.HasLayout && w->layout() != nullptr) {
            const QMargins m = d.LayoutMargins;
            w->layout()->setContentsMargins(scaled(m.left()), scaled(m.top()), scaled(m.right()), scaled(m.bottom()));
            // A negative design spacing means the layout used the style default, which is left
            // alone.
            if (d.LayoutSpacing >= 0)
                w->layout()->setSpacing(scaled(d.LayoutSpacing));
        }
    }
    if (MultiView1 != nullptr)
        MultiView1->SetDrawerWidth(scaled(250));
    if (!FFlagBitmap.isNull())
        ShowFitted(imgFlags, FFlagBitmap);
}

// ============================================================ texts and language

void TfrmMain::CopyTextsToControls(bool AFirstFill)
{
    // Each control takes its text from the matching string accessor; these accessors depend on the
    // strings applied to the form just before this call.
    Label1->setText(strLabel1());
    lblMaxText->setText(strlblMaxText());
    lblTotaalKarakters->setText(strlblTotaalKarakters());
    btnOpen->setText(strbtnOpen());
    btnDecrypt->setText(strbtnDecrypt());
    btnSave->setText(strbtnSave());
    // Only on the first fill is an empty Save As text replaced by the repository's value, with
    // "Save As" as default; a language switch takes the accessor's value as is, even when empty.
    if (AFirstFill && strbtnSaveAS().isEmpty())
        btnSaveAS->setText(TUIStringRepository::Instance()->GetString(SMain, QStringLiteral("strbtnSaveAS"),
                                                                       QStringLiteral("Save As")));
    else
        btnSaveAS->setText(strbtnSaveAS());
    btnAddAttachment->setText(strbtnAddAttachment());
    btnRemoveAttachment->setText(strbtnRemoveAttachment());
    btnSaveAttachment->setText(strbtnSaveAttachment());
    SpeedButton1->setToolTip(strSpeedButton1Hint());
    btnAbout->setText(strbtnAbout());
    btnExit->setText(strbtnExit());
    btnCheckForUpdate->setText(strbtnCheckForUpdate());
    lblUpdateBeschikbaar->setText(strlblUpdateBeschikbaar());
    TabControl1->setTabText(TabControl1->indexOf(TabItem1), strTabItem1Text());
    TabControl1->setTabText(TabControl1->indexOf(TabItem2), strTabItem2Text());
    TabControl1->setTabText(TabControl1->indexOf(TabItem3), strTabItem3Text());
    chkShowPassword->setText(strchkShowPassword());
    btnNew->setText(strbtnNew());
    // Re-applies the drawer's current width after its button texts have changed.
    MultiView1->SetDrawerWidth(MultiView1->DrawerWidth());
}

void TfrmMain::ShowLanguageFlag()
{
    const int i = cmbLanguage->currentIndex();
    // -1 (empty combo) or an index beyond the six entries leaves the flag as it was.
    if (i < 0 || i > 5)
        return;
    try {
        // Example: combo index 0 (NL) maps to flag index 1, the second flag in ImageListLanguages.
        const QPixmap flag = ImageListLanguages->Bitmap(QSize(24, 24), FlagIndexOfLanguage[i]);
        if (!flag.isNull()) {
            // Kept so SetLayoutScale can refit it; a null or failed lookup leaves the previous
            // flag shown.
            FFlagBitmap = flag;
            ShowFitted(imgFlags, FFlagBitmap);
        }
    } catch (...) {
    }
}

void TfrmMain::LoadUIStringsAsync()
{
    // Order matters: strings are applied to the form before they are copied to controls, the title
    // uses strbtnNew, and the saved language is selected last because a different saved language
    // re-runs cmbLanguageChange, which reloads and re-applies everything.
    TUIStringRepository::Instance()->ApplyStringsToForm(this, SMain);
    CopyTextsToControls(true);
    ShowLanguageFlag();
    UpdateWindowTitle();
    LoadSavedLanguageToComboBox();
}

void TfrmMain::LoadSavedLanguageToComboBox()
{
    try {
        const QString code = TUIStringRepository::ReadLanguageCode(TUIStringRepository::LangIniPath());
        // A missing or unknown code falls back to index 1, the English entry; when that is already
        // current no change signal fires.
        int index = 1;
        for (int i = 0; i < 6; ++i)
            if (code == QLatin1String(LanguageCodes[i]))
                index = i;
        cmbLanguage->setCurrentIndex(index);
    } catch (...) {
    }
}

// Sets "language" in section "default" of APath to ACode in single quotes and
// writes the whole file back. A present file that cannot be read or decoded
// does not block the choice: its content is dropped and the file written anew.
static void WriteLanguageChoice(const QString &APath, const QString &ACode)
{
    // Held by pointer so the object can be recreated after the first attempt fails.
    std::unique_ptr<TMemIniFile> ini;
    try {
        ini = std::make_unique<TMemIniFile>(APath);
    } catch (const EIniFileError &) {
        // A directory at the path is not removed; the original error is thrown on.
        if (QFileInfo(APath).isDir())
            throw;
        // A file that cannot be read is deleted and the ini opened again empty; an error on this
        // second attempt is not caught here and reaches the caller.
        QFile::remove(APath);
        ini = std::make_unique<TMemIniFile>(APath);
    }
    // The code is stored in single quotes, e.g. 'DE' for index 2.
    ini->WriteString(QStringLiteral("default"), QStringLiteral("language"), QLatin1Char('\'') + ACode + QLatin1Char('\''));
    ini->UpdateFile();
}

void TfrmMain::cmbLanguageChange(QObject *Sender)
{
    Q_UNUSED(Sender);
    const int index = cmbLanguage->currentIndex();
    // Guards against -1, which QComboBox reports when it is cleared, as FormCreate does.
    if (index < 0 || index > 5)
        return;
    const QString code = QString::fromLatin1(LanguageCodes[index]);
    try {
        const QString folder = TUIStringRepository::PerUserFolder();
        // The per-user folder is created when missing, because the ini is written into it; a
        // failed creation aborts the switch with a message.
        if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
            throw Exception(QStringLiteral("Cannot create folder %1").arg(folder));
        WriteLanguageChoice(TUIStringRepository::LangIniPath(), code);
        // The repository rereads the file just written, so the strings applied next are those of
        // the new language.
        TUIStringRepository::Instance()->Reload();
        TUIStringRepository::Instance()->ApplyStringsToForm(this, SMain);
        CopyTextsToControls(false);
        ShowLanguageFlag();
        // The copy put the language's bare capacity text in place of the
        // figures of the open document.
        if (PicturePresent())
            UpdateCapacityLabel();
    } catch (const std::exception &) {
        // Only exceptions derived from std::exception are shown here; the combo keeps its new
        // index even when the switch failed.
        FDialogs->ShowMessage(sErrorCountrySwitch() + FailureText(std::current_exception()));
    }
}

// ============================================================ busy overlay

void TfrmMain::InitializeBusyOverlay()
{
    // Parented to the window, not RootLayout, so disabling the content does not disable the
    // overlay and layout scaling leaves it alone.
    auto *overlay = new TBusyOverlay(this);
    FBusyOverlay = overlay;
    FBusyAnim = overlay->Spinner();
    FBusyLabel = overlay->Label();
    // Starts stopped, empty and hidden until ShowBusy is called.
    FBusyAnim->SetAnimationEnabled(false);
    FBusyLabel->clear();
    overlay->hide();
    overlay->raise();
}

void TfrmMain::ShowBusy(TBusyHolder AHolder, const QString &AText)
{
    // A holder shown again only takes the newest text.
    std::erase_if(FBusyHolders, [AHolder](const auto &AEntry) { return AEntry.first == AHolder; });
    // The newest holder goes to the back, and HideBusy shows the text of whatever is at the back
    // after a removal.
    FBusyHolders.emplace_back(AHolder, AText);
    FBusyLabel->setText(AText);
    // The overlay stops the mouse; with the content disabled no control takes
    // the keyboard either (typing, Tab and Space reach nothing).
    if (RootLayout->isEnabled()) {
        // The window's own focus control: also right while another window is
        // active, as when one step of a save starts the next.
        QWidget *focus = focusWidget();
        // Focus is saved only on the first ShowBusy while the content is enabled, so nested
        // holders keep the focus from before the first.
        FBusyFocus = focus != nullptr && RootLayout->isAncestorOf(focus) ? focus : nullptr;
        RootLayout->setEnabled(false);
    }
    // Raised each time so the overlay stays above widgets shown since the last call.
    FBusyOverlay->raise();
    FBusyOverlay->show();
    FBusyAnim->SetAnimationEnabled(true);
}

void TfrmMain::HideBusy(TBusyHolder AHolder)
{
    // Removing a holder that is not in the list is harmless: the rest of the method then behaves
    // as for the last holder only if the list is empty.
    std::erase_if(FBusyHolders, [AHolder](const auto &AEntry) { return AEntry.first == AHolder; });
    if (!FBusyHolders.empty()) {
        // Another job still runs: the overlay stays, with its text.
        FBusyLabel->setText(FBusyHolders.back().second);
        return;
    }
    FBusyAnim->SetAnimationEnabled(false);
    FBusyOverlay->hide();
    // The About panel, when up, keeps the content locked.
    const bool aboutShown = FAboutOverlayBackdrop != nullptr && !FAboutOverlayBackdrop->isHidden();
    // The content is re-enabled only when no holder is left and the About overlay is not shown;
    // HideAboutOverlay checks the busy overlay in the same way.
    if (!RootLayout->isEnabled() && !aboutShown) {
        RootLayout->setEnabled(true);
        // Focus goes back only to a saved widget that still exists (it is held by a guarded
        // pointer), is enabled and is visible.
        if (FBusyFocus && FBusyFocus->isEnabled() && FBusyFocus->isVisible())
            FBusyFocus->setFocus();
        FBusyFocus = nullptr;
    }
}

bool TfrmMain::BusyHeldBy(TBusyHolder AHolder) const
{
    // True when any entry in the holder list matches AHolder.
    return std::any_of(FBusyHolders.cbegin(), FBusyHolders.cend(),
                       [AHolder](const auto &AEntry) { return AEntry.first == AHolder; });
}

// ============================================================ document state

QString TfrmMain::Trimmed(const QString &S)
{
    // The one trimming rule of the program: code units up to U+0020.
    return TMemIniFile::TrimControl(S);
}

bool TfrmMain::PicturePresent() const
{
    // A null image or one with a zero side counts as no picture; many button and tab states hinge
    // on this.
    return !FPicture.isNull() && FPicture.width() > 0 && FPicture.height() > 0;
}

void TfrmMain::PictureChanged()
{
    // The view shares FPicture by pointer, so a repaint is all that is needed.
    img->update();
}

qint64 TfrmMain::CalculateCapacity(int W, int H)
{
    qint64 pixels;
    // The product is computed in 64 bits with an overflow check, so huge sizes throw instead of
    // wrapping.
    if (__builtin_mul_overflow(static_cast<qint64>(W), static_cast<qint64>(H), &pixels))
        throw Exception(QStringLiteral("Integer overflow"));
    // Capacity is one byte per eight pixels minus 1000, floored at 0. Example: 1024x1024 gives
    // 1048576 / 8 = 131072, minus 1000 = 130072; a 100x80 picture gives 1000 - 1000 = 0.
    const qint64 result = CheckedSub(pixels / 8, 1000);
    return result < 0 ? 0 : result;
}

void TfrmMain::UpdateCapacityLabel()
{
    // The text is counted in UTF-8 bytes, not characters.
    const qint64 text = mTekst->Utf8Length();
    qint64 attachments = 0;
    for (auto it = FAttachments->cbegin(); it != FAttachments->cend(); ++it) {
        // Each attachment costs the size of its key plus the size of its data.
        attachments = CheckedAdd(attachments, it.key().size());
        attachments = CheckedAdd(attachments, static_cast<qint64>(it.value().size()));
    }
    qint64 rest = CheckedSub(CheckedSub(FMaxCapacity, text), attachments);
    // Content over capacity shows 0 rather than a negative amount.
    if (rest < 0)
        rest = 0;
    // Kilobytes rounded half away from zero, as the format rounds.
    const qint64 kb = CheckedAdd(rest, 512) / 1024;
    lblMaxText->setText(CapacityText(strlblMaxText(), rest, kb));
}

void TfrmMain::UpdateWindowTitle()
{
    if (!FOpenedImagePath.isEmpty()) {
        QString name = QFileInfo(FOpenedImagePath).fileName();
        // Only the last extension is cut: "photo.final.png" becomes "photo.final"; a name without
        // a dot is kept whole.
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot >= 0)
            name.truncate(dot);
        setWindowTitle(QStringLiteral("Quillmarsh - ") + name);
    } else
        setWindowTitle(QStringLiteral("Quillmarsh - ") + strbtnNew());
}

void TfrmMain::ShowFileLabel()
{
    TUIStringRepository *texts = TUIStringRepository::Instance();
    // An unnamed document shows the repository's "strNew" text, default "*New".
    const QString name = FOpenedFileName.isEmpty()
                             ? texts->GetString(SMain, QStringLiteral("strNew"), QStringLiteral("*New"))
                             : FOpenedFileName;
    lblBestandsNaam->setText(texts->GetString(SMain, QStringLiteral("strBestand"), QStringLiteral("File - ")) + name);
    lblBestandsNaam->show();
}

void TfrmMain::UpdateTabVisibility()
{
    const bool present = PicturePresent();
    // The picture tab is always visible; text and attachments appear only with a picture.
    TabControl1->setTabVisible(TabControl1->indexOf(TabItem1), true);
    TabControl1->setTabVisible(TabControl1->indexOf(TabItem2), present);
    TabControl1->setTabVisible(TabControl1->indexOf(TabItem3), present);
}

void TfrmMain::UpdateKeyButtonStates()
{
    // The key is judged by its real text, not the masked display; a key of only spaces or control
    // characters counts as empty.
    btnDecrypt->setEnabled(!Trimmed(FRealKeyText).isEmpty() && PicturePresent());
}

void TfrmMain::UpdateSaveButtonStates()
{
    const bool present = PicturePresent();
    const bool payload = !FPayload.empty();
    btnSave->setEnabled(present && (FDirty || payload));
    btnSaveAS->setEnabled(present && (FDirty || payload));
    // Insert is allowed on a picture with no file name yet, or once a payload exists.
    btnInsert->setEnabled(present && (FOpenedFileName.isEmpty() || payload));
    const bool compose = payload || !Trimmed(FOpenedFileName).isEmpty();
    const QString style = compose ? QStringLiteral("composetoolbutton") : QStringLiteral("additembutton");
    // The icon is redrawn only when the style changes, not on every state update.
    if (btnInsert->property("StyleLookup").toString() != style) {
        btnInsert->setProperty("StyleLookup", style);
        btnInsert->setIcon(QIcon(DrawIcon(compose ? QStringLiteral("Compose") : QStringLiteral("Add"), CAccent)));
    }
}

void TfrmMain::UpdateCloseButtonState()
{
    btnCloseFile->setEnabled(PicturePresent());
    btnExit->setEnabled(true);
}

void TfrmMain::ResetAfterImageLoaded()
{
    // Without a picture FMaxCapacity keeps its previous value.
    if (PicturePresent()) {
        FMaxCapacity = CalculateCapacity(FPicture.width(), FPicture.height());
        mTekst->SetMaxLength(FMaxCapacity);
    }
    // Text and attachments are cleared before UpdateCapacityLabel so the label shows the full
    // capacity of the new picture.
    mTekst->clear();
    FAttachments->clear();
    RefreshAttachmentList();
    UpdateCapacityLabel();
    img->show();
    DropPayload();
    FHiddenTrace.Clear();
    FNeedsReEncrypt = false;
    FDirty = false;
    FUnsavedEdits = false;
    ShowFileLabel();
    UpdateTabVisibility();
    UpdateKeyButtonStates();
    UpdateCloseButtonState();
    UpdateSaveButtonStates();
    PictureChanged();
}

void TfrmMain::NewDocument()
{
    // Made aside first: when it cannot be made, the document stays as it was.
    QImage canvas(1024, 1024, QImage::Format_ARGB32);
    if (canvas.isNull())
        throw Exception(QStringLiteral("Out of memory"));
    // Filling with 0 sets every channel, alpha included, to zero.
    canvas.fill(0u);
    // The old document is replaced only after the canvas exists; a failure above leaves FPicture
    // and all state untouched.
    FPicture = std::move(canvas);
    ++FDocumentSerial;
    PictureChanged();

    mTekst->setPlainText(QString());
    mTekst->setReadOnly(false);
    mTekst->show();
    mTekst->setEnabled(true);

    FRealKeyText.clear();
    // FRealKeyText is cleared first, so when mKeyChange runs for the cleared memo it rebuilds an
    // empty key.
    mkey->setPlainText(QString());

    FAttachments->clear();
    RefreshAttachmentList();

    DropPayload();
    FHiddenTrace.Clear();
    FOpenedImagePath.clear();
    FOpenedFileName.clear();
    FDirty = false;
    FUnsavedEdits = false;

    // Recomputed after the attachments and payload are cleared, so UpdateCapacityLabel counts only
    // the new, empty document.
    FMaxCapacity = CalculateCapacity(FPicture.width(), FPicture.height());
    mTekst->SetMaxLength(FMaxCapacity);
    UpdateCapacityLabel();

    ShowFileLabel();
    // These were hidden by FormShow or CloseDocument.
    lblTotaalKarakters->show();
    lblMaxText->show();

    UpdateTabVisibility();
    UpdateSaveButtonStates();
    UpdateCloseButtonState();
    UpdateKeyButtonStates();
    UpdateWindowTitle();

    // Focus goes to the text memo, where the new document is written.
    mTekst->setFocus();
}

void TfrmMain::CloseDocument()
{
    // Replacing with a null image makes PicturePresent false, which hides the text and attachment
    // tabs below.
    if (!FPicture.isNull())
        FPicture = QImage();
    ++FDocumentSerial;
    PictureChanged();
    FOpenedImagePath.clear();
    FOpenedFileName.clear();
    lblBestandsNaam->clear();
    lblBestandsNaam->hide();
    mTekst->setPlainText(QString());
    DropPayload();
    FHiddenTrace.Clear();
    // Zero capacity with no text or attachments; the label is hidden and reset to its bare
    // language text below.
    FMaxCapacity = 0;
    FAttachments->clear();
    FDirty = false;
    FUnsavedEdits = false;
    RefreshAttachmentList();
    // The key is cleared under the guard so the emptied memo is not taken as an edit.
    ResetKeyGuarded();
    lblMaxText->hide();
    lblTotaalKarakters->hide();
    lblMaxText->setText(strlblMaxText());
    UpdateTabVisibility();
    UpdateKeyButtonStates();
    UpdateSaveButtonStates();
    UpdateWindowTitle();
    // The other tabs were just hidden, so the picture tab is made current.
    TabControl1->setCurrentWidget(TabItem1);
}

int TfrmMain::AskYesNo(const QString &ATitle, const QString &AMessage)
{
    // Goes through the wrapper, so the window counts as occupied while the question is up.
    return FDialogs->AskYesNo(ATitle, AMessage);
}

// ============================================================ key field

QString TfrmMain::MaskKeyText(const QString &S) const
{
    // Each code unit becomes one '*', so the masked text has the real text's length and positions,
    // which mKeyChange relies on to map edits back.
    QString result = S;
    for (qsizetype i = 0; i < result.size(); ++i) {
        const char16_t c = result.at(i).unicode();
        // Line breaks stay as they are, so the masked display keeps the real key's lines.
        if (c != u'\r' && c != u'\n')
            result[i] = QLatin1Char('*');
    }
    return result;
}

void TfrmMain::DisplayKey(bool AMoveCaret)
{
    // The guard makes the textChanged fired by setPlainText a no-op in mKeyChange.
    TFlagGuard guard(FUpdatingKey);
    // Caret position is read before the rewrite, which would reset it.
    const int caret = mkey->SelStart();
    mkey->setPlainText(chkShowPassword->isChecked() ? FRealKeyText : MaskKeyText(FRealKeyText));
    // After an edit the caret goes to the end; after toggling the check box it stays at its
    // previous position.
    mkey->SetSelStart(AMoveCaret ? static_cast<int>(mkey->Text().size()) : caret);
}

void TfrmMain::ResetKeyGuarded()
{
    // Cleared before the guard is taken; the rest runs with the flag set.
    FRealKeyText.clear();
    TFlagGuard guard(FUpdatingKey);
    mkey->setPlainText(QString());
    // Unchecking triggers chkShowPasswordChange when the box was checked, which redisplays the now
    // empty key.
    chkShowPassword->setChecked(false);
}

void TfrmMain::mKeyChange(QObject *Sender)
{
    Q_UNUSED(Sender);
    // Rewrites made by DisplayKey and the reset code are skipped here.
    if (FUpdatingKey)
        return;
    const QString newText = mkey->Text();
    // The old display is rebuilt from the real key, the same way DisplayKey would show it.
    const QString oldText = chkShowPassword->isChecked() ? FRealKeyText : MaskKeyText(FRealKeyText);
    const qsizetype lenNew = newText.size();
    const qsizetype lenOld = oldText.size();
    // Grow the common prefix first and as far as it goes; the suffix takes
    // only what remains.
    qsizetype p = 0;
    while (p < lenNew && p < lenOld && newText.at(p) == oldText.at(p))
        ++p;
    qsizetype s = 0;
    // The suffix may only use characters not already in the prefix. Example: real "abc", shown
    // "***", one '*' deleted: prefix is 2, suffix 0, so the last real character is dropped and the
    // key becomes "ab".
    while (s < lenNew - p && s < lenOld - p && newText.at(lenNew - 1 - s) == oldText.at(lenOld - 1 - s))
        ++s;
    // The changed middle comes from the display and the kept ends from the real key. Example: real
    // "abc", shown "***x" after typing: prefix 3, suffix 0, giving "abc" + "x" = "abcx".
    FRealKeyText = FRealKeyText.left(p) + newText.mid(p, lenNew - s - p) + FRealKeyText.mid(lenOld - s);
    if (FRealKeyText.size() > MaxKeyLength)
        FRealKeyText.truncate(MaxKeyLength);
    // The memo is rewritten with the masked or plain text at once, and the caret moved to the end.
    DisplayKey(true);
    UpdateKeyButtonStates();
}

void TfrmMain::chkShowPasswordChange(QObject *Sender)
{
    Q_UNUSED(Sender);
    // Keeps the caret where it was while switching between masked and plain display.
    DisplayKey(false);
}

// ============================================================ not built here yet

void TfrmMain::mnuAboutClick(QObject *Sender)
{
    Q_UNUSED(Sender);
    // The drawer is closed before the overlay appears; ShowAboutOverlay then finds the focus the
    // drawer recorded before it opened.
    MultiView1->HideMaster();
    ShowAboutOverlay();
}

void TfrmMain::ShowAboutOverlay()
{
    if (FAboutFrame == nullptr) {
        // Built once, at the size the window has now; later resizes only
        // re-centre it. The overlay is not part of the scaled content.
        FAboutOverlayBackdrop = new TDimLayer(this, QColor(0, 0, 0, 180));
        FAboutOverlayBackdrop->setObjectName(QStringLiteral("AboutOverlayBackdrop"));
        FAboutContainerLayout = new TCentredBox(this, AboutOverlaySize(width(), height()));
        FAboutContainerLayout->setObjectName(QStringLiteral("AboutContainerLayout"));
        FAboutContainerLayout->setProperty(TUIStringRepository::ComponentOwnerProperty, true);
        FAboutFrame = new TfrmAboutFrame(FAboutContainerLayout);
        MakeLayout<QVBoxLayout>(FAboutContainerLayout)->addWidget(FAboutFrame);
        // The frame's hide request runs HideAboutOverlay.
        FAboutFrame->SetOnHideRequested([this](QObject *ASender) { AboutFrameHideRequested(ASender); });
    }
    // Focus is saved and the content disabled only when the overlay goes from hidden to shown, so
    // a second call does not overwrite the saved focus.
    if (FAboutOverlayBackdrop->isHidden()) {
        // Started from the drawer, whose button loses the focus as it slides
        // away: the control used before the drawer opened gets it back.
        QWidget *focus = focusWidget();
        // A focus inside the drawer or none at all is replaced by the control that had focus
        // before the drawer opened.
        if (focus == nullptr || MultiView1->isAncestorOf(focus))
            focus = MultiView1->FocusBeforeOpen();
        FAboutReturnFocus = focus;
        // The backdrop stops the mouse; the disabled content stops the
        // keyboard, so neither Tab nor typing reaches what lies beneath.
        RootLayout->setEnabled(false);
    }
    FAboutOverlayBackdrop->show();
    FAboutContainerLayout->show();
    FAboutFrame->ShowOverlay();
    // Raised in stacking order, backdrop first, so the frame ends on top of everything.
    FAboutOverlayBackdrop->raise();
    FAboutContainerLayout->raise();
    FAboutFrame->raise();
}

void TfrmMain::AboutFrameHideRequested(QObject *Sender)
{
    Q_UNUSED(Sender);
    HideAboutOverlay();
}

void TfrmMain::HideAboutOverlay()
{
    // Nothing to do before the first show or when already hidden.
    if (FAboutFrame == nullptr || FAboutOverlayBackdrop->isHidden())
        return;
    // The container goes too: an empty widget left on top would still catch
    // the clicks meant for the content beneath.
    FAboutFrame->hide();
    FAboutFrame->setEnabled(false);
    FAboutContainerLayout->hide();
    FAboutOverlayBackdrop->hide();
    // While a busy job still runs the content stays disabled; HideBusy re-enables it later.
    if (FBusyOverlay->isHidden())
        RootLayout->setEnabled(true);
    QWidget *back = FAboutReturnFocus;
    FAboutReturnFocus = nullptr;
    if (back == nullptr || !back->isVisible() || !back->isEnabled())
        back = mTekst->isVisible() && mTekst->isEnabled() ? static_cast<QWidget *>(mTekst) : mkey;
    back->setFocus(Qt::OtherFocusReason);
}
