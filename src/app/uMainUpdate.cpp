// The update command, the update download and the web-page command.
#include "uMain.h"

#include "uExceptions.h"
#include "uTextFormat.h"
#include "uUpdateDialog.h"
#include "uUpdateManager.h"
#include "uWidgets.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QMetaObject>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <mutex>

// What the check on the pool found.
struct TfrmMain::TUpdateCheckResult
{
    bool Available = false;
    bool Failed = false;
    QString NewVersion;
    QString DownloadURL;
    QString Changelog;
    QString Error; // an error the client let through; empty when none
};

// Hands completions of update work to the GUI thread. The work keeps the link
// (and the manager) alive by itself, so it may outlive the window: once the
// window has let go, completions are dropped, and one already queued finds
// no window when it runs.
struct TfrmMain::TUpdateLink
{
    std::mutex Lock;
    TfrmMain *Window = nullptr; // guarded by Lock
    // Set when the window goes: a running download stops.
    std::atomic<bool> Cancel{false};

    static void Post(const std::shared_ptr<TUpdateLink> &ALink, std::function<void(TfrmMain &)> ACompletion)
    {
        std::lock_guard<std::mutex> guard(ALink->Lock);
        if (ALink->Window == nullptr)
            return;
        QMetaObject::invokeMethod(
            ALink->Window,
            [link = ALink, completion = std::move(ACompletion)] {
                TfrmMain *window;
                {
                    std::lock_guard<std::mutex> inner(link->Lock);
                    window = link->Window;
                }
                if (window != nullptr)
                    completion(*window);
            },
            Qt::QueuedConnection);
    }
};

std::shared_ptr<TfrmMain::TUpdateLink> TfrmMain::UpdateLink()
{
    if (!FUpdateLink) {
        FUpdateLink = std::make_shared<TUpdateLink>();
        FUpdateLink->Window = this;
    }
    return FUpdateLink;
}

void TfrmMain::CancelUpdateWork()
{
    if (FUpdateLink) {
        std::lock_guard<std::mutex> guard(FUpdateLink->Lock);
        FUpdateLink->Window = nullptr;
        FUpdateLink->Cancel = true;
    }
    FUpdateLink.reset();
    FDeferredDownload.reset();
    FDeferredCheck.reset();
}

// The window lets go of its update work: a running check or download is
// cancelled, and every download thread is waited for, so that no thread of
// ours outlives the program's end; a check still on the pool ends within
// about a second and frees the manager with its last reference.
void TfrmMain::FreeUpdateManager()
{
    CancelUpdateWork();
    // The transfer notices the cancel within about a second; the bound only
    // guards against a thread stuck outside the transfer.
    for (const QPointer<QThread> &thread : FDownloadThreads)
        if (thread && thread->wait(QDeadlineTimer(15000)))
            delete thread.data();
    FDownloadThreads.clear();
    FUpdateManager.reset();
}

void TfrmMain::btnCheckForUpdateClick(QObject *Sender)
{
    Q_UNUSED(Sender);
    MultiView1->HideMaster();
    // One check or download at a time.
    if (BusyHeldBy(TBusyHolder::UpdateCheck) || BusyHeldBy(TBusyHolder::Download))
        return;
    btnCheckForUpdate->setEnabled(false);
    ShowBusy(TBusyHolder::UpdateCheck, sUpdatesCheck());
    try {
        if (!FUpdateManager)
            FUpdateManager = std::make_shared<TUpdateManager>(QStringLiteral(QM_UPDATE_SERVER_URL),
                                                              QStringLiteral("linux"));
        // The check waits up to its time-outs; it runs on the pool with its
        // own references so the window keeps painting meanwhile.
        QThreadPool::globalInstance()->start(
            [manager = FUpdateManager, link = UpdateLink(), version = ProgramVersion()] {
                auto result = std::make_shared<TUpdateCheckResult>();
                try {
                    result->Available = manager->CheckForUpdate(version, result->NewVersion, result->DownloadURL,
                                                                result->Changelog, &result->Failed, &link->Cancel);
                } catch (...) {
                    result->Error = FailureText(std::current_exception());
                }
                TUpdateLink::Post(link, [result](TfrmMain &AWindow) { AWindow.UpdateCheckArrived(result); });
            });
    } catch (...) {
        HideBusy(TBusyHolder::UpdateCheck);
        btnCheckForUpdate->setEnabled(true);
        FDialogs->ShowMessage(Msg(QStringLiteral("Error"), sError()) + FailureText(std::current_exception()));
    }
}

void TfrmMain::UpdateCheckArrived(const std::shared_ptr<TUpdateCheckResult> &AResult)
{
    // Its message or dialog must not open over a question or dialog still
    // open, nor start a download under it.
    FDeferredCheck = AResult;
    SettleLater();
}

void TfrmMain::DropUpdateCheck()
{
    HideBusy(TBusyHolder::UpdateCheck);
    btnCheckForUpdate->setEnabled(true);
}

void TfrmMain::UpdateCheckCompleted(const TUpdateCheckResult &AResult)
{
    QPointer<TfrmMain> self(this);
    bool downloading = false;
    std::exception_ptr error;
    try {
        if (!AResult.Error.isEmpty())
            throw Exception(AResult.Error);
        if (!AResult.Available) {
            // A failed check must not pass for "no newer version".
            if (AResult.Failed)
                FDialogs->ShowMessage(Msg(QStringLiteral("UpdateCheckFailed"), UpdateCheckFailed()));
            else
                FDialogs->ShowMessage(Msg(QStringLiteral("AlreadyLatest"), AlreadyLatest()));
        } else {
            TUpdateAction action;
            {
                TOccupiedScope asking(*this);
                TfrmUpdateDialog dialog;
                dialog.ShowUpdate(ProgramVersion(), AResult.NewVersion, AResult.Changelog);
                action = dialog.Execute();
            }
            if (!self)
                return;
            // A close asked for meanwhile comes first: nothing more starts.
            if (FCloseRequested)
                action = uaCancel;
            switch (action) {
            case uaInstall:
                ShowBusy(TBusyHolder::Download, sUpdateDownloadandInstall());
                StartUpdateDownload(AResult.DownloadURL);
                downloading = true;
                break;
            case uaRemindLater:
                FDialogs->ShowMessage(Msg(QStringLiteral("RemindLater"), RemindLater()));
                break;
            case uaSkipVersion:
                FDialogs->ShowMessage(Msg(QStringLiteral("SkipVersion"), SkipVersion()));
                break;
            case uaCancel:
                break;
            }
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        return;
    // The download holds the overlay on its own until its completion.
    HideBusy(TBusyHolder::UpdateCheck);
    btnCheckForUpdate->setEnabled(!downloading);
    if (error)
        FDialogs->ShowMessage(Msg(QStringLiteral("Error"), sError()) + FailureText(error));
}

void TfrmMain::StartUpdateDownload(const QString &ADownloadURL)
{
    // A thread of its own: a large download must not hold a pool thread. It
    // owns copies of everything it reads, the texts included (the language
    // may not be read off the GUI thread), so it may outlive the window.
    QThread *thread = QThread::create(
        [manager = FUpdateManager, link = UpdateLink(), url = ADownloadURL, noFile = sDownloadError(),
         problem = sDownloadProblem(), prefix = TUpdateManager::DownloadErrorPrefix()] {
            QString error;
            QString path;
            try {
                path = manager->DownloadUpdate(url, &link->Cancel, prefix);
                if (path.isEmpty())
                    error = noFile;
            } catch (...) {
                error = problem + FailureText(std::current_exception());
            }
            TUpdateLink::Post(link, [path, error](TfrmMain &AWindow) { AWindow.UpdateDownloadCompleted(path, error); });
        });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    std::erase_if(FDownloadThreads, [](const QPointer<QThread> &AThread) { return AThread.isNull(); });
    FDownloadThreads.emplace_back(thread);
    thread->start();
}

void TfrmMain::UpdateDownloadCompleted(const QString &AInstallerPath, const QString &AError)
{
    // Its messages and the close that follows must not cut into a question
    // or dialog still open, nor into a save under way.
    FDeferredDownload = TDeferredDownload{AInstallerPath, AError};
    SettleLater();
}

void TfrmMain::FinishDownload(const QString &AInstallerPath, const QString &AError)
{
    // Then leave the way the close box does, so unsaved work is asked about
    // rather than lost.
    if (ReportDownload(AInstallerPath, AError))
        close();
}

bool TfrmMain::ReportDownload(const QString &AInstallerPath, const QString &AError)
{
    HideBusy(TBusyHolder::Download);
    btnCheckForUpdate->setEnabled(true);
    if (!AError.isEmpty()) {
        FDialogs->ShowMessage(AError);
        return false;
    }
    try {
        if (FUpdateManager)
            FUpdateManager->InstallUpdate(AInstallerPath);
    } catch (...) {
        FDialogs->ShowMessage(Msg(QStringLiteral("InstallError"), InstallError()) + FailureText(std::current_exception()));
        return false;
    }
    // Say where the package is.
    FDialogs->ShowMessage(FormatWithName(Msg(QStringLiteral("UpdateDownloaded"), UpdateDownloaded()),
                                         QDir::toNativeSeparators(AInstallerPath)));
    return true;
}

void TfrmMain::rctOpenWebClick(QObject *Sender)
{
    Q_UNUSED(Sender);
    // The address is an argument of its own: no shell ever parses it.
    const QString program = QStringLiteral("xdg-open");
    const QStringList arguments{QStringLiteral(QM_WEB_PAGE_URL)};
    if (FStartDetached)
        FStartDetached(program, arguments);
    else
        QProcess::startDetached(program, arguments);
}

void TfrmMain::lblUpdateBeschikbaarClick(QObject *Sender)
{
    rctOpenWebClick(Sender);
}
