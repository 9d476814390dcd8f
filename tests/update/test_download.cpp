// Downloads from a real HTTPS server on 127.0.0.1 into the test's temporary folder.
#include "UpdateTestUtil.h"

#include "uPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Fills ASize bytes from a generator seeded with ASeed, so the same seed always gives the same
// bytes.
QByteArray SomeBytes(qsizetype ASize, quint32 ASeed)
{
    QByteArray data(ASize, '\0');
    QRandomGenerator gen(ASeed);
    for (char &c : data)
        c = static_cast<char>(gen.generate() & 0xFF);
    return data;
}

} // namespace

TEST_F(UpdateTest, DownloadWritesTheExactBytesAndReplacesTheLastOne)
{
    TTestHttpsServer server;
    // The first body is over 3 MiB with an odd 17-byte tail, the second is small, so the second
    // must fully replace a much larger file.
    const QByteArray first = SomeBytes(3 * 1024 * 1024 + 17, 1), second = SomeBytes(1000, 2);
    server.SetRoute("/first", 200, first);
    server.SetRoute("/second", 200, second);
    const auto client = ClientOf(server);

    EXPECT_EQ(client->DownloadUpdate(server.BaseURL() + "/first"), DownloadPath());
    EXPECT_EQ(ReadAll(DownloadPath()), first);
    // Masks the group and other permission bits (0x0070 and 0x0007): the file must be readable by
    // its owner only.
    EXPECT_EQ(QFileInfo(DownloadPath()).permissions() & 0x0077, 0) << "readable by others";
    EXPECT_EQ(client->DownloadUpdate(server.BaseURL() + "/second"), DownloadPath());
    EXPECT_EQ(ReadAll(DownloadPath()), second);
    // Only the finished package remains: no temporary or partial file is left beside it.
    EXPECT_EQ(TempEntries(), QStringList{"Quillmarsh-update.tar.gz"});
}

TEST_F(UpdateTest, DownloadFileNameFollowsThePlatformName)
{
    TTestHttpsServer server;
    server.SetRoute("/pkg", 200, "package");
    // A platform without a known extension ("beos") gets the bare name with no extension.
    for (const auto &[app, name] : {std::pair{"windows", "Quillmarsh-update.exe"}, {"osx", "Quillmarsh-update.tar.gz"},
                                    {"beos", "Quillmarsh-update"}}) {
        const QString path = ClientOf(server, app)->DownloadUpdate(server.BaseURL() + "/pkg");
        EXPECT_EQ(path, Env.Temp() + "/" + name);
        EXPECT_EQ(ReadAll(path), "package");
    }
}

TEST_F(UpdateTest, DownloadReplacesWhatOthersPlantedAtThePath)
{
    TTestHttpsServer server;
    server.SetRoute("/pkg", 200, "package");
    // Both paths lie outside the temporary folder: victim holds data that must survive, absent
    // must never be created.
    const QString victim = Env.Root() + "/victim", absent = Env.Root() + "/absent";
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("precious") == 8);
    }
    // A link to someone's file, a dangling link, a plain file.
    for (const QString &plant : {victim, absent, QString()}) {
        // Clears what the previous round left so each round plants its own object.
        QFile::remove(DownloadPath());
        if (plant.isEmpty()) {
            QFile f(DownloadPath());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("old") == 3);
        } else {
            // Places a symbolic link at the download path pointing to the victim or to a missing
            // file.
            ASSERT_TRUE(QFile::link(plant, DownloadPath()));
        }
        EXPECT_EQ(ClientOf(server)->DownloadUpdate(server.BaseURL() + "/pkg"), DownloadPath());
        // The link itself was replaced, not written through.
        EXPECT_FALSE(QFileInfo(DownloadPath()).isSymLink());
        EXPECT_EQ(ReadAll(DownloadPath()), "package");
    }
    // Neither target of the links was touched or created by any of the three downloads.
    EXPECT_EQ(ReadAll(victim), "precious");
    EXPECT_FALSE(QFileInfo::exists(absent));
}

TEST_F(UpdateTest, DownloadErrorsNameTheCauseAndCreateNoFile)
{
    TTestHttpsServer server;
    server.SetRoute("/missing", 404, "Not here");
    server.SetRoute("/moved", 200, "package");
    server.SetRedirect("/plain", 302, server.BaseURL().replace("https:", "http:") + "/moved");
    server.SetRedirect("/local", 302, "file:///etc/hostname");
    const auto client = ClientOf(server);
    // The query part shows that the error quotes the whole address as it was asked for.
    const QString missing = server.BaseURL() + "/missing?v=1";

    EXPECT_EQ(ErrorOf([&] { client->DownloadUpdate(missing); }), "Download error: HTTP Error 404: " + missing);
    EXPECT_EQ(ErrorOf([&] { client->DownloadUpdate(""); }), "Download error: no download address");
    // Redirects lead to https only.
    for (const auto &[target, scheme] : {std::pair{"/plain", "\"http\""}, {"/local", "\"file\""}}) {
        const QString error = ErrorOf([&] { client->DownloadUpdate(server.BaseURL() + target); });
        EXPECT_TRUE(error.startsWith("Download error: ") && error.contains(scheme)) << error.toStdString();
    }
    // A client without the test CA, so the download fails on the certificate.
    TUpdateManager untrusted(server.BaseURL(), "linux");
    const QString error = ErrorOf([&] { untrusted.DownloadUpdate(server.BaseURL() + "/moved"); });
    EXPECT_TRUE(error.startsWith("Download error: ") && error.contains("certificate")) << error.toStdString();

    // None of these failures leaves any file in the temporary folder.
    EXPECT_TRUE(TempEntries().isEmpty()) << TempEntries().join(' ').toStdString();
    // Neither the http redirect nor the untrusted client ever reached /moved.
    EXPECT_EQ(server.RequestedTargets().filter("/moved").size(), 0);
}

TEST_F(UpdateTest, FailedDownloadLeavesTheEarlierOne)
{
    TTestHttpsServer server;
    server.SetRoute("/pkg", 200, "package");
    // A 404 with an empty body, so the failure comes from the status alone.
    server.SetRoute("/missing", 404, "");
    const auto client = ClientOf(server);
    // The first download succeeds and sets the file the failure must leave in place.
    client->DownloadUpdate(server.BaseURL() + "/pkg");
    EXPECT_FALSE(ErrorOf([&] { client->DownloadUpdate(server.BaseURL() + "/missing"); }).isEmpty());
    EXPECT_EQ(ReadAll(DownloadPath()), "package");
    EXPECT_EQ(TempEntries(), QStringList{"Quillmarsh-update.tar.gz"});
}

TEST_F(UpdateTest, DownloadErrorPrefixComesFromTheLanguageFile)
{
    // Installs the shipped folder and a per-user lang.ini choosing DE; Reload makes the repository
    // read it, and TearDown frees the instance so the language does not leak into other tests.
    Env.InstallShippedFolder();
    QDir().mkpath(Env.PerUserFolder());
    {
        QFile f(Env.PerUserFolder() + "/lang.ini");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("[default]\nlanguage=DE\n") > 0);
    }
    TUIStringRepository::Instance()->Reload();
    TTestHttpsServer server;
    // No route is set for /nothing, so the server answers 404.
    const QString url = server.BaseURL() + "/nothing";
    EXPECT_EQ(ErrorOf([&] { ClientOf(server)->DownloadUpdate(url); }), "Downloadfehler: HTTP Error 404: " + url);
}

TEST_F(UpdateTest, DownloadIntoAFolderThatIsGoneFails)
{
    TTestHttpsServer server;
    server.SetRoute("/pkg", 200, "package");
    // Points the temporary path at a folder that does not exist.
    TPaths::TOverrides gone;
    gone.TempPath = Env.Root() + "/gone";
    TPaths::SetOverrides(gone);
    // The error is expected to hold the prefix "Download error: " (16), the file path (folder plus
    // 25), ": " (2) and then a system reason; the size check beyond those 43 extra characters
    // proves the reason is not empty.
    const QString error = ErrorOf([&] { ClientOf(server)->DownloadUpdate(server.BaseURL() + "/pkg"); });
    // The reason is the system's text, in the system's language.
    EXPECT_TRUE(error.startsWith("Download error: " + gone.TempPath + "/Quillmarsh-update.tar.gz: ") &&
                error.size() > gone.TempPath.size() + 43) << error.toStdString();
    // The download does not create the missing folder.
    EXPECT_FALSE(QFileInfo::exists(gone.TempPath));
}

TEST_F(UpdateTest, ACancelledDownloadEndsSoonAndLeavesNothing)
{
    TTestHttpsServer server;
    server.SetRoute("/pkg", 200, "earlier");
    const auto client = ClientOf(server);
    client->DownloadUpdate(server.BaseURL() + "/pkg");
    // Far longer than the test: only the cancel can end it early.
    server.SetSlowRoute("/slow", QByteArray(600, 's'), 10, 500);
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    // The download polls this flag through the pointer; the thread sets it while the transfer is
    // running.
    const QString error = ErrorOf([&] { client->DownloadUpdate(server.BaseURL() + "/slow", &cancel); });
    // Joined before checking, so the thread has ended before the test returns.
    canceller.join();
    EXPECT_EQ(error, "Download error: cancelled");
    // The earlier download stays; no partial file is left beside it.
    EXPECT_EQ(ReadAll(DownloadPath()), "earlier");
    EXPECT_EQ(TempEntries(), QStringList{"Quillmarsh-update.tar.gz"});
}

// A download that brings no package, more than a package may be, or not what
// the server announced is an error, and leaves the earlier download alone.
TEST_F(UpdateTest, EmptyOversizedOrMisstatedBodiesAreErrors)
{
    TTestHttpsServer server;
    server.SetRoute("/pkg", 200, "earlier");
    server.SetRoute("/empty", 200, "");
    server.SetRoute("/large", 200, QByteArray(5000, 'l'));
    // 5000 bytes sent in pieces of 1000 with no delay.
    server.SetSlowRoute("/large-unannounced", QByteArray(5000, 'u'), 1000, 0);
    // The body is shorter than the announced 4000 bytes.
    server.SetMisstatedRoute("/short", "only part", 4000);
    // Announces 1 << 20 = 1,048,576 bytes for a five-byte body.
    server.SetMisstatedRoute("/huge-announced", "small", 1 << 20);
    const auto client = ClientOf(server);
    // Lowers this client's size ceiling to 4096 bytes so the cases stay small.
    TUpdateManagerProbe::SetMaxDownloadBytes(*client, 4096);
    // Sets the earlier download each failing case must leave untouched.
    client->DownloadUpdate(server.BaseURL() + "/pkg");

    struct TCase
    {
        const char *Target;
        const char *Cause; // what the error text holds after the prefix
    };
    const TCase cases[] = {
        {"/empty", "the server sent an empty package"},
        {"/large", "the package is larger than 4096 bytes"},
        {"/large-unannounced", "the package is larger than 4096 bytes"},
        {"/huge-announced", "the package is larger than 4096 bytes"},
        {"/short", ""}, // the transfer's own words
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Target);
        const QString error = ErrorOf([&] { client->DownloadUpdate(server.BaseURL() + c.Target); });
        EXPECT_TRUE(error.startsWith("Download error: ")) << error.toStdString();
        EXPECT_GT(error.size(), QString("Download error: ").size());
        // An empty cause checks only that some reason follows the prefix.
        if (*c.Cause) {
            EXPECT_EQ(error, "Download error: " + QString::fromLatin1(c.Cause));
        }
        EXPECT_EQ(ReadAll(DownloadPath()), "earlier");
        EXPECT_EQ(TempEntries(), QStringList{"Quillmarsh-update.tar.gz"});
    }
    // Exactly the ceiling still passes.
    server.SetRoute("/full", 200, QByteArray(4096, 'f'));
    EXPECT_EQ(client->DownloadUpdate(server.BaseURL() + "/full"), DownloadPath());
    EXPECT_EQ(ReadAll(DownloadPath()), QByteArray(4096, 'f'));
}

// The prefix handed in (looked up on the GUI thread) is the one used.
TEST_F(UpdateTest, DownloadErrorUsesThePrefixItIsGiven)
{
    // No cancel flag is given (nullptr), and "Fehler: " is used instead of the repository's
    // prefix.
    TTestHttpsServer server;
    const QString url = server.BaseURL() + "/nothing";
    EXPECT_EQ(ErrorOf([&] { ClientOf(server)->DownloadUpdate(url, nullptr, "Fehler: "); }),
              "Fehler: HTTP Error 404: " + url);
}
