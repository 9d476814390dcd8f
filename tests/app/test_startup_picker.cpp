// A run of the program creates one document picker during static start-up,
// which loads the texts before anything else asks for them, and frees it at
// the end without ever showing its dialog. The order of static objects across
// files is not defined (here it follows the link line, which differs between
// generators), so this file's environment is given a priority: it is in place
// before the start-up object runs and checks the end after that object is gone.

#include "TestEnv.h"
#include "uIOSDocumentPickerAction.h"
#include "uUIStringRepository.h"

#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

struct TStartupEnv
{
    TStartupEnv()
    {
        Env = new TTestEnv();
        Env->InstallShippedFolder();
        PerUserFolder = Env->PerUserFolder();
    }

    // Runs after the start-up object is gone: the one helper must have been
    // freed, and no dialog shown.
    ~TStartupEnv()
    {
        if (TDocumentPickerHelper::InstancesCreated() != 1 || TDocumentPickerHelper::InstancesAlive() != 0
            || TDocumentPickerHelper::DialogsShown() != 0) {
            std::fprintf(stderr, "document picker at exit: created %d, alive %d, dialogs %d\n",
                         TDocumentPickerHelper::InstancesCreated(), TDocumentPickerHelper::InstancesAlive(),
                         TDocumentPickerHelper::DialogsShown());
            std::_Exit(1);
        }
    }

    TTestEnv *Env = nullptr;
    QString PerUserFolder;
};

// Constructed before, and destroyed after, every static object of default
// priority in this program (GCC and Clang order by priority before link order).
__attribute__((init_priority(101))) TStartupEnv GStartup;

} // namespace

TEST(StartupPicker, OneHelperMadeAtStartLoadedTheTexts)
{
    // Nothing in this program asked for the texts: the per-user folder exists
    // only because the helper's creation loaded them.
    EXPECT_TRUE(QFileInfo(GStartup.PerUserFolder).isDir());
    EXPECT_TRUE(QFileInfo::exists(GStartup.PerUserFolder + QStringLiteral("/UK.ini")));
    ASSERT_NE(DocumentPickerHelper(), nullptr);
    EXPECT_TRUE(DocumentPickerHelper()->allFiles().isEmpty());
    EXPECT_EQ(TDocumentPickerHelper::InstancesCreated(), 1);
    EXPECT_EQ(TDocumentPickerHelper::InstancesAlive(), 1);
    EXPECT_EQ(TDocumentPickerHelper::DialogsShown(), 0);

    TUIStringRepository *texts = TUIStringRepository::Instance();
    EXPECT_EQ(texts->IniPath(), GStartup.PerUserFolder + QStringLiteral("/UK.ini"));
    EXPECT_EQ(texts->GetString(QStringLiteral("uMain"), QStringLiteral("strbtnOpen"), QStringLiteral("<default>")),
              QStringLiteral("Open"));

    TUIStringRepository::FreeInstance();
    delete GStartup.Env;
    GStartup.Env = nullptr;
}
