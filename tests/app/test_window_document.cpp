// Document state, capacity, title and the control-state rules.

#include "WindowTestUtil.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Reads the dynamic property StyleLookup that the window sets on the insert button to pick its
// look.
QString InsertStyle(TWindowFixture &F)
{
    return F.Get<QWidget>("btnInsert")->property("StyleLookup").toString();
}

} // namespace

TEST(WindowDocument, CalculateCapacity)
{
    // The cases fit width times height divided by eight, less 1000, never below zero: 1024 x 1024
    // gives 131072 - 1000 = 130072, 8008 x 1 gives 1001 - 1000 = 1, and 89 x 89 gives 990 - 1000,
    // so 0. The largest case needs the full 64-bit product before the division.
    struct TCase
    {
        int W, H;
        qint64 Capacity;
    };
    // clang-format off
    const TCase cases[] = {
        {1024, 1024, 130072}, {1920, 1080, 258200}, {100, 100, 250}, {8008, 1, 1}, {8000, 1, 0},
        {89, 89, 0}, {0, 500, 0}, {500, 0, 0}, {0, 0, 0},
        // Far beyond any picture, still exact in 64 bits.
        {2147483647, 2147483647, 576460751766551576LL},
        // Negative sizes never give a capacity.
        {-1024, 1024, 0},
    };
    // clang-format on
    for (const TCase &c : cases)
        EXPECT_EQ(TfrmMain::CalculateCapacity(c.W, c.H), c.Capacity) << c.W << " x " << c.H;
}

TEST(WindowDocument, NewDocumentAfterStart)
{
    TWindowFixture f;
    TfrmMain &w = f.W();
    // New makes a 1024 x 1024 picture of fully transparent pixels, so its capacity is that of the
    // first capacity case, 130072, and the text box's length limit follows it.
    f.ClickDrawer("btnNew");
    ASSERT_TRUE(w.PicturePresent());
    EXPECT_EQ(w.Picture().size(), QSize(1024, 1024));
    EXPECT_EQ(w.Picture().format(), QImage::Format_ARGB32);
    EXPECT_EQ(w.Picture().pixel(0, 0), 0u);
    EXPECT_EQ(w.Picture().pixel(1023, 1023), 0u);
    EXPECT_EQ(TfrmMainProbe::MaxCapacity(w), 130072);
    EXPECT_EQ(f.Get<TMemo>("mTekst")->MaxLength(), 130072);
    // 130072 / 1024 is just over 127, hence 127 KB.
    EXPECT_EQ(f.Get<QLabel>("lblMaxText")->text(), QStringLiteral("130072 characters - 127 KB"));
    EXPECT_TRUE(tabVisible(w, "TabItem2"));
    EXPECT_TRUE(tabVisible(w, "TabItem3"));
    EXPECT_FALSE(f.Get<QWidget>("lblMaxText")->isHidden());
    EXPECT_FALSE(f.Get<QWidget>("lblTotaalKarakters")->isHidden());
    EXPECT_FALSE(f.Get<QWidget>("lblBestandsNaam")->isHidden());
    EXPECT_EQ(f.Get<QLabel>("lblBestandsNaam")->text(), QStringLiteral("File - *New"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Quillmarsh - ") + w.strbtnNew());
    EXPECT_TRUE(f.Get<QWidget>("btnCloseFile")->isEnabled());
    EXPECT_TRUE(f.Get<QWidget>("btnExit")->isEnabled());
    // A fresh document is not dirty, so Save and Save As start disabled, and Decrypt has no key
    // yet.
    EXPECT_FALSE(f.Get<QWidget>("btnSave")->isEnabled());
    EXPECT_FALSE(f.Get<QWidget>("btnSaveAS")->isEnabled());
    EXPECT_FALSE(f.Get<QWidget>("btnDecrypt")->isEnabled());
    EXPECT_TRUE(f.Get<QWidget>("btnInsert")->isEnabled());
    EXPECT_EQ(InsertStyle(f), QStringLiteral("additembutton"));
    EXPECT_FALSE(TfrmMainProbe::Dirty(w));

    // An edit enables Save and Save As.
    auto *tabs = f.Get<QTabWidget>("TabControl1");
    // The text box sits on TabItem2, which is made current before keys are sent to it.
    tabs->setCurrentWidget(f.Get<QWidget>("TabItem2"));
    QTest::keyClicks(f.Get<QWidget>("mTekst"), QStringLiteral("hello"));
    EXPECT_TRUE(TfrmMainProbe::Dirty(w));
    EXPECT_TRUE(f.Get<QWidget>("btnSave")->isEnabled());
    EXPECT_TRUE(f.Get<QWidget>("btnSaveAS")->isEnabled());
    // Five typed characters take five from the capacity: 130072 - 5 = 130067.
    EXPECT_EQ(f.Get<QLabel>("lblMaxText")->text(), QStringLiteral("130067 characters - 127 KB"));
}

TEST(WindowDocument, CapacityLabel)
{
    TWindowFixture f;
    TfrmMain &w = f.W();
    f.ClickDrawer("btnNew");
    auto *text = f.Get<TMemo>("mTekst");
    auto *label = f.Get<QLabel>("lblMaxText");
    // The cases show the remainder subtracts the text's UTF-8 bytes and, for each attachment, its
    // name and its size: 130072 - (10 + 5 + 100) = 129957. Kilobytes are rounded to the nearest,
    // half up.
    struct TCase
    {
        QString Text;
        std::vector<std::pair<QString, int>> Files;
        qint64 Capacity;
        const char *Expected;
    };
    // Ten e-acute characters, two UTF-8 bytes each, so 20 bytes: 130072 - 20 = 130052.
    const QString twoByte(10, QChar(0x00E9));
    const QString fourByte = QString::fromUcs4(U"\U0001F600");
    // clang-format off
    const TCase cases[] = {
        {QString(), {}, 130072, "130072 characters - 127 KB"},
        {QStringLiteral("0123456789"), {{QStringLiteral("a.txt"), 100}}, 130072, "129957 characters - 127 KB"},
        {twoByte, {}, 130072, "130052 characters - 127 KB"},
        // One character outside the BMP: four UTF-8 bytes.
        {fourByte, {}, 130072, "130068 characters - 127 KB"},
        // Never below zero.
        {QStringLiteral("0123456789"), {}, 5, "0 characters - 0 KB"},
        {QString(), {{QStringLiteral("big.bin"), 200000}}, 130072, "0 characters - 0 KB"},
        // Kilobytes rounded: 511 -> 0, 512 -> 1, 1535 -> 1, 1536 -> 2.
        {QString(), {}, 511, "511 characters - 0 KB"},
        {QString(), {}, 512, "512 characters - 1 KB"},
        {QString(), {}, 1535, "1535 characters - 1 KB"},
        {QString(), {}, 1536, "1536 characters - 2 KB"},
    };
    // clang-format on
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Expected);
        text->setPlainText(c.Text);
        // Attachments are cleared each round so earlier cases add nothing to this one.
        TfrmMainProbe::Attachments(w).clear();
        for (const auto &[name, size] : c.Files)
            TfrmMainProbe::Attachments(w).insert(name, TBytes(static_cast<std::size_t>(size), 0x41));
        // Capacity is set directly, so small values can test the floor at zero and the kilobyte
        // rounding without a picture of matching size.
        TfrmMainProbe::MaxCapacity(w) = c.Capacity;
        TfrmMainProbe::UpdateCapacityLabel(w);
        EXPECT_EQ(label->text(), QString::fromLatin1(c.Expected));
    }
}

TEST(WindowDocument, WindowTitle)
{
    TWindowFixture f;
    TfrmMain &w = f.W();
    // The title takes the path's file name without its last extension: holiday.photo.png gives
    // holiday.photo, and a dot in a folder name is not taken for one.
    struct TCase
    {
        const char *Path;
        const char *Title;
    };
    // clang-format off
    const TCase cases[] = {
        {"/home/u/pictures/holiday.photo.png", "Quillmarsh - holiday.photo"},
        {"/tmp/secret.qmr", "Quillmarsh - secret"},
        {"/tmp/noextension", "Quillmarsh - noextension"},
        {"/tmp/dotted.dir/plain", "Quillmarsh - plain"},
    };
    // clang-format on
    for (const TCase &c : cases) {
        TfrmMainProbe::OpenedImagePath(w) = QString::fromLatin1(c.Path);
        TfrmMainProbe::UpdateWindowTitle(w);
        EXPECT_EQ(w.windowTitle(), QString::fromLatin1(c.Title));
    }
    // With no path the title falls back to the New caption.
    TfrmMainProbe::OpenedImagePath(w).clear();
    TfrmMainProbe::UpdateWindowTitle(w);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Quillmarsh - ") + w.strbtnNew());
}

TEST(WindowDocument, InsertButtonFollowsFileNameAndPayload)
{
    TWindowFixture f;
    TfrmMain &w = f.W();
    // A picture as an open of a file leaves it, before any decrypt.
    TfrmMainProbe::Picture(w) = QImage(200, 100, QImage::Format_ARGB32);
    TfrmMainProbe::Picture(w).fill(0xFF336699u);
    TfrmMainProbe::OpenedImagePath(w) = QStringLiteral("/tmp/holiday.png");
    TfrmMainProbe::OpenedFileName(w) = QStringLiteral("holiday.png");
    f.Get<TMemo>("mTekst")->setPlainText(QStringLiteral("left over"));
    // ResetAfterImageLoaded empties the text without making the document dirty, sets the capacity
    // from the picture, 200 x 100 / 8 - 1000 = 1500, and names the file in the label; with a file
    // name but no payload, insert is disabled and has the compose style.
    TfrmMainProbe::ResetAfterImageLoaded(w);
    EXPECT_FALSE(f.Get<QWidget>("btnInsert")->isEnabled());
    EXPECT_EQ(InsertStyle(f), QStringLiteral("composetoolbutton"));
    EXPECT_FALSE(TfrmMainProbe::Dirty(w)) << "clearing the text must leave the document clean";
    EXPECT_FALSE(f.Get<QWidget>("btnSave")->isEnabled());
    EXPECT_FALSE(f.Get<QWidget>("btnSaveAS")->isEnabled());
    EXPECT_EQ(TfrmMainProbe::MaxCapacity(w), 1500);
    EXPECT_EQ(f.Get<QLabel>("lblBestandsNaam")->text(), QStringLiteral("File - holiday.png"));
    EXPECT_TRUE(f.Get<TMemo>("mTekst")->toPlainText().isEmpty());

    // After a decrypt the payload is present: insert is enabled again.
    TfrmMainProbe::Payload(w) = TBytes{1, 2, 3};
    // A payload, as after a decrypt, enables insert and Save.
    w.UpdateSaveButtonStates();
    EXPECT_TRUE(f.Get<QWidget>("btnInsert")->isEnabled());
    EXPECT_EQ(InsertStyle(f), QStringLiteral("composetoolbutton"));
    EXPECT_TRUE(f.Get<QWidget>("btnSave")->isEnabled());

    // A file name of blanks only does not count for the style.
    TfrmMainProbe::Payload(w).clear();
    // A name of only blanks counts as no name: the style goes back to additembutton and, with the
    // payload cleared, insert is disabled.
    TfrmMainProbe::OpenedFileName(w) = QStringLiteral("  ");
    w.UpdateSaveButtonStates();
    EXPECT_EQ(InsertStyle(f), QStringLiteral("additembutton"));
    EXPECT_FALSE(f.Get<QWidget>("btnInsert")->isEnabled());
}

TEST(WindowDocument, DecryptNeedsAPictureAndAKeyThatIsNotBlank)
{
    TWindowFixture f;
    TfrmMain &w = f.W();
    auto *decrypt = f.Get<QWidget>("btnDecrypt");
    struct TCase
    {
        bool Picture;
        QString Key;
        bool Enabled;
    };
    // A key of only whitespace counts as blank; one with a control character, or a letter between
    // spaces, does not.
    const TCase cases[] = {
        {false, QStringLiteral("key"), false},
        {true, QString(), false},
        {true, QStringLiteral(" \t\r\n "), false},
        {true, QStringLiteral(" k "), true},
        {true, QStringLiteral("\x01k"), true},
    };
    for (const TCase &c : cases) {
        // A null QImage stands for no picture at all.
        TfrmMainProbe::Picture(w) = c.Picture ? QImage(10, 10, QImage::Format_ARGB32) : QImage();
        TfrmMainProbe::RealKey(w) = c.Key;
        w.UpdateKeyButtonStates();
        EXPECT_EQ(decrypt->isEnabled(), c.Enabled) << c.Key.toStdString();
    }
}

TEST(WindowDocument, CloseLeavesNoDocument)
{
    TWindowFixture f;
    TfrmMain &w = f.W();
    f.ClickDrawer("btnNew");
    f.Get<QTabWidget>("TabControl1")->setCurrentWidget(f.Get<QWidget>("TabItem2"));
    QTest::keyClicks(f.Get<QWidget>("mTekst"), QStringLiteral("unsaved"));
    QTest::keyClicks(f.Get<QWidget>("mkey"), QStringLiteral("secret"));
    f.Get<QCheckBox>("chkShowPassword")->setChecked(true);
    TfrmMainProbe::Attachments(w).insert(QStringLiteral("a.txt"), TBytes{1});
    ASSERT_TRUE(TfrmMainProbe::Dirty(w));

    // No to the question drops the edits, so Close goes on and leaves nothing behind.
    f.Dialogs.QueueAnswer(mrNo);
    f.ClickDrawer("btnCloseFile");
    EXPECT_EQ(f.Dialogs.Count(TFakeDialogs::TKind::Question), 1);
    EXPECT_FALSE(w.PicturePresent());
    EXPECT_FALSE(tabVisible(w, "TabItem2"));
    EXPECT_FALSE(tabVisible(w, "TabItem3"));
    // With no document, Exit is the only one of these commands still enabled.
    for (const char *name : {"btnDecrypt", "btnSave", "btnSaveAS", "btnInsert", "btnCloseFile"})
        EXPECT_FALSE(f.Get<QWidget>(name)->isEnabled()) << name;
    EXPECT_TRUE(f.Get<QWidget>("btnExit")->isEnabled());
    EXPECT_TRUE(f.Get<QWidget>("lblBestandsNaam")->isHidden());
    EXPECT_TRUE(f.Get<QWidget>("lblMaxText")->isHidden());
    EXPECT_TRUE(f.Get<QWidget>("lblTotaalKarakters")->isHidden());
    // The label goes back to its plain caption rather than a count.
    EXPECT_EQ(f.Get<QLabel>("lblMaxText")->text(), w.strlblMaxText());
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Quillmarsh - ") + w.strbtnNew());
    EXPECT_TRUE(TfrmMainProbe::RealKey(w).isEmpty());
    EXPECT_TRUE(f.Get<QPlainTextEdit>("mkey")->toPlainText().isEmpty());
    // Close also unticks the show box; New, in the next test, keeps it ticked.
    EXPECT_FALSE(f.Get<QCheckBox>("chkShowPassword")->isChecked());
    EXPECT_TRUE(f.Get<QPlainTextEdit>("mTekst")->toPlainText().isEmpty());
    EXPECT_TRUE(TfrmMainProbe::Attachments(w).isEmpty());
    EXPECT_EQ(f.Get<QListWidget>("lbAttachments")->count(), 0);
    EXPECT_FALSE(TfrmMainProbe::Dirty(w));
    EXPECT_EQ(TfrmMainProbe::MaxCapacity(w), 0);
    // Close returns to the first tab.
    EXPECT_EQ(f.Get<QTabWidget>("TabControl1")->currentWidget(), f.Get<QWidget>("TabItem1"));
}

TEST(WindowDocument, NewEmptiesTheKeyButKeepsTheShowBox)
{
    TWindowFixture f;
    TfrmMain &w = f.W();
    f.ClickDrawer("btnNew");
    QTest::keyClicks(f.Get<QWidget>("mkey"), QStringLiteral("abc"));
    f.Get<QCheckBox>("chkShowPassword")->setChecked(true);
    EXPECT_TRUE(f.Get<QWidget>("btnDecrypt")->isEnabled());
    // NewDocument empties the key, so Decrypt is disabled again even though a picture is present.
    TfrmMainProbe::NewDocument(w);
    EXPECT_TRUE(TfrmMainProbe::RealKey(w).isEmpty());
    EXPECT_TRUE(f.Get<QPlainTextEdit>("mkey")->toPlainText().isEmpty());
    EXPECT_TRUE(f.Get<QCheckBox>("chkShowPassword")->isChecked());
    EXPECT_FALSE(f.Get<QWidget>("btnDecrypt")->isEnabled());
}

TEST(WindowDocument, AskYesNoAnswersAsTheBoxWasClosed)
{
    TWindowFixture f;
    f.Dialogs.QueueAnswer(mrYes);
    f.Dialogs.QueueAnswer(mrNo);
    f.Dialogs.QueueAnswer(mrCancel);
    // The queued answers are used in order, one per question, coming back as 6, 7 and 2; only the
    // first box's title and text are checked.
    EXPECT_EQ(TfrmMainProbe::AskYesNo(f.W(), QStringLiteral("T"), QStringLiteral("M")), 6);
    EXPECT_EQ(TfrmMainProbe::AskYesNo(f.W(), QStringLiteral("T"), QStringLiteral("M")), 7);
    EXPECT_EQ(TfrmMainProbe::AskYesNo(f.W(), QStringLiteral("T"), QStringLiteral("M")), 2);
    ASSERT_EQ(f.Dialogs.Shown.size(), 3u);
    EXPECT_EQ(f.Dialogs.Shown[0].Title, QStringLiteral("T"));
    EXPECT_EQ(f.Dialogs.Shown[0].Text, QStringLiteral("M"));
}
