// Failures of a save speak the language of the window, not fixed English;
// names and texts from outside are shown as they are, never as markup.

#include "PictureFixtures.h"
#include "SealTestUtil.h"

#include <QLabel>
#include <QMessageBox>
#include <QTimer>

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

// A file name is shown as it is: the file label and every label of the
// window take no markup.
TEST(WindowTexts, AFileNameWithMarkupIsShownAsPlainText)
{
    TWindowFixture f;
    const QString name = QStringLiteral("<h1 style='color:red'>big<h1>.png");
    const QString path = f.Env.Root() + QLatin1Char('/') + name;
    writePicture(path, noisePicture(40, 30));
    openFile(f, path);
    ASSERT_TRUE(f.W().PicturePresent());
    auto *label = f.Get<QLabel>("lblBestandsNaam");
    EXPECT_EQ(label->text(), QStringLiteral("File - ") + name);
    // The About frame's labels too, once it exists.
    TfrmMainProbe::ShowAboutOverlay(f.W());
    ASSERT_NE(TfrmMainProbe::AboutFrame(f.W()), nullptr);
    for (QLabel *l : f.W().findChildren<QLabel *>())
        EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->objectName().toStdString();
}

// The real message and question boxes show their texts as plain text.
TEST(WindowTexts, MessageBoxesShowMarkupAsPlainText)
{
    const QString markup = QStringLiteral("<b>report</b>.pdf <img src='x'>");
    QStringList seen;
    QTimer driver;
    driver.setInterval(10);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            seen << (box->textFormat() == Qt::PlainText ? QStringLiteral("plain:") : QStringLiteral("rich:")) + box->text();
            QTimer::singleShot(0, box, &QDialog::reject);
        }
    });
    driver.start();
    TQtDialogs dialogs;
    dialogs.ShowMessage(markup);
    EXPECT_NE(dialogs.AskYesNo(QStringLiteral("Title"), markup), mrYes);
    EXPECT_EQ(seen, (QStringList{QStringLiteral("plain:") + markup, QStringLiteral("plain:") + markup}));
}
