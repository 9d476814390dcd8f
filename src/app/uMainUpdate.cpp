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

// The window lets go of its update work: a running download is cancelled and
// waited for, so that no thread of ours outlives the program's end; a check
// still on the pool ends on its own and frees the manager with its last
// reference. No completion reaches the window after this.
void TfrmMain::FreeUpdateManager()
{
    if (FUpdateLink) {
        std::lock_guard<std::mutex> guard(FUpdateLink->Lock);
        FUpdateLink->Window = nullptr;
        FUpdateLink->Cancel = true;
    }
    // The transfer notices the cancel within about a second; the bound only
    // guards against a thread stuck outside the transfer.
    if (FDownloadThread && FDownloadThread->wait(QDeadlineTimer(15000)))
        delete FDownloadThread.data();
    FUpdateLink.reset();
    FUpdateManager.reset();
}

void TfrmMain::btnCheckForUpdateClick(QObject *Sender)
{
    Q_UNUSED(Sender);
    MultiView1->HideMaster();
    btnCheckForUpdate->setEnabled(false);
    ShowBusy(sUpdatesCheck());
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
                                                                result->Changelog, &result->Failed);
                } catch (...) {
                    result->Error = FailureText(std::current_exception());
                }
                TUpdateLink::Post(link, [result](TfrmMain &AWindow) { AWindow.UpdateCheckCompleted(*result); });
            });
    } catch (...) {
        HideBusy();
        btnCheckForUpdate->setEnabled(true);
        FDialogs->ShowMessage(Msg(QStringLiteral("Error"), sError()) + FailureText(std::current_exception()));
    }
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
            TfrmUpdateDialog dialog;
            dialog.ShowUpdate(ProgramVersion(), AResult.NewVersion, AResult.Changelog);
            const TUpdateAction action = dialog.Execute();
            if (!self)
                return;
            switch (action) {
            case uaInstall:
                ShowBusy(sUpdateDownloadandInstall());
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
    // The download's overlay stays until its completion hides it.
    if (!downloading)
        HideBusy();
    btnCheckForUpdate->setEnabled(true);
    if (error)
        FDialogs->ShowMessage(Msg(QStringLiteral("Error"), sError()) + FailureText(error));
}

void TfrmMain::StartUpdateDownload(const QString &ADownloadURL)
{
    // A thread of its own: a large download must not hold a pool thread. It
    // owns copies of everything it reads, so it may outlive the window.
    QThread *thread = QThread::create(
        [manager = FUpdateManager, link = UpdateLink(), url = ADownloadURL, noFile = sDownloadError(),
         problem = sDownloadProblem()] {
            QString error;
            QString path;
            try {
                path = manager->DownloadUpdate(url, &link->Cancel);
                if (path.isEmpty())
                    error = noFile;
            } catch (...) {
                error = problem + FailureText(std::current_exception());
            }
            TUpdateLink::Post(link, [path, error](TfrmMain &AWindow) { AWindow.UpdateDownloadCompleted(path, error); });
        });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    FDownloadThread = thread;
    thread->start();
}

void TfrmMain::UpdateDownloadCompleted(const QString &AInstallerPath, const QString &AError)
{
    HideBusy();
    if (!AError.isEmpty()) {
        FDialogs->ShowMessage(AError);
        return;
    }
    try {
        if (FUpdateManager)
            FUpdateManager->InstallUpdate(AInstallerPath);
    } catch (...) {
        FDialogs->ShowMessage(Msg(QStringLiteral("InstallError"), InstallError()) + FailureText(std::current_exception()));
        return;
    }
    // Say where the package is, then leave the way the close box does, so
    // unsaved work is asked about rather than lost.
    FDialogs->ShowMessage(FormatWithName(Msg(QStringLiteral("UpdateDownloaded"), UpdateDownloaded()),
                                         QDir::toNativeSeparators(AInstallerPath)));
    close();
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
