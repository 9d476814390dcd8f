#pragma once

// Drives the modal update dialog from tests: Execute runs its own event loop,
// so the answer comes from a timer once the dialog is up.

#include "uUpdateDialog.h"

#include <QApplication>
#include <QObject>
#include <QTimer>
#include <functional>

class TUpdateDialogAnswer
{
public:
    using TAction = std::function<void(TfrmUpdateDialog &)>;

    TUpdateDialogAnswer()
    {
        FTimer.setInterval(5);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            auto *dialog = qobject_cast<TfrmUpdateDialog *>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible() || !FAction)
                return;
            FTimer.stop();
            ++Shown;
            TAction action = std::move(FAction);
            FAction = nullptr;
            action(*dialog);
        });
    }

    // Answers the next dialog that comes up with AAction.
    void Next(TAction AAction)
    {
        FAction = std::move(AAction);
        FTimer.start();
    }

    int Shown = 0;

private:
    QTimer FTimer;
    TAction FAction;
};
