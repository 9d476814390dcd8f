#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class QWidget;

// Modal results as the window's commands compare them.
enum TModalResult : int
{
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrYes = 6,
    mrNo = 7,
};

// What a file dialog keeps between two showings, like a dialog component:
// the filter ("desc|pattern;pattern|desc|pattern"), the 0-based filter index
// and the file name (preset before, chosen after).
struct TFileDialogSettings
{
    QString Title;
    QString Filter;
    int FilterIndex = 0;
    QString FileName;
};

// The one seam for every modal interaction of the window. The program installs
// TQtDialogs; tests install a scripted fake, so no test ever blocks on a dialog.
class IDialogs
{
public:
    virtual ~IDialogs() = default;

    virtual void ShowMessage(const QString &AText) = 0;

    // A yes/no question: mrYes, mrNo, or another value when the box was
    // closed without either.
    virtual int AskYesNo(const QString &ATitle, const QString &AMessage) = 0;

    // Show an open or save dialog. True when a file was chosen: ADialog.FileName
    // then holds its full path and ADialog.FilterIndex the filter it was chosen
    // under. False when cancelled; ADialog is left as it was. A save dialog
    // gives a name typed without an extension the chosen filter's
    // (FilterSuffix) before it asks whether to replace an existing file.
    virtual bool ExecuteOpen(TFileDialogSettings &ADialog) = 0;
    virtual bool ExecuteSave(TFileDialogSettings &ADialog) = 0;
};

// The real dialogs: QMessageBox and QFileDialog, modal to AParent.
class TQtDialogs : public IDialogs
{
public:
    explicit TQtDialogs(QWidget *AParent = nullptr) : FParent(AParent) {}

    void ShowMessage(const QString &AText) override;
    int AskYesNo(const QString &ATitle, const QString &AMessage) override;
    bool ExecuteOpen(TFileDialogSettings &ADialog) override;
    bool ExecuteSave(TFileDialogSettings &ADialog) override;

    // "PNG Images|*.png|All Files|*.*" -> {"PNG Images (*.png)", "All Files (*)"}.
    // A description that already names its patterns in brackets is kept as it is.
    static QStringList ToQtFilters(const QString &AFilter);

    // The extension a save dialog gives a name typed without one under entry
    // AIndex of AFilter: "qmr" for "...|*.qmr"; empty when the entry does not
    // name exactly one extension ("*.*", "*.jpg;*.jpeg") or does not exist.
    static QString FilterSuffix(const QString &AFilter, int AIndex);

private:
    bool Execute(TFileDialogSettings &ADialog, bool ASave);

    QWidget *FParent;
};

// The dialogs a form or helper shows: the injected ones, else the real Qt
// dialogs, made when first needed and modal to AParent.
class TDialogsRef
{
public:
    explicit TDialogsRef(QWidget *AParent = nullptr) : FParent(AParent) {}

    // ADialogs is not owned; null goes back to the real dialogs.
    void Set(IDialogs *ADialogs) { FInjected = ADialogs; }
    IDialogs &Get();

private:
    QWidget *FParent;
    IDialogs *FInjected = nullptr;
    std::unique_ptr<TQtDialogs> FQtDialogs;
};
