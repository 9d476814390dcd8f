#pragma once

#include <QColor>
#include <QFrame>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QPlainTextEdit>
#include <QString>
#include <QVector>
#include <QWidget>

class QLabel;
class QPropertyAnimation;
class QTimer;

// A plain container child of AParent, named AName (its objectName).
QWidget *MakeBox(QWidget *AParent, const QString &AName);

// A box layout of AOwner with these margins and no spacing.
template <typename TLayoutClass> TLayoutClass *MakeLayout(QWidget *AOwner, int AL = 0, int AT = 0, int AR = 0, int AB = 0)
{
    auto *l = new TLayoutClass(AOwner);
    l->setContentsMargins(AL, AT, AR, AB);
    l->setSpacing(0);
    return l;
}

// A multi-line text field with a length limit in UTF-16 code units and a
// key-release notification, as the window's memos need. Its length in code
// units and in UTF-8 bytes is kept up to date edit by edit, so neither costs
// time in proportion to the whole text.
class TMemo : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit TMemo(QWidget *AParent = nullptr);
    ~TMemo() override;

    // 0 means no limit. Typing and pasting never make the text longer than
    // this; text set by code is not cut.
    qint64 MaxLength() const { return FMaxLength; }
    void SetMaxLength(qint64 AMaxLength) { FMaxLength = AMaxLength < 0 ? 0 : AMaxLength; }

    // The text as typed, line breaks as line feeds (unlike toPlainText(),
    // which also replaces no-break spaces).
    QString Text() const;
    void SetText(const QString &AText) { setPlainText(AText); }
    // Length of Text() in code units.
    qint64 TextLength() const;
    // Length of Text() in UTF-8 without byte-order mark, an unpaired
    // surrogate counting as U+FFFD (as TCryptoManager::TextToUtf8Bytes).
    qint64 Utf8Length() const { return FUtf8Length; }
    // Caret position in code units.
    int SelStart() const;
    void SetSelStart(int APosition);

signals:
    void KeyUp(int AKey, const QString &AText, Qt::KeyboardModifiers AShift);

protected:
    void keyPressEvent(QKeyEvent *AEvent) override;
    void keyReleaseEvent(QKeyEvent *AEvent) override;
    void insertFromMimeData(const QMimeData *ASource) override;
    void inputMethodEvent(QInputMethodEvent *AEvent) override;

private:
    // How many code units may still be inserted in place of the selection.
    qint64 Room() const;
    // Recounts the blocks an edit touched; blocks it removed subtract their
    // count as they go.
    void ContentsChange(int APosition, int ARemoved, int AAdded);

    qint64 FMaxLength = 0;
    // UTF-8 bytes of all blocks plus one per line break between them.
    qint64 FUtf8Length = 0;
    friend class TBlockUtf8Length;
};

// Shows a picture scaled to fit, centred, over a light checkerboard so that a
// transparent canvas is still visible. It only shows what it is pointed at.
class TImageView : public QWidget
{
    Q_OBJECT
public:
    explicit TImageView(QWidget *AParent = nullptr);

    void SetImage(const QImage *AImage) { FImage = AImage; update(); }

protected:
    void paintEvent(QPaintEvent *AEvent) override;

private:
    const QImage *FImage = nullptr;
    QPixmap FCache;
    qint64 FCacheKey = 0;
    QSize FCacheSize;
};

// A frame that reports clicks (the update banner).
class TClickFrame : public QFrame
{
    Q_OBJECT
public:
    explicit TClickFrame(QWidget *AParent = nullptr) : QFrame(AParent) {}

signals:
    void Clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *AEvent) override;
};

// A drawer panel that slides in over its parent's content from the left edge
// and closes again. It follows the parent's height.
class TDrawer : public QFrame
{
    Q_OBJECT
public:
    explicit TDrawer(QWidget *AParent);

    void SetDrawerWidth(int AWidth);
    int DrawerWidth() const { return FWidth; }
    bool IsShowed() const { return FOpen; }
    void ShowMaster();
    void HideMaster();
    void ToggleMaster() { IsShowed() ? HideMaster() : ShowMaster(); }
    // The control outside the drawer that had the focus when it last opened.
    QWidget *FocusBeforeOpen() const { return FFocusBeforeOpen; }
    // Moves to the end state at once (for pictures and tests).
    void FinishAnimation();

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    void Place();

    QPropertyAnimation *FAnim;
    QWidget *FShade;
    int FWidth = 250;
    bool FOpen = false;
    QPointer<QWidget> FFocusBeforeOpen;
};

// The busy spinner: a ring with twelve ellipses around it, turning while
// visible.
class TSpinner : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(qreal RotationAngle READ RotationAngle WRITE SetRotationAngle)
public:
    explicit TSpinner(QWidget *AParent = nullptr);

    qreal RotationAngle() const { return FAngle; }
    void SetRotationAngle(qreal AAngle);
    QPropertyAnimation *Animation() const { return FAnim; }
    // The rotation runs only while Enabled is set and the spinner is visible.
    void SetAnimationEnabled(bool AEnabled);
    bool AnimationEnabled() const { return FAnimEnabled; }
    bool IsTurning() const;

protected:
    void paintEvent(QPaintEvent *AEvent) override;
    void showEvent(QShowEvent *AEvent) override;
    void hideEvent(QHideEvent *AEvent) override;

private:
    void SyncAnimation();

    QPropertyAnimation *FAnim;
    qreal FAngle = 0;
    bool FAnimEnabled = false;
};

// A layer that covers its parent entirely (following its resizes), paints one
// colour over it and swallows every mouse action meant for what lies beneath.
class TDimLayer : public QWidget
{
    Q_OBJECT
public:
    TDimLayer(QWidget *AParent, const QColor &AColor);

    QColor Color() const { return FColor; }

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;
    void paintEvent(QPaintEvent *AEvent) override;
    void mousePressEvent(QMouseEvent *AEvent) override;
    void mouseReleaseEvent(QMouseEvent *AEvent) override;
    void mouseDoubleClickEvent(QMouseEvent *AEvent) override;
    void wheelEvent(QWheelEvent *AEvent) override;

private:
    QColor FColor;
};

// The busy layer: dims the parent and shows a panel with a spinner and a
// text; it stays on top of its siblings when the parent resizes.
class TBusyOverlay : public TDimLayer
{
    Q_OBJECT
public:
    explicit TBusyOverlay(QWidget *AParent);

    TSpinner *Spinner() const { return FSpinner; }
    QWidget *Panel() const { return FPanel; }
    QLabel *Label() const { return FLabel; }

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;
    void resizeEvent(QResizeEvent *AEvent) override;

private:
    QWidget *FPanel;
    TSpinner *FSpinner;
    QLabel *FLabel;
};

// A box of a fixed size that keeps itself centred in its parent as the parent
// resizes (it may stick out of a parent smaller than itself).
class TCentredBox : public QWidget
{
    Q_OBJECT
public:
    TCentredBox(QWidget *AParent, const QSize &ASize);

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    void Place();
};

// Named pictures, like an image list of the layout.
class TImageList
{
public:
    void Add(const QString &AName, const QPixmap &APixmap);
    int Count() const { return static_cast<int>(FItems.size()); }
    QString Name(int AIndex) const;
    // The picture at AIndex scaled to ASize; a null pixmap when there is none.
    QPixmap Bitmap(const QSize &ASize, int AIndex) const;
    QPixmap Bitmap(const QSize &ASize, const QString &AName) const;

private:
    struct TItem
    {
        QString Name;
        QPixmap Pixmap;
    };
    QVector<TItem> FItems;
};
