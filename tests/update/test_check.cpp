// The check against a real HTTPS server on 127.0.0.1.
#include "UpdateTestUtil.h"

namespace {

// What one call of CheckForUpdate leaves behind: its return value, the failure flag it was handed,
// and the three strings it fills.
struct TCheckResult
{
    bool Available = false;
    bool Failed = false;
    QString Version, URL, Changelog;
};

// Runs one check for version "V.1.1.2" and gathers everything the call touched into one result.
TCheckResult Check(const TUpdateManager &AManager)
{
    TCheckResult r;
    // Seeded with "stale" so that an expected empty string proves the call cleared the field
    // rather than leaving it alone.
    r.Version = r.URL = r.Changelog = "stale";
    // Starts false so a true afterwards can only have come from the call.
    r.Failed = false;
    r.Available = AManager.CheckForUpdate("V.1.1.2", r.Version, r.URL, r.Changelog, &r.Failed);
    return r;
}

// One server answer (status and body) and the result the check is expected to make of it.
struct TAnswerCase
{
    int Status;
    QByteArray Body;
    // Failed separates a well-formed "no update" answer (both false) from an answer the client
    // rejects (Available false, Failed true).
    bool Available, Failed;
    const char *Version, *URL, *Changelog;
};

} // namespace

// The route answers that no update is available, so the check succeeds without a result, and the
// one recorded target shows the exact path and query the client asks for, with the platform name
// and the version passed to Check.
TEST_F(UpdateTest, CheckAsksTheQueryAddress)
{
    TTestHttpsServer server;
    server.SetRoute("/check-update", 200, R"({"update_available": false})");
    const TCheckResult r = Check(*ClientOf(server));
    EXPECT_FALSE(r.Available);
    EXPECT_FALSE(r.Failed);
    EXPECT_EQ(server.RequestedTargets(), QStringList{"/check-update?app_name=linux&current_version=V.1.1.2"});
}

TEST_F(UpdateTest, CheckReadsTheAnswer)
{
    // An otherwise valid "update available" answer padded with 1100 * 1024 = 1,126,400 bytes; its
    // row expects the check to fail.
    const QByteArray huge = R"({"update_available": true, "pad": ")" + QByteArray(1100 * 1024, 'x') + "\"}";
    // clang-format off
    const TAnswerCase cases[] = {
        {200, R"({"update_available": false})",                            false, false, "", "", ""},
        {200, R"({"update_available": false, "version": "2.0"})",          false, false, "", "", ""},
        {200, R"({"update_available": true})",                             true,  false, "", "", ""},
        {200, R"({"update_available": true, "version": "2.0"})",           true,  false, "2.0", "", ""},
        {200, R"({"update_available": true, "version": "2.0", "download_url": "https://127.0.0.1/p", "changelog": "a\nb"})",
                                                                           true,  false, "2.0", "https://127.0.0.1/p", "a\nb"},
        {200, R"({"update_available": true, "version": 2, "download_url": "u", "changelog": "c"})",
                                                                           true,  false, "", "", ""},
        // Not the expected answer: the check failed.
        {200, R"([{"update_available": true}])",                           false, true,  "", "", ""},
        {200, R"({"update_available": true)",                              false, true,  "", "", ""},
        {200, "",                                                          false, true,  "", "", ""},
        {200, R"({"version": "2.0", "download_url": "u", "changelog": "c"})", false, true, "", "", ""},
        {200, R"({"update_available": "true", "version": "2.0"})",         false, true,  "", "", ""},
        {200, R"({"update_available": 1})",                                false, true,  "", "", ""},
        {200, R"({"Update_Available": true})",                             false, true,  "", "", ""},
        {200, huge,                                                        false, true,  "", "", ""},
        {404, R"({"update_available": true, "version": "2.0"})",           false, true,  "", "", ""},
        {500, R"({"update_available": false})",                            false, true,  "", "", ""},
        {302, R"({"update_available": true})",                             false, true,  "", "", ""},
    };
    // clang-format on
    TTestHttpsServer server;
    // One client serves every case, so a case must not depend on state left by the one before it.
    const auto client = ClientOf(server);
    for (const TAnswerCase &c : cases) {
        server.SetRoute("/check-update", c.Status, c.Body);
        const TCheckResult r = Check(*client);
        // Labels each failure with the status and the first 80 bytes of the body, since the huge
        // case would otherwise flood the output.
        const std::string what = std::to_string(c.Status) + " " + c.Body.left(80).toStdString();
        EXPECT_EQ(r.Available, c.Available) << what;
        EXPECT_EQ(r.Failed, c.Failed) << what;
        EXPECT_EQ(r.Version, c.Version) << what;
        EXPECT_EQ(r.URL, c.URL) << what;
        EXPECT_EQ(r.Changelog, c.Changelog) << what;
    }
    // Each case makes exactly one request, so the 17 rows give 17 targets and no answer is asked
    // for twice.
    EXPECT_EQ(server.RequestedTargets().size(), std::size(cases));
}

// A 301 to an https address on the same server is followed, and the moved route's version is read.
TEST_F(UpdateTest, CheckFollowsHttpsRedirectsOnly)
{
    TTestHttpsServer server;
    server.SetRoute("/moved", 200, R"({"update_available": true, "version": "3.0"})");
    server.SetRedirect("/check-update", 301, server.BaseURL() + "/moved");
    TCheckResult r = Check(*ClientOf(server));
    EXPECT_TRUE(r.Available);
    EXPECT_EQ(r.Version, "3.0");

    // Each time, the redirect leads away from https: to plain http on the same port, or to a local
    // file.
    for (const QString &to : {server.BaseURL().replace("https:", "http:") + "/moved", QString("file:///etc/hostname")}) {
        server.SetRedirect("/check-update", 302, to);
        r = Check(*ClientOf(server));
        EXPECT_FALSE(r.Available) << to.toStdString();
        EXPECT_TRUE(r.Failed) << to.toStdString();
    }
    // A count of 1 shows that only the https redirect ever reached /moved; the http one was not
    // followed.
    EXPECT_EQ(server.RequestedTargets().filter("/moved").size(), 1);
}

TEST_F(UpdateTest, CheckFailsOnTlsProblems)
{
    TTestHttpsServer server;
    server.SetRoute("/check-update", 200, R"({"update_available": true})");

    // Only the system's store: the test CA is unknown there.
    TUpdateManager untrusted(server.BaseURL(), "linux");
    // This client is not given the test CA, so the handshake must fail.
    EXPECT_TRUE(Check(untrusted).Failed);

    // The certificate names 127.0.0.1, not localhost.
    TUpdateManager otherName(server.BaseURL().replace("127.0.0.1", "localhost"), "linux");
    // Trusted, but asked for by a name the certificate does not carry.
    TUpdateManagerProbe::TrustTestCa(otherName, server.CaFile());
    EXPECT_TRUE(Check(otherName).Failed);

    // A second server that accepts only TLS 1.3; the client is expected to fail against it as
    // well.
    TTestHttpsServer::TOptions tls13;
    tls13.Tls13Only = true;
    TTestHttpsServer modern(tls13);
    modern.SetRoute("/check-update", 200, R"({"update_available": true})");
    const TCheckResult r = Check(*ClientOf(modern));
    EXPECT_FALSE(r.Available);
    EXPECT_TRUE(r.Failed);

    // Every failure above happens during the handshake, before a target is sent, so neither server
    // records a request.
    EXPECT_TRUE(server.RequestedTargets().isEmpty());
    EXPECT_TRUE(modern.RequestedTargets().isEmpty());
    // The same client reaches the server once it trusts it.
    EXPECT_TRUE(Check(*ClientOf(server)).Available);
}

// The server is destroyed at the end of the inner block, so base names a port where nothing
// listens any more.
TEST_F(UpdateTest, CheckFailsWhenNothingListens)
{
    QString base;
    {
        TTestHttpsServer gone;
        base = gone.BaseURL();
    }
    // No CA is needed here: the connection is refused before any TLS starts.
    TUpdateManager m(base, "linux");
    QString v, u, c;
    bool failed = false;
    EXPECT_FALSE(m.CheckForUpdate("V.1.1.2", v, u, c, &failed));
    EXPECT_TRUE(failed);
    // The flag is optional.
    EXPECT_FALSE(m.CheckForUpdate("V.1.1.2", v, u, c));
}
