#include "uAbout.h"

#include "uUIStringRepository.h"
#include "uWidgets.h"

#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

const QString SAboutFrame = QStringLiteral("frmAboutFrame");

// The bands' fill.
const QColor CDimGray(0x69, 0x69, 0x69);

// Follows the licence in the memo. The update check is the one network
// contact the program makes.
const char *const DataParagraph =
    "YOUR DATA\n"
    "\n"
    "Quillmarsh works on this computer only. Your pictures, texts, attachments and keys are "
    "processed here and are never sent anywhere; the program keeps no copies of them and "
    "collects no usage data. The one setting it stores is the interface language, in a "
    "folder of your own.\n"
    "\n"
    "The only connection the program makes is the check for updates, which asks the "
    "maker's update service for the newest version. It sends none of your pictures, texts, "
    "attachments or keys.";

// A box of AHeight in AParent (into ABox), filled by a dim grey band.
QFrame *MakeBand(QWidget *AParent, QWidget *&ABox, const QString &ABoxName, int AHeight, const QString &ABandName)
{
    ABox = MakeBox(AParent, ABoxName);
    ABox->setFixedHeight(AHeight);
    auto *band = new QFrame(ABox);
    band->setObjectName(ABandName);
    band->setAutoFillBackground(true);
    QPalette pal = band->palette();
    pal.setColor(QPalette::Window, CDimGray);
    band->setPalette(pal);
    MakeLayout<QVBoxLayout>(ABox)->addWidget(band);
    return band;
}

} // namespace

TfrmAboutFrame::TfrmAboutFrame(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(SAboutFrame);
    // The frame fills its own texts from its own section; a window's text
    // filler must not reach into it.
    setProperty(TUIStringRepository::ComponentOwnerProperty, true);

    Layout1 = MakeBox(this, QStringLiteral("Layout1"));
    MakeLayout<QVBoxLayout>(this)->addWidget(Layout1);
    auto *column = MakeLayout<QVBoxLayout>(Layout1);

    // The title band.
    Rectangle1 = MakeBand(Layout1, Layout2, QStringLiteral("Layout2"), 73, QStringLiteral("Rectangle1"));
    Label1 = new QLabel(QStringLiteral("Label1"), Rectangle1);
    Label1->setObjectName(QStringLiteral("Label1"));
    // Its text comes from a language file: never read as markup.
    Label1->setTextFormat(Qt::PlainText);
    Label1->setFixedHeight(29);
    Label1->setAlignment(Qt::AlignCenter);
    QFont titleFont = Label1->font();
    titleFont.setPixelSize(16);
    titleFont.setBold(true);
    Label1->setFont(titleFont);
    auto *titleColumn = MakeLayout<QVBoxLayout>(Rectangle1);
    titleColumn->addWidget(Label1);
    titleColumn->addStretch(1);
    column->addWidget(Layout2);

    // The agreement between the bands.
    memoEula = new TMemo(Layout1);
    memoEula->setObjectName(QStringLiteral("memoEula"));
    memoEula->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab moves on to the Close button instead of being taken by the memo.
    memoEula->setTabChangesFocus(true);
    column->addWidget(memoEula, 1);

    // The button band.
    Rectangle2 = MakeBand(Layout1, Layout3, QStringLiteral("Layout3"), 50, QStringLiteral("Rectangle2"));
    btnClose = new QPushButton(QStringLiteral("Close"), Rectangle2);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    // 80 x 30 by design; wider only when a language's text needs it.
    btnClose->setMinimumWidth(80);
    btnClose->setFixedHeight(30);
    btnClose->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *buttonRow = MakeLayout<QHBoxLayout>(Rectangle2, 10, 10, 10, 10);
    buttonRow->addStretch(1);
    buttonRow->addWidget(btnClose);
    column->addWidget(Layout3);
    connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(btnClose); });

    FLabel1Text = QStringLiteral("Over Quillmarsh");
    FbtnCloseText = QStringLiteral("Sluiten");
    TUIStringRepository::Instance()->ApplyStringsToComponent(this, SAboutFrame);
}

void TfrmAboutFrame::ShowOverlay()
{
    if (!FInitialized)
        InitializeOverlay();
    setEnabled(true);
    show();
    raise();
    btnClose->setFocus(Qt::OtherFocusReason);
}

void TfrmAboutFrame::InitializeOverlay()
{
    if (FInitialized)
        return;
    FInitialized = true;
    Label1->setText(Label1Text());
    btnClose->setText(btnCloseText());
    memoEula->clear();
    memoEula->SetText(GetEulaText());
    memoEula->setReadOnly(true);
}

void TfrmAboutFrame::HideOverlay()
{
    // Hidden rather than made transparent: a hidden widget draws nothing and
    // takes neither mouse nor keyboard input, and shows again as it was.
    hide();
    setEnabled(false);
    if (FOnHideRequested)
        FOnHideRequested(this);
}

void TfrmAboutFrame::btnCloseClick(QObject *Sender)
{
    Q_UNUSED(Sender);
    HideOverlay();
}

QString TfrmAboutFrame::GetEulaText()
{
    // The licence is compiled in from the project's LICENSE file, so the
    // text shown and the file cannot differ.
    QFile licence(QStringLiteral(":/LICENSE"));
    QString text;
    if (licence.open(QIODevice::ReadOnly))
        text = QString::fromUtf8(licence.readAll());
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    if (!text.isEmpty())
        text += QStringLiteral("\n\n");
    return text + QString::fromUtf8(DataParagraph);
}

QSize AboutOverlaySize(int AWidth, int AHeight)
{
    const double w = std::min(std::min(800.0, 0.8 * AWidth), AWidth - 20.0);
    const double h = std::min(std::min(700.0, 0.85 * AHeight), AHeight - 20.0);
    return QSize(std::max(0, static_cast<int>(std::lround(w))), std::max(0, static_cast<int>(std::lround(h))));
}
