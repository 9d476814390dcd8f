// Failures of a save speak the language of the window, not fixed English.

#include "PictureFixtures.h"
#include "SealTestUtil.h"

using namespace seal;

TEST(SaveMessages, NoWriterForTheFileTypeIsTranslated)
{
    TWindowFixture f(true, "[default]\nlanguage='DE'\n");
    const QString path = f.Env.Root() + QStringLiteral("/photo.gif");
    writeFile(path, fixtures::Encode(noisePicture(200, 100), "gif"));
    openFile(f, path);
    ASSERT_TRUE(f.W().PicturePresent());
    typeKey(f, QStringLiteral("k"));
    typeText(f, QStringLiteral("x"));
    f.Dialogs.ClearShown();
    f.ClickDrawer("btnSave");
    ASSERT_TRUE(waitIdle(f));

    const QString prefix = messagesText(QStringLiteral("NoPictureWriter"));
    EXPECT_TRUE(prefix.startsWith(QStringLiteral("Bilder"))) << prefix.toStdString();
    EXPECT_EQ(f.Dialogs.Messages(), QStringList{prefix + QStringLiteral(".gif")});
}
