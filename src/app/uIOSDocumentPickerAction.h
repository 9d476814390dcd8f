#pragma once

#include "uBytes.h"
#include "uDialogs.h"

#include <QObject>
#include <QString>
#include <functional>

// Receives a picked file: its name without the folder, its full path and its
// whole content.
using TDocumentPickedCallback =
    std::function<void(const QString &AFileName, const QString &AFilePath, const TBytes &AData)>;

// Lets the user pick one document and hands over its content. The program
// creates one at start-up; creating it is the first request for the text
// repository, so the language file is loaded before any window exists.
class TDocumentPickerHelper : public QObject
{
    Q_OBJECT
    // The open dialog's filter when the pick is not limited to pictures;
    // filled from the language files like any published text.
    Q_PROPERTY(QString allFiles READ allFiles WRITE SetallFiles)

public:
    // The filter of a pick limited to pictures.
    static const QString ImageFilesFilter;

    TDocumentPickerHelper();
    ~TDocumentPickerHelper() override;

    QString allFiles() const { return FallFiles; }
    void SetallFiles(const QString &AValue) { FallFiles = AValue; }

    // ADialogs is not owned; null (the start) uses the real Qt dialogs.
    void SetDialogs(IDialogs *ADialogs) { FDialogs.Set(ADialogs); }

    // Shows an open dialog. When a file is picked, reads it whole (a plain
    // file of at most TPictureIO::MaxPictureFileBytes) and passes it to
    // ACallback, when given. A file that cannot be read throws Exception
    // once the dialog is gone; ACallback is then not called.
    void Execute(const TDocumentPickedCallback &ACallback, bool AImagesOnly);

    // How many helpers this process has created, how many still live, and
    // how many open dialogs they have shown: a desktop run creates exactly
    // one at start-up and never shows its dialog.
    static int InstancesCreated();
    static int InstancesAlive();
    static int DialogsShown();

private:
    QString FallFiles;
    TDialogsRef FDialogs;
};

// The helper created at program start-up and freed at program end; null
// outside that time. Defined only in programs that link the start-up object
// (uDocumentPickerStartup.cpp).
TDocumentPickerHelper *DocumentPickerHelper();
