#pragma once

#include "uDeviceHelper.h"
#include "uDialogs.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <utility>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

// Receives the name chosen in a save-as frame (extension included) and the
// chosen extension.
using TOnSaveClick = std::function<void(const QString &FileName, const QString &Format)>;

// The save-as panel of the phone and tablet targets: a 316 x 224 frame that
// dims what lies below and asks for a file name and an extension ("qmr" or
// "png"). The two platform frames are this one under their own names.
class TframeSaveAS : public QWidget
{
    Q_OBJECT
public:
    // ADialogs is not owned; null installs the real Qt dialogs.
    explicit TframeSaveAS(const QString &AName, IDialogs *ADialogs = nullptr, QWidget *AParent = nullptr);
    ~TframeSaveAS() override;

    void SetDialogs(IDialogs *ADialogs) { FDialogs.Set(ADialogs); }

    // Fills the extension list and sizes the texts for this device.
    void FrameCreate(QObject *Sender);
    // Margins of lblBestandsNaam and font sizes of the labels and the edit
    // for ADevice.
    void ApplyDeviceSize(TDeviceSize ADevice);

    // Save: a name of blanks only gives a message and the frame stays;
    // otherwise ".ext" is appended unless the name ends with it (letter case
    // counts), OnSaveClick runs and the frame hides.
    void btnSaveClick(QObject *Sender);
    void btnCancelClick(QObject *Sender);
    void SetFileName(const QString &AFileName);

    const TOnSaveClick &OnSaveClick() const { return FOnSaveClick; }
    void SetOnSaveClick(TOnSaveClick AHandler) { FOnSaveClick = std::move(AHandler); }

    QFrame *RectBackground = nullptr;
    QFrame *Rectangle1 = nullptr;
    QLabel *lblBestandsNaam = nullptr;
    QLineEdit *Edit1 = nullptr;
    QLabel *lblExtensie = nullptr;
    QComboBox *cmbExtensie = nullptr;
    QWidget *Layout1 = nullptr;
    QPushButton *btnSave = nullptr;
    QPushButton *btnCancel = nullptr;

private:
    TOnSaveClick FOnSaveClick;
    TDialogsRef FDialogs{this};
};
