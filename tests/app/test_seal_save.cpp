// Sealing and saving through the window: the checks, the outcomes, New and
// Open answered Yes, formats that lose the hidden bits, failed writes, and
// the window while a task runs or goes away.

#include "PictureFixtures.h"
#include "SealTestUtil.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>
#include <QListWidget>
#include <QTabWidget>
#include <QTimer>
#include <QFileDialog>
#include <QMessageBox>

#include <atomic>

using namespace seal;

namespace {

// Short form of the fixture's temporary root folder. Every file these tests write goes there.
QString Root(TWindowFixture &F)
{
    return F.Env.Root();
}

// A clean document opened from a PNG file of noise.
QString OpenNoisePng(TWindowFixture &F, const QString &AName, int AWidth = 200, int AHeight = 100)
{
    // The default 200 × 100 noise picture. The capacity tests pass exact sizes instead.
    const QString path = Root(F) + QLatin1Char('/') + AName;
    writePicture(path, noisePicture(AWidth, AHeight));
    // The EXPECT does not stop the test, so a failed open shows up in later checks.
    openFile(F, path);
    EXPECT_TRUE(F.W().PicturePresent());
    return path;
}

} // namespace

// --- The checks before a seal -------------------------------------------------

struct TCheckCase
{
    const char *Name;
    const char *Text;
    const char *Key;
    const char *Message; // key of section "Messages"
};

class SealChecks : public ::testing::TestWithParam<TCheckCase>
{
};

TEST_P(SealChecks, RefusedBeforeAnyTask)
{
    // Each case gives text and key that are only whitespace in one of them. Blank after trimming
    // counts as missing.
    const TCheckCase c = GetParam();
    TWindowFixture f;
    f.ClickDrawer("btnNew");
    typeText(f, QString::fromUtf8(c.Text));
    typeKey(f, QString::fromUtf8(c.Key));
    // The test moves to tab 1 first, so that the refusal can be seen switching back to tab 0.
    f.Get<QTabWidget>("TabControl1")->setCurrentIndex(1);

    f.ClickDrawer("btnSaveAS");
    // The refusal happens synchronously: no background task, no overlay, no save dialog and no
    // sealed payload. The one message is the case's key from the "Messages" section.
    EXPECT_FALSE(f.W().BackgroundBusy());
    EXPECT_TRUE(TfrmMainProbe::BusyOverlay(f.W())->isHidden());
    EXPECT_EQ(f.Dialogs.Messages(), QStringList{messagesText(QString::fromLatin1(c.Message))});
    EXPECT_EQ(f.Dialogs.Count(TFakeDialogs::TKind::Save), 0);
    EXPECT_EQ(f.Get<QTabWidget>("TabControl1")->currentIndex(), 0);
    EXPECT_TRUE(TfrmMainProbe::Payload(f.W()).empty());
    EXPECT_TRUE(f.Get<QWidget>("btnOpen")->isEnabled());
}

// Whitespace-only text gives NoContent. A whitespace-only key gives NoKey.
INSTANTIATE_TEST_SUITE_P(Cases, SealChecks,
                         ::testing::Values(TCheckCase{"BlankText", "  \t \n ", "key", "NoContent"},
                                           TCheckCase{"BlankKey", "some text", "  \t ", "NoKey"}),
                         [](const ::testing::TestParamInfo<TCheckCase> &AInfo) { return std::string(AInfo.param.Name); });

// A document that unpacks to more than an open accepts is refused before any
// task, and stays as it is; one at that bound seals, writes and opens again.
// A small bound stands in for the real one.
TEST(SealChecks, MoreThanAnOpenAcceptsIsRefusedBeforeAnyTask)
{
    TWindowFixture f;
    // The bound is lowered through the probe to 4000 bytes. The 6 UTF-8 bytes of the text plus an
    // attachment of 3994 bytes make exactly 4000, which is still accepted.
    constexpr std::size_t Ceiling = 4000;
    TfrmMainProbe::MaxBundleBytes(f.W()) = Ceiling;
    const QString path = OpenNoisePng(f, QStringLiteral("doc.png"));
    typeKey(f, QStringLiteral("k"));
    const QString text = QStringLiteral("h\u00E9llo"); // 6 bytes as UTF-8
    typeText(f, text);
    TAttachmentMap &attachments = TfrmMainProbe::Attachments(f.W());
    // The attachment goes straight into the map, without Add Attachment and without a file on
    // disk.
    attachments.insert(QStringLiteral("a.bin"), TBytes(Ceiling - 6, 'a'));

    f.ClickDrawer("btnSave");
    ASSERT_TRUE(waitIdle(f));
    EXPECT_TRUE(f.Dialogs.Messages().isEmpty()) << f.Dialogs.Messages().join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(TfrmMainProbe::UnsavedEdits(f.W()));
    const TOpenedPayload opened = TCryptoManager::OpenPayload(payloadOfFile(path, QStringLiteral("k")),
                                                              QStringLiteral("k"), Ceiling);
    EXPECT_EQ(opened.Text, text);

    // One byte more.
    const QByteArray written = readFile(path);
    // With the '!' the total becomes 4001, one byte over the bound.
    typeText(f, text + QLatin1Char('!'));
    f.Dialogs.ClearShown();
    f.ClickDrawer("btnSave");
    // The refusal happens before any task starts: not busy, overlay hidden, and only the
    // BundleTooLarge message.
    EXPECT_FALSE(f.W().BackgroundBusy());
    EXPECT_TRUE(TfrmMainProbe::BusyOverlay(f.W())->isHidden());
    EXPECT_EQ(f.Dialogs.Messages(), QStringList{messagesText(QStringLiteral("BundleTooLarge"))});
    EXPECT_EQ(readFile(path), written);
    EXPECT_EQ(f.Get<QPlainTextEdit>("mTekst")->toPlainText(), text + QLatin1Char('!'));
    EXPECT_EQ(attachments.value(QStringLiteral("a.bin")).size(), Ceiling - 6);
    // The refused edits stay unsaved, so the document still counts as changed.
    EXPECT_TRUE(TfrmMainProbe::UnsavedEdits(f.W()));
    // Still unsealed: the next Save tries again and is refused again.
    f.Dialogs.ClearShown();
    f.ClickDrawer("btnSave");
    EXPECT_EQ(f.Dialogs.Messages(), QStringList{messagesText(QStringLiteral("BundleTooLarge"))});
    EXPECT_EQ(readFile(path), written);
}

TEST(SealChecks, NoPictureRefusesEverySaveCommand)
{
    TWindowFixture f;
    // The handlers are called directly with a null sender. Each of the three reports NoImage, and
    // none starts a task.
    f.W().btnSaveClick(nullptr);
    f.W().btnSaveASClick(nullptr);
    f.W().btnShareClick(nullptr);
    EXPECT_EQ(f.Dialogs.Messages(), QStringList(3, messagesText(QStringLiteral("NoImage"))));
    EXPECT_FALSE(f.W().BackgroundBusy());
}

// --- Outcomes of a seal -------------------------------------------------------

// The payload length is 68 + 16 * (bundle div 16 + 1). Pictures of 311 x 32
// and 1243 x 8 pixels carry 244 and 243 bytes: a text whose bundle is 160 to
// 175 bytes long seals to exactly 244.
QString TextSealingTo244()
{
    // The seed is fixed, so the same text comes out on every run.
    QRandomGenerator rng(5);
    QString text;
    for (int n = 0; n < 400; ++n) {
        // The text grows one random lowercase letter at a time. Compressed size does not grow
        // steadily, so the bundle is measured after every letter and the first length that lands
        // in 160..175 is used.
        text += QChar(u'a' + char16_t(rng.bounded(26)));
        const std::size_t bundle = TCryptoManager::BundleToZip(text, {}).size();
        if (bundle >= 160 && bundle <= 175)
            return text;
    }
    // If 400 letters never produce a bundle in that range, the test fails here instead of going on
    // with a text of the wrong size.
    ADD_FAILURE() << "no text size seals to 244 bytes";
    return text;
}

TEST(SealOutcome, PayloadExactlyAtCapacityIsSaved)
{
    TWindowFixture f;
    const QString text = TextSealingTo244();
    OpenNoisePng(f, QStringLiteral("exact.png"), 311, 32);
    // A 311 × 32 picture has 9952 pixels and a 1243 × 8 picture has 9944. That difference of 8
    // pixels lowers the capacity by exactly one byte, from 244 to 243.
    ASSERT_EQ(TfrmMainProbe::MaxCapacity(f.W()), 244);
    typeKey(f, QStringLiteral("k"));
    typeText(f, text);
    // Filter 1 appends ".png" to the bare name "exact-out".
    f.Dialogs.QueueSave(Root(f) + QStringLiteral("/exact-out"), 1);
    f.ClickDrawer("btnSaveAS");
    ASSERT_TRUE(waitIdle(f));
    EXPECT_EQ(f.Dialogs.Messages(),
              QStringList{messagesText(QStringLiteral("sFileSaved")) + Root(f) + QStringLiteral("/exact-out.png")});
    const TBytes payload = payloadOfFile(Root(f) + QStringLiteral("/exact-out.png"), QStringLiteral("k"));
    // A bundle of 160–175 bytes gives 160 div 16 + 1 = 11 blocks, and 68 + 16 × 11 = 244. That
    // fills the picture exactly.
    ASSERT_EQ(payload.size(), 244u);
    EXPECT_EQ(TCryptoManager::OpenPayload(payload, QStringLiteral("k")).Text, text);
}

TEST(SealOutcome, PayloadOneByteOverCapacityIsRefused)
{
    TWindowFixture f;
    const QString text = TextSealingTo244();
    // The same 244-byte payload meets a picture that holds only 243 bytes.
    const QString path = OpenNoisePng(f, QStringLiteral("over.png"), 1243, 8);
    ASSERT_EQ(TfrmMainProbe::MaxCapacity(f.W()), 243);
    const QByteArray before = readFile(path);
    typeKey(f, QStringLiteral("k"));
    typeText(f, text);
    f.ClickDrawer("btnSave");
    ASSERT_TRUE(waitIdle(f));
    // The seal itself runs, but the embedding refuses it. Only TooMuchData is shown, the payload
    // is dropped, and Save stays disabled while Open and Decrypt stay available.
    EXPECT_EQ(f.Dialogs.Messages(), QStringList{messagesText(QStringLiteral("TooMuchData"))});
    EXPECT_TRUE(TfrmMainProbe::Payload(f.W()).empty());
    EXPECT_FALSE(f.Get<QWidget>("btnSave")->isEnabled());
    EXPECT_TRUE(f.Get<QWidget>("btnOpen")->isEnabled());
    EXPECT_TRUE(f.Get<QWidget>("btnDecrypt")->isEnabled());
    EXPECT_EQ(readFile(path), before);
}

// A failing task: the bundle refuses an attachment named like the text entry.
TEST(SealOutcome, FailedTaskReportsAndTheNextSaveAsResumesSaveAs)
{
    TWindowFixture f;
    const QString path = OpenNoisePng(f, QStringLiteral("doc.png"));
    const QByteArray before = readFile(path);
    // The attachment is named TEXT.txt, which collides with the text entry inside the bundle, so
    // building the bundle fails inside the task.
    QDir().mkpath(Root(f) + QStringLiteral("/att"));
    writeFile(Root(f) + QStringLiteral("/att/TEXT.txt"), fixtures::ToBytes("clash"));
    typeKey(f, QStringLiteral("k"));
    typeText(f, QStringLiteral("words"));
    f.Dialogs.QueueOpen(Root(f) + QStringLiteral("/att/TEXT.txt"));
    f.Get<QPushButton>("btnAddAttachment")->click();
    // A copy of the attachments is taken, to show that the failed task did not change them.
    const TAttachmentMap attachmentsBefore = TfrmMainProbe::Attachments(f.W());

    f.ClickDrawer("btnSave");
    ASSERT_TRUE(waitIdle(f));
    const QStringList shown = f.Dialogs.Messages();
    ASSERT_EQ(shown.size(), 1);
    // The message is the Error text followed by some detail, so it must be longer than the bare
    // prefix.
    EXPECT_TRUE(shown[0].startsWith(messagesText(QStringLiteral("Error"))));
    EXPECT_GT(shown[0].size(), messagesText(QStringLiteral("Error")).size());
    EXPECT_TRUE(f.Get<QWidget>("btnOpen")->isEnabled());
    EXPECT_TRUE(f.Get<QWidget>("btnDecrypt")->isEnabled());
    EXPECT_FALSE(f.Get<QWidget>("btnSave")->isEnabled());
    // After the failure, the dirty flag is clear, the payload is empty and the file on disk is
    // unchanged.
    EXPECT_FALSE(TfrmMainProbe::Dirty(f.W()));
    EXPECT_TRUE(TfrmMainProbe::Payload(f.W()).empty());
    EXPECT_TRUE(TfrmMainProbe::Attachments(f.W()) == attachmentsBefore);
    EXPECT_EQ(readFile(path), before);

    // Remove the clash; Save As now seals and resumes Save As (its dialog),
    // not the Save that failed.
    f.Get<QListWidget>("lbAttachments")->setCurrentRow(0);
    f.Get<QPushButton>("btnRemoveAttachment")->click();
    f.Dialogs.ClearShown();
    // Filter 2 appends nothing, so the given ".qmr" name is used exactly as written.
    f.Dialogs.QueueSave(Root(f) + QStringLiteral("/other.qmr"), 2);
    f.ClickDrawer("btnSaveAS");
    ASSERT_TRUE(waitIdle(f));
    // Only one save dialog appears after ClearShown. The earlier failed Save does not come back as
    // a second dialog or as a write to doc.png.
    EXPECT_EQ(f.Dialogs.Count(TFakeDialogs::TKind::Save), 1);
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(TCryptoManager::OpenPayload(payloadOfFile(Root(f) + QStringLiteral("/other.qmr"), QStringLiteral("k")),
                                          QStringLiteral("k"))
                  .Text,
              QStringLiteral("words"));
}

// A payload kept after a cancelled Save As was sealed under the old key; after
// a key change the save seals again, so the new key opens the file.
TEST(SealOutcome, KeyChangeAfterCancelledSaveAsSealsAgain)
{
    TWindowFixture f;
    f.ClickDrawer("btnNew");
    typeText(f, QStringLiteral("kept"));
    typeKey(f, QStringLiteral("first"));
    // The dialog is cancelled after the seal. sCancelORFail is reported and the sealed payload
    // stays in the window.
    f.Dialogs.QueueSaveCancel();
    f.ClickDrawer("btnSaveAS");
    ASSERT_TRUE(waitIdle(f));
    EXPECT_EQ(f.Dialogs.Messages(), QStringList{messagesText(QStringLiteral("sCancelORFail"))});
    ASSERT_FALSE(TfrmMainProbe::Payload(f.W()).empty());

    // Changing the key alone must not let the kept payload, sealed under "first", be written. The
    // check below opens the file with "second".
    typeKey(f, QStringLiteral("second"));
    const QString out = Root(f) + QStringLiteral("/rekeyed.png");
    f.Dialogs.QueueSave(out, 1);
    f.ClickDrawer("btnSaveAS");
    ASSERT_TRUE(waitIdle(f));
    ASSERT_TRUE(QFile::exists(out));
    EXPECT_EQ(TCryptoManager::OpenPayload(payloadOfFile(out, QStringLiteral("second")), QStringLiteral("second")).Text,
              QStringLiteral("kept"));
}

// --- New answered Yes -----------------------------------------------------------

struct TNewYesCase
{
    const char *Name;
    const char *File; // empty: a document without a path
};

class NewAnsweredYes : public ::testing::TestWithParam<TNewYesCase>
{
};

TEST_P(NewAnsweredYes, RewritesTheDocumentsOwnFile)
{
    const TNewYesCase c = GetParam();
    TWindowFixture f;
    // A .qmr path gets a container built around a PNG, and any other path gets a plain PNG, so
    // each format starts from a file of its own kind.
    const QString path = Root(f) + QLatin1Char('/') + QLatin1String(c.File);
    if (TPictureIO::IsContainerPath(path))
        writeFile(path, TContainerFile::Build(noisePicture(200, 100), QStringLiteral("c.png")));
    else
        writePicture(path, noisePicture(200, 100));
    const QByteArray before = readFile(path);
    openFile(f, path);
    typeKey(f, QStringLiteral("k"));
    typeText(f, QStringLiteral("saved before new"));

    // The queued Yes answers the unsaved-changes question raised by New, so the document is
    // written to its own path before the new one appears.
    f.Dialogs.QueueAnswer(mrYes);
    f.ClickDrawer("btnNew");
    ASSERT_TRUE(waitIdle(f));
    EXPECT_TRUE(f.Dialogs.Messages().isEmpty()) << f.Dialogs.Messages().join(QLatin1Char('|')).toStdString();
    const QByteArray after = readFile(path);
    EXPECT_NE(after, before);
    // Only the first two bytes are compared. That is enough to tell "PK" apart from the PNG
    // signature, and shows that the format was not switched.
    EXPECT_EQ(after.left(2), before.left(2)); // the same format: "PK" or PNG
    EXPECT_EQ(TCryptoManager::OpenPayload(payloadOfFile(path, QStringLiteral("k")), QStringLiteral("k")).Text,
              QStringLiteral("saved before new"));
    // Written: the new document follows, and the next New asks nothing.
    EXPECT_TRUE(TfrmMainProbe::OpenedImagePath(f.W()).isEmpty());
    EXPECT_FALSE(TfrmMainProbe::Dirty(f.W()));
    EXPECT_TRUE(TfrmMainProbe::Payload(f.W()).empty());
    EXPECT_TRUE(f.Get<QPlainTextEdit>("mTekst")->toPlainText().isEmpty());
    // The new document is an empty 1024 × 1024 canvas with no path.
    EXPECT_EQ(f.W().Picture().size(), QSize(1024, 1024));
    f.ClickDrawer("btnNew");
    // The second New finds nothing unsaved, so the question count stays at one.
    EXPECT_EQ(f.Dialogs.Count(TFakeDialogs::TKind::Question), 1);
}

INSTANTIATE_TEST_SUITE_P(Formats, NewAnsweredYes,
                         ::testing::Values(TNewYesCase{"Png", "n.png"}, TNewYesCase{"Container", "n.qmr"}),
                         [](const ::testing::TestParamInfo<TNewYesCase> &AInfo) { return std::string(AInfo.param.Name); });

TEST(NewAnsweredYesWithoutPath, CancelledDialogWritesNothingAndSaysNothing)
{
    TWindowFixture f;
    f.ClickDrawer("btnNew");
    typeKey(f, QStringLiteral("k"));
    typeText(f, QStringLiteral("x"));
    f.Dialogs.QueueAnswer(mrYes);
    // Yes leads to a save dialog, because the document has no path. The dialog is cancelled.
    f.Dialogs.QueueSaveCancel();
    f.ClickDrawer("btnNew");
    ASSERT_TRUE(waitIdle(f));
    EXPECT_EQ(f.Dialogs.Count(TFakeDialogs::TKind::Save), 1);
    EXPECT_TRUE(f.Dialogs.Messages().isEmpty());
    // Neither a PNG nor a container appears in the root.
    EXPECT_TRUE(QDir(Root(f)).entryList({QStringLiteral("*.png"), QStringLiteral("*.qmr")}, QDir::Files).isEmpty());
    // The blank canvas now carries the embedded bits.
    const QImage &picture = TfrmMainProbe::Picture(f.W());
    bool marked = false;
    for (int y = 0; y < picture.height() && !marked; ++y)
        for (int x = 0; x < picture.width() && !marked; ++x)
            marked = (picture.pixel(x, y) & 0x200u) != 0;
    EXPECT_TRUE(marked);
    // Nothing was written: the old document stays, and New asks again.
    EXPECT_EQ(f.Get<QPlainTextEdit>("mTekst")->toPlainText(), QStringLiteral("x"));
    // Cancel this time, so the second question leaves the document in place.
    f.Dialogs.QueueAnswer(mrCancel);
    f.ClickDrawer("btnNew");
    EXPECT_EQ(f.Dialogs.Count(TFakeDialogs::TKind::Question), 2);
}

TEST(NewAnsweredYesWithoutPath, NameWithoutExtensionFailsWithAMessage)
{
    TWindowFixture f;
    f.ClickDrawer("btnNew");
    typeKey(f, QStringLiteral("k"));
    typeText(f, QStringLiteral("x"));
    f.Dialogs.QueueAnswer(mrYes);
    // Filter 2 gives no extension, so the format cannot be chosen. The write fails with
    // sErrorSaving, and the document stays.
    f.Dialogs.QueueSave(Root(f) + QStringLiteral("/noext"), 2); // "All Files": nothing appended
    f.ClickDrawer("btnNew");
    ASSERT_TRUE(waitIdle(f));
    const QStringList shown = f.Dialogs.Messages();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith(messagesText(QStringLiteral("sErrorSaving"))));
    EXPECT_FALSE(QFile::exists(Root(f) + QStringLiteral("/noext")));
    EXPECT_EQ(f.Get<QPlainTextEdit>("mTekst")->toPlainText(), QStringLiteral("x"));
}

// --- Open answered Yes ---------------------------------------------------------

TEST(OpenAnsweredYes, TheOldDocumentIsWrittenBeforeTheNewOneOpens)
{
    TWindowFixture f;
    const QString oldPath = OpenNoisePng(f, QStringLiteral("old.png"));
    const QString newPath = Root(f) + QStringLiteral("/new.png");
    // Seed 11 gives a picture that differs from old.png's noise, so SamePixels really identifies
    // the new file.
    const QImage newPicture = noisePicture(150, 90, 11);
    writePicture(newPath, newPicture);
    const QByteArray newBefore = readFile(newPath);
    typeKey(f, QStringLiteral("k"));
    typeText(f, QStringLiteral("the old document"));

    // Yes saves the old document first. Only after that is the queued open answer used, for
    // new.png.
    f.Dialogs.QueueAnswer(mrYes);
    f.Dialogs.QueueOpen(newPath);
    f.ClickDrawer("btnOpen");
    ASSERT_TRUE(waitIdle(f));
    EXPECT_TRUE(f.Dialogs.Messages().isEmpty()) << f.Dialogs.Messages().join(QLatin1Char('|')).toStdString();

    EXPECT_EQ(TCryptoManager::OpenPayload(payloadOfFile(oldPath, QStringLiteral("k")), QStringLiteral("k")).Text,
              QStringLiteral("the old document"));
    // new.png is only read, never written, and the window now shows its pixels with a clean state.
    EXPECT_EQ(readFile(newPath), newBefore);
    EXPECT_EQ(TfrmMainProbe::OpenedImagePath(f.W()), newPath);
    EXPECT_TRUE(fixtures::SamePixels(TfrmMainProbe::Picture(f.W()), newPicture));
    EXPECT_FALSE(TfrmMainProbe::Dirty(f.W()));
}

TEST(OpenAnsweredYes, ASaveThatCannotHappenKeepsTheDocument)
{
    TWindowFixture f;
    const QString path = OpenNoisePng(f, QStringLiteral("keep.png"));
    typeText(f, QStringLiteral("no key typed"));
    f.Dialogs.QueueAnswer(mrYes);
    // The save that Yes triggers is refused for lack of a key. That stops the whole Open, so the
    // queued open answers are never used.
    f.ClickDrawer("btnOpen"); // no open dialog may follow
    ASSERT_TRUE(waitIdle(f));
    EXPECT_EQ(f.Dialogs.Messages(), QStringList{messagesText(QStringLiteral("NoKey"))});
    // The only open dialog counted is the one OpenNoisePng used.
    EXPECT_EQ(f.Dialogs.Count(TFakeDialogs::TKind::Open), 1); // the one that opened keep.png
    EXPECT_EQ(f.Get<QPlainTextEdit>("mTekst")->toPlainText(), QStringLiteral("no key typed"));
    EXPECT_EQ(TfrmMainProbe::OpenedImagePath(f.W()), path);
}

// A save that ends without writing a file (a failed check, a cancelled dialog)
// must not pass the edits off as saved: the next New still asks.
TEST(UnsavedEdits, SurviveASaveThatWroteNothing)
{
    TWindowFixture f;
    OpenNoisePng(f, QStringLiteral("edits.png"));
    typeText(f, QStringLiteral("typed, never saved"));

    // Refused for lack of a key. No file is written, so the edits must still count as unsaved.
    f.ClickDrawer("btnSave"); // no key: refused
    ASSERT_TRUE(waitIdle(f));
    // Cancel keeps the document each time, so the same edits can be checked after both saves that
    // wrote nothing.
    f.Dialogs.QueueAnswer(mrCancel);
    f.ClickDrawer("btnNew");
    EXPECT_EQ(f.Dialogs.Count(TFakeDialogs::TKind::Question), 1);

    typeKey(f, QStringLiteral("k"));
    f.Dialogs.QueueSaveCancel();
    f.ClickDrawer("btnSaveAS"); // sealed, then the dialog is cancelled
    ASSERT_TRUE(waitIdle(f));
    f.Dialogs.QueueAnswer(mrCancel);
    f.ClickDrawer("btnNew");
    // Two New clicks ask two questions, because neither save made the document clean.
    EXPECT_EQ(f.Dialogs.Count(TFakeDialogs::TKind::Question), 2);
    EXPECT_EQ(f.Get<QPlainTextEdit>("mTekst")->toPlainText(), QStringLiteral("typed, never saved"));
}

// Edits that reach the text while the file is being written (by code: the
// keyboard is shut out) are not in it: they stay unsaved, and an Open
// answered Yes stops rather than drop them.
TEST(UnsavedEdits, TypedWhileTheFileIsWrittenStayUnsaved)
{
    // The scenario runs twice, once through Save and once through an Open answered Yes. Each pass
    // has its own window.
    for (const bool viaOpen : {false, true}) {
        TWindowFixture f;
        const QString path = OpenNoisePng(f, QStringLiteral("typed.png"));
        typeKey(f, QStringLiteral("k"));
        typeText(f, QStringLiteral("written"));

        // The seal and the embedding run freely; the write waits until the
        // text has been changed.
        auto started = std::make_shared<std::atomic<bool>>(false);
        auto gate = std::make_shared<QSemaphore>(0);
        f.W().SetTaskStartHook([started, gate](const QString &ATask) {
            // Only the first task named "write" blocks. exchange(true) lets every later write
            // through, so the test cannot deadlock.
            if (ATask == QLatin1String("write") && !started->exchange(true))
                gate->acquire();
        });
        bool typed = false;
        // The timer runs on the GUI event loop while waitIdle waits. It types once, then releases
        // the blocked write.
        QTimer typer;
        typer.setInterval(5);
        QObject::connect(&typer, &QTimer::timeout, [&] {
            if (typed || !started->load())
                return;
            typed = true;
            typeText(f, QStringLiteral("written, then more"));
            gate->release();
        });
        typer.start();
        if (viaOpen) {
            f.Dialogs.QueueAnswer(mrYes);
            f.ClickDrawer("btnOpen"); // no open dialog may follow
        } else {
            f.ClickDrawer("btnSave");
        }
        ASSERT_TRUE(waitIdle(f));
        typer.stop();
        // The hook is removed before the lambdas' shared state and the locals it refers to go out
        // of scope.
        f.W().SetTaskStartHook({});
        ASSERT_TRUE(typed) << viaOpen;

        // The file holds only the text that existed when the seal was made.
        EXPECT_EQ(TCryptoManager::OpenPayload(payloadOfFile(path, QStringLiteral("k")), QStringLiteral("k")).Text,
                  QStringLiteral("written"));
        EXPECT_TRUE(f.Dialogs.Messages().isEmpty()) << f.Dialogs.Messages().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(f.Dialogs.Count(TFakeDialogs::TKind::Open), 1) << viaOpen; // the one that opened typed.png
        // The later text keeps the document dirty and Save enabled, in both passes.
        EXPECT_TRUE(TfrmMainProbe::Dirty(f.W())) << viaOpen;
        EXPECT_TRUE(f.Get<QWidget>("btnSave")->isEnabled()) << viaOpen;
        f.Dialogs.QueueAnswer(mrCancel);
        f.ClickDrawer("btnNew");
        // Through Open, the Yes question has already been counted, so New asks a second question.
        // Through Save, this is the first.
        EXPECT_EQ(f.Dialogs.Count(TFakeDialogs::TKind::Question), viaOpen ? 2 : 1);
        EXPECT_EQ(f.Get<QPlainTextEdit>("mTekst")->toPlainText(), QStringLiteral("written, then more"));
    }
}

// --- Formats that lose the hidden bits, failed writes -------------------------------

TEST(SaveFormats, JpegIsRefusedAndSaveGoesThroughTheDialog)
{
    TWindowFixture f;
    const QString jpeg = Root(f) + QStringLiteral("/photo.jpg");
    // The fixture is encoded as JPEG, a format that does not keep the hidden bits exactly.
    writePicture(jpeg, noisePicture(200, 100), "jpg");
    const QByteArray before = readFile(jpeg);
    openFile(f, jpeg);
    typeKey(f, QStringLiteral("k"));
    typeText(f, QStringLiteral("must not vanish"));

    // The extension is in upper case, and filter 2 appends nothing. Even so, it must still be
    // recognised as lossy.
    const QString lossy = Root(f) + QStringLiteral("/out.JPEG");
    f.Dialogs.QueueSave(lossy, 2);
    // The document's own file is a JPEG, so Save goes to the save dialog instead of writing it.
    f.ClickDrawer("btnSave");
    ASSERT_TRUE(waitIdle(f));
    ASSERT_EQ(f.Dialogs.Count(TFakeDialogs::TKind::Save), 1);
    const auto saveDialog = std::find_if(f.Dialogs.Shown.begin(), f.Dialogs.Shown.end(),
                                         [](const TFakeDialogs::TShown &AShown) { return AShown.Kind == TFakeDialogs::TKind::Save; });
    ASSERT_NE(saveDialog, f.Dialogs.Shown.end());
    // The dialog offers only the container, PNG and All Files.
    EXPECT_EQ(saveDialog->Filter, QStringLiteral("Varnquistellor (*.qmr)|*.qmr|PNG Images (*.png)|*.png|All Files|*.*"));
    EXPECT_EQ(f.Dialogs.Messages(), QStringList{messagesText(QStringLiteral("LossyFormatRefused"))});
    EXPECT_NE(messagesText(QStringLiteral("LossyFormatRefused")), QStringLiteral("<none>"));
    EXPECT_FALSE(QFile::exists(lossy));
    EXPECT_EQ(readFile(jpeg), before);
    // The refusal leaves the JPEG as it was, with no new file, and still open as the document's
    // path.
    EXPECT_EQ(TfrmMainProbe::OpenedImagePath(f.W()), jpeg);

    // The same document saved as PNG keeps everything.
    f.Dialogs.ClearShown();
    // The path is still the JPEG, so Save opens the dialog again. Filter 1 makes the bare name
    // "photo" into photo.png.
    f.Dialogs.QueueSave(Root(f) + QStringLiteral("/photo"), 1);
    f.ClickDrawer("btnSave");
    ASSERT_TRUE(waitIdle(f));
    EXPECT_EQ(TCryptoManager::OpenPayload(payloadOfFile(Root(f) + QStringLiteral("/photo.png"), QStringLiteral("k")),
                                          QStringLiteral("k"))
                  .Text,
              QStringLiteral("must not vanish"));
}

// Save writes a document's own file by its extension: BMP has an encoder and
// keeps the hidden bits, GIF has none and the file stays as it was.
TEST(SaveFormats, SaveWritesByTheExtensionOfTheDocumentsFile)
{
    struct TCase
    {
        const char *Name;
        bool Written;
    };
    // BMP has an encoder, so the file is written in place as BMP. GIF has none, so it is refused
    // with a message that names the .gif file.
    for (const TCase c : {TCase{"photo.bmp", true}, TCase{"photo.gif", false}}) {
        TWindowFixture f;
        const QString path = Root(f) + QLatin1Char('/') + QLatin1String(c.Name);
        writeFile(path, fixtures::Encode(noisePicture(200, 100), c.Written ? "bmp" : "gif"));
        const QByteArray before = readFile(path);
        openFile(f, path);
        ASSERT_TRUE(f.W().PicturePresent()) << c.Name;
        typeKey(f, QStringLiteral("k"));
        typeText(f, QStringLiteral("by extension"));
        f.ClickDrawer("btnSave");
        ASSERT_TRUE(waitIdle(f));
        if (c.Written) {
            EXPECT_TRUE(f.Dialogs.Messages().isEmpty()) << f.Dialogs.Messages().join(QLatin1Char('|')).toStdString();
            // A rewritten BMP must still start with "BM", and must carry the payload.
            EXPECT_EQ(readFile(path).left(2), QByteArray("BM"));
            EXPECT_EQ(TCryptoManager::OpenPayload(payloadOfFile(path, QStringLiteral("k")), QStringLiteral("k")).Text,
                      QStringLiteral("by extension"));
        } else {
            const QStringList shown = f.Dialogs.Messages();
            ASSERT_EQ(shown.size(), 1) << c.Name;
            EXPECT_TRUE(shown[0].contains(QLatin1String(".gif"))) << shown[0].toStdString();
            EXPECT_EQ(readFile(path), before);
        }
    }
}

TEST(SaveFailures, UnwritableTargetReportsAndCreatesNothing)
{
    TWindowFixture f;
    // A regular file takes the place where the target's folder would have to be.
    writeFile(Root(f) + QStringLiteral("/plainfile"), fixtures::ToBytes("not a folder"));
    f.ClickDrawer("btnNew");
    typeKey(f, QStringLiteral("k"));
    typeText(f, QStringLiteral("x"));
    // The path goes through a file as if it were a folder, so the write cannot succeed.
    const QString target = Root(f) + QStringLiteral("/plainfile/doc.png");
    f.Dialogs.QueueSave(target, 1);
    f.ClickDrawer("btnSaveAS");
    ASSERT_TRUE(waitIdle(f));
    const QStringList shown = f.Dialogs.Messages();
    ASSERT_EQ(shown.size(), 1);
    // The message is the sErrorSaving text followed directly by the target path.
    EXPECT_TRUE(shown[0].startsWith(messagesText(QStringLiteral("sErrorSaving")) + target));
    EXPECT_EQ(readFile(Root(f) + QStringLiteral("/plainfile")), QByteArray("not a folder"));
    // A failed Save As does not take on the chosen path. The sealed payload is kept.
    EXPECT_TRUE(TfrmMainProbe::OpenedImagePath(f.W()).isEmpty());
    EXPECT_FALSE(TfrmMainProbe::Payload(f.W()).empty()); // kept for the next try
}

// The temporary file beside a 254-character name cannot be renamed into
// place, so the write fails after the old file was already "replaced" in the
// naive sense: the original must still be there, whole.
TEST(SaveFailures, FailedSaveLeavesTheOriginalFileIntact)
{
    TWindowFixture f;
    // 250 characters plus ".png" make a name 254 characters long.
    const QString path = OpenNoisePng(f, QString(250, QLatin1Char('a')) + QStringLiteral(".png"));
    const QByteArray before = readFile(path);
    ASSERT_FALSE(before.isEmpty());
    typeKey(f, QStringLiteral("k"));
    typeText(f, QStringLiteral("x"));
    f.ClickDrawer("btnSave");
    ASSERT_TRUE(waitIdle(f));
    const QStringList shown = f.Dialogs.Messages();
    ASSERT_EQ(shown.size(), 1);
    // The message starts with the document's own path.
    EXPECT_TRUE(shown[0].startsWith(path)) << shown[0].toStdString();
    EXPECT_EQ(readFile(path), before);
    // The bytes of the original are unchanged, and the payload is kept, so Save can be tried
    // again.
    EXPECT_FALSE(TfrmMainProbe::Payload(f.W()).empty());
}

// --- While a task runs, and when the window goes ---------------------------------

TEST(SealBusy, ClicksReachNothingAndTheWindowKeepsPainting)
{
    TWindowFixture f;
    f.ClickDrawer("btnNew");
    typeKey(f, QStringLiteral("k"));
    typeText(f, QStringLiteral("x"));
    const QString out = Root(f) + QStringLiteral("/busy.png");
    f.Dialogs.QueueSave(out, 1);

    // TTaskHold keeps the background task from finishing until Release, so the busy state can be
    // examined.
    TTaskHold hold(f.W());
    f.ClickDrawer("btnSaveAS");
    TfrmMain &w = f.W();
    ASSERT_TRUE(w.BackgroundBusy());
    QWidget *overlay = TfrmMainProbe::BusyOverlay(w);
    EXPECT_TRUE(overlay->isVisible());
    // While busy, Open, Save and Decrypt are disabled.
    for (const char *name : {"btnOpen", "btnSave", "btnDecrypt"})
        EXPECT_FALSE(f.Get<QWidget>(name)->isEnabled()) << name;
    for (const char *name : {"mTekst", "btnInsert", "SpeedButton1", "cmbLanguage"}) {
        QWidget *target = f.Get<QWidget>(name);
        // The centre of each widget is hit-tested. It must land on the overlay or one of its
        // children, so no click there can reach the widget.
        const QPoint at = target->mapTo(&w, target->rect().center());
        QWidget *hit = w.childAt(at);
        EXPECT_TRUE(hit == overlay || overlay->isAncestorOf(hit)) << name;
    }
    // The event loop keeps running: the spinner turns and the window paints.
    const qreal angle = TfrmMainProbe::BusyAnim(w)->RotationAngle();
    // The spinner angle must change within 5 seconds. That shows the event loop is still running
    // while the task is held.
    EXPECT_TRUE(waitUntil([&] { return TfrmMainProbe::BusyAnim(w)->RotationAngle() != angle; }, 5000));
    EXPECT_FALSE(w.grab().isNull());
    // Nothing is written until the hold is released.
    EXPECT_FALSE(QFile::exists(out));

    hold.Release();
    ASSERT_TRUE(waitIdle(f));
    EXPECT_TRUE(QFile::exists(out));
    EXPECT_TRUE(f.Get<QWidget>("btnOpen")->isEnabled());
}

// Decoding a picture runs on the pool: meanwhile the spinner turns, the
// window paints, and neither mouse nor keyboard starts another command.
TEST(SealBusy, OpeningAPictureDecodesOffTheGuiThread)
{
    TWindowFixture f;
    const QString path = Root(f) + QStringLiteral("/slow.png");
    writePicture(path, noisePicture(64, 48));
    TfrmMain &w = f.W();
    TTaskHold hold(w);
    bool sawBusy = false;
    // The single-shot timer runs inside openFile's wait, while the decode is held.
    QTimer::singleShot(0, [&] {
        QWidget *overlay = TfrmMainProbe::BusyOverlay(w);
        sawBusy = w.BackgroundBusy() && overlay->isVisible() && !f.Get<QWidget>("btnNew")->isEnabled();
        const qreal angle = TfrmMainProbe::BusyAnim(w)->RotationAngle();
        sawBusy = sawBusy && waitUntil([&] { return TfrmMainProbe::BusyAnim(w)->RotationAngle() != angle; }, 5000);
        // A click that got through would make a new document at once.
        qobject_cast<QAbstractButton *>(f.Get<QWidget>("btnNew"))->click();
        QTest::keyClicks(f.Get<QWidget>("mkey"), QStringLiteral("typed"));
        // Releasing from inside the timer lets openFile return.
        hold.Release();
    });
    openFile(f, path);
    EXPECT_TRUE(sawBusy);
    EXPECT_EQ(TfrmMainProbe::OpenedImagePath(w), path);
    EXPECT_EQ(w.Picture().size(), QSize(64, 48));
    EXPECT_TRUE(TfrmMainProbe::BusyOverlay(w)->isHidden());
    EXPECT_TRUE(f.Get<QWidget>("btnNew")->isEnabled());
    EXPECT_TRUE(TfrmMainProbe::RealKey(w).isEmpty());
}

TEST(SealBusy, ClosingTheWindowWhileATaskRunsIsSafe)
{
    TWindowFixture f;
    f.ClickDrawer("btnNew");
    typeKey(f, QStringLiteral("k"));
    typeText(f, QStringLiteral("x"));
    const QString out = Root(f) + QStringLiteral("/never.png");
    f.Dialogs.QueueSave(out, 1);
    {
        TTaskHold hold(f.W());
        f.ClickDrawer("btnSaveAS");
        ASSERT_TRUE(f.W().BackgroundBusy());
        // The task is released and the window is destroyed right away, before the completion
        // reaches the GUI thread.
        hold.Release();
        f.Window.reset();
    }
    // The pool threads are waited for and the queued events delivered, so any late completion
    // would run here. It must write no file and show no message.
    QThreadPool::globalInstance()->waitForDone();
    pumpEvents();
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_TRUE(f.Dialogs.Messages().isEmpty());
    // The unused queued save answer is dropped.
    f.Dialogs.ClearQueue();
}

// Should the document be replaced behind the overlay while its seal runs,
// the completion writes nothing into the new one nor into the old file.
TEST(SealBusy, ASealNeverWritesIntoADocumentThatReplacedItsOwn)
{
    TWindowFixture f;
    const QString path = OpenNoisePng(f, QStringLiteral("first.png"));
    const QByteArray before = readFile(path);
    typeKey(f, QStringLiteral("k"));
    typeText(f, QStringLiteral("first"));
    {
        TTaskHold hold(f.W());
        f.ClickDrawer("btnSave");
        ASSERT_TRUE(f.W().BackgroundBusy());
        // The document is replaced while its seal is held. The completion that follows must notice
        // this.
        TfrmMainProbe::NewDocument(f.W());
        hold.Release();
        ASSERT_TRUE(waitIdle(f));
    }
    const QStringList shown = f.Dialogs.Messages();
    ASSERT_EQ(shown.size(), 1);
    // The completion reports sErrorSaving instead of writing. first.png is unchanged and no
    // payload is left.
    EXPECT_TRUE(shown[0].startsWith(messagesText(QStringLiteral("sErrorSaving"))));
    EXPECT_EQ(readFile(path), before);
    EXPECT_TRUE(TfrmMainProbe::Payload(f.W()).empty());
    const QImage &canvas = TfrmMainProbe::Picture(f.W());
    bool marked = false;
    for (int y = 0; y < canvas.height() && !marked; ++y)
        for (int x = 0; x < canvas.width() && !marked; ++x)
            marked = canvas.pixel(x, y) != 0;
    EXPECT_FALSE(marked);
}

TEST(SealShare, EmbedsOnlyWithAFileNameAndWritesNothing)
{
    TWindowFixture f;
    f.ClickDrawer("btnNew");
    typeKey(f, QStringLiteral("k"));
    typeText(f, QStringLiteral("x"));
    // A new document has no file name, so Share does nothing: no task and no message.
    f.W().btnShareClick(nullptr);
    EXPECT_FALSE(f.W().BackgroundBusy());
    EXPECT_TRUE(f.Dialogs.Messages().isEmpty());

    const QString path = Root(f) + QStringLiteral("/shared.png");
    writePicture(path, noisePicture(200, 100));
    const QByteArray before = readFile(path);
    // No answers the unsaved-changes question that opening over the new document raises, so the
    // file opens without saving.
    f.Dialogs.QueueAnswer(mrNo);
    openFile(f, path);
    typeKey(f, QStringLiteral("k"));
    typeText(f, QStringLiteral("y"));
    const QImage picture = TfrmMainProbe::Picture(f.W());
    f.W().btnShareClick(nullptr);
    ASSERT_TRUE(waitIdle(f));
    EXPECT_TRUE(f.Dialogs.Messages().isEmpty());
    // Share changes the pixels in memory, but the file on disk stays byte for byte.
    EXPECT_FALSE(fixtures::SamePixels(TfrmMainProbe::Picture(f.W()), picture));
    EXPECT_EQ(readFile(path), before);
}

// --- The save dialog ----------------------------------------------------------------

// The dialog starts from the current document's own name, never from the
// name an earlier Save As left behind.
TEST(SaveAsDialog, StartsFromTheCurrentDocumentsName)
{
    TWindowFixture f;
    f.ClickDrawer("btnNew");
    typeKey(f, QStringLiteral("k"));
    typeText(f, QStringLiteral("first"));
    // Filter 0 turns the bare name into photo_secret.qmr. That is the name a later dialog must not
    // start from.
    f.Dialogs.QueueSave(Root(f) + QStringLiteral("/photo_secret"), 0);
    f.ClickDrawer("btnSaveAS");
    ASSERT_TRUE(waitIdle(f));
    const QString secret = Root(f) + QStringLiteral("/photo_secret.qmr");
    ASSERT_TRUE(QFile::exists(secret));
    const QByteArray secretBefore = readFile(secret);

    // Save As of another document, then of a new one: both cancelled.
    auto cancelledSaveAs = [&](const QString &AText) {
        typeKey(f, QStringLiteral("k"));
        typeText(f, AText);
        f.Dialogs.QueueSaveCancel();
        f.ClickDrawer("btnSaveAS");
        EXPECT_TRUE(waitIdle(f));
    };
    // other.png opens without any question being answered, which implies the saved document is
    // clean.
    const QString other = OpenNoisePng(f, QStringLiteral("other.png"));
    // Only the dialogs of the two cancelled Save As are recorded after this.
    f.Dialogs.ClearShown();
    cancelledSaveAs(QStringLiteral("second"));
    f.Dialogs.QueueAnswer(mrNo);
    f.ClickDrawer("btnNew");
    cancelledSaveAs(QStringLiteral("third"));

    QStringList presets;
    for (const TFakeDialogs::TShown &s : f.Dialogs.Shown)
        if (s.Kind == TFakeDialogs::TKind::Save)
            presets << s.FileName;
    // The first preset is other.png's own path. The second, for a new document, is empty.
    EXPECT_EQ(presets, (QStringList{other, QString()}));
    // Neither cancelled dialog touched photo_secret.qmr.
    EXPECT_EQ(readFile(secret), secretBefore);
}

// The real dialog gives a bare name the chosen filter's extension itself, so
// its question whether to replace an existing file is about the file that
// would be written.
TEST(SaveAsDialog, TheQtDialogAsksBeforeReplacingTheNameItCompletes)
{
    // This test uses the real Qt dialog through TQtDialogs, with no window fixture.
    TTestEnv env;
    const QString existing = env.Root() + QStringLiteral("/photo_secret.qmr");
    writeFile(existing, fixtures::ToBytes("older file"));
    TFileDialogSettings settings;
    settings.Filter = QStringLiteral("Varnquistellor (*.qmr)|*.qmr|PNG Images (*.png)|*.png|All Files|*.*");
    settings.FilterIndex = 0;
    settings.FileName = env.Root() + QStringLiteral("/photo_secret");

    QString question;
    bool accepted = false;
    QTimer driver;
    driver.setInterval(20);
    // The driver checks every 20 ms. It accepts the file dialog once, answers the replace question
    // with No, and then rejects the file dialog.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            question = box->text();
            // If the box has no No button, it is rejected, which also refuses the replacement.
            if (QAbstractButton *no = box->button(QMessageBox::No))
                QTimer::singleShot(0, no, &QAbstractButton::click);
            else
                QTimer::singleShot(0, box, &QDialog::reject);
        } else if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            if (!accepted) {
                accepted = true;
                QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog *>(dialog)->accept(); });
            } else if (!question.isEmpty()) {
                QTimer::singleShot(0, dialog, &QDialog::reject);
            }
        }
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // After 30 seconds, any modal still open is closed, so the test cannot hang.
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
    });
    driver.start();
    watchdog.start(30000);
    TQtDialogs dialogs;
    // ExecuteSave returns false because the dialog was finally rejected. The question must have
    // named the completed ".qmr" file, and that file was left as it was.
    EXPECT_FALSE(dialogs.ExecuteSave(settings));
    EXPECT_TRUE(question.contains(QStringLiteral("photo_secret.qmr"))) << question.toStdString();
    EXPECT_EQ(readFile(existing), QByteArray("older file"));
}
