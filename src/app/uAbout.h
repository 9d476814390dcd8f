#pragma once

#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>

class QFrame;
class QLabel;
class QPushButton;
class TMemo;

// The panel of the About overlay: a title band, the licence agreement in a
// read-only memo and a Close button. It only shows and hides itself; the
// window that holds it dims the rest and reacts to OnHideRequested. Every
// component carries its design name as objectName.
class TfrmAboutFrame : public QWidget
{
    Q_OBJECT

    // Texts filled from section "frmAboutFrame" of the language file when the
    // frame is built; a later language switch leaves them.
    Q_PROPERTY(QString Label1Text READ Label1Text WRITE SetLabel1Text)
    Q_PROPERTY(QString btnCloseText READ btnCloseText WRITE SetbtnCloseText)

public:
    using TNotifyEvent = std::function<void(QObject *Sender)>;

    // Builds the components and loads the texts of the current language;
    // where the language file has none, the Dutch defaults stay.
    explicit TfrmAboutFrame(QWidget *AOwner);

    QString Label1Text() const { return FLabel1Text; }
    void SetLabel1Text(const QString &AValue) { FLabel1Text = AValue; }
    QString btnCloseText() const { return FbtnCloseText; }
    void SetbtnCloseText(const QString &AValue) { FbtnCloseText = AValue; }

    TNotifyEvent OnHideRequested() const { return FOnHideRequested; }
    void SetOnHideRequested(TNotifyEvent AEvent) { FOnHideRequested = std::move(AEvent); }

    // Fills the controls from the texts on the first call, then shows the
    // frame in front of its siblings with the focus on btnClose.
    void ShowOverlay();
    // Hides the frame (it draws nothing and takes no input), then raises
    // OnHideRequested with the frame as sender.
    void HideOverlay();
    void btnCloseClick(QObject *Sender);

    // --- Components ---
    QWidget *Layout1 = nullptr;
    QWidget *Layout2 = nullptr;
    QFrame *Rectangle1 = nullptr;
    QWidget *Layout3 = nullptr;
    QFrame *Rectangle2 = nullptr;
    QPushButton *btnClose = nullptr;
    TMemo *memoEula = nullptr;
    QLabel *Label1 = nullptr;

private:
    // Runs once, at the first ShowOverlay.
    void InitializeOverlay();
    // The agreement shown in memoEula: the program's licence, embedded from
    // the project's LICENSE file at build time, and what the program does
    // with the user's data. The same in every language.
    static QString GetEulaText();

    TNotifyEvent FOnHideRequested;
    bool FInitialized = false;
    QString FLabel1Text;
    QString FbtnCloseText;
};

// The size of the About panel in a window of AWidth x AHeight: 80 % of the
// width, at most 800, by 85 % of the height, at most 700, and never closer
// than 10 pixels to the window's edges on either side; never negative.
QSize AboutOverlaySize(int AWidth, int AHeight);
