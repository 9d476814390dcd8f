// The answer's parsing, the query address and the file name: no network.
#include "UpdateTestUtil.h"

#include <QUrl>

namespace {

// An answer text and the three strings ParseUpdateInfo is expected to leave for it.
struct TParseCase
{
    const char *Answer;
    const char *Version, *URL, *Changelog;
};

// clang-format off
const TParseCase ParseCases[] = {
    {R"({"update_available": true})",                         "", "", ""},
    {R"({"update_available": true, "version": "2.0"})",       "2.0", "", ""},
    {R"({"version": "2.0", "download_url": "https://127.0.0.1/p.tar.gz", "changelog": "Fixed\nAdded \u00e9"})",
                                                              "2.0", "https://127.0.0.1/p.tar.gz", "Fixed\nAdded \xC3\xA9"},
    // A missing member is skipped; later ones are still read.
    {R"({"version": "2.0", "changelog": "c"})",               "2.0", "", "c"},
    // A member that is not a string ends the reading.
    {R"({"version": 2, "download_url": "u", "changelog": "c"})",          "", "", ""},
    {R"({"version": "2.0", "download_url": null, "changelog": "c"})",     "2.0", "", ""},
    {R"({"version": "2.0", "download_url": "u", "changelog": ["c"]})",    "2.0", "u", ""},
    // Names are matched exactly.
    {R"({"Version": "2.0", "Download_URL": "u", "changelog ": "c"})",     "", "", ""},
    {R"(["2.0", "u", "c"])",                                  "", "", ""},
    {R"({"version": "2.0")",                                  "", "", ""},
    {"",                                                      "", "", ""},
};
// clang-format on

} // namespace

// Each run starts from "stale" values, so an expected empty string shows that parsing cleared a
// field even when it read nothing.
TEST(UpdateParse, ReadsTheThreeStringsInOrder)
{
    for (const TParseCase &c : ParseCases) {
        QString version = "stale", url = "stale", changelog = "stale";
        // Called on the class with no manager and no network: only the answer text is parsed.
        TUpdateManager::ParseUpdateInfo(QString::fromUtf8(c.Answer), version, url, changelog);
        EXPECT_EQ(version, QString::fromUtf8(c.Version)) << c.Answer;
        EXPECT_EQ(url, QString::fromUtf8(c.URL)) << c.Answer;
        EXPECT_EQ(changelog, QString::fromUtf8(c.Changelog)) << c.Answer;
    }
}

// The base, platform name and version are inserted verbatim; the second query keeps "%1", the
// space and "&" as given, with no encoding.
TEST(UpdateParse, QueryAddressInsertsTheValuesAsTheyAre)
{
    const TUpdateManager m("https://127.0.0.1:1", "linux");
    EXPECT_EQ(m.QueryURL("V.1.1.2"), "https://127.0.0.1:1/check-update?app_name=linux&current_version=V.1.1.2");
    EXPECT_EQ(m.QueryURL("%1 a&b"), "https://127.0.0.1:1/check-update?app_name=linux&current_version=%1 a&b");
}

// Matching is case-sensitive: "linux" gives ".tar.gz" while "Linux" gives none, and an empty or
// unknown name gives an empty extension.
TEST(UpdateParse, FileExtensionByPlatformName)
{
    const std::pair<const char *, const char *> cases[] = {
        {"windows", ".exe"}, {"linux", ".tar.gz"}, {"osx", ".tar.gz"}, {"Linux", ""}, {"", ""}, {"android", ""}};
    for (const auto &[app, ext] : cases)
        EXPECT_EQ(TUpdateManager("https://127.0.0.1", app).GetUpdateFileExtension(), ext) << app;
}

// The addresses fixed at build time must both use the https scheme.
TEST(UpdateParse, BuildTimeAddressesAreHttps)
{
    EXPECT_EQ(QUrl(QStringLiteral(QM_UPDATE_SERVER_URL)).scheme(), QStringLiteral("https"));
    EXPECT_EQ(QUrl(QStringLiteral(QM_WEB_PAGE_URL)).scheme(), QStringLiteral("https"));
}
