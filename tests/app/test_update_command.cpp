// The window's update command against a local HTTPS server, the download on
// its thread, and the web-page command.

#include "TestHttpsServer.h"
#include "UpdateManagerProbe.h"
#include "UpdateTestUtil.h"
#include "WindowTestUtil.h"

#include "uPaths.h"
#include "uUpdateManager.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

const QString CheckPrefix = QStringLiteral("/check-update");
const QString CheckTarget = QStringLiteral("/check-update?app_name=linux&current_version=V.1.1.2");
const QString SCheckFailed = QStringLiteral("The check for updates failed. Please try again later.");
const QString SAlreadyLatest = QStringLiteral("You are already using the latest version.");
const QString SDownloadProblem = QStringLiteral("The update could not be downloaded. ");

QByteArray Answer(const QString &ADownloadURL, bool AWithURL = true)
{
    QByteArray json = R"({"update_available": true, "version": "V.2.0.0", "changelog": "Faster saving\nNew flags")";
    if (AWithURL)
        json += R"(, "download_url": ")" + ADownloadURL.toUtf8() + '"';
    return json + '}';
}

// The English window with an update manager that trusts AServer's CA.
class TUpdateFixture : public TWindowFixture
{
public:
    explicit TUpdateFixture(const TTestHttpsServer &AServer)
    {
        Manager = std::make_shared<TUpdateManager>(AServer.BaseURL(), QStringLiteral("linux"));
        TUpdateManagerProbe::TrustTestCa(*Manager, AServer.CaFile());
        TfrmMainProbe::UpdateManager(W()) = Manager;
    }

    bool Busy() { return TfrmMainProbe::BusyOverlay(W())->isVisible(); }
    QPushButton *Button() { return Get<QPushButton>("btnCheckForUpdate"); }
    // The command has ended: overlay hidden, button enabled again.
    bool Idle() { return !Busy() && Button()->isEnabled(); }
    // Runs a check that ends without a download and waits for its message.
    void CheckAndWait()
    {
        const int before = static_cast<int>(Dialogs.Shown.size());
        ClickDrawer("btnCheckForUpdate");
        EXPECT_TRUE(waitUntil([&] { return Idle() && static_cast<int>(Dialogs.Shown.size()) > before; }, 15000));
    }

    // A new document with a key and a text that was never saved.
    void UnsavedDocument()
    {
        ClickDrawer("btnNew");
        for (const char *memo : {"mkey", "mTekst"}) {
            auto *edit = Get<QPlainTextEdit>(memo);
            edit->setFocus();
            edit->insertPlainText(QStringLiteral("unsaved"));
        }
    }
    // Starts a check whose answer offers a package of ABytes that arrives in
    // pieces of AChunkBytes every 100 ms, and installs it.
    void InstallSlowly(TTestHttpsServer &AServer, int ABytes, int AChunkBytes)
    {
        const QString package = QStringLiteral("/slow.tar.gz");
        AServer.SetSlowRoute(package, QByteArray(ABytes, 's'), AChunkBytes, 100);
        AServer.SetRoute(CheckPrefix, 200, ::Answer(AServer.BaseURL() + package));
        Answer.Next([](TfrmUpdateDialog &D) { D.btnInstallNow->click(); });
        ClickDrawer("btnCheckForUpdate");
        ASSERT_TRUE(waitUntil([&] { return AServer.RequestedTargets().size() == 2; }, 15000));
    }
    QString PackagePath() { return Env.Temp() + QStringLiteral("/Quillmarsh-update.tar.gz"); }
    QString DownloadedText() { return QStringLiteral("The update has been downloaded to %1. Quillmarsh will now close.").arg(PackagePath()); }
    std::vector<TFakeDialogs::TKind> ShownKinds()
    {
        std::vector<TFakeDialogs::TKind> kinds;
        for (const TFakeDialogs::TShown &s : Dialogs.Shown)
            kinds.push_back(s.Kind);
        return kinds;
    }

    std::shared_ptr<TUpdateManager> Manager;
    TUpdateDialogAnswer Answer;
};

} // namespace

TEST(UpdateCommand, NoUpdateSaysAlreadyLatestAndAskedForTheRunningVersion)
{
    TTestHttpsServer server;
    server.SetRoute(CheckPrefix, 200, R"({"update_available": false})");
    TUpdateFixture f(server);
    f.CheckAndWait();
    EXPECT_EQ(f.Dialogs.Messages(), QStringList{SAlreadyLatest});
    EXPECT_EQ(f.Answer.Shown, 0);
    EXPECT_EQ(TfrmMainProbe::BusyLabel(f.W())->text(), QStringLiteral("Checking for updates..."));
    EXPECT_FALSE(f.Get<TDrawer>("MultiView1")->IsShowed());
    EXPECT_EQ(server.RequestedTargets(), QStringList{CheckTarget});
}

TEST(UpdateCommand, AFailedCheckSaysSoInsteadOfAlreadyLatest)
{
    struct TCase
    {
        const char *Name;
        TTestHttpsServer::TOptions Options;
        int Status;
        QByteArray Body;
        bool Unreachable;
    };
    const TCase cases[] = {
        {"status 404", {}, 404, "not here", false},
        {"status 500", {}, 500, R"({"update_available": false})", false},
        {"not JSON", {}, 200, "<html>", false},
        {"a JSON array", {}, 200, "[false]", false},
        {"no update_available", {}, 200, R"({"version": "V.2.0.0"})", false},
        {"TLS 1.3 only", {true, false}, 200, R"({"update_available": false})", false},
        {"unreachable", {}, 200, R"({"update_available": false})", true},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        auto server = std::make_unique<TTestHttpsServer>(c.Options);
        server->SetRoute(CheckPrefix, c.Status, c.Body);
        TUpdateFixture f(*server);
        if (c.Unreachable)
            server.reset(); // nothing listens on the port any more
        f.CheckAndWait();
        EXPECT_EQ(f.Dialogs.Messages(), QStringList{SCheckFailed});
        EXPECT_EQ(f.Answer.Shown, 0);
    }
}

TEST(UpdateCommand, TheWindowKeepsRunningDuringASlowCheck)
{
    auto server = std::make_unique<TTestHttpsServer>(TTestHttpsServer::TOptions{false, true});
    TUpdateFixture f(*server);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(10);
    f.ClickDrawer("btnCheckForUpdate");
    ASSERT_TRUE(waitUntil([&] { return ticks >= 10 && !server->RequestedTargets().isEmpty(); }, 5000));
    // The check is still waiting for its answer, behind the overlay.
    EXPECT_TRUE(f.Busy());
    EXPECT_TRUE(TfrmMainProbe::BusyAnim(f.W())->isVisible());
    EXPECT_FALSE(f.Button()->isEnabled());
    EXPECT_TRUE(f.Dialogs.Shown.empty());
    server.reset(); // the connection drops: the check fails
    EXPECT_TRUE(waitUntil([&] { return f.Idle() && !f.Dialogs.Shown.empty(); }, 15000));
    EXPECT_EQ(f.Dialogs.Messages(), QStringList{SCheckFailed});
}

TEST(UpdateCommand, CancelInTheDialogDoesNothingMore)
{
    TTestHttpsServer server;
    server.SetRoute(CheckPrefix, 200, Answer(server.BaseURL() + QStringLiteral("/pkg.tar.gz")));
    TUpdateFixture f(server);
    QString current;
    f.Answer.Next([&current](TfrmUpdateDialog &D) {
        current = D.lblCurrentVersion->text() + QLatin1Char('|') + D.lblNewVersion->text();
        D.btnCancel->click();
    });
    f.ClickDrawer("btnCheckForUpdate");
    ASSERT_TRUE(waitUntil([&] { return f.Answer.Shown == 1 && f.Idle(); }, 15000));
    pumpEvents();
    EXPECT_EQ(current, QStringLiteral("Installed version: V.1.1.2|New version: V.2.0.0"));
    EXPECT_TRUE(f.Dialogs.Shown.empty());
    EXPECT_EQ(server.RequestedTargets(), QStringList{CheckTarget});
    EXPECT_TRUE(f.W().isVisible());
}

TEST(UpdateCommand, InstallDownloadsNamesTheFileAndClosesTheWindow)
{
    TTestHttpsServer server;
    const QByteArray package(300000, 'q');
    server.SetRoute(CheckPrefix, 200, Answer(server.BaseURL() + QStringLiteral("/pkg.tar.gz")));
    server.SetRoute(QStringLiteral("/pkg.tar.gz"), 200, package);
    TUpdateFixture f(server);
    f.Answer.Next([](TfrmUpdateDialog &D) { D.btnInstallNow->click(); });
    f.ClickDrawer("btnCheckForUpdate");
    ASSERT_TRUE(waitUntil([&] { return !f.W().isVisible(); }, 15000));
    const QString path = f.Env.Temp() + QStringLiteral("/Quillmarsh-update.tar.gz");
    EXPECT_EQ(f.Dialogs.Messages(),
              QStringList{QStringLiteral("The update has been downloaded to %1. Quillmarsh will now close.").arg(path)});
    EXPECT_EQ(readFile(path), package);
    EXPECT_EQ(TfrmMainProbe::BusyLabel(f.W())->text(), QStringLiteral("Downloading and installing the update..."));
    EXPECT_TRUE(f.Idle());
}

TEST(UpdateCommand, AFailedDownloadSaysWhyAndTheWindowStays)
{
    struct TCase
    {
        const char *Name;
        bool WithURL;
    };
    for (const TCase c : {TCase{"status 404", true}, TCase{"no download_url", false}}) {
        SCOPED_TRACE(c.Name);
        TTestHttpsServer server;
        const QString url = server.BaseURL() + QStringLiteral("/missing.tar.gz");
        server.SetRoute(CheckPrefix, 200, Answer(url, c.WithURL));
        TUpdateFixture f(server);
        f.Answer.Next([](TfrmUpdateDialog &D) { D.btnInstallNow->click(); });
        f.ClickDrawer("btnCheckForUpdate");
        ASSERT_TRUE(waitUntil([&] { return f.Idle() && !f.Dialogs.Shown.empty(); }, 15000));
        ASSERT_EQ(f.Dialogs.Messages().size(), 1);
        const QString shown = f.Dialogs.Messages().front();
        if (c.WithURL)
            EXPECT_EQ(shown, SDownloadProblem + QStringLiteral("Download error: HTTP Error 404: ") + url);
        else {
            EXPECT_TRUE(shown.startsWith(SDownloadProblem + QStringLiteral("Download error: "))) << shown.toStdString();
            EXPECT_GT(shown.size(), (SDownloadProblem + QStringLiteral("Download error: ")).size());
        }
        EXPECT_TRUE(f.W().isVisible());
        EXPECT_FALSE(QFile::exists(f.Env.Temp() + QStringLiteral("/Quillmarsh-update.tar.gz")));
    }
}

TEST(UpdateCommand, ASecondCheckReusesTheManager)
{
    TTestHttpsServer server;
    server.SetRoute(CheckPrefix, 200, R"({"update_available": false})");
    TUpdateFixture f(server);
    TUpdateManager *first = f.Manager.get();
    f.CheckAndWait();
    f.CheckAndWait();
    EXPECT_EQ(TfrmMainProbe::UpdateManager(f.W()).get(), first);
    EXPECT_EQ(server.RequestedTargets(), (QStringList{CheckTarget, CheckTarget}));
    EXPECT_EQ(f.Dialogs.Messages(), (QStringList{SAlreadyLatest, SAlreadyLatest}));
}

TEST(UpdateCommand, DestroyingTheWindowDuringADownloadIsSafe)
{
    auto server = std::make_unique<TTestHttpsServer>();
    server->SetRoute(CheckPrefix, 200, Answer(server->BaseURL() + QStringLiteral("/slow.tar.gz")));
    server->SetSlowRoute(QStringLiteral("/slow.tar.gz"), QByteArray(200000, 's'), 1000, 50);
    auto f = std::make_unique<TUpdateFixture>(*server);
    std::weak_ptr<TUpdateManager> manager = f->Manager;
    f->Manager.reset();
    f->Answer.Next([](TfrmUpdateDialog &D) { D.btnInstallNow->click(); });
    f->ClickDrawer("btnCheckForUpdate");
    ASSERT_TRUE(waitUntil([&] { return server->RequestedTargets().size() == 2; }, 15000));
    EXPECT_TRUE(f->Busy());
    // The window cancels the download and waits for its thread: nothing of
    // it outlives the window, and it leaves no file behind.
    f->Window.reset();
    EXPECT_TRUE(manager.expired());
    pumpEvents();
    EXPECT_TRUE(f->Dialogs.Shown.empty());
    EXPECT_EQ(QDir(TPaths::TempPath()).entryList({QStringLiteral("Quillmarsh-update*")}, QDir::Files | QDir::Hidden | QDir::System),
              QStringList());
}

TEST(UpdateCommand, TheWebPageOpensWithXdgOpenAndTheBannerStaysHidden)
{
    TWindowFixture f;
    QStringList calls;
    TfrmMainProbe::StartDetached(f.W()) = [&calls](const QString &AProgram, const QStringList &AArguments) {
        calls << AProgram + QLatin1Char(' ') + AArguments.join(QLatin1Char('|'));
        return true;
    };
    f.W().rctOpenWebClick(f.W().rctOpenWeb);
    f.W().lblUpdateBeschikbaarClick(f.W().lblUpdateBeschikbaar);
    const QString expected = QStringLiteral("xdg-open ") + QStringLiteral(QM_WEB_PAGE_URL);
    EXPECT_EQ(calls, (QStringList{expected, expected}));
    EXPECT_TRUE(f.Get<QWidget>("rctOpenWeb")->isHidden());
}

// The close box during a download asks about the unsaved text. A download
// that ends while that question is open waits for the answer: nothing cuts
// into the question. Whatever the answer, it then says where its package is
// before the program ends; when the question box was closed, the window
// stays and the download's own close asks again.
TEST(UpdateCommand, ADownloadEndingDuringTheQuestionWaitsAndIsReportedWhateverTheAnswer)
{
    using K = TFakeDialogs::TKind;
    struct TCase
    {
        const char *Name;
        int Answer;
        std::vector<K> Shown;
    };
    const TCase cases[] = {
        {"Cancel", mrCancel, {K::Question, K::Message, K::Question}},
        {"No", mrNo, {K::Question, K::Message}},
        {"Yes", mrYes, {K::Question, K::Save, K::Message, K::Message}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TTestHttpsServer server;
        TUpdateFixture f(server);
        f.UnsavedDocument();
        f.InstallSlowly(server, 2000, 500);
        int questions = 0;
        f.Dialogs.OnShow = [&](const TFakeDialogs::TShown &AShown) {
            if (AShown.Kind != K::Question || ++questions != 1)
                return;
            // The download ends and hands back while the question is open.
            EXPECT_TRUE(waitUntil([&] { return QFile::exists(f.PackagePath()); }, 15000));
            waitUntil([] { return false; }, 300);
            EXPECT_TRUE(f.Dialogs.Messages().isEmpty()) << f.Dialogs.Messages().join(QLatin1Char('|')).toStdString();
            EXPECT_TRUE(f.W().isVisible());
        };
        f.Dialogs.QueueAnswer(c.Answer);
        const QString saved = f.Env.Root() + QStringLiteral("/kept.qmr");
        if (c.Answer == mrYes)
            f.Dialogs.QueueSave(saved, 0);
        if (c.Answer == mrCancel)
            f.Dialogs.QueueAnswer(mrNo); // the question of the download's close
        f.W().close();
        ASSERT_TRUE(waitUntil([&] { return !f.W().isVisible(); }, 15000));
        EXPECT_EQ(f.ShownKinds(), c.Shown);
        EXPECT_EQ(f.Dialogs.Messages().value(f.Dialogs.Messages().size() - 1), f.DownloadedText());
        EXPECT_EQ(QFile::exists(saved), c.Answer == mrYes);
    }
}

// A check that ends while the close box's question is open waits for the
// answer: nothing opens over the question. When the window then closes, the
// check shows nothing and starts nothing; when it stays, the check is shown.
TEST(UpdateCommand, ACheckEndingDuringTheQuestionWaitsForTheAnswer)
{
    for (const int answer : {mrNo, mrCancel}) {
        SCOPED_TRACE(answer == mrNo ? "No" : "Cancel");
        TTestHttpsServer server;
        const QString package = QStringLiteral("/pkg.tar.gz");
        server.SetSlowRoute(CheckPrefix, Answer(server.BaseURL() + package), 40, 150);
        server.SetRoute(package, 200, QByteArray(1000, 'p'));
        TUpdateFixture f(server);
        f.UnsavedDocument();
        f.ClickDrawer("btnCheckForUpdate");
        ASSERT_TRUE(waitUntil([&] { return server.RequestedTargets().size() == 1; }, 15000));
        f.Answer.Next([](TfrmUpdateDialog &D) { D.btnInstallNow->click(); });
        int questions = 0;
        f.Dialogs.OnShow = [&](const TFakeDialogs::TShown &AShown) {
            if (AShown.Kind != TFakeDialogs::TKind::Question || ++questions != 1)
                return;
            // The check ends and hands back while the question is open.
            EXPECT_TRUE(waitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 15000));
            waitUntil([] { return false; }, 300);
            EXPECT_EQ(f.Answer.Shown, 0);
            EXPECT_TRUE(f.Dialogs.Messages().isEmpty()) << f.Dialogs.Messages().join(QLatin1Char('|')).toStdString();
        };
        f.Dialogs.QueueAnswer(answer);
        f.W().close();
        if (answer == mrNo) {
            ASSERT_TRUE(waitUntil([&] { return !f.W().isVisible(); }, 15000));
            waitUntil([] { return false; }, 300);
            EXPECT_EQ(f.Answer.Shown, 0);
            EXPECT_EQ(server.RequestedTargets(), QStringList{CheckTarget});
            EXPECT_TRUE(f.Idle());
        } else {
            // Install now, once the question is gone; the download then ends
            // the program through a close that asks again.
            f.Dialogs.QueueAnswer(mrNo);
            ASSERT_TRUE(waitUntil([&] { return !f.W().isVisible(); }, 15000));
            EXPECT_EQ(f.Answer.Shown, 1);
            EXPECT_EQ(server.RequestedTargets().size(), 2);
            EXPECT_EQ(f.Dialogs.Messages(), QStringList{f.DownloadedText()});
        }
        EXPECT_EQ(f.Dialogs.Count(TFakeDialogs::TKind::Question), answer == mrNo ? 1 : 2);
    }
}

// A save asked for by the close box runs while the download goes on; when it
// ends (its dialog cancelled) the window stays locked behind the download's
// overlay: no second check, no language switch. The download then ends the
// program through a close that asks again.
TEST(UpdateCommand, ASaveDuringADownloadKeepsTheWindowLocked)
{
    TTestHttpsServer server;
    TUpdateFixture f(server);
    f.UnsavedDocument();
    f.InstallSlowly(server, 3000, 100);

    f.Dialogs.QueueAnswer(mrYes);
    f.Dialogs.QueueSaveCancel();
    f.W().close();
    const QString cancelled = TUIStringRepository::Instance()->GetString(
        QStringLiteral("Messages"), QStringLiteral("sCancelORFail"), QStringLiteral("Saving cancelled or failed"));
    ASSERT_TRUE(waitUntil([&] { return f.Dialogs.Messages().contains(cancelled); }, 15000));
    pumpEvents();
    ASSERT_FALSE(QFile::exists(f.PackagePath())) << "the download ended too soon for this test";
    EXPECT_TRUE(f.W().isVisible());
    EXPECT_TRUE(f.Busy());
    EXPECT_EQ(TfrmMainProbe::BusyLabel(f.W())->text(), f.W().sUpdateDownloadandInstall());
    EXPECT_FALSE(f.Get<QWidget>("RootLayout")->isEnabled());
    EXPECT_FALSE(f.Get<QComboBox>("cmbLanguage")->isEnabled());
    f.W().btnCheckForUpdateClick(nullptr);
    pumpEvents();
    EXPECT_EQ(server.RequestedTargets().size(), 2);

    f.Dialogs.QueueAnswer(mrNo);
    ASSERT_TRUE(waitUntil([&] { return !f.W().isVisible(); }, 15000));
    EXPECT_EQ(f.Dialogs.Messages(), (QStringList{cancelled, f.DownloadedText()}));
    EXPECT_EQ(f.Dialogs.Count(TFakeDialogs::TKind::Question), 2);
}

// A check that keeps trickling in is told to stop when the window closes or
// goes: the pool is free again at once, not after the check's time-outs.
TEST(UpdateCommand, ClosingDuringACheckEndsIt)
{
    for (const bool viaClose : {true, false}) {
        SCOPED_TRACE(viaClose ? "close" : "destroy");
        TTestHttpsServer server;
        server.SetSlowRoute(CheckPrefix, QByteArray(600, ' '), 10, 500);
        TUpdateFixture f(server);
        f.ClickDrawer("btnCheckForUpdate");
        ASSERT_TRUE(waitUntil([&] { return server.RequestedTargets().size() == 1; }, 15000));
        pumpEvents();
        ASSERT_TRUE(f.Busy());
        if (viaClose) {
            f.W().close();
            EXPECT_FALSE(f.W().isVisible());
        } else {
            f.Window.reset();
        }
        EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(5000));
        pumpEvents();
        EXPECT_TRUE(f.Dialogs.Shown.empty());
    }
}
