// The message text and the attachment list, through the window's buttons and
// the dialog fake.

#include "PictureFixtures.h"
#include "ResidentMemory.h"
#include "SealTestUtil.h"
#include "WindowTestUtil.h"

#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace fixtures;

namespace {

// Drives the main window through its attachment buttons, with the fixture's fake dialogs answering
// each file dialog from a queue. Every test starts from a fresh document made in the constructor,
// and each helper below wraps one queued answer or one button click.
class AttachmentsTest : public ::testing::Test
{
protected:
    // Runs after F is built from its default member initializer, so W() and ClickDrawer already
    // work here. The three steps make entry texts and messages predictable enough to compare as
    // exact strings.
    AttachmentsTest()
    {
        // The expected entries write fractions with a dot, as in "1.5 KB", so the default locale
        // is pinned to C for each test. The destructor puts the system locale back for whatever
        // runs next.
        QLocale::setDefault(QLocale::c());
        // Tests compare success messages as "Saved: " followed by the written file's name, so the
        // prefix is fixed here and does not come from the window's own text.
        W().SetAttachmentSaved(QStringLiteral("Saved: "));
        // Clicking btnNew gives each test an empty, clean document, which the tests that read
        // Dirty rely on.
        F.ClickDrawer("btnNew");
    }
    ~AttachmentsTest() override { QLocale::setDefault(QLocale::system()); }

    TfrmMain &W() { return F.W(); }
    // The list shows one entry per map key, in the map's order, as the name, two spaces and the
    // size in brackets.
    QListWidget *List() { return F.Get<QListWidget>("lbAttachments"); }
    // Reads the entries top to bottom, so comparisons with it also check their order.
    QStringList Entries()
    {
        QStringList out;
        for (int i = 0; i < List()->count(); ++i)
            out << List()->item(i)->text();
        return out;
    }
    // The probe gives direct access to the window's attachment map. Tests read it to check content
    // and write it to plant names that no real file could carry.
    TAttachmentMap &Map() { return TfrmMainProbe::Attachments(W()); }

    // A file in its own folder below the temporary folder.
    QString Put(const QString &AFolder, const QString &AName, const TBytes &AData)
    {
        // Separate folders let two files share one name, which is how replacing by name is tested.
        const QString folder = F.Env.Temp() + QLatin1Char('/') + AFolder;
        // mkpath creates missing parents and succeeds on a folder that already exists, so repeated
        // calls into one folder are fine.
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + AName;
        // A failed write is recorded as a test failure, but the path is still returned and the
        // test goes on.
        EXPECT_TRUE(WriteFile(path, AData));
        return path;
    }
    // The path is queued before the click because the button's handler takes the queued answer
    // when it opens the dialog.
    void Add(const QString &APath)
    {
        F.Dialogs.QueueOpen(APath);
        F.Get<QPushButton>("btnAddAttachment")->click();
    }
    // Exactly one entry must match the full text. An ASSERT inside a void helper only leaves the
    // helper, so the calling test carries on but is already marked failed.
    void Select(const QString &AEntry)
    {
        const auto found = List()->findItems(AEntry, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << AEntry.toStdString();
        List()->setCurrentItem(found[0]);
    }
    // Remove and Save both act on the current entry of the list.
    void Remove() { F.Get<QPushButton>("btnRemoveAttachment")->click(); }
    void Save() { F.Get<QPushButton>("btnSaveAttachment")->click(); }

    // Every helper goes through this one fixture, which holds the window, the fake dialogs and the
    // temporary folders.
    TWindowFixture F{false};
};

} // namespace

// Each file becomes one entry whose size is given in KB of 1024 bytes, to at most one decimal.
// 1536 / 1024 = 1.5, 100 / 1024 ≈ 0.098 shows 0.1, 2000000 / 1024 = 1953.125 shows 1953.1, and
// 1023 / 1024 ≈ 0.999 rounds to 1 with no trailing ".0".
TEST_F(AttachmentsTest, EntryTextsGiveTheSizeInKilobytes)
{
    struct TCase
    {
        const char *Name;
        size_t Size;
        const char *Entry;
    };
    // clang-format off
    const TCase cases[] = {
        {"notes.txt", 0,       "notes.txt  [0 KB]"},
        {"a.bin",     1024,    "a.bin  [1 KB]"},
        {"b.bin",     1536,    "b.bin  [1.5 KB]"},
        {"c.bin",     100,     "c.bin  [0.1 KB]"},
        {"d.bin",     2000000, "d.bin  [1953.1 KB]"},
        {"e.bin",     256,     "e.bin  [0.3 KB]"},   // 0.25 rounds away from zero
        {"f.bin",     1023,    "f.bin  [1 KB]"},
    };
    // clang-format on
    QStringList expected;
    for (const TCase &c : cases) {
        // All seven files go into one folder under distinct names, so each Add makes a new entry
        // and replaces none.
        Add(Put(QStringLiteral("sizes"), QString::fromUtf8(c.Name), TBytes(c.Size, 'x')));
        expected << QString::fromUtf8(c.Entry);
    }
    // Each name differs from the others in its first character, so sorting whole entry texts gives
    // the same order as sorting the names.
    expected.sort(); // the map's own order
    EXPECT_EQ(Entries(), expected);
    // No size, the empty file included, draws a message.
    EXPECT_TRUE(F.Dialogs.Messages().isEmpty());
}

// Replacement is by the exact name. A second report.pdf from another folder takes the first one's
// place, while Report.pdf differs only in case and is kept beside it.
TEST_F(AttachmentsTest, AddReplacesByExactNameAndMarksDirty)
{
    Add(Put(QStringLiteral("one"), QStringLiteral("report.pdf"), TBytes(10, 'a')));
    // The first add makes the document dirty and enables Save.
    ASSERT_TRUE(TfrmMainProbe::Dirty(W()));
    EXPECT_TRUE(F.Get<QWidget>("btnSave")->isEnabled());
    Add(Put(QStringLiteral("two"), QStringLiteral("report.pdf"), TBytes(2048, 'b')));
    // The entry shows 2 KB, the 2048 bytes of the second file, so it was rebuilt for the
    // replacement.
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("report.pdf  [2 KB]")});
    ASSERT_EQ(Map().size(), 1);
    // The map holds the second file's bytes, not the first's.
    EXPECT_EQ(Map().value(QStringLiteral("report.pdf")), TBytes(2048, 'b'));

    Add(Put(QStringLiteral("one"), QStringLiteral("Report.pdf"), TBytes(1, 'c')));
    EXPECT_EQ(Map().size(), 2);
    // Upper-case 'R' has a lower code than 'r', so Report.pdf sorts first.
    EXPECT_EQ(Entries(), (QStringList{QStringLiteral("Report.pdf  [0 KB]"), QStringLiteral("report.pdf  [2 KB]")}));
}

// Some names contain the entry format's own "  [", some start or end with a space, and one looks
// like a whole entry, so none can be parsed back from its entry text. The window must still save
// and remove the right attachment.
TEST_F(AttachmentsTest, AwkwardNamesAreReadBackWhole)
{
    const QString names[] = {QStringLiteral("a  [1] b.txt"), QStringLiteral(" lead.txt"), QStringLiteral("trail.txt "),
                             QStringLiteral("x  [0 KB]")};
    for (const QString &name : names) {
        // Each file's content names it, so saving the wrong attachment shows up when the written
        // file is compared.
        const TBytes content = ToBytes(("content of " + name).toUtf8());
        Add(Put(QStringLiteral("awkward"), name, content));
        ASSERT_TRUE(Map().contains(name)) << name.toStdString();
        // The entry's row is the key's position in the map, counted from the map's start. This
        // holds because the list follows the map's order.
        const QString entry = List()->item(int(std::distance(Map().cbegin(), Map().constFind(name))))->text();

        // Saved exactly where the dialog says, under the name the dialog offered.
        const QString target = F.Env.Temp() + QStringLiteral("/saved-") + QString::number(qHash(name));
        Select(entry);
        // Clearing first leaves only this save's two dialogs in Shown: the save dialog and the
        // message after it.
        F.Dialogs.ClearShown();
        F.Dialogs.QueueSave(target);
        Save();
        ASSERT_EQ(F.Dialogs.Shown.size(), 2u) << name.toStdString();
        // The save dialog offers the attachment's name unchanged, spaces and brackets included.
        EXPECT_EQ(F.Dialogs.Shown[0].FileName, name);
        // The success message names the file actually written, which differs from the attachment's
        // name.
        EXPECT_EQ(F.Dialogs.Shown[1].Text, QStringLiteral("Saved: ") + QFileInfo(target).fileName());
        EXPECT_EQ(ReadFile(target), content);

        // The entry is picked again before Remove, which also acts on the current entry.
        Select(entry);
        Remove();
        EXPECT_FALSE(Map().contains(name)) << name.toStdString();
    }
    // Each pass removed its own entry, so nothing is left in the map or the list.
    EXPECT_TRUE(Map().isEmpty());
    EXPECT_EQ(List()->count(), 0);
}

// With nothing selected, Remove and Save must do nothing. The test also shows that a fresh add and
// a removal each leave the selection empty.
TEST_F(AttachmentsTest, NothingSelectedAfterAddOrRemoveSoNothingHappens)
{
    Add(Put(QStringLiteral("sel"), QStringLiteral("a.txt"), ToBytes("a")));
    Add(Put(QStringLiteral("sel"), QStringLiteral("b.txt"), ToBytes("b")));
    EXPECT_TRUE(List()->selectedItems().isEmpty());
    // Marking clean first means any change made by the no-op clicks would show as Dirty.
    TfrmMainProbe::MarkClean(W());
    Remove();
    Save();
    EXPECT_EQ(Map().size(), 2);
    EXPECT_FALSE(TfrmMainProbe::Dirty(W()));

    Select(QStringLiteral("a.txt  [0 KB]"));
    Remove();
    // A removal clears the selection too, so the next Remove and Save do nothing either.
    EXPECT_TRUE(List()->selectedItems().isEmpty());
    Remove();
    Save();
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("b.txt  [0 KB]")});
    // No save dialog was shown during the whole test, so neither Save click got as far as asking
    // for a target.
    EXPECT_EQ(F.Dialogs.Count(TFakeDialogs::TKind::Save), 0);
}

// Removing the last entry must still mark the document dirty and refresh the buttons and the
// capacity label.
TEST_F(AttachmentsTest, RemovingTheOnlyAttachmentMarksDirtyAndEnablesSave)
{
    Add(Put(QStringLiteral("only"), QStringLiteral("a.txt"), TBytes(100, 'a')));
    TfrmMainProbe::MarkClean(W());
    // The explicit update after MarkClean makes sure Save is disabled before the removal, so the
    // test shows that Remove itself enables it.
    W().UpdateSaveButtonStates();
    ASSERT_FALSE(F.Get<QWidget>("btnSave")->isEnabled());
    // 100 bytes show as 0.1 KB.
    Select(QStringLiteral("a.txt  [0.1 KB]"));
    Remove();
    EXPECT_EQ(List()->count(), 0);
    EXPECT_TRUE(TfrmMainProbe::Dirty(W()));
    EXPECT_TRUE(F.Get<QWidget>("btnSave")->isEnabled());
    EXPECT_TRUE(F.Get<QWidget>("btnSaveAS")->isEnabled());
    // With no text and no attachments, the label shows the empty document's capacity. The
    // key-release test at the end checks the same label with ten characters typed.
    EXPECT_EQ(F.Get<QLabel>("lblMaxText")->text(), QStringLiteral("130072 characters - 127 KB"));
}

// Writing an attachment to disk changes nothing in the document, so a clean document stays clean
// and keeps its attachment.
TEST_F(AttachmentsTest, SavingLeavesACleanDocumentClean)
{
    Add(Put(QStringLiteral("clean"), QStringLiteral("a.txt"), ToBytes("abc")));
    TfrmMainProbe::MarkClean(W());
    Select(QStringLiteral("a.txt  [0 KB]"));
    F.Dialogs.QueueSave(F.Env.Temp() + QStringLiteral("/out.txt"));
    Save();
    EXPECT_FALSE(TfrmMainProbe::Dirty(W()));
    EXPECT_EQ(Map().size(), 1);
    EXPECT_EQ(ReadFile(F.Env.Temp() + QStringLiteral("/out.txt")), ToBytes("abc"));
}

// The save dialog must be offered only the last part of each name, or nothing when that part is
// empty or "..". The file must be written only where the dialog answers.
TEST_F(AttachmentsTest, ANameFromAPictureNeverPicksAFolder)
{
    // Names as a hostile sealed picture could carry them.
    struct TCase
    {
        QString Name;
        QString Offered;
    };
    const std::vector<TCase> cases = {
        {QStringLiteral("../../evil.txt"), QStringLiteral("evil.txt")},
        {QStringLiteral("/etc/passwd"), QStringLiteral("passwd")},
        {QStringLiteral("sub/"), QString()},
        {QStringLiteral(".."), QString()},
    };
    for (const TCase &c : cases) {
        // These names are planted in the map directly, since Add only takes a real file's own
        // name. The list is then rebuilt from the map.
        Map().insert(c.Name, ToBytes("payload"));
        W().RefreshAttachmentList();
    }
    // The listing before the saves is compared with the one after, with chosen.txt taken out, so a
    // file written anywhere else under the root fails the test.
    const QStringList before = Listing(F.Env.Root());
    const QString target = F.Env.Temp() + QStringLiteral("/chosen.txt");
    for (const TCase &c : cases) {
        const std::string what = c.Name.toStdString();
        // Removing the target first makes sure the content read back came from this save.
        QFile::remove(target);
        Select(c.Name + QStringLiteral("  [0 KB]"));
        F.Dialogs.ClearShown();
        F.Dialogs.QueueSave(target);
        Save();
        // Asserted before Shown[0] is read, because an empty list would make that index invalid.
        ASSERT_FALSE(F.Dialogs.Shown.empty()) << what;
        // "../../evil.txt" is offered as evil.txt and "/etc/passwd" as passwd, while "sub/" and
        // ".." are offered an empty name.
        EXPECT_EQ(F.Dialogs.Shown[0].FileName, c.Offered) << what;
        EXPECT_EQ(ReadFile(target), ToBytes("payload")) << what;
    }
    QStringList after = Listing(F.Env.Root());
    // The root listing gives paths relative to the root, so the chosen target appears as
    // tmp/chosen.txt.
    after.removeAll(QStringLiteral("tmp/chosen.txt"));
    EXPECT_EQ(after, before);
}

TEST_F(AttachmentsTest, FailuresReportTheirMessageAndChangeNothing)
{
    Add(Put(QStringLiteral("f"), QStringLiteral("a.txt"), ToBytes("abc")));
    TfrmMainProbe::MarkClean(W());
    F.Dialogs.ClearShown();

    // Unreadable: missing, and a folder.
    for (const QString &path : {F.Env.Temp() + QStringLiteral("/f/missing.txt"), F.Env.Temp() + QStringLiteral("/f")}) {
        // A path that does not exist and a folder are both refused when they are read.
        Add(path);
        // Each failing path gives exactly one message, and that message has text.
        EXPECT_EQ(F.Dialogs.Count(TFakeDialogs::TKind::Message), 1) << path.toStdString();
        EXPECT_FALSE(F.Dialogs.Messages().value(0).isEmpty());
        EXPECT_EQ(Map().size(), 1);
        EXPECT_FALSE(TfrmMainProbe::Dirty(W()));
        // Cleared between the two paths, so each count covers one attempt.
        F.Dialogs.ClearShown();
    }

    // Unwritable: no such folder. An error, no success message.
    Select(QStringLiteral("a.txt  [0 KB]"));
    // The parent folders do not exist, so the write fails.
    F.Dialogs.QueueSave(F.Env.Temp() + QStringLiteral("/no/such/folder/a.txt"));
    Save();
    const QStringList messages = F.Dialogs.Messages();
    ASSERT_EQ(messages.size(), 1);
    // The one message is the error, not a success message with the prefix set in the constructor.
    EXPECT_FALSE(messages[0].startsWith(QStringLiteral("Saved: ")));

    // A cancelled dialog does nothing.
    F.Dialogs.ClearShown();
    // The click is made directly, because Add would queue a path in place of the cancel.
    F.Dialogs.QueueOpenCancel();
    F.Get<QPushButton>("btnAddAttachment")->click();
    Select(QStringLiteral("a.txt  [0 KB]"));
    F.Dialogs.QueueSaveCancel();
    Save();
    // Neither cancelled dialog leads to a message or a change.
    EXPECT_TRUE(F.Dialogs.Messages().isEmpty());
    EXPECT_FALSE(TfrmMainProbe::Dirty(W()));
}

// Add file reads nothing that Save and open would refuse. A file that would
// bring the text and the attachments over the ceiling is refused, and so is
// one that turns out longer than it said while it is read (a file in /proc
// gives its size as 0); the document stays exactly as it was. Files that fill
// the ceiling exactly are added, the content of a file they replace counted
// as free. A small ceiling stands in for the real one.
TEST(AttachmentCeiling, AFileOverWhatCanBeSealedIsRefusedAndChangesNothing)
{
    // This test builds its own window fixture with the default argument, so it uses none of
    // AttachmentsTest's constructor or helpers.
    TWindowFixture f;
    constexpr std::size_t Ceiling = 4000;
    // The ceiling is lowered before the new document is made. At 4000 bytes every file the test
    // writes stays small.
    TfrmMainProbe::MaxBundleBytes(f.W()) = Ceiling;
    f.ClickDrawer("btnNew");
    seal::typeText(f, QStringLiteral("h\u00E9llo")); // 6 bytes as UTF-8
    const TAttachmentMap &map = TfrmMainProbe::Attachments(f.W());
    // Each file is filled with the first letter of its folder, 'f' for first and 'g' for gone, so
    // the map's content shows which file was last taken.
    auto put = [&f](const char *AFolder, const char *AName, std::size_t ASize) {
        const QString folder = f.Env.Temp() + QLatin1Char('/') + QLatin1String(AFolder);
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + QLatin1String(AName);
        EXPECT_TRUE(WriteFile(path, TBytes(ASize, std::uint8_t(AFolder[0]))));
        return path;
    };
    // Each add starts with no shown dialogs, so Messages() afterwards holds only what that add
    // produced.
    auto add = [&f](const QString &APath) {
        f.Dialogs.ClearShown();
        f.Dialogs.QueueOpen(APath);
        f.Get<QPushButton>("btnAddAttachment")->click();
    };
    // Text and attachments now take 6 + 1000 = 1006 of the 4000 bytes.
    add(put("first", "a.bin", 1000));
    ASSERT_EQ(map.size(), 1);
    // The document is marked clean and the label and entry are kept, so each refusal can be
    // checked to change none of them.
    TfrmMainProbe::MarkClean(f.W());
    const QString capacity = f.Get<QLabel>("lblMaxText")->text();
    const QString entry = f.Get<QListWidget>("lbAttachments")->item(0)->text();

    // The third case needs /proc/self/maps to report size 0 while it has content, so the test
    // stops here if that is not so.
    ASSERT_EQ(QFileInfo(QStringLiteral("/proc/self/maps")).size(), 0);
    struct TCase
    {
        const char *What;
        QString Path;
    };
    // A new b.bin of 4000 - 6 - 1000 + 1 = 2995 bytes brings the total to 4001. An a.bin of 3995
    // bytes frees the old 1000, so 6 + 3995 = 4001 again. /proc/self/maps claims 0 bytes but reads
    // longer.
    const TCase refused[] = {
        {"a new name, one byte over", put("over", "b.bin", Ceiling - 6 - 1000 + 1)},
        {"the same name, one byte over", put("over", "a.bin", Ceiling - 6 + 1)},
        {"longer than its size said", QStringLiteral("/proc/self/maps")},
    };
    for (const TCase &c : refused) {
        add(c.Path);
        // The only message is the window's AttachmentTooLarge text.
        EXPECT_EQ(f.Dialogs.Messages(), QStringList{seal::messagesText(QStringLiteral("AttachmentTooLarge"))})
            << c.What;
        // The one name, its 'f' content, the clean flag, the label and the single entry all stay
        // as they were.
        EXPECT_EQ(map.keys(), QStringList{QStringLiteral("a.bin")}) << c.What;
        EXPECT_EQ(map.value(QStringLiteral("a.bin")), TBytes(1000, 'f')) << c.What;
        EXPECT_FALSE(TfrmMainProbe::Dirty(f.W())) << c.What;
        EXPECT_EQ(f.Get<QLabel>("lblMaxText")->text(), capacity) << c.What;
        ASSERT_EQ(f.Get<QListWidget>("lbAttachments")->count(), 1) << c.What;
        EXPECT_EQ(f.Get<QListWidget>("lbAttachments")->item(0)->text(), entry) << c.What;
    }

    // Up to the ceiling exactly: a new name, then one in an old one's place.
    add(put("fits", "b.bin", Ceiling - 6 - 1000));
    // A b.bin of 2994 bytes fills the ceiling exactly, 6 + 1000 + 2994 = 4000, and is accepted.
    EXPECT_TRUE(f.Dialogs.Messages().isEmpty());
    add(put("gone", "a.bin", 1000));
    // The new a.bin replaces the old one of the same size, whose 1000 bytes count as free, so the
    // total stays at 4000.
    EXPECT_TRUE(f.Dialogs.Messages().isEmpty());
    EXPECT_EQ(map.size(), 2);
    EXPECT_EQ(map.value(QStringLiteral("a.bin")), TBytes(1000, 'g'));
    // Measured over the typed text and the map, the size equals the ceiling, as the sum above
    // gives.
    EXPECT_EQ(TCryptoManager::UnbundledSize(f.Get<QPlainTextEdit>("mTekst")->toPlainText(), map), Ceiling);
    // The accepted adds leave the document dirty.
    EXPECT_TRUE(TfrmMainProbe::Dirty(f.W()));
}

// An added file is held once: read into place and moved into the map. One
// that does not fit in what is left is refused before any of it is read.
TEST_F(AttachmentsTest, AnAddedFileIsHeldOnceAndOneThatDoesNotFitIsNeverRead)
{
    // 64 MiB is large enough that a second copy of the file would stand out in the peak resident
    // growth.
    constexpr qint64 Size = qint64{64} << 20;
    auto sparse = [this](const char *AName) { // zeros that take no room on disk
        const QString path = F.Env.Temp() + QLatin1Char('/') + QLatin1String(AName);
        QFile file(path);
        // Resizing an empty file to 64 MiB fills it with zeros. The QFile closes when the lambda
        // returns.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(Size));
        return path;
    };
    const QString first = sparse("first.bin");
    // PeakGrowthKiB gives a negative result when it cannot measure, and the bounds below are then
    // skipped.
    const long added = PeakGrowthKiB([&] { Add(first); });
    // The whole 64 MiB arrived in the map.
    ASSERT_EQ(Map().constFind(QStringLiteral("first.bin")).value().size(), std::size_t(Size));

    // With 64 MiB held and no text, a second 64 MiB file would need 2 * Size bytes. That is one
    // more than this ceiling allows, so the file is refused on its size.
    TfrmMainProbe::MaxBundleBytes(W()) = 2 * Size - 1;
    const QString second = sparse("second.bin");
    const long refused = PeakGrowthKiB([&] { Add(second); });
    EXPECT_EQ(Map().size(), 1);
    if (added >= 0 && refused >= 0) {
        // Adding must stay under 1.5 times the file, 65536 * 3 / 2 = 98304 KiB. One held copy fits
        // under that; two would not.
        EXPECT_LT(added, Size / 1024 * 3 / 2);
        // The refused add must stay under a quarter of the file, 16384 KiB, so it was not read
        // into memory.
        EXPECT_LT(refused, Size / 1024 / 4);
    }
}

TEST_F(AttachmentsTest, SaveReplacesAnExistingFile)
{
    // The file being replaced is longer than the new content. Reading back exactly "new content"
    // shows that the old file was cut to the new length and no old bytes remain after it.
    Add(Put(QStringLiteral("r"), QStringLiteral("a.txt"), ToBytes("new content")));
    const QString target = Put(QStringLiteral("r2"), QStringLiteral("existing.txt"), ToBytes("old content that is longer"));
    Select(QStringLiteral("a.txt  [0 KB]"));
    F.Dialogs.QueueSave(target);
    Save();
    EXPECT_EQ(ReadFile(target), ToBytes("new content"));
    // The message names existing.txt, the file chosen in the dialog, not a.txt.
    EXPECT_EQ(F.Dialogs.Messages(), QStringList{QStringLiteral("Saved: existing.txt")});
}

// A umask of 022 or 000 would leave a new file readable by others, yet 0600 is expected. A 0640
// file replaced under umask 077 keeps its group read bit.
TEST_F(AttachmentsTest, ANewFileIsForItsOwnerAloneAReplacedOneKeepsItsMode)
{
    // What is saved is decrypted content: a new file is the owner's alone,
    // whatever the umask would allow; a file it replaces keeps the
    // permissions it had.
    struct TCase
    {
        const char *Name;
        mode_t Umask;
        int Existing; // the mode of the file replaced, -1 for none
        mode_t Expected;
    };
    // clang-format off
    const TCase cases[] = {
        {"new, umask 022",      022, -1,   0600},
        {"new, umask 000",      000, -1,   0600},
        {"replaces 0644",       022, 0644, 0644},
        {"replaces 0640",       077, 0640, 0640},
    };
    // clang-format on
    // Sets the process's umask while it lives.
    struct TUmask
    {
        // Keeps the previous mask that ::umask returns, so the destructor can put it back.
        explicit TUmask(mode_t AMask) : Before(::umask(AMask)) {}
        ~TUmask() { ::umask(Before); }
        mode_t Before;
    };
    // One attachment serves every case.
    Add(Put(QStringLiteral("m"), QStringLiteral("secret.txt"), ToBytes("decrypted")));
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case writes to its own path, named from a hash of its label.
        const QString target = F.Env.Temp() + QStringLiteral("/mode-") + QString::number(qHash(QByteArray(c.Name)));
        if (c.Existing >= 0) {
            ASSERT_TRUE(WriteFile(target, ToBytes("old content")));
            // The mode is set with chmod after writing, so the process umask does not trim it.
            ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), mode_t(c.Existing)), 0);
        }
        Select(QStringLiteral("secret.txt  [0 KB]"));
        F.Dialogs.QueueSave(target);
        {
            // The mask applies only around Save, so the fixture's own writes use the usual mask.
            const TUmask mask(c.Umask);
            Save();
        }
        EXPECT_EQ(ReadFile(target), ToBytes("decrypted"));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
        // Only the permission bits are compared, setuid, setgid and sticky included. A failure
        // prints them in octal.
        EXPECT_EQ(st.st_mode & 07777, c.Expected) << std::oct << (st.st_mode & 07777);
    }
}

// Text changes mark the document dirty, and the capacity label is refreshed on each key release.
TEST_F(AttachmentsTest, TextEditsMarkDirtyAndKeyReleasesRefreshTheCapacity)
{
    auto *memo = F.Get<TMemo>("mTekst");
    // btnNew left the document clean.
    ASSERT_FALSE(TfrmMainProbe::Dirty(W()));
    // Any key release counts, even one that changes nothing.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Left, Qt::NoModifier);
    // Pressing Left in an empty editor moves nothing.
    QCoreApplication::sendEvent(memo, &press);
    QCoreApplication::sendEvent(memo, &release);
    EXPECT_TRUE(TfrmMainProbe::Dirty(W()));
    EXPECT_FALSE(F.Get<QWidget>("btnSave")->isEnabled()); // key-up refreshes no button

    // Setting the text enables Save.
    memo->setPlainText(QStringLiteral("0123456789"));
    EXPECT_TRUE(F.Get<QWidget>("btnSave")->isEnabled());
    QCoreApplication::sendEvent(memo, &press);
    QCoreApplication::sendEvent(memo, &release);
    // Ten characters give 130062, ten below the 130072 of the empty document in the removal test
    // above.
    EXPECT_EQ(F.Get<QLabel>("lblMaxText")->text(), QStringLiteral("130062 characters - 127 KB"));
}
