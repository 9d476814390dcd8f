// The first request for the repository may come from another unit's static
// initialisation, before this library's own statics are set up.

#include "TestEnv.h"
#include "TextsTestUtil.h"
#include "uUIStringRepository.h"

#include <gtest/gtest.h>

namespace {

struct TEarlyRequest
{
    TEarlyRequest()
    {
        // The environment ends here: the path overrides it sets live in
        // statics that are gone by the time this object would be destroyed.
        const TTestEnv env;
        env.InstallShippedFolder();
        PerUserFolder = env.PerUserFolder();
        TUIStringRepository *repo = TUIStringRepository::Instance();
        IniPath = repo->IniPath();
        Open = repo->GetString(QStringLiteral("uMain"), QStringLiteral("strbtnOpen"), QStringLiteral("<default>"));
        TUIStringRepository::FreeInstance();
    }

    QString PerUserFolder;
    QString IniPath;
    QString Open;
};

// Constructed during static initialisation: this object file comes before
// the library's on the link line.
const TEarlyRequest GEarly;

} // namespace

TEST(StartupOrder, RequestDuringStaticInitialisationLoadsTheChosenLanguage)
{
    EXPECT_EQ(GEarly.IniPath, GEarly.PerUserFolder + QStringLiteral("/UK.ini"));
    EXPECT_EQ(GEarly.Open, QStringLiteral("Open"));
}
