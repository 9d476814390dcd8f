/*
 * Builds the update dialog by hand and fills its texts from the language store. Construction lays
 * out a header, a content area and a button strip, then FormCreate sets the outcome to Cancel and
 * applies the texts. ShowUpdate fills the version labels and the change log, and Execute applies
 * the texts again, runs the dialog modally and returns FUpdateAction. Every way of closing goes
 * through done, which lets FormCloseQuery turn the modal result into that outcome.
 */
#include "uUpdateDialog.h"

#include "uTextFormat.h"
#include "uUIStringRepository.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Also the dialog's object name; keys in this section are the dialog's property names, bare or
// prefixed with "frmUpdateDialog.".
const QString SSection = QStringLiteral("frmUpdateDialog");

QWidget *MakeBox(QWidget *AParent, const QString &AName)
{
    auto *w = new QWidget(AParent);
    w->setObjectName(AName);
    return w;
}

QLabel *MakeLabel(QWidget *AParent, const QString &AName, const QString &AText, int AX, int AY, int APixels,
                  bool ABold)
{
    auto *l = new QLabel(AText, AParent);
    l->setObjectName(AName);
    // The versions come from the server: shown as they are, never as markup.
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setPixelSize(APixels);
    f.setBold(ABold);
    l->setFont(f);
    // Labels are placed at absolute offsets inside their box, not by a layout.
    l->move(AX, AY);
    return l;
}

QPushButton *MakeButton(QWidget *AParent, const QString &AName, const QString &AText)
{
    auto *b = new QPushButton(AText, AParent);
    b->setObjectName(AName);
    b->setFixedSize(148, 30);
    // Enter always presses the default button, whichever button has focus.
    b->setAutoDefault(false);
    return b;
}

} // namespace

TfrmUpdateDialog::TfrmUpdateDialog(QWidget *AParent) : QDialog(AParent)
{
    setObjectName(QStringLiteral("frmUpdateDialog"));
    // A close box and nothing else: no minimise, maximise or help button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Update Available"));
    // With the header at 70 and the button strip at 50, the content area gets 332 pixels, enough
    // for the memo, which ends at 80 + 210 = 290.
    setFixedSize(500, 452);
    BuildComponents();
    // Must follow BuildComponents: ApplyTexts writes into the labels and buttons created there.
    FormCreate(this);
}

TfrmUpdateDialog::~TfrmUpdateDialog() = default;

void TfrmUpdateDialog::BuildComponents()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    LayoutMain = MakeBox(this, QStringLiteral("LayoutMain"));
    outer->addWidget(LayoutMain);
    auto *main = new QVBoxLayout(LayoutMain);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);

    LayoutHeader = MakeBox(LayoutMain, QStringLiteral("LayoutHeader"));
    LayoutHeader->setFixedHeight(70);
    main->addWidget(LayoutHeader);
    auto *header = new QVBoxLayout(LayoutHeader);
    header->setContentsMargins(0, 0, 0, 0);
    RectHeader = new QFrame(LayoutHeader);
    RectHeader->setObjectName(QStringLiteral("RectHeader"));
    RectHeader->setFrameShape(QFrame::NoFrame);
    // The id selector limits the blue background to this frame alone.
    RectHeader->setStyleSheet(QStringLiteral("#RectHeader { background: #2D5AA7; }"));
    header->addWidget(RectHeader);
    lblTitle = MakeLabel(LayoutHeader, QStringLiteral("lblTitle"), QStringLiteral("Update Available"), 16, 20, 20, true);
    lblTitle->setStyleSheet(QStringLiteral("color: white;"));
    // The frame fills the header through the layout; the title sits outside that layout at 16,20
    // and is raised so it stays drawn above the frame.
    lblTitle->raise();

    LayoutContent = MakeBox(LayoutMain, QStringLiteral("LayoutContent"));
    // Stretch 1: the content area takes all the height the fixed header and button strip leave.
    main->addWidget(LayoutContent, 1);
    lblCurrentVersion = MakeLabel(LayoutContent, QStringLiteral("lblCurrentVersion"),
                                  QStringLiteral("You have v1.0.0"), 16, 10, 14, false);
    lblNewVersion = MakeLabel(LayoutContent, QStringLiteral("lblNewVersion"), QStringLiteral("Upgrade to v1.0.1"),
                              16, 40, 14, true);
    MemoChangelog = new QPlainTextEdit(LayoutContent);
    MemoChangelog->setObjectName(QStringLiteral("MemoChangelog"));
    // 468 is 500 less 16 pixels on each side, matching the labels' left offset.
    MemoChangelog->setGeometry(16, 80, 468, 210);
    MemoChangelog->setReadOnly(true);

    LayoutButtons = MakeBox(LayoutMain, QStringLiteral("LayoutButtons"));
    LayoutButtons->setFixedHeight(50);
    main->addWidget(LayoutButtons);
    auto *buttons = new QHBoxLayout(LayoutButtons);
    // Margins of 10 above and below in the 50-pixel strip leave exactly the 30-pixel button
    // height.
    buttons->setContentsMargins(16, 10, 16, 10);
    buttons->setSpacing(10);
    btnInstallNow = MakeButton(LayoutButtons, QStringLiteral("btnInstallNow"), QStringLiteral("Install Now"));
    btnInstallNow->setDefault(true);
    btnCancel = MakeButton(LayoutButtons, QStringLiteral("btnCancel"), QStringLiteral("Cancel"));
    buttons->addWidget(btnInstallNow);
    buttons->addWidget(btnCancel);
    // The trailing stretch keeps both buttons at the left.
    buttons->addStretch(1);

    connect(btnInstallNow, &QPushButton::clicked, this, [this] { btnInstallNowClick(btnInstallNow); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(btnCancel); });
    // Focus goes to Install Now when the dialog's window becomes active.
    btnInstallNow->setFocus();
}

void TfrmUpdateDialog::SetLabelText(QLabel *ALabel, const QString &AText)
{
    ALabel->setText(AText);
    const QSize hint = ALabel->sizeHint();
    // The width is the larger of the text's natural width and the dialog width less twice the left
    // offset; the height is the hint's. At x 16 in the 500-wide dialog, a short text gets 468
    // pixels and a longer one its hint width.
    ALabel->resize(qMax(hint.width(), width() - 2 * ALabel->x()), hint.height());
}

void TfrmUpdateDialog::ApplyTexts()
{
    // Only the dialog's own properties are read from the section; the child widgets then take
    // their texts from the s-properties filled here.
    TUIStringRepository::Instance()->ApplyStringsToComponent(this, SSection);
    SetLabelText(lblTitle, sLblTitleText());
    btnInstallNow->setText(sbtnInstallNowText());
    btnCancel->setText(sbtnCancelText());
}

void TfrmUpdateDialog::FormCreate(QObject *Sender)
{
    Q_UNUSED(Sender);
    FUpdateAction = uaCancel;
    ApplyTexts();
}

void TfrmUpdateDialog::ShowUpdate(const QString &ACurrentVersion, const QString &ANewVersion,
                                  const QString &AChangelog)
{
    // The patterns are the s-properties set by ApplyTexts; for example, "You have v%s" with
    // "1.2.0" shows "You have v1.2.0".
    SetLabelText(lblCurrentVersion, FormatWithName(sCurrentVersion(), ACurrentVersion));
    SetLabelText(lblNewVersion, FormatWithName(sUpgradeVersion(), ANewVersion));
    MemoChangelog->setPlainText(AChangelog);
}

TUpdateAction TfrmUpdateDialog::Execute()
{
    // Picks up a store reloaded since construction; the version labels set by ShowUpdate are left
    // as they are.
    ApplyTexts();
    setWindowTitle(sLblTitleText());
    // The value exec returns is ignored; the outcome is what a click or the close query stored.
    exec();
    return FUpdateAction;
}

void TfrmUpdateDialog::btnInstallNowClick(QObject *Sender)
{
    Q_UNUSED(Sender);
    FUpdateAction = uaInstall;
    done(ResultOk);
}

void TfrmUpdateDialog::btnCancelClick(QObject *Sender)
{
    Q_UNUSED(Sender);
    FUpdateAction = uaCancel;
    done(ResultCancel);
}

void TfrmUpdateDialog::FormCloseQuery(QObject *Sender, bool &CanClose)
{
    Q_UNUSED(Sender);
    switch (result()) {
    case ResultNone:
    case ResultCancel:
        FUpdateAction = uaCancel;
        break;
    case ResultOk:
        FUpdateAction = uaInstall;
        break;
    // Any other result leaves the stored outcome unchanged.
    default:
        break;
    }
    // Turns the reject result 0 into ResultCancel, so exec also returns 2 for the close box and
    // Escape.
    if (result() == ResultNone)
        setResult(ResultCancel);
    CanClose = true;
}

void TfrmUpdateDialog::done(int AResult)
{
    // The close box and Escape reject with 0, the buttons pass their own.
    setResult(AResult);
    bool canClose = true;
    // The close query runs first, and QDialog::done then closes with the result it may have
    // rewritten.
    FormCloseQuery(this, canClose);
    if (canClose)
        QDialog::done(result());
}
