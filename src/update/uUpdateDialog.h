#pragma once

#include <QDialog>
#include <QString>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

// The outcome of the update dialog. Only uaInstall and uaCancel come from the
// dialog itself; the other two are answers the caller still understands.
enum TUpdateAction : int
{
    uaInstall = 0,
    uaRemindLater = 1,
    uaSkipVersion = 2,
    uaCancel = 3,
};

// The modal dialog that shows the running and the new version and the change
// log, with Install Now (the default button) and Cancel. Its texts come from
// section "frmUpdateDialog"; a language file without it gives empty texts.
class TfrmUpdateDialog : public QDialog
{
    Q_OBJECT

    Q_PROPERTY(QString lblTitleText READ lblTitleText WRITE SetlblTitleText)
    Q_PROPERTY(QString btnInstallNowText READ btnInstallNowText WRITE SetbtnInstallNowText)
    Q_PROPERTY(QString btnCancelText READ btnCancelText WRITE SetbtnCancelText)
    Q_PROPERTY(QString sCurrentVersion READ sCurrentVersion WRITE SetsCurrentVersion)
    Q_PROPERTY(QString sUpgradeVersion READ sUpgradeVersion WRITE SetsUpgradeVersion)
    Q_PROPERTY(QString sLblTitleText READ sLblTitleText WRITE SetsLblTitleText)
    Q_PROPERTY(QString sbtnInstallNowText READ sbtnInstallNowText WRITE SetsbtnInstallNowText)
    Q_PROPERTY(QString sbtnCancelText READ sbtnCancelText WRITE SetsbtnCancelText)

public:
    // Modal results as the close query sees them.
    static constexpr int ResultNone = 0;
    static constexpr int ResultOk = 1;
    static constexpr int ResultCancel = 2;

    explicit TfrmUpdateDialog(QWidget *AParent = nullptr);
    ~TfrmUpdateDialog() override;

    // Fills the version labels from the two "%s" patterns and the change log.
    void ShowUpdate(const QString &ACurrentVersion, const QString &ANewVersion, const QString &AChangelog);
    // Applies the texts again, shows the dialog modally and returns the outcome.
    TUpdateAction Execute();
    TUpdateAction UpdateAction() const { return FUpdateAction; }

    void FormCreate(QObject *Sender);
    // Runs whenever the dialog is about to close: fixes the outcome by the
    // modal result (none, from the close box, becomes Cancel). It always closes.
    void FormCloseQuery(QObject *Sender, bool &CanClose);
    void btnInstallNowClick(QObject *Sender);
    void btnCancelClick(QObject *Sender);
    // The buttons, the close box and Escape all end here.
    void done(int AResult) override;

    QString lblTitleText() const { return FlblTitleText; }
    void SetlblTitleText(const QString &AValue) { FlblTitleText = AValue; }
    QString btnInstallNowText() const { return FbtnInstallNowText; }
    void SetbtnInstallNowText(const QString &AValue) { FbtnInstallNowText = AValue; }
    QString btnCancelText() const { return FbtnCancelText; }
    void SetbtnCancelText(const QString &AValue) { FbtnCancelText = AValue; }
    QString sCurrentVersion() const { return FsCurrentVersion; }
    void SetsCurrentVersion(const QString &AValue) { FsCurrentVersion = AValue; }
    QString sUpgradeVersion() const { return FsUpgradeVersion; }
    void SetsUpgradeVersion(const QString &AValue) { FsUpgradeVersion = AValue; }
    QString sLblTitleText() const { return FsLblTitleText; }
    void SetsLblTitleText(const QString &AValue) { FsLblTitleText = AValue; }
    QString sbtnInstallNowText() const { return FsbtnInstallNowText; }
    void SetsbtnInstallNowText(const QString &AValue) { FsbtnInstallNowText = AValue; }
    QString sbtnCancelText() const { return FsbtnCancelText; }
    void SetsbtnCancelText(const QString &AValue) { FsbtnCancelText = AValue; }

    // --- Components ---
    QWidget *LayoutMain = nullptr;
    QWidget *LayoutHeader = nullptr;
    QFrame *RectHeader = nullptr;
    QLabel *lblTitle = nullptr;
    QWidget *LayoutContent = nullptr;
    QLabel *lblCurrentVersion = nullptr;
    QLabel *lblNewVersion = nullptr;
    QPlainTextEdit *MemoChangelog = nullptr;
    QWidget *LayoutButtons = nullptr;
    QPushButton *btnInstallNow = nullptr;
    QPushButton *btnCancel = nullptr;

private:
    void BuildComponents();
    void ApplyTexts();
    // Sets a label's text and widens it (never beyond the dialog) to fit.
    void SetLabelText(QLabel *ALabel, const QString &AText);

    TUpdateAction FUpdateAction = uaCancel;
    QString FlblTitleText;
    QString FbtnInstallNowText;
    QString FbtnCancelText;
    QString FsCurrentVersion;
    QString FsUpgradeVersion;
    QString FsLblTitleText;
    QString FsbtnInstallNowText;
    QString FsbtnCancelText;
};
