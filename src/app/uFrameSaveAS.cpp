/*
 * Builds the save-as frame in code: a translucent dark backdrop filling the frame, with a
 * fixed-width grey panel centred over it that holds the name edit, the extension list and the Save
 * and Cancel buttons. The constructor creates every widget, wires both buttons, then calls
 * FrameCreate, which fills the list and sizes the texts; FrameCreate needs those widgets to exist.
 * Saving trims the name, refuses an empty one with a message, appends the chosen extension when
 * missing, passes the result to the handler and hides the frame.
 */
#include "uFrameSaveAS.h"

#include "uMemIniFile.h"
#include "uUIStringRepository.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QPushButton *MakeButton(QWidget *AParent, const QString &AName, const QString &AText)
{
    auto *b = new QPushButton(AText, AParent);
    b->setObjectName(AName);
    // Buttons keep 80 x 40 on every device; ApplyDeviceSize does not resize them.
    b->setFixedSize(80, 40);
    return b;
}

void SetFontSize(QWidget *AWidget, qreal APoints)
{
    QFont f = AWidget->font();
    f.setPointSizeF(APoints);
    AWidget->setFont(f);
}

} // namespace

TframeSaveAS::TframeSaveAS(const QString &AName, IDialogs *ADialogs, QWidget *AParent) : QWidget(AParent)
{
    setObjectName(AName);
    resize(316, 224);
    // FDialogs is a member, so it exists before this body runs.
    SetDialogs(ADialogs);

    // The backdrop and the panel share one cell: the panel lies centred on
    // the backdrop, which fills the frame.
    auto *cell = new QGridLayout(this);
    cell->setContentsMargins(0, 0, 0, 0);
    RectBackground = new QFrame(this);
    RectBackground->setObjectName(QStringLiteral("RectBackground"));
    RectBackground->setAttribute(Qt::WA_StyledBackground);
    // Alpha 179 of 255 dims what lies below to roughly 70 percent.
    RectBackground->setStyleSheet(QStringLiteral("#RectBackground { background: rgba(0, 0, 0, 179); }"));
    cell->addWidget(RectBackground, 0, 0);

    Rectangle1 = new QFrame(this);
    Rectangle1->setObjectName(QStringLiteral("Rectangle1"));
    Rectangle1->setAttribute(Qt::WA_StyledBackground);
    Rectangle1->setStyleSheet(QStringLiteral("#Rectangle1 { background: #696969; }"));
    // 300 inside the 316-wide frame leaves 8 pixels on each side.
    Rectangle1->setFixedWidth(300);
    cell->addWidget(Rectangle1, 0, 0, Qt::AlignCenter);

    auto *panel = new QVBoxLayout(Rectangle1);
    panel->setContentsMargins(0, 0, 0, 8);
    panel->setSpacing(4);
    lblBestandsNaam = new QLabel(QStringLiteral("Bestandsnaam"), Rectangle1);
    lblBestandsNaam->setObjectName(QStringLiteral("lblBestandsNaam"));
    panel->addWidget(lblBestandsNaam);
    Edit1 = new QLineEdit(Rectangle1);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    panel->addWidget(Edit1);
    lblExtensie = new QLabel(QStringLiteral("Extensie"), Rectangle1);
    lblExtensie->setObjectName(QStringLiteral("lblExtensie"));
    panel->addWidget(lblExtensie);
    cmbExtensie = new QComboBox(Rectangle1);
    cmbExtensie->setObjectName(QStringLiteral("cmbExtensie"));
    panel->addWidget(cmbExtensie);

    Layout1 = new QWidget(Rectangle1);
    Layout1->setObjectName(QStringLiteral("Layout1"));
    auto *row = new QHBoxLayout(Layout1);
    row->setContentsMargins(0, 0, 8, 0);
    row->setSpacing(8);
    row->addStretch(1);
    btnSave = MakeButton(Layout1, QStringLiteral("btnSave"), QStringLiteral("Save"));
    btnCancel = MakeButton(Layout1, QStringLiteral("btnCancel"), QStringLiteral("Cancel"));
    row->addWidget(btnSave);
    row->addWidget(btnCancel);
    panel->addWidget(Layout1);

    // Each click passes its own button as Sender.
    connect(btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(btnSave); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(btnCancel); });

    // Must come last: it fills cmbExtensie and resizes the labels made above.
    FrameCreate(this);
}

TframeSaveAS::~TframeSaveAS() = default;

void TframeSaveAS::FrameCreate(QObject *Sender)
{
    Q_UNUSED(Sender);
    // Clearing first keeps a second call from listing the extensions twice.
    cmbExtensie->clear();
    cmbExtensie->addItem(QStringLiteral("qmr"));
    cmbExtensie->addItem(QStringLiteral("png"));
    cmbExtensie->setCurrentIndex(0);
    // In the desktop build GetDeviceSize is always dsDesktop, so the default sizes apply.
    ApplyDeviceSize(GetDeviceSize());
}

void TframeSaveAS::ApplyDeviceSize(TDeviceSize ADevice)
{
    struct TSizes
    {
        int Left, Right, Top;
        qreal LabelPoints, EditPoints;
    };
    // Fields are Left, Right, Top, label points, edit points; desktop and any other value keep
    // these.
    TSizes s{16, 16, 12, 14, 14};
    if (ADevice == TDeviceSize::dsPhone)
        s = {8, 8, 8, 10, 11};
    else if (ADevice == TDeviceSize::dsTablet)
        s = {12, 12, 10, 12, 13};
    // Only the file-name label gets margins, with no bottom margin; lblExtensie only gets its
    // font.
    lblBestandsNaam->setContentsMargins(s.Left, s.Top, s.Right, 0);
    SetFontSize(lblBestandsNaam, s.LabelPoints);
    SetFontSize(lblExtensie, s.LabelPoints);
    SetFontSize(Edit1, s.EditPoints);
}

void TframeSaveAS::btnSaveClick(QObject *Sender)
{
    Q_UNUSED(Sender);
    QString name = TMemIniFile::TrimControl(Edit1->text());
    // An empty name shows the message and returns, so the frame stays visible.
    if (name.isEmpty()) {
        FDialogs.Get().ShowMessage(TUIStringRepository::Instance()->GetString(
            QStringLiteral("Messages"), QStringLiteral("sEnterFileName"), QStringLiteral("Enter File name")));
        return;
    }
    const QString ext = cmbExtensie->currentText();
    // "pic" under "qmr" becomes "pic.qmr"; "pic.QMR" becomes "pic.QMR.qmr", as case counts.
    if (!name.endsWith(QLatin1Char('.') + ext, Qt::CaseSensitive))
        name += QLatin1Char('.') + ext;
    // The handler may close (and delete) the frame: it runs from a copy.
    const QPointer<TframeSaveAS> self(this);
    // An empty handler is skipped and the frame still hides.
    if (const TOnSaveClick handler = FOnSaveClick)
        handler(name, ext);
    // self is null when the handler deleted the frame, and hiding it then would touch freed
    // memory.
    if (self)
        hide();
}

void TframeSaveAS::btnCancelClick(QObject *Sender)
{
    Q_UNUSED(Sender);
    // Cancel only hides: the typed name and chosen extension stay for the next showing.
    hide();
}

void TframeSaveAS::SetFileName(const QString &AFileName)
{
    // The text goes in unchanged; Save adds the extension later if needed.
    Edit1->setText(AFileName);
}
