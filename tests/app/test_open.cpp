// Open, New, Close and Insert through the window's buttons and the dialog fake.

#include "PictureFixtures.h"
#include "ResidentMemory.h"
#include "WindowTestUtil.h"
#include "uContainer.h"
#include "uPictureIO.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace fixtures;

namespace {

// Built-in default texts, which the window shows when no language file is loaded. The tests
// compare dialog texts with these either exactly or as a prefix followed by an error's own
// message.
const QString SEmptyFile = QStringLiteral("Error: File is empty or not readable");
const QString SLoadingFile = QStringLiteral("Error: loading file: ");
const QString SQmrError = QStringLiteral("Error: Can not open File .qmr");
const QString SQmrImage = QStringLiteral("Error loading PNG image from .QMR: ");
const QString SNewKey = QStringLiteral("Please enter a new key/password to add text");
const QString SInsertError = QStringLiteral("Fout bij laden afbeelding: ");
// The Open dialog's filter as pipe-separated name and pattern pairs. Index 0 is the first pair,
// and Open is expected to set both this text and that index every time it shows the dialog.
const QString SOpenFilter = QStringLiteral("Varnquistellor|*.qmr|PNG Images|*.png|All Files|*.*");

// Everything but the picture, as "the rest unchanged" means it.
struct TDocumentState
{
    // Together the fields capture every part of the document except the picture. One defaulted
    // comparison of two snapshots therefore proves that a failed open or insert left the rest as
    // it was.
    QString Text, Key, Path, Name, Title, FileLabel, Capacity, List;
    // Compared byte for byte, so a dropped or changed payload shows up even though nothing visible
    // changes.
    TBytes Payload;
    qint64 MaxCapacity;
    // Enabled states of the five file buttons, plus whether the second and third tabs are visible.
    bool Dirty, NeedsReEncrypt, Save, SaveAs, Insert, Close, Decrypt, Tab2, Tab3;
    // Only the attachment names, in the map's iteration order; the contents are not part of the
    // comparison.
    std::vector<QString> Attachments;

    bool operator==(const TDocumentState &) const = default;
};

// The window over no shipped language files, so every text is its built-in
// default; the question texts are set as a language file would.
class DocumentsTest : public ::testing::Test
{
protected:
    // Sets the question title and text so the tests can expect "Unsaved" and "Save the changes to
    // a.png?", with %s filled in by the file name. It also creates Folder() so that Put can write
    // into it.
    DocumentsTest()
    {
        W().SetUnsavedChanges(QStringLiteral("Unsaved"));
        W().SetSaveBeforeNew(QStringLiteral("Save the changes to %s?"));
        QDir().mkpath(Folder());
    }

    TfrmMain &W() { return F.W(); }
    QString Folder() const { return F.Env.Temp() + QStringLiteral("/in"); }
    // Writes the bytes and returns the full path. A failed write records a non-fatal failure
    // naming the file but still returns the path, so the test goes on and fails later on what it
    // reads.
    QString Put(const QString &AName, const TBytes &AData)
    {
        const QString path = Folder() + QLatin1Char('/') + AName;
        EXPECT_TRUE(WriteFile(path, AData)) << AName.toStdString();
        return path;
    }

    // Queues the path before clicking, so the dialog fake answers the Open dialog with it. Any
    // answer to the unsaved-changes question must already be queued by the caller, because that
    // question comes before the file dialog.
    void Open(const QString &APath)
    {
        F.Dialogs.QueueOpen(APath);
        F.ClickDrawer("btnOpen");
    }
    void TypeKey(const QString &AKey) { F.Get<QPlainTextEdit>("mkey")->setPlainText(AKey); }
    void TypeText(const QString &AText) { F.Get<QPlainTextEdit>("mTekst")->setPlainText(AText); }
    // Writes straight into the window's attachment map through the probe. RefreshAttachmentList is
    // called afterwards so that lbAttachments shows the new entry and State() sees both the list
    // and the map.
    void AddAttachment(const QString &AName, const TBytes &AContent)
    {
        TfrmMainProbe::Attachments(W()).insert(AName, AContent);
        W().RefreshAttachmentList();
    }

    // Reads every field through the named widgets and the probe; nothing in the window is changed.
    TDocumentState State()
    {
        TDocumentState s;
        s.Text = F.Get<QPlainTextEdit>("mTekst")->toPlainText();
        s.Key = TfrmMainProbe::RealKey(W());
        s.Path = TfrmMainProbe::OpenedImagePath(W());
        s.Name = TfrmMainProbe::OpenedFileName(W());
        s.Title = W().windowTitle();
        s.FileLabel = F.Get<QLabel>("lblBestandsNaam")->text();
        s.Capacity = F.Get<QLabel>("lblMaxText")->text();
        auto *list = F.Get<QListWidget>("lbAttachments");
        for (int i = 0; i < list->count(); ++i)
            s.List += list->item(i)->text() + QLatin1Char('\n');
        s.Payload = TfrmMainProbe::Payload(W());
        s.MaxCapacity = TfrmMainProbe::MaxCapacity(W());
        s.Dirty = TfrmMainProbe::Dirty(W());
        s.NeedsReEncrypt = TfrmMainProbe::NeedsReEncrypt(W());
        s.Save = F.Get<QWidget>("btnSave")->isEnabled();
        s.SaveAs = F.Get<QWidget>("btnSaveAS")->isEnabled();
        s.Insert = F.Get<QWidget>("btnInsert")->isEnabled();
        s.Close = F.Get<QWidget>("btnCloseFile")->isEnabled();
        s.Decrypt = F.Get<QWidget>("btnDecrypt")->isEnabled();
        s.Tab2 = tabVisible(W(), "TabItem2");
        s.Tab3 = tabVisible(W(), "TabItem3");
        for (auto it = TfrmMainProbe::Attachments(W()).cbegin(); it != TfrmMainProbe::Attachments(W()).cend(); ++it)
            s.Attachments.push_back(it.key());
        return s;
    }

    // Constructed with false, unlike the default fixture of the language-file test, which loads
    // the English file. The texts here are therefore the built-in defaults.
    TWindowFixture F{false};
};

// One expected message: exactly this text, or this text followed by an
// error's message (which must not be empty).
struct TMessage
{
    QString Text;
    // True: the shown text must equal Text. False: it must start with Text and be longer.
    bool Exact;
    // Optional substring that a prefix match must also contain, such as "too large"; it is ignored
    // when Exact is set.
    const char *Contains = nullptr;
};
TMessage Exactly(const QString &AText) { return {AText, true}; }
TMessage Then(const QString &APrefix, const char *AContains = nullptr) { return {APrefix, false, AContains}; }

void ExpectMessages(const QStringList &AShown, const std::vector<TMessage> &AExpected, const std::string &AWhat)
{
    // A fatal check on the count comes first so that the indexing below stays in range. On a
    // mismatch every shown text is printed, joined by " | ".
    ASSERT_EQ(size_t(AShown.size()), AExpected.size()) << AWhat << ": " << AShown.join(QStringLiteral(" | ")).toStdString();
    for (size_t i = 0; i < AExpected.size(); ++i) {
        const QString &shown = AShown[qsizetype(i)];
        const TMessage &m = AExpected[i];
        if (m.Exact) {
            EXPECT_EQ(shown, m.Text) << AWhat;
        } else {
            // Being longer than the prefix rules out an empty error message. A shown text equal to
            // SLoadingFile alone fails this check.
            EXPECT_TRUE(shown.startsWith(m.Text) && shown.size() > m.Text.size()) << AWhat << ": " << shown.toStdString();
            if (m.Contains) {
                EXPECT_TRUE(shown.contains(QLatin1String(m.Contains))) << AWhat << ": " << shown.toStdString();
            }
        }
    }
}

} // namespace

TEST_F(DocumentsTest, OpensEveryPictureFormatAndTheContainer)
{
    // 48 x 32 pixels. The opaque copy serves formats whose written pixels carry no alpha.
    const QImage pattern = PatternImage(48, 32);
    const QImage opaque = pattern.convertToFormat(QImage::Format_RGB32);
    struct TCase
    {
        QString Name;
        TBytes Data;
        QImage Exact; // the pixels expected, when the format keeps them
    };
    // Cases with a null Exact check only size and format. "holiday.photo.QMR" tests an upper-case
    // extension after two dots, "photo.qmr.png" ends in .png, and "photo" has no extension and is
    // BMP data.
    const std::vector<TCase> cases = {
        {QStringLiteral("photo.png"), Encode(pattern, "png"), pattern},
        {QStringLiteral("photo.jpg"), Encode(opaque, "jpg"), {}},
        {QStringLiteral("photo.bmp"), Encode(opaque, "bmp"), opaque.convertToFormat(QImage::Format_ARGB32)},
        {QStringLiteral("photo.gif"), Encode(opaque, "gif"), {}},
        {QStringLiteral("photo.tiff"), Encode(pattern, "tiff"), {}},
        {QStringLiteral("palette.png"), Encode(pattern.convertToFormat(QImage::Format_Indexed8), "png"), {}},
        {QStringLiteral("grey.png"), Encode(pattern.convertToFormat(QImage::Format_Grayscale8), "png"), {}},
        {QStringLiteral("holiday.photo.QMR"), TContainerFile::Build(pattern, QStringLiteral("x.png")), pattern},
        {QStringLiteral("photo.qmr.png"), Encode(pattern, "png"), pattern},
        {QStringLiteral("photo"), Encode(opaque, "bmp"), {}},
    };
    auto *showKey = F.Get<QCheckBox>("chkShowPassword");
    for (const TCase &c : cases) {
        const std::string what = c.Name.toStdString();
        const QString path = Put(c.Name, c.Data);
        // Ticked and keyed again before each case, so every open has to clear both itself.
        showKey->setChecked(true);
        TypeKey(QStringLiteral("old key"));
        Open(path);
        // Expects no message at all; ClearShown then empties the fake so the next case starts
        // fresh.
        EXPECT_TRUE(F.Dialogs.Messages().isEmpty()) << what << ": " << F.Dialogs.Messages().join(QLatin1Char('|')).toStdString();
        F.Dialogs.ClearShown();

        const QImage &picture = W().Picture();
        EXPECT_EQ(picture.size(), QSize(48, 32)) << what;
        EXPECT_EQ(picture.format(), QImage::Format_ARGB32) << what;
        if (!c.Exact.isNull()) {
            EXPECT_TRUE(SamePixels(picture, c.Exact)) << what;
        }
        EXPECT_EQ(TfrmMainProbe::OpenedImagePath(W()), path) << what;
        EXPECT_EQ(TfrmMainProbe::OpenedFileName(W()), c.Name) << what;
        // The title drops only what follows the last dot. "holiday.photo.QMR" gives
        // "holiday.photo", while "photo" has no dot and is used whole.
        const qsizetype dot = c.Name.lastIndexOf(QLatin1Char('.'));
        EXPECT_EQ(W().windowTitle(), QStringLiteral("Quillmarsh - ") + (dot < 0 ? c.Name : c.Name.left(dot))) << what;
        EXPECT_TRUE(TfrmMainProbe::RealKey(W()).isEmpty()) << what;
        EXPECT_TRUE(F.Get<QPlainTextEdit>("mkey")->toPlainText().isEmpty()) << what;
        EXPECT_FALSE(showKey->isChecked()) << what;
        EXPECT_FALSE(TfrmMainProbe::Dirty(W())) << what;
        EXPECT_FALSE(F.Get<QWidget>("lblMaxText")->isHidden()) << what;
        EXPECT_FALSE(F.Get<QWidget>("lblTotaalKarakters")->isHidden()) << what;
        EXPECT_TRUE(tabVisible(W(), "TabItem2")) << what;
        EXPECT_FALSE(F.Get<QWidget>("btnInsert")->isEnabled()) << what;
        EXPECT_EQ(TfrmMainProbe::MaxCapacity(W()), 0) << what; // 48 x 32 carries nothing
    }
}

TEST_F(DocumentsTest, OpenClearsTextAndAttachmentsAndLeavesACleanDocument)
{
    const QString a = Put(QStringLiteral("a.png"), Encode(PatternImage(100, 100), "png"));
    const QString b = Put(QStringLiteral("b.png"), Encode(PatternImage(120, 80), "png"));
    Open(a);
    TypeText(QStringLiteral("secret text"));
    AddAttachment(QStringLiteral("n.txt"), ToBytes("abc"));
    // Dirty is required here so that the next Open has to ask; the queued No then discards the
    // text and the attachment.
    ASSERT_TRUE(TfrmMainProbe::Dirty(W()));
    F.Dialogs.QueueAnswer(mrNo);
    Open(b);
    EXPECT_EQ(W().Picture().size(), QSize(120, 80));
    EXPECT_TRUE(F.Get<QPlainTextEdit>("mTekst")->toPlainText().isEmpty());
    EXPECT_EQ(F.Get<QListWidget>("lbAttachments")->count(), 0);
    EXPECT_TRUE(TfrmMainProbe::Attachments(W()).isEmpty());
    EXPECT_FALSE(TfrmMainProbe::Dirty(W()));
    EXPECT_FALSE(F.Get<QWidget>("btnSave")->isEnabled());
    EXPECT_EQ(F.Get<QLabel>("lblBestandsNaam")->text(), QStringLiteral("File - b.png"));
    // Clean now: the next Open asks nothing.
    Open(a);
    // The fake was not cleared, so this count covers the whole test. The single question is the
    // one Open(b) asked, which means neither the first Open nor this one asked anything.
    EXPECT_EQ(F.Dialogs.Count(TFakeDialogs::TKind::Question), 1);
}

TEST_F(DocumentsTest, FailedOpensDropThePictureOnlyAndSaySo)
{
    const TBytes png = Encode(PatternImage(64, 64), "png");
    // One picture entry plus MaxEntries filler entries, one more entry than
    // TContainerFile::MaxEntries.
    std::vector<TEntry> tooMany = {{"a.png", png}};
    for (std::uint64_t i = 0; i < TContainerFile::MaxEntries; ++i)
        tooMany.push_back({QByteArray::number(qulonglong(i)), ToBytes("x")});
    struct TCase
    {
        QString Name; // a file of Folder(), or a content URI
        bool Create;
        TBytes Data;
        std::vector<TMessage> Expected;
    };
    // "truncated" keeps the first half of a valid PNG, "huge" has only a header claiming 100000 x
    // 100000 pixels, and the entries with Create false are never written. The .qmr failures end in
    // SQmrError, preceded by the image error where a PNG entry exists but does not decode.
    const std::vector<TCase> cases = {
        {QStringLiteral("empty.png"), true, {}, {Exactly(SEmptyFile)}},
        {QStringLiteral("empty.qmr"), true, {}, {Exactly(SQmrError)}},
        {QStringLiteral("text.png"), true, ToBytes("plain text, no picture"), {Then(SLoadingFile)}},
        {QStringLiteral("truncated.png"), true, TBytes(png.begin(), png.begin() + std::ptrdiff_t(png.size() / 2)),
         {Then(SLoadingFile)}},
        {QStringLiteral("huge.png"), true, PngHeaderOnly(100000, 100000), {Then(SLoadingFile, "too large")}},
        {QStringLiteral("missing.png"), false, {}, {Then(SLoadingFile)}},
        {QStringLiteral("png-inside.qmr"), true, png, {Exactly(SQmrError)}},
        {QStringLiteral("no-entries.qmr"), true, EmptyZip(), {Exactly(SQmrError)}},
        {QStringLiteral("not-a-picture.qmr"), true, MakeZip({{"x.png", ToBytes("hello")}}),
         {Then(SQmrImage), Exactly(SQmrError)}},
        {QStringLiteral("climbing.qmr"), true, MakeZip({{"../../x.png", png}}), {Exactly(SQmrError)}},
        {QStringLiteral("zeros.qmr"), true, MakeZip({{"x.png", TBytes(std::size_t{4} << 20, 0)}}),
         {Then(SQmrImage), Exactly(SQmrError)}},
        {QStringLiteral("too-many-entries.qmr"), true, MakeZip(tooMany), {Exactly(SQmrError)}},
        {QStringLiteral("missing.qmr"), false, {}, {Then(SLoadingFile)}},
        {QStringLiteral("content://media/external/a.png"), false, {}, {Exactly(SEmptyFile)}},
        {QStringLiteral("content://media/external/a.qmr"), false, {}, {Exactly(SQmrError)}},
    };

    // A document with everything: a file, text, an attachment, a key.
    Open(Put(QStringLiteral("base.png"), Encode(PatternImage(200, 100), "png")));
    TypeText(QStringLiteral("keep me"));
    AddAttachment(QStringLiteral("keep.txt"), ToBytes("kept"));
    // The key is typed last so the snapshot includes it; the document is dirty from here on.
    TypeKey(QStringLiteral("key"));
    const TDocumentState before = State();
    ASSERT_TRUE(before.Dirty);

    for (const TCase &c : cases) {
        const std::string what = c.Name.toStdString();
        const bool uri = c.Name.startsWith(QLatin1String("content://"));
        // Content URIs are passed to Open unchanged; every other name lives in Folder().
        const QString path = uri ? c.Name : Folder() + QLatin1Char('/') + c.Name;
        if (c.Create)
            Put(c.Name, c.Data);
        // Each failed open drops the picture, so it is put back through the probe to make every
        // case start from a document that has one.
        TfrmMainProbe::Picture(W()) = PatternImage(200, 100); // put a picture back, as before
        // The listing of the whole environment and the existence of x.png above its root are
        // recorded beforehand. Only a change is blamed, and an open that writes or extracts a file
        // anywhere, the climbing entry included, is caught.
        const QStringList everything = Listing(F.Env.Root());
        const bool climbedBefore = QFile::exists(F.Env.Root() + QStringLiteral("/../x.png"));
        F.Dialogs.ClearShown();
        // No is queued for the unsaved-changes question. Because the state must still equal the
        // snapshot, text, key and attachments have to survive a failed load even after No.
        F.Dialogs.QueueAnswer(mrNo);
        Open(path);
        QStringList messages = F.Dialogs.Messages();
        ExpectMessages(messages, c.Expected, what);
        EXPECT_FALSE(W().PicturePresent()) << what;
        EXPECT_TRUE(State() == before) << what;
        EXPECT_EQ(Listing(F.Env.Root()), everything) << what;
        EXPECT_EQ(QFile::exists(F.Env.Root() + QStringLiteral("/../x.png")), climbedBefore) << what;
    }
}

TEST(DocumentsTexts, MessagesComeFromTheLanguageFile)
{
    // The default fixture loads the English language file, unlike DocumentsTest.
    TWindowFixture f; // the English language file
    const QString path = f.Env.Temp() + QStringLiteral("/empty.qmr");
    ASSERT_TRUE(WriteFile(path, {}));
    f.Dialogs.QueueOpen(path);
    f.ClickDrawer("btnOpen");
    const QString expected = TUIStringRepository::Instance()->GetString(QStringLiteral("Messages"),
                                                                        QStringLiteral("sFileQmrError"), {});
    EXPECT_EQ(f.Dialogs.Messages(), QStringList{expected});
    // Confirms the language file's text differs from the built-in default, so the first check
    // really shows that the message was taken from the file.
    EXPECT_NE(expected, SQmrError);
}

TEST_F(DocumentsTest, UnsavedChangesQuestionOfOpen)
{
    const QString a = Put(QStringLiteral("a.png"), Encode(PatternImage(100, 100), "png"));
    const QString b = Put(QStringLiteral("b.png"), Encode(PatternImage(90, 90), "png"));

    // A new document has no name: the question names "image.png".
    F.ClickDrawer("btnNew");
    TypeText(QStringLiteral("draft"));
    F.Dialogs.QueueAnswer(mrCancel); // closed without Yes or No
    F.ClickDrawer("btnOpen");
    // Exactly one dialog: the question. Cancel stops Open before any file dialog.
    ASSERT_EQ(F.Dialogs.Shown.size(), 1u);
    EXPECT_EQ(F.Dialogs.Shown[0].Title, QStringLiteral("Unsaved"));
    EXPECT_EQ(F.Dialogs.Shown[0].Text, QStringLiteral("Save the changes to image.png?"));
    EXPECT_EQ(F.Get<QPlainTextEdit>("mTekst")->toPlainText(), QStringLiteral("draft"));
    // New gives a 1024 x 1024 picture, which is still there after the cancel.
    EXPECT_EQ(W().Picture().size(), QSize(1024, 1024));

    // No: the edits go, the chosen file opens.
    F.Dialogs.ClearShown();
    F.Dialogs.QueueAnswer(mrNo);
    Open(a);
    EXPECT_EQ(TfrmMainProbe::OpenedFileName(W()), QStringLiteral("a.png"));

    // Yes with a named document: the question names it. A save that cannot
    // be made (no key) keeps the document and opens nothing.
    TypeText(QStringLiteral("edit"));
    F.Dialogs.ClearShown();
    F.Dialogs.QueueAnswer(mrYes);
    F.ClickDrawer("btnOpen");
    ASSERT_FALSE(F.Dialogs.Shown.empty());
    EXPECT_EQ(F.Dialogs.Shown[0].Text, QStringLiteral("Save the changes to a.png?"));
    // No file dialog was shown, because the failed save ends Open before one appears.
    EXPECT_EQ(F.Dialogs.Count(TFakeDialogs::TKind::Open), 0);
    EXPECT_EQ(TfrmMainProbe::OpenedFileName(W()), QStringLiteral("a.png"));
    EXPECT_EQ(F.Get<QPlainTextEdit>("mTekst")->toPlainText(), QStringLiteral("edit"));

    // With a key the old document is sealed and written first, then the
    // chosen file opens.
    TypeKey(QStringLiteral("pw"));
    TypeText(QStringLiteral("edit again"));
    // The file's bytes before the save, so the check below can show that the Yes answer wrote to
    // a.png.
    const TBytes original = ReadFile(a);
    F.Dialogs.ClearShown();
    F.Dialogs.QueueAnswer(mrYes);
    Open(b);
    EXPECT_TRUE(F.Dialogs.Messages().isEmpty()) << F.Dialogs.Messages().join(QLatin1Char('|')).toStdString();
    EXPECT_NE(ReadFile(a), original);
    EXPECT_EQ(TfrmMainProbe::OpenedFileName(W()), QStringLiteral("b.png"));
    EXPECT_EQ(W().Picture().size(), QSize(90, 90));
}

TEST_F(DocumentsTest, UnsavedChangesQuestionOfNew)
{
    const QString a = Put(QStringLiteral("holiday.png"), Encode(PatternImage(100, 100), "png"));
    Open(a);

    struct TCase
    {
        // An mrYes, mrNo or mrCancel value, also streamed into failure messages to name the case.
        int Answer;
        bool Replaced;
    };
    // Yes hands over to the save-then-new path, which without a key replaces
    // nothing; a closed box does nothing at all.
    for (const TCase c : {TCase{mrCancel, false}, TCase{mrYes, false}, TCase{mrNo, true}}) {
        TypeText(QStringLiteral("unsaved"));
        F.Dialogs.ClearShown();
        F.Dialogs.QueueAnswer(c.Answer);
        F.ClickDrawer("btnNew");
        // At least one dialog, since only the first, the question, is checked; the Yes path can
        // show more after it.
        ASSERT_GE(F.Dialogs.Shown.size(), 1u) << c.Answer;
        EXPECT_EQ(F.Dialogs.Shown[0].Kind, TFakeDialogs::TKind::Question);
        EXPECT_EQ(F.Dialogs.Shown[0].Text, QStringLiteral("Save the changes to holiday.png?"));
        // Waits until the busy overlay is hidden before checking, so any work shown behind the
        // overlay has ended.
        waitUntil([&] { return !TfrmMainProbe::BusyOverlay(W())->isVisible(); });
        // Replaced means the document became a fresh New: empty text, a 1024 x 1024 picture and no
        // file name. Otherwise the 100 x 100 holiday.png stays.
        EXPECT_EQ(F.Get<QPlainTextEdit>("mTekst")->toPlainText().isEmpty(), c.Replaced) << c.Answer;
        EXPECT_EQ(W().Picture().size(), c.Replaced ? QSize(1024, 1024) : QSize(100, 100)) << c.Answer;
        EXPECT_EQ(TfrmMainProbe::OpenedFileName(W()).isEmpty(), c.Replaced) << c.Answer;
    }
    // A clean document asks nothing.
    F.Dialogs.ClearShown();
    // After the No case the document is a fresh New and clean, so no question may appear.
    F.ClickDrawer("btnNew");
    EXPECT_TRUE(F.Dialogs.Shown.empty());
}

TEST_F(DocumentsTest, CloseDiscardsOnNoAndOpenSetsItsFilterEachTime)
{
    const QString a = Put(QStringLiteral("a.png"), Encode(PatternImage(100, 100), "png"));
    // Index 2 selects the third filter pair, "All Files".
    F.Dialogs.QueueOpen(a, 2); // chosen under "All Files"
    F.ClickDrawer("btnOpen");
    TypeText(QStringLiteral("unsaved"));
    F.Dialogs.QueueAnswer(mrNo);
    F.ClickDrawer("btnCloseFile");
    EXPECT_FALSE(W().PicturePresent());
    EXPECT_FALSE(F.Get<QWidget>("btnCloseFile")->isEnabled());

    F.Dialogs.QueueOpenCancel();
    F.ClickDrawer("btnOpen");
    // First Open's file dialog, Close's question, then the second Open's file dialog.
    ASSERT_EQ(F.Dialogs.Shown.size(), 3u);
    EXPECT_EQ(F.Dialogs.Shown[1].Kind, TFakeDialogs::TKind::Question);
    EXPECT_EQ(F.Dialogs.Shown[2].Filter, SOpenFilter);
    // Back at index 0 even though the previous choice was 2, so Open sets the index each time it
    // shows the dialog.
    EXPECT_EQ(F.Dialogs.Shown[2].FilterIndex, 0);
    EXPECT_TRUE(F.Get<QWidget>("lblMaxText")->isHidden()); // a cancelled Open shows nothing
}

TEST_F(DocumentsTest, InsertKeepsTheDocumentAndFollowsTheNewSize)
{
    const QString cover = Put(QStringLiteral("cover.png"), Encode(PatternImage(200, 100), "png"));
    F.ClickDrawer("btnNew");
    TypeText(QStringLiteral("hello"));
    AddAttachment(QStringLiteral("a.txt"), TBytes(100, 'x'));
    TypeKey(QStringLiteral("pw"));
    // Marked clean so that the Dirty check below proves Insert itself makes the document dirty.
    TfrmMainProbe::MarkClean(W());
    // Insert shows its own image filter; afterwards OpenDialog1's filter must be the same as it
    // was here.
    const QString filterBefore = W().OpenDialog1.Filter;

    F.Dialogs.QueueOpen(cover);
    F.Get<QToolButton>("btnInsert")->click();
    EXPECT_TRUE(F.Dialogs.Messages().isEmpty());
    ASSERT_EQ(F.Dialogs.Shown.size(), 1u);
    EXPECT_TRUE(F.Dialogs.Shown[0].Filter.startsWith(QStringLiteral("Image Files (*.png;*.jpg;*.jpeg;*.bmp;*.tiff;*.gif)|")));
    EXPECT_EQ(W().OpenDialog1.Filter, filterBefore);

    EXPECT_TRUE(SamePixels(W().Picture(), PatternImage(200, 100)));
    EXPECT_EQ(F.Get<QPlainTextEdit>("mTekst")->toPlainText(), QStringLiteral("hello"));
    EXPECT_EQ(TfrmMainProbe::Attachments(W()).size(), 1);
    EXPECT_EQ(TfrmMainProbe::RealKey(W()), QStringLiteral("pw"));
    // Still empty: a New document has no file, and inserting a picture does not give it one.
    EXPECT_TRUE(TfrmMainProbe::OpenedImagePath(W()).isEmpty());
    EXPECT_TRUE(TfrmMainProbe::Dirty(W()));
    // Both the capacity and the memo's limit follow the inserted 200 x 100 picture.
    EXPECT_EQ(TfrmMainProbe::MaxCapacity(W()), TfrmMain::CalculateCapacity(200, 100));
    EXPECT_EQ(F.Get<TMemo>("mTekst")->MaxLength(), TfrmMain::CalculateCapacity(200, 100));
    // 1500 - 5 text bytes - (5 + 100) attachment bytes.
    EXPECT_EQ(F.Get<QLabel>("lblMaxText")->text(), QStringLiteral("1390 characters - 1 KB"));
    EXPECT_TRUE(F.Get<QWidget>("btnSave")->isEnabled());
}

TEST_F(DocumentsTest, InsertWithoutAKeyAsksForOne)
{
    const QString cover = Put(QStringLiteral("cover.jpg"), Encode(PatternImage(64, 64).convertToFormat(QImage::Format_RGB32), "jpg"));
    F.ClickDrawer("btnNew");
    F.Dialogs.QueueOpen(cover);
    F.Get<QToolButton>("btnInsert")->click();
    // Without a key Insert shows the new-key message, yet the picture is still replaced.
    EXPECT_EQ(F.Dialogs.Messages(), QStringList{SNewKey});
    EXPECT_EQ(W().Picture().size(), QSize(64, 64));
}

TEST_F(DocumentsTest, InsertIntoADecryptedFileKeepsItsPathAndDropsThePayload)
{
    const QString opened = Put(QStringLiteral("sealed.png"), Encode(PatternImage(100, 100), "png"));
    const QString cover = Put(QStringLiteral("cover.bmp"), Encode(PatternImage(80, 60).convertToFormat(QImage::Format_RGB32), "bmp"));
    Open(opened);
    // Disabled after opening a plain picture; it becomes enabled only once a payload is present.
    EXPECT_FALSE(F.Get<QWidget>("btnInsert")->isEnabled());
    // Setting the payload through the probe and then calling UpdateSaveButtonStates turns Insert
    // on without running a decrypt.
    TfrmMainProbe::Payload(W()) = TBytes(10, 1); // as after a successful decrypt
    W().UpdateSaveButtonStates();
    ASSERT_TRUE(F.Get<QWidget>("btnInsert")->isEnabled());
    TypeKey(QStringLiteral("pw"));

    F.Dialogs.QueueOpen(cover);
    F.Get<QToolButton>("btnInsert")->click();
    EXPECT_EQ(W().Picture().size(), QSize(80, 60));
    // The payload belonged to the old picture's pixels and is dropped, while the path, file name
    // and title stay those of sealed.png.
    EXPECT_TRUE(TfrmMainProbe::Payload(W()).empty());
    EXPECT_EQ(TfrmMainProbe::OpenedImagePath(W()), opened);
    EXPECT_EQ(TfrmMainProbe::OpenedFileName(W()), QStringLiteral("sealed.png"));
    EXPECT_EQ(W().windowTitle(), QStringLiteral("Quillmarsh - sealed"));
}

TEST_F(DocumentsTest, FailedOrCancelledInsertChangesNothing)
{
    const QString bad = Put(QStringLiteral("bad.png"), ToBytes("not a picture"));
    F.ClickDrawer("btnNew");
    TypeText(QStringLiteral("hello"));
    // Marked clean and the buttons updated before the snapshot, so the snapshot holds a settled
    // clean state to compare against.
    TfrmMainProbe::MarkClean(W());
    W().UpdateSaveButtonStates();
    const TDocumentState before = State();
    const QString filterBefore = W().OpenDialog1.Filter;

    // A cancelled dialog must show no message; only the bad file that follows adds one.
    F.Dialogs.QueueOpenCancel();
    F.Get<QToolButton>("btnInsert")->click();
    F.Dialogs.QueueOpen(bad);
    F.Get<QToolButton>("btnInsert")->click();
    const QStringList messages = F.Dialogs.Messages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(SInsertError) && messages[0].size() > SInsertError.size());
    // Still the 1024 x 1024 picture from New.
    EXPECT_EQ(W().Picture().size(), QSize(1024, 1024));
    EXPECT_TRUE(State() == before);
    EXPECT_EQ(W().OpenDialog1.Filter, filterBefore);
}

TEST_F(DocumentsTest, ContainerOfTheWindowRoundTrips)
{
    // Distinct colour bits under alpha 0 must come back.
    const QImage pattern = PatternImage(61, 47);
    struct TCase
    {
        const char *Hint;
        const char *OpenedFileName;
        const char *Entry;
    };
    // clang-format off
    const TCase cases[] = {
        {"/d/holiday.qmr", "",            "holiday.png"},
        {"/d/pic.qmr",     "holiday.qmr", "pic.png"},
        {"",               "holiday.qmr", "holiday.png"},
        {"",               "",            "image.png"},
    };
    // clang-format on
    for (const TCase &c : cases) {
        TfrmMainProbe::OpenedFileName(W()) = QString::fromUtf8(c.OpenedFileName);
        const TBytes archive = TfrmMainProbe::BuildContainerBytes(W(), pattern, QString::fromUtf8(c.Hint));
        const auto entries = ListZip(archive);
        ASSERT_EQ(entries.size(), 1u) << c.Entry;
        EXPECT_EQ(entries[0].Name, QString::fromUtf8(c.Entry));
        // The single entry must be deflated.
        EXPECT_EQ(entries[0].Method, ZIP_CM_DEFLATE);
        QImage back;
        ASSERT_TRUE(TfrmMainProbe::ReadContainerBytes(W(), archive, back));
        EXPECT_TRUE(SamePixels(back, pattern)) << c.Entry;
    }
    // A null picture builds no bytes at all.
    EXPECT_TRUE(TfrmMainProbe::BuildContainerBytes(W(), QImage(), QString()).empty());
    QImage none = pattern;
    // Empty bytes fail to read and also reset the output, which held the pattern beforehand.
    EXPECT_FALSE(TfrmMainProbe::ReadContainerBytes(W(), {}, none));
    EXPECT_TRUE(none.isNull());
    // Neither helper shows a dialog, success or failure.
    EXPECT_TRUE(F.Dialogs.Shown.empty());

    // Written, then opened through Open as ".QMR".
    const QString path = Put(QStringLiteral("round.QMR"), TfrmMainProbe::BuildContainerBytes(W(), pattern, QString()));
    Open(path);
    EXPECT_TRUE(SamePixels(W().Picture(), pattern));
}

// The open holds a container's bytes once: what was read from the file goes
// to the reading task, which does not get a copy of its own.
TEST_F(DocumentsTest, OpeningAContainerHoldsItsBytesOnce)
{
    const QImage pattern = PatternImage(32, 24);
    // Another tool's container: the picture first, then a large entry the
    // open never reads.
    const QString path = Put(QStringLiteral("large.qmr"),
                             MakeZip({{"a.png", TPictureIO::EncodePng(pattern)},
                                      {"b.bin", TBytes(std::size_t{48} << 20, 0x5A)}},
                                     ZIP_CM_STORE));
    const long fileKiB = long(QFileInfo(path).size() / 1024);
    const long growth = PeakGrowthKiB([&] { Open(path); });
    EXPECT_TRUE(F.Dialogs.Messages().isEmpty()) << F.Dialogs.Messages().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(SamePixels(W().Picture(), pattern));
    // A negative growth skips the check.
    if (growth >= 0) {
        // Growth must stay under one and a half times the file size. For a 49152 KiB file the
        // limit is 73728 KiB, which a second full copy of the bytes would exceed.
        EXPECT_LT(growth, fileKiB * 3 / 2) << "file " << fileKiB << " KiB";
    }
}
