/*
 * Provides the window's custom widgets: a limited text memo, a picture view, a sliding drawer, a
 * spinner, dimming and busy layers, a self-centring box and a named picture list. The memo keeps a
 * running UTF-8 byte total by hanging a counter on each text block; the counters update that total
 * as blocks are recounted or deleted, so it never needs a full rescan. The drawer, dim layer, busy
 * overlay and centred box install themselves as event filters on their parent and re-place
 * themselves on its Resize events. The memo's counters write into the memo, so the memo must
 * release them before it is destroyed.
 */
#include "uWidgets.h"

#include <QEasingCurve>
#include <QEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextCursor>
#include <QVBoxLayout>
#include <cmath>

// The new widget belongs to AParent through Qt's parent-child tree; with a null parent the caller
// owns it.
QWidget *MakeBox(QWidget *AParent, const QString &AName)
{
    auto *w = new QWidget(AParent);
    w->setObjectName(AName);
    return w;
}

// ---------------------------------------------------------------- TMemo

// The UTF-8 length of one block's text as last counted. The document deletes
// it with its block; the memo's total then loses the block and its break.
class TBlockUtf8Length : public QTextBlockUserData
{
public:
    // Each counter adds one for its block's break; the memo starts at -1 to cancel the first
    // block's, so "ab" and "cd" on two lines give -1 + (1+2) + (1+2) = 5, the bytes of "ab\ncd".
    explicit TBlockUtf8Length(TMemo *AMemo) : FMemo(AMemo) { FMemo->FUtf8Length += 1; }
    // A deleted block takes its bytes and its break out of the total, which is why ContentsChange
    // can ignore ARemoved.
    ~TBlockUtf8Length() override { FMemo->FUtf8Length -= FBytes + 1; }
    // Only the difference is applied, so recounting an unchanged block adds nothing.
    void Set(qint64 ABytes)
    {
        FMemo->FUtf8Length += ABytes - FBytes;
        FBytes = ABytes;
    }

private:
    TMemo *FMemo;
    qint64 FBytes = 0;
};

namespace {

// Line separators count as the line feeds Text() makes of them.
qint64 Utf8LengthOfBlock(const QString &AText)
{
    // Worked example: "é€😀" gives 2 for U+00E9, 3 for U+20AC and 4 for the surrogate pair, 9 bytes
    // in all.
    const qsizetype n = AText.size();
    const QChar *s = AText.constData();
    qint64 bytes = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i].unicode();
        if (c < 0x80 || c == QChar::LineSeparator)
            bytes += 1;
        else if (c < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1].unicode())) {
            bytes += 4;
            // Skips the low half so a valid pair is counted once, as one 4-byte sequence.
            ++i;
        } else
            bytes += 3; // the BMP, and an unpaired surrogate as U+FFFD
    }
    return bytes;
}

} // namespace

TMemo::TMemo(QWidget *AParent) : QPlainTextEdit(AParent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Every block carries its count, with one break per block; the first
    // block's break is the one that is not there.
    FUtf8Length = -1;
    // At this point the document holds one empty block, so the total becomes -1 + 1 + 0 = 0.
    ContentsChange(0, 0, document()->characterCount());
    // From here on, each edit recounts only the blocks it touched.
    connect(document(), &QTextDocument::contentsChange, this, &TMemo::ContentsChange);
}

TMemo::~TMemo()
{
    // The document outlives this part of the memo: its blocks let go of
    // their counts now.
    disconnect(document(), nullptr, this, nullptr);
    // Replacing a block's data deletes the old counter while FMemo still points at a live memo; if
    // the document deleted the counters later, their destructors would write into a destroyed
    // memo.
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
        b.setUserData(nullptr);
}

void TMemo::ContentsChange(int APosition, int ARemoved, int AAdded)
{
    Q_UNUSED(ARemoved);
    QTextDocument *doc = document();
    // Clamped so the loop stops at the final paragraph mark; typing "x" at position 5 of a
    // one-block text gives last = 6 and recounts only that block.
    const int last = qMin(APosition + AAdded, doc->characterCount() - 1);
    for (QTextBlock b = doc->findBlock(qMax(0, APosition)); b.isValid() && b.position() <= last; b = b.next()) {
        auto *count = static_cast<TBlockUtf8Length *>(b.userData());
        if (count == nullptr) {
            // New blocks from the edit get a counter here; each one adds its break before Set adds
            // its bytes.
            count = new TBlockUtf8Length(this);
            b.setUserData(count);
        }
        count->Set(Utf8LengthOfBlock(b.text()));
    }
}

// An empty memo reports 0, and each line break counts as one unit, as in Text().
qint64 TMemo::TextLength() const
{
    // Without the document's closing paragraph mark.
    return document()->characterCount() - 1;
}

QString TMemo::Text() const
{
    // The document's own characters: toPlainText() would also turn no-break
    // spaces into blanks. Only the line breaks become line feeds.
    QString text = document()->toRawText();
    // Both separators are single code units, so the result still has TextLength() units.
    for (QChar &c : text)
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = QLatin1Char('\n');
    return text;
}

int TMemo::SelStart() const
{
    return textCursor().position();
}

// Out-of-range positions are clamped, not rejected: with 10 characters, 15 puts the caret at 10
// and -3 puts it at 0.
void TMemo::SetSelStart(int APosition)
{
    QTextCursor c = textCursor();
    const int end = document()->characterCount() - 1; // without the final paragraph mark
    c.setPosition(qBound(0, APosition, qMax(0, end)));
    setTextCursor(c);
}

qint64 TMemo::Room() const
{
    // -1 stands for no limit; callers test room >= 0 before enforcing anything.
    if (FMaxLength <= 0)
        return -1;
    const QTextCursor c = textCursor();
    const qint64 len = TextLength();
    // The selection counts as free room because an insertion replaces it: limit 10, length 8 and 3
    // selected leave 5.
    const qint64 sel = c.selectionEnd() - c.selectionStart();
    const qint64 room = FMaxLength - (len - sel);
    // Text set by code may already exceed the limit; the room is then 0, not negative.
    return room < 0 ? 0 : room;
}

// The first ARoom code units of AText, never ending in half a surrogate pair.
static QString Fit(const QString &AText, qint64 ARoom)
{
    // A negative room means no limit. With room 2, "a😀" would end in a high surrogate at n = 2, so
    // it is cut to "a".
    if (ARoom < 0 || AText.size() <= ARoom)
        return AText;
    qsizetype n = static_cast<qsizetype>(ARoom);
    if (n > 0 && AText.at(n - 1).isHighSurrogate())
        --n;
    return AText.left(n);
}

void TMemo::keyPressEvent(QKeyEvent *AEvent)
{
    const qint64 room = Room();
    // Only keys that would insert text are checked; deletion, navigation and read-only memos go
    // straight to the base handler.
    if (room >= 0 && !isReadOnly()) {
        const QString text = AEvent->text();
        const bool inserts = (AEvent->key() == Qt::Key_Return || AEvent->key() == Qt::Key_Enter)
                             || (!text.isEmpty() && !text.at(0).isNull() && text.at(0).unicode() >= 0x20
                                 && text.at(0).unicode() != 0x7F)
                             || AEvent->key() == Qt::Key_Tab;
        // Only Ctrl and Ctrl+Shift keep the editor from inserting a key's text;
        // Alt and AltGr (Ctrl+Alt) combinations do insert it.
        const Qt::KeyboardModifiers mods = AEvent->modifiers();
        const bool blocked = mods == Qt::ControlModifier || mods == (Qt::ControlModifier | Qt::ShiftModifier);
        // Return and Enter add one break to the document whatever text the event carries.
        const qint64 need = (AEvent->key() == Qt::Key_Return || AEvent->key() == Qt::Key_Enter) ? 1 : text.size();
        // A key that would overflow is accepted and dropped whole, so the editor never inserts it
        // partly.
        if (inserts && !blocked && need > room) {
            AEvent->accept();
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(AEvent);
}

void TMemo::keyReleaseEvent(QKeyEvent *AEvent)
{
    QPlainTextEdit::keyReleaseEvent(AEvent);
    // Emitted after the base class has handled the release, so listeners see the edited text.
    emit KeyUp(AEvent->key(), AEvent->text(), AEvent->modifiers());
}

void TMemo::insertFromMimeData(const QMimeData *ASource)
{
    // Read-only memos and non-text data insert nothing, even without a limit.
    if (ASource == nullptr || !ASource->hasText() || isReadOnly())
        return;
    const qint64 room = Room();
    if (room < 0) {
        QPlainTextEdit::insertFromMimeData(ASource);
        return;
    }
    // Line ends count as the memo stores them: one unit each.
    QString text = ASource->text();
    // Without this, a pasted "\r\n" would take two units of room, though it takes one in the
    // document.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text = Fit(text, room);
    if (text.isEmpty())
        return;
    QTextCursor c = textCursor();
    // The cursor inserts plain text in place of the selection, which is the room Room() allowed
    // for.
    c.insertText(text);
    setTextCursor(c);
    ensureCursorVisible();
}

void TMemo::inputMethodEvent(QInputMethodEvent *AEvent)
{
    const qint64 room = Room();
    // Only the committed text counts against the limit; the preedit string shown while composing
    // passes through unchanged.
    if (room >= 0 && !AEvent->commitString().isEmpty() && AEvent->commitString().size() > room) {
        // A copy keeps the preedit, its attributes and the replacement range, so only the
        // committed text is cut.
        QInputMethodEvent cut(AEvent->preeditString(), AEvent->attributes());
        cut.setCommitString(Fit(AEvent->commitString(), room), AEvent->replacementStart(),
                            AEvent->replacementLength());
        QPlainTextEdit::inputMethodEvent(&cut);
        return;
    }
    QPlainTextEdit::inputMethodEvent(AEvent);
}

// ---------------------------------------------------------------- TImageView

TImageView::TImageView(QWidget *AParent) : QWidget(AParent)
{
    // Mouse events pass through to whatever lies under the view.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(32, 32);
}

void TImageView::paintEvent(QPaintEvent *AEvent)
{
    Q_UNUSED(AEvent);
    if (FImage == nullptr || FImage->isNull() || FImage->width() <= 0 || FImage->height() <= 0)
        return;
    const QSize fitted = FImage->size().scaled(size(), Qt::KeepAspectRatio);
    if (fitted.isEmpty())
        return;
    // Centred with integer halves; a 400 x 300 picture in a 500 x 300 view starts at x = 50.
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    QPainter p(this);
    // A transparent canvas is shown on a quiet checkerboard.
    const int cell = 12;
    p.save();
    p.setClipRect(target);
    p.fillRect(target, QColor(0xF4, 0xF5, 0xF7));
    // Each row of cells is shifted one cell from the row above, so the second row starts 12 pixels
    // further right.
    for (int y = target.top(); y < target.bottom(); y += cell)
        for (int x = target.left() + (((y - target.top()) / cell) % 2) * cell; x < target.right(); x += 2 * cell)
            p.fillRect(QRect(x, y, cell, cell), QColor(0xE3, 0xE6, 0xEA));
    p.restore();
    // The scaled pixmap is rebuilt only when the picture changes or the fitted size does; other
    // repaints reuse it.
    if (FCacheKey != FImage->cacheKey() || FCacheSize != fitted) {
        // A smooth scale converts and filters every source pixel: a camera
        // photo would hold the GUI thread for a fifth of a second. Sampling
        // it down to twice the view first keeps that to a few milliseconds
        // and still looks smooth.
        const QSize sampled = fitted * 2;
        // Sampling down happens only when the picture exceeds twice the sampled size both ways:
        // fitted 400 x 300 gives sampled 800 x 600, and a 4000 x 3000 photo is first cut to 800 x
        // 600, then smoothed to 400 x 300.
        const QImage source = FImage->width() > sampled.width() * 2 && FImage->height() > sampled.height() * 2
                                  ? FImage->scaled(sampled, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                                  : *FImage;
        FCache = QPixmap::fromImage(source.scaled(fitted, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        FCacheKey = FImage->cacheKey();
        FCacheSize = fitted;
    }
    p.drawPixmap(target.topLeft(), FCache);
    p.setPen(QColor(0xC8, 0xCD, 0xD3));
    // Shrunk by one pixel because a one-pixel outline covers one pixel past the right and bottom
    // edges.
    p.drawRect(target.adjusted(0, 0, -1, -1));
}

// ---------------------------------------------------------------- TClickFrame

void TClickFrame::mouseReleaseEvent(QMouseEvent *AEvent)
{
    QFrame::mouseReleaseEvent(AEvent);
    // A press that is dragged off the frame and released outside does not count as a click.
    if (AEvent->button() == Qt::LeftButton && rect().contains(AEvent->position().toPoint()))
        emit Clicked();
}

// ---------------------------------------------------------------- TDrawer

namespace {

// Dims the content beside the open drawer; a click on it closes the drawer.
class TDrawerShade : public QWidget
{
public:
    // The shade is a child of the drawer's parent, so it can cover the whole content under the
    // drawer.
    TDrawerShade(QWidget *AParent, TDrawer *ADrawer) : QWidget(AParent), FDrawer(ADrawer) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 70));
    }
    void mousePressEvent(QMouseEvent *AEvent) override
    {
        AEvent->accept();
        FDrawer->HideMaster();
    }

private:
    TDrawer *FDrawer;
};

} // namespace

TDrawer::TDrawer(QWidget *AParent)
    : QFrame(AParent), FAnim(new QPropertyAnimation(this, "pos", this)), FShade(new TDrawerShade(AParent, this))
{
    FAnim->setDuration(180);
    FAnim->setEasingCurve(QEasingCurve::OutCubic);
    // The panel and shade are hidden only after a closing slide; an opening slide leaves them
    // shown.
    connect(FAnim, &QPropertyAnimation::finished, this, [this] {
        if (!FOpen) {
            hide();
            FShade->hide();
        }
    });
    setFixedWidth(FWidth);
    FShade->hide();
    hide();
    // Parent resizes reach eventFilter, which keeps the drawer at the parent's full height.
    AParent->installEventFilter(this);
    Place();
}

void TDrawer::SetDrawerWidth(int AWidth)
{
    FWidth = AWidth;
    setFixedWidth(AWidth);
    Place();
}

void TDrawer::Place()
{
    // Never narrower than the design width, and wide enough for its texts.
    const int w = layout() != nullptr ? qMax(FWidth, layout()->sizeHint().width()) : FWidth;
    if (w != width())
        setFixedWidth(w);
    QWidget *parent = parentWidget();
    const int h = parent->height();
    resize(width(), h);
    FShade->setGeometry(0, 0, parent->width(), h);
    // While a slide runs, the animation owns the position; moving here would make it jump.
    if (FAnim->state() != QAbstractAnimation::Running)
        move(FOpen ? 0 : -width(), 0);
}

bool TDrawer::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    if (AWatched == parentWidget() && AEvent->type() == QEvent::Resize)
        Place();
    return QFrame::eventFilter(AWatched, AEvent);
}

void TDrawer::ShowMaster()
{
    if (FOpen)
        return;
    FOpen = true;
    QWidget *focus = window()->focusWidget();
    // Focus inside the drawer is not recorded, and QPointer clears itself if the recorded widget
    // is deleted.
    FFocusBeforeOpen = focus != nullptr && !isAncestorOf(focus) ? focus : nullptr;
    Place();
    FShade->show();
    FShade->raise();
    show();
    // The drawer is raised after the shade so it stays above it.
    raise();
    FAnim->stop();
    FAnim->setStartValue(QPoint(-width(), 0));
    FAnim->setEndValue(QPoint(0, 0));
    FAnim->start();
}

void TDrawer::HideMaster()
{
    if (!FOpen)
        return;
    FOpen = false;
    // The content is usable again at once, while the panel slides out.
    FShade->hide();
    FAnim->stop();
    // Starting from the current position lets a close during an opening slide reverse smoothly.
    FAnim->setStartValue(pos());
    FAnim->setEndValue(QPoint(-width(), 0));
    FAnim->start();
}

void TDrawer::FinishAnimation()
{
    if (FAnim->state() == QAbstractAnimation::Running)
        FAnim->setCurrentTime(FAnim->duration());
    FAnim->stop();
    // Position and visibility are set directly, so the end state holds however the animation
    // stopped.
    move(FOpen ? 0 : -width(), 0);
    setVisible(FOpen);
    FShade->setVisible(FOpen);
}

// ---------------------------------------------------------------- TSpinner

TSpinner::TSpinner(QWidget *AParent) : QWidget(AParent), FAnim(new QPropertyAnimation(this, "RotationAngle", this))
{
    setFixedSize(80, 80);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    FAnim->setStartValue(0.0);
    FAnim->setEndValue(360.0);
    FAnim->setDuration(1000);
    // -1 loops forever: one linear turn per second until stopped.
    FAnim->setLoopCount(-1);
    FAnim->setEasingCurve(QEasingCurve::Linear);
}

void TSpinner::SetRotationAngle(qreal AAngle)
{
    FAngle = AAngle;
    update();
}

void TSpinner::SetAnimationEnabled(bool AEnabled)
{
    FAnimEnabled = AEnabled;
    SyncAnimation();
}

bool TSpinner::IsTurning() const
{
    return FAnim->state() == QAbstractAnimation::Running;
}

void TSpinner::SyncAnimation()
{
    // The animation runs only while enabled and visible; show and hide events resync it, so a
    // hidden spinner costs no timer ticks.
    const bool run = FAnimEnabled && isVisible();
    if (run && FAnim->state() != QAbstractAnimation::Running)
        FAnim->start();
    else if (!run && FAnim->state() != QAbstractAnimation::Stopped)
        FAnim->stop();
}

void TSpinner::showEvent(QShowEvent *AEvent)
{
    QWidget::showEvent(AEvent);
    SyncAnimation();
}

void TSpinner::hideEvent(QHideEvent *AEvent)
{
    QWidget::hideEvent(AEvent);
    SyncAnimation();
}

void TSpinner::paintEvent(QPaintEvent *AEvent)
{
    Q_UNUSED(AEvent);
    // A ring of radius 14 and twelve upright ellipses (5 x 8) on a circle of
    // radius 30, all around (40, 40); the figure's bounds are stretched to
    // the control.
    QPainterPath path;
    path.addEllipse(QPointF(40, 40), 14, 14);
    for (int i = 0; i < 12; ++i) {
        // Thirty degrees apart, giving twelve ellipses around the circle.
        const double a = 30.0 * i * 3.14159 / 180.0;
        path.addEllipse(QPointF(40 + 30 * std::cos(a), 40 + 30 * std::sin(a)), 5, 8);
    }
    // The figure spans about 70 by 76 units, so an 80 x 80 control stretches it a little more
    // across than down.
    const QRectF bounds = path.boundingRect();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Rotates about the control's centre before the figure is scaled to fit it.
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(FAngle);
    p.translate(-width() / 2.0, -height() / 2.0);
    p.scale(width() / bounds.width(), height() / bounds.height());
    p.translate(-bounds.left(), -bounds.top());
    QPen pen(QColor(0xFF, 0xFF, 0xFF));
    // A cosmetic pen stays one pixel wide despite the scaling.
    pen.setCosmetic(true);
    pen.setWidthF(1.0);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

// ---------------------------------------------------------------- TDimLayer

TDimLayer::TDimLayer(QWidget *AParent, const QColor &AColor) : QWidget(AParent), FColor(AColor)
{
    setFocusPolicy(Qt::NoFocus);
    // Mouse events the layer does not accept still never reach the parent.
    setAttribute(Qt::WA_NoMousePropagation);
    AParent->installEventFilter(this);
    // The layer starts at the parent's size; eventFilter keeps it there on each resize.
    setGeometry(AParent->rect());
}

bool TDimLayer::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    if (AWatched == parentWidget() && AEvent->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(AWatched, AEvent);
}

void TDimLayer::paintEvent(QPaintEvent *AEvent)
{
    Q_UNUSED(AEvent);
    QPainter p(this);
    p.fillRect(rect(), FColor);
}

void TDimLayer::mousePressEvent(QMouseEvent *AEvent) { AEvent->accept(); }
void TDimLayer::mouseReleaseEvent(QMouseEvent *AEvent) { AEvent->accept(); }
void TDimLayer::mouseDoubleClickEvent(QMouseEvent *AEvent) { AEvent->accept(); }
void TDimLayer::wheelEvent(QWheelEvent *AEvent) { AEvent->accept(); }

// ---------------------------------------------------------------- TBusyOverlay

namespace {

class TBusyPanel : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QColor(0x60, 0x60, 0x60));
        p.setBrush(QColor(0x2D, 0x2D, 0x2D));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    }
};

} // namespace

TBusyOverlay::TBusyOverlay(QWidget *AParent)
    : TDimLayer(AParent, QColor(0, 0, 0, qRound(0.55 * 255))), FPanel(new TBusyPanel(this)), FSpinner(nullptr), FLabel(nullptr)
{
    setObjectName(QStringLiteral("BusyOverlay"));
    FPanel->setObjectName(QStringLiteral("BusyPanel"));
    FPanel->setFixedSize(240, 110);

    auto *panelLayout = new QVBoxLayout(FPanel);
    panelLayout->setContentsMargins(0, 4, 0, 0);
    panelLayout->setSpacing(0);
    auto *row = new QWidget(FPanel);
    row->setObjectName(QStringLiteral("BusySpinnerRow"));
    row->setFixedHeight(80);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    FSpinner = new TSpinner(row);
    FSpinner->setObjectName(QStringLiteral("BusySpinner"));
    rowLayout->addWidget(FSpinner, 0, Qt::AlignCenter);
    panelLayout->addWidget(row);

    FLabel = new QLabel(FPanel);
    FLabel->setObjectName(QStringLiteral("BusyLabel"));
    FLabel->setTextFormat(Qt::PlainText);
    FLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    FLabel->setWordWrap(true);
    // The text stays white whatever the style says.
    QPalette pal = FLabel->palette();
    pal.setColor(QPalette::WindowText, QColor(0xFF, 0xFF, 0xFF));
    FLabel->setPalette(pal);
    panelLayout->addWidget(FLabel, 1);

    // Centring works here because the base constructor has already sized the layer to the parent.
    FPanel->move((width() - FPanel->width()) / 2, (height() - FPanel->height()) / 2);
    // The overlay starts hidden. Its spinner also starts with its animation disabled and turns
    // only after SetAnimationEnabled(true) while shown.
    hide();
}

bool TBusyOverlay::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    // The base filter resizes the layer first; raising only while visible keeps the layer above
    // siblings added later.
    const bool result = TDimLayer::eventFilter(AWatched, AEvent);
    if (AWatched == parentWidget() && AEvent->type() == QEvent::Resize && isVisible())
        raise();
    return result;
}

void TBusyOverlay::resizeEvent(QResizeEvent *AEvent)
{
    QWidget::resizeEvent(AEvent);
    FPanel->move((width() - FPanel->width()) / 2, (height() - FPanel->height()) / 2);
}

// ---------------------------------------------------------------- TCentredBox

TCentredBox::TCentredBox(QWidget *AParent, const QSize &ASize) : QWidget(AParent)
{
    setFixedSize(ASize);
    AParent->installEventFilter(this);
    Place();
}

bool TCentredBox::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    if (AWatched == parentWidget() && AEvent->type() == QEvent::Resize)
        Place();
    return QWidget::eventFilter(AWatched, AEvent);
}

void TCentredBox::Place()
{
    const QWidget *parent = parentWidget();
    // Integer halves may go negative: a 400-wide box in a 300-wide parent sits at x = -50,
    // sticking out on both sides.
    move((parent->width() - width()) / 2, (parent->height() - height()) / 2);
}

// ---------------------------------------------------------------- TImageList

void TImageList::Add(const QString &AName, const QPixmap &APixmap)
{
    // Names are not checked for duplicates.
    FItems.push_back({AName, APixmap});
}

QString TImageList::Name(int AIndex) const
{
    return AIndex >= 0 && AIndex < FItems.size() ? FItems[AIndex].Name : QString();
}

QPixmap TImageList::Bitmap(const QSize &ASize, int AIndex) const
{
    if (AIndex < 0 || AIndex >= FItems.size() || FItems[AIndex].Pixmap.isNull())
        return {};
    // Scaled anew on every call, keeping the aspect ratio within ASize.
    return FItems[AIndex].Pixmap.scaled(ASize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QPixmap TImageList::Bitmap(const QSize &ASize, const QString &AName) const
{
    // With duplicate names, the first picture added wins.
    for (int i = 0; i < FItems.size(); ++i)
        if (FItems[i].Name == AName)
            return Bitmap(ASize, i);
    return {};
}
