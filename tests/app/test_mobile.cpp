// The phone and tablet pieces: document picker, photo picker, save-as frames,
// the window's camera command and its on-screen keyboard handling.

#include "WindowTestUtil.h"
#include "uExceptions.h"
#include "uFrameAndroidSaveAS.h"
#include "uFrameIOSSaveAS.h"
#include "uIOSDocumentPickerAction.h"
#include "uPhotoPickerAction.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>
#include <gtest/gtest.h>
#include <vector>

namespace {

// A photo source that hands over a fixed photo at once.
class TTestPhotoAction : public ITakePhotoAction
{
public:
    // Keeps the photo to hand over and an optional flag pointer. The destructor sets the flag, so
    // a test can see when the owner of the action frees it.
    explicit TTestPhotoAction(QImage APhoto, bool *ADestroyed = nullptr)
        : FPhoto(std::move(APhoto)), FDestroyed(ADestroyed)
    {
    }
    ~TTestPhotoAction() override
    {
        // The flag is optional. Without one, destruction writes nothing.
        if (FDestroyed != nullptr)
            *FDestroyed = true;
    }
    // Hands the stored photo straight to DidFinishTaking inside Execute. The tests check the
    // delivered calls right after Execute returns, so they rely on this hand-over happening in the
    // same call.
    void Execute() override { DidFinishTaking(FPhoto); }

private:
    QImage FPhoto;
    bool *FDestroyed;
};

// Each pixel's colour comes from its position, so a swapped row, column or axis changes the image.
// For example, pixel (3, 5) gets qRgb(3, 5, 3 ^ 5 = 6). Values are masked to 0..255, so wider
// photos wrap: in a 400-wide photo, x = 300 gives red 44.
QImage TestPhoto(int AWidth, int AHeight)
{
    QImage photo(AWidth, AHeight, QImage::Format_RGB32);
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x)
            photo.setPixel(x, y, qRgb(x & 0xFF, y & 0xFF, (x ^ y) & 0xFF));
    return photo;
}

// Frees the string repository singleton both before and after each test. Every test then starts
// with no loaded language text and leaves none behind for the next.
struct TPickerFixture
{
    TPickerFixture() { TUIStringRepository::FreeInstance(); }
    ~TPickerFixture() { TUIStringRepository::FreeInstance(); }
    TTestEnv Env;
    TFakeDialogs Dialogs;
};

} // namespace

// ============================================================ document picker

TEST(DocumentPicker, PickedFileReachesTheCallbackWhole)
{
    TPickerFixture f;
    TDocumentPickerHelper helper;
    helper.SetDialogs(&f.Dialogs);
    // With no language text loaded, the helper's all-files filter is an empty string.
    EXPECT_TRUE(helper.allFiles().isEmpty());

    const QString path = f.Env.Temp() + QStringLiteral("/holiday notes.txt");
    // The explicit length of 20 keeps the embedded zero byte and everything after it. Without it,
    // the QByteArray would stop at the zero, and the test could not prove the helper reads binary
    // data whole.
    const QByteArray content("line one\n\0\xff line two", 20);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    struct TPick
    {
        QString Name, Path;
        TBytes Data;
    };
    // Records every callback call, so the test can count them and check each one.
    std::vector<TPick> picks;
    const TDocumentPickedCallback callback = [&](const QString &AName, const QString &APath, const TBytes &AData) {
        picks.push_back({AName, APath, AData});
    };

    // Four picks in turn: all files, image filter, a cancelled pick, and a pick with no callback.
    // Only the first two reach the callback, which the size check below expects.
    f.Dialogs.QueueOpen(path);
    helper.Execute(callback, false);
    f.Dialogs.QueueOpen(path);
    helper.Execute(callback, true);
    f.Dialogs.QueueOpenCancel();
    helper.Execute(callback, true);
    f.Dialogs.QueueOpen(path);
    helper.Execute(nullptr, false); // no callback: read, handed to nobody

    ASSERT_EQ(picks.size(), 2u);
    for (const TPick &p : picks) {
        EXPECT_EQ(p.Name, QStringLiteral("holiday notes.txt"));
        EXPECT_EQ(p.Path, path);
        // Compares raw bytes, so the zero byte and the high byte must both survive the read.
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(p.Data.data()), qsizetype(p.Data.size())), content);
    }
    // The cancelled pick and the callback-less pick still open a dialog, so four opens are
    // counted.
    ASSERT_EQ(f.Dialogs.Count(TFakeDialogs::TKind::Open), 4);
    // All files: the helper's allFiles, empty as no language text fills it.
    EXPECT_EQ(f.Dialogs.Shown[0].Filter, QString());
    // Passing true to Execute selects the image filter instead of all files.
    EXPECT_EQ(f.Dialogs.Shown[1].Filter, TDocumentPickerHelper::ImageFilesFilter);
    // The filter is a list of description and pattern pairs separated by vertical bars. Only its
    // first and last entries are pinned here.
    EXPECT_TRUE(TDocumentPickerHelper::ImageFilesFilter.startsWith(
        QStringLiteral("Image Files (*.png;*.jpg;*.jpeg;*.bmp;*.tiff;*.gif)|")));
    EXPECT_TRUE(TDocumentPickerHelper::ImageFilesFilter.endsWith(QStringLiteral("|TIFF Images|*.tiff|All Files|*.*")));
}

TEST(DocumentPicker, UnreadablePickThrowsAndCallsNothing)
{
    TPickerFixture f;
    TDocumentPickerHelper helper;
    helper.SetDialogs(&f.Dialogs);
    bool called = false;
    const TDocumentPickedCallback callback = [&](const QString &, const QString &, const TBytes &) { called = true; };
    // Both a file that does not exist and a path naming a directory must make Execute throw. Each
    // throws after its dialog has been shown.
    for (const QString &path : {f.Env.Temp() + QStringLiteral("/missing.png"), f.Env.Temp()}) {
        f.Dialogs.QueueOpen(path);
        // Streaming the path into the failure message tells which of the two cases failed.
        EXPECT_THROW(helper.Execute(callback, true), Exception) << path.toStdString();
    }
    // The throw happens before any data is handed on, so the callback is never reached.
    EXPECT_FALSE(called);
    EXPECT_EQ(f.Dialogs.Count(TFakeDialogs::TKind::Open), 2);
}

// ============================================================ photo picker

TEST(PhotoPicker, PhotoGoesToCallbackThenAfterPick)
{
    // The destruction flag shows how long the picker keeps its action alive.
    bool actionFreed = false;
    const QImage photo = TestPhoto(12, 7);
    std::vector<QString> calls;
    {
        // The picker takes ownership of the action through the unique_ptr. The action is expected
        // to live until the picker goes out of scope at the closing brace.
        TPhotoPicker picker(std::make_unique<TTestPhotoAction>(photo, &actionFreed));
        picker.SetOnAfterPick([&](const QImage &APhoto) {
            EXPECT_EQ(APhoto, photo);
            calls.push_back(QStringLiteral("after"));
        });
        picker.Execute([&](const QImage &APhoto) {
            EXPECT_EQ(APhoto, photo);
            calls.push_back(QStringLiteral("callback"));
        });
        // The order is pinned: the callback passed to Execute runs first, then OnAfterPick.
        EXPECT_EQ(calls, (std::vector<QString>{QStringLiteral("callback"), QStringLiteral("after")}));
        // Without a callback only OnAfterPick hears of it.
        picker.Execute(nullptr);
        EXPECT_EQ(calls.back(), QStringLiteral("after"));
        EXPECT_EQ(calls.size(), 3u);
        // Two Executes have run, and the action is still owned and alive.
        EXPECT_FALSE(actionFreed);
    }
    EXPECT_TRUE(actionFreed);
}

TEST(PhotoPicker, DesktopLibraryDeliversNothing)
{
    // A default-built picker has no photo action. On the desktop, Execute then delivers to neither
    // handler.
    TPhotoPicker picker;
    int calls = 0;
    picker.SetOnAfterPick([&](const QImage &) { ++calls; });
    picker.Execute([&](const QImage &) { ++calls; });
    EXPECT_EQ(calls, 0);
}

// ============================================================ save-as frames

namespace {

// Checks the layout both save-as frames must share. The template keyword before findChild is
// needed because the frame type depends on the template parameter.
template <typename TFrame> void CheckFrameLayout(const char *AName)
{
    TFakeDialogs dialogs;
    TFrame frame(&dialogs);
    SCOPED_TRACE(AName);
    EXPECT_EQ(frame.objectName(), QString::fromLatin1(AName));
    EXPECT_EQ(frame.size(), QSize(316, 224));
    // Each named child must exist. The name is streamed so a missing one is reported by name.
    for (const char *name : {"RectBackground", "Rectangle1", "lblBestandsNaam", "Edit1", "lblExtensie", "cmbExtensie",
                             "Layout1", "btnSave", "btnCancel"})
        EXPECT_NE(frame.template findChild<QWidget *>(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_EQ(frame.lblBestandsNaam->text(), QStringLiteral("Bestandsnaam"));
    EXPECT_EQ(frame.lblExtensie->text(), QStringLiteral("Extensie"));
    EXPECT_EQ(frame.btnSave->text(), QStringLiteral("Save"));
    EXPECT_EQ(frame.btnCancel->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(frame.btnSave->size(), QSize(80, 40));
    EXPECT_EQ(frame.btnCancel->size(), QSize(80, 40));
    // Exactly two extensions, with qmr first and selected by default.
    ASSERT_EQ(frame.cmbExtensie->count(), 2);
    EXPECT_EQ(frame.cmbExtensie->itemText(0), QStringLiteral("qmr"));
    EXPECT_EQ(frame.cmbExtensie->itemText(1), QStringLiteral("png"));
    EXPECT_EQ(frame.cmbExtensie->currentIndex(), 0);
    // The desktop row of the device table.
    EXPECT_EQ(frame.lblBestandsNaam->contentsMargins(), QMargins(16, 12, 16, 0));
    EXPECT_EQ(frame.lblBestandsNaam->font().pointSizeF(), 14);
}

} // namespace

TEST(SaveAsFrame, BothFramesShareTheLayout)
{
    CheckFrameLayout<TframeIOSSaveAS>("frameIOSSaveAS");
    CheckFrameLayout<TframeAndroidSaveAS>("frameAndroidSaveAS");
    // One implementation under two names.
    static_assert(std::is_base_of_v<TframeSaveAS, TframeIOSSaveAS>);
    static_assert(std::is_base_of_v<TframeSaveAS, TframeAndroidSaveAS>);
}

TEST(SaveAsFrame, DeviceSizeTable)
{
    struct TCase
    {
        TDeviceSize Device;
        QMargins Margins; // left, top, right, bottom
        qreal LabelPoints, EditPoints;
    };
    // clang-format off
    const TCase cases[] = {
        {TDeviceSize::dsPhone,   {8, 8, 8, 0},    10, 11},
        {TDeviceSize::dsTablet,  {12, 10, 12, 0}, 12, 13},
        {TDeviceSize::dsDesktop, {16, 12, 16, 0}, 14, 14},
    };
    // clang-format on
    TframeAndroidSaveAS frame;
    // One frame is reused for every row. Each ApplyDeviceSize call must therefore overwrite the
    // margins and fonts left by the previous row, not only set them on first use.
    for (const TCase &c : cases) {
        frame.ApplyDeviceSize(c.Device);
        EXPECT_EQ(frame.lblBestandsNaam->contentsMargins(), c.Margins) << int(c.Device);
        EXPECT_EQ(frame.lblBestandsNaam->font().pointSizeF(), c.LabelPoints) << int(c.Device);
        EXPECT_EQ(frame.lblExtensie->font().pointSizeF(), c.LabelPoints) << int(c.Device);
        // The edit field has its own point size. On phone and tablet it is one point larger than
        // the labels, and on the desktop it equals them.
        EXPECT_EQ(frame.Edit1->font().pointSizeF(), c.EditPoints) << int(c.Device);
    }
}

// The selected extension is appended unless the trimmed name already ends with it. The comparison
// is case-sensitive, so "holiday.PNG" still gets ".png". A ".png" suffix does not count when qmr
// is chosen. Leading and trailing spaces and tabs are trimmed first.
TEST(SaveAsFrame, SaveAppendsTheExtensionUnlessPresent)
{
    struct TCase
    {
        const char *Typed;
        int Extension;
        const char *FileName;
    };
    // clang-format off
    const TCase cases[] = {
        {"holiday",        1, "holiday.png"},
        {"holiday.png",    1, "holiday.png"},
        {"holiday.PNG",    1, "holiday.PNG.png"},
        {"  holiday \t",   0, "holiday.qmr"},
        {"holiday.png",    0, "holiday.png.qmr"},
    };
    // clang-format on
    TFakeDialogs dialogs;
    // One frame serves every case. A new save handler is set each time, so saved only holds that
    // case's call.
    TframeIOSSaveAS frame(&dialogs);
    for (const TCase &c : cases) {
        QStringList saved;
        frame.SetOnSaveClick([&](const QString &AName, const QString &AFormat) { saved << AName << AFormat; });
        // Shown again before each click, because a successful save hides the frame.
        frame.show();
        frame.SetFileName(QString::fromUtf8(c.Typed));
        EXPECT_EQ(frame.Edit1->text(), QString::fromUtf8(c.Typed));
        frame.cmbExtensie->setCurrentIndex(c.Extension);
        frame.btnSave->click();
        // The save handler receives the final file name and the combo box's current text as the
        // format.
        EXPECT_EQ(saved, (QStringList{QString::fromUtf8(c.FileName), frame.cmbExtensie->currentText()})) << c.Typed;
        EXPECT_TRUE(frame.isHidden()) << c.Typed;
    }
    // Successful saves show no message or dialog.
    EXPECT_TRUE(dialogs.Shown.empty());
}

TEST(SaveAsFrame, BlankNameAsksForOneAndStays)
{
    TPickerFixture f;
    TframeAndroidSaveAS frame(&f.Dialogs);
    int saves = 0;
    frame.SetOnSaveClick([&](const QString &, const QString &) { ++saves; });
    frame.show();
    // Empty, space-only and mixed whitespace names all count as blank after trimming.
    for (const char *typed : {"", "   ", "\t \r\n"}) {
        frame.SetFileName(QString::fromUtf8(typed));
        frame.btnSave->click();
        // A blank name keeps the frame open, so the user can type one.
        EXPECT_TRUE(frame.isVisible()) << typed;
    }
    EXPECT_EQ(saves, 0);
    // One message per blank attempt, three in all, and the save handler is never called.
    EXPECT_EQ(f.Dialogs.Messages(), QStringList(3, QStringLiteral("Enter File name")));

    // Cancel hides the frame without calling the save handler.
    frame.btnCancel->click();
    EXPECT_TRUE(frame.isHidden());
    EXPECT_EQ(saves, 0);
}

// ============================================================ camera

TEST(WindowCamera, PhotoStartsANewDocument)
{
    TWindowFixture f(false);
    TfrmMain &w = f.W();
    // An edited document with everything set.
    TfrmMainProbe::NewDocument(w);
    // Every piece of document state is set below, so the test can show that a photo resets each
    // one.
    f.Get<TMemo>("mTekst")->setPlainText(QStringLiteral("old text"));
    TfrmMainProbe::Attachments(w).insert(QStringLiteral("a.txt"), TBytes{1, 2, 3});
    w.RefreshAttachmentList();
    QTest::keyClicks(f.Get<TMemo>("mkey"), QStringLiteral("secret"));
    f.Get<QCheckBox>("chkShowPassword")->setChecked(true);
    TfrmMainProbe::Payload(w) = TBytes(64, 0x5A);
    TfrmMainProbe::NeedsReEncrypt(w) = true;
    TfrmMainProbe::MarkUnsaved(w);
    TfrmMainProbe::OpenedFileName(w) = QStringLiteral("old.png");
    TfrmMainProbe::OpenedImagePath(w) = f.Env.Temp() + QStringLiteral("/old.png");
    ASSERT_EQ(TfrmMainProbe::RealKey(w), QStringLiteral("secret"));
    // Forgets earlier dialogs, so only what the camera command shows is checked.
    f.Dialogs.ClearShown();

    const QImage photo = TestPhoto(400, 300);
    w.SetCameraAction(std::make_unique<TTestPhotoAction>(photo));
    w.btnTakePictureClick(nullptr);
    // Pending events are processed before the results are checked.
    pumpEvents();

    // 1. The picture.
    EXPECT_EQ(w.Picture().format(), QImage::Format_ARGB32);
    // The RGB32 source photo is stored as ARGB32, whatever format it arrived in.
    EXPECT_EQ(w.Picture(), photo.convertToFormat(QImage::Format_ARGB32));
    // 2. Text and attachments.
    EXPECT_TRUE(f.Get<TMemo>("mTekst")->Text().isEmpty());
    EXPECT_TRUE(TfrmMainProbe::Attachments(w).isEmpty());
    EXPECT_EQ(f.Get<QListWidget>("lbAttachments")->count(), 0);
    // 3. Key.
    EXPECT_TRUE(TfrmMainProbe::RealKey(w).isEmpty());
    EXPECT_TRUE(f.Get<TMemo>("mkey")->Text().isEmpty());
    EXPECT_FALSE(f.Get<QCheckBox>("chkShowPassword")->isChecked());
    // 4. Payload, flags, file.
    EXPECT_TRUE(TfrmMainProbe::Payload(w).empty());
    EXPECT_FALSE(TfrmMainProbe::NeedsReEncrypt(w));
    EXPECT_FALSE(TfrmMainProbe::Dirty(w));
    EXPECT_FALSE(TfrmMainProbe::UnsavedEdits(w));
    EXPECT_TRUE(TfrmMainProbe::OpenedFileName(w).isEmpty());
    EXPECT_TRUE(TfrmMainProbe::OpenedImagePath(w).isEmpty());
    // 5. File label; the title no longer names the old file.
    EXPECT_EQ(f.Get<QLabel>("lblBestandsNaam")->text(), QStringLiteral("File - *New"));
    EXPECT_FALSE(w.windowTitle().contains(QStringLiteral("old")));
    // 6. and 7. Capacity and control states: 400 * 300 / 8 - 1000.
    EXPECT_EQ(TfrmMainProbe::MaxCapacity(w), 14000);
    EXPECT_EQ(f.Get<TMemo>("mTekst")->MaxLength(), 14000);
    EXPECT_EQ(f.Get<QLabel>("lblMaxText")->text(), QStringLiteral("14000 characters - 14 KB"));
    EXPECT_TRUE(tabVisible(w, "TabItem2"));
    EXPECT_TRUE(tabVisible(w, "TabItem3"));
    // There is no key yet, so decrypting and saving are off. Closing the file stays possible.
    EXPECT_FALSE(f.Get<QPushButton>("btnDecrypt")->isEnabled());
    EXPECT_FALSE(f.Get<QPushButton>("btnSave")->isEnabled());
    EXPECT_TRUE(f.Get<QPushButton>("btnCloseFile")->isEnabled());
    // 8. Ask for a key.
    EXPECT_EQ(f.Dialogs.Messages(), QStringList{QStringLiteral("Please enter a new key/password to add text")});
    // After the message, focus lands on the key field, ready for the new password.
    EXPECT_EQ(w.focusWidget(), f.Get<QWidget>("mkey"));
}

TEST(WindowCamera, NoPhotoChangesNothing)
{
    TWindowFixture f(false);
    TfrmMain &w = f.W();
    TfrmMainProbe::NewDocument(w);
    f.Get<TMemo>("mTekst")->setPlainText(QStringLiteral("kept"));
    TfrmMainProbe::OpenedFileName(w) = QStringLiteral("kept.png");
    // The cache key identifies the current image, so an unchanged key proves the picture was not
    // replaced.
    const qint64 pictureKey = w.Picture().cacheKey();
    f.Dialogs.ClearShown();

    // The desktop's camera, then a camera that returns empty photos.
    EXPECT_TRUE(f.Get<QWidget>("btnTakePicture")->isHidden());
    // With no camera action set, the click does nothing. The button is also hidden on the desktop.
    w.btnTakePictureClick(nullptr);
    // A null image and a zero-size image both count as no photo.
    for (const QImage &empty : {QImage(), QImage(0, 0, QImage::Format_ARGB32)}) {
        w.SetCameraAction(std::make_unique<TTestPhotoAction>(empty));
        w.btnTakePictureClick(nullptr);
    }
    pumpEvents();
    EXPECT_EQ(w.Picture().cacheKey(), pictureKey);
    EXPECT_EQ(f.Get<TMemo>("mTekst")->Text(), QStringLiteral("kept"));
    EXPECT_EQ(TfrmMainProbe::OpenedFileName(w), QStringLiteral("kept.png"));
    // The earlier text edit still marks the document as changed, since nothing reset it.
    EXPECT_TRUE(TfrmMainProbe::Dirty(w));
    EXPECT_TRUE(f.Dialogs.Shown.empty());
}

// ============================================================ on-screen keyboard

TEST(WindowKeyboard, ViewportFollowsFocusAndKeyboard)
{
    TWindowFixture f(false);
    TfrmMain &w = f.W();
    TfrmMainProbe::NewDocument(w);
    auto *box = f.Get<QScrollArea>("VertScrollBox1");
    auto *bar = box->verticalScrollBar();
    // Content taller than the viewport, so positions are not clamped.
    f.Get<QWidget>("TabControl1")->setMinimumHeight(4000);
    pumpEvents();
    ASSERT_GT(bar->maximum(), 1500);

    auto *mkey = f.Get<QWidget>("mkey");
    auto *mTekst = f.Get<TMemo>("mTekst");
    auto *btnInsert = f.Get<QWidget>("btnInsert");
    // Bottom edge of a widget in window coordinates, at the current scroll position.
    const auto bottomOf = [&](QWidget *AWidget) { return AWidget->mapTo(&w, QPoint(0, 0)).y() + AWidget->height(); };
    // A keyboard whose top edge is at window y ATop, in screen coordinates.
    const auto keyboardAt = [&](int ATop) {
        // The rect is given in screen coordinates. The checks below show the window stores it with
        // its top back in window coordinates and the height unchanged.
        return QRect(w.mapToGlobal(QPoint(0, ATop)), QSize(w.width(), w.height()));
    };

    const int keyBottom = bottomOf(mkey);
    ASSERT_GT(keyBottom - 70, 0);

    // The cases pin the rule: scroll by the focused widget's bottom + 50 − keyboard top when that
    // is positive, else return to 0. A top at keyBottom − 70 gives 70 + 50 = 120. A top at
    // keyBottom + 51 leaves −1, so 0. For btnInsert, a top at insertBottom − 100 gives 150.
    struct TCase
    {
        const char *Name;
        QWidget *Focus;
        int Start;       // viewport position before
        int KeyboardTop; // window y; 0 for no keyboard
        int Expected;
        bool Offset;
    };
    // btnInsert scrolls with the box: at position 200 its unscrolled bottom
    // is its bottom at position 0.
    bar->setValue(0);
    pumpEvents();
    // Measured at position 0. The rule uses this unscrolled bottom even when the case starts at
    // 200.
    const int insertBottom = bottomOf(btnInsert);
    // clang-format off
    const TCase cases[] = {
        {"key memo, keyboard over it",       mkey,      0,   keyBottom + 50 - 120, 120, true},
        {"key memo, keyboard just below",    mkey,      0,   keyBottom + 51,       0,   false},
        {"key memo, no keyboard",            mkey,      300, 0,                    0,   false},
        {"scrolled control, keyboard over",  btnInsert, 200, insertBottom - 100,   150, true},
        {"scrolled control, keyboard below", btnInsert, 200, insertBottom + 60,    0,   false},
    };
    // clang-format on
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // Focus is set first, because the keyboard handlers measure the focused widget.
        c.Focus->setFocus();
        ASSERT_EQ(w.focusWidget(), c.Focus);
        bar->setValue(c.Start);
        ASSERT_EQ(bar->value(), c.Start);
        // A KeyboardTop of 0 means the keyboard is hidden rather than shown.
        if (c.KeyboardTop > 0) {
            w.FormVirtualKeyboardShown(&w, true, keyboardAt(c.KeyboardTop));
            EXPECT_EQ(TfrmMainProbe::KBBounds(w).top(), c.KeyboardTop);
            EXPECT_EQ(TfrmMainProbe::KBBounds(w).height(), w.height());
        } else {
            w.FormVirtualKeyboardHidden(&w, false, QRect());
            EXPECT_TRUE(TfrmMainProbe::KBBounds(w).isNull());
        }
        EXPECT_EQ(bar->value(), c.Expected);
        EXPECT_EQ(TfrmMainProbe::NeedOffset(w), c.Offset);
    }

    // The text memo: its caret line decides, whatever the keyboard.
    f.Get<QTabWidget>("TabControl1")->setCurrentWidget(f.Get<QWidget>("TabItem2"));
    pumpEvents();
    mTekst->setPlainText(QString(QStringLiteral("line\n")).repeated(200));
    mTekst->setFocus();
    ASSERT_EQ(w.focusWidget(), mTekst);
    // An estimate of one text line: the font's pixel size plus 2.
    const int lineHeight = QFontInfo(mTekst->font()).pixelSize() + 2;
    const int memoTop = box->mapTo(&w, QPoint(0, 0)).y() + mTekst->y();
    const auto caretOnLine = [&](int ALine) {
        QTextCursor cursor(mTekst->document()->findBlockByNumber(ALine));
        mTekst->setTextCursor(cursor);
    };
    // Far down: scrolled so the caret sits mid-box.
    const int farLine = 60;
    // The caret's y in window coordinates. The assertion makes sure it lies below two-thirds of
    // the box, so it counts as far down.
    const int farY = memoTop + farLine * lineHeight;
    ASSERT_GT(farY, box->height() * 2 / 3);
    caretOnLine(farLine);
    bar->setValue(0);
    // A focus change alone recalculates the position, with no keyboard event.
    w.FormFocusChanged(&w);
    EXPECT_TRUE(TfrmMainProbe::NeedOffset(w));
    // The caret line is centred: the expected value is farY minus half the box height, within one
    // pixel.
    EXPECT_NEAR(bar->value(), farY - box->height() / 2.0, 1);
    // First line: back to the top.
    caretOnLine(0);
    w.FormFocusChanged(&w);
    EXPECT_FALSE(TfrmMainProbe::NeedOffset(w));
    // On the first line, no offset is needed and the box returns to the top.
    EXPECT_EQ(bar->value(), 0);

    // Hiding the keyboard resets everything.
    mkey->setFocus();
    // A keyboard top exactly at keyBottom leaves an overlap of 50, so an offset is needed.
    w.FormVirtualKeyboardShown(&w, true, keyboardAt(keyBottom));
    ASSERT_TRUE(TfrmMainProbe::NeedOffset(w));
    // Hiding clears the keyboard bounds and the offset flag, and scrolls back to 0.
    w.FormVirtualKeyboardHidden(&w, false, QRect());
    EXPECT_TRUE(TfrmMainProbe::KBBounds(w).isNull());
    EXPECT_FALSE(TfrmMainProbe::NeedOffset(w));
    EXPECT_EQ(bar->value(), 0);
}

TEST(WindowKeyboard, ContentBoundsMakeRoomBelow)
{
    TWindowFixture f(false);
    TfrmMain &w = f.W();
    const int h = w.height();
    struct TCase
    {
        bool Offset;
        // With an offset and a keyboard, the bottom becomes the larger of the given bottom and 2 ×
        // window height − keyboard top. With either missing, it stays as given. For example, a
        // 600-high window with the keyboard at 500 gives 700.
        double KeyboardTop, Bottom, Expected;
    };
    // clang-format off
    const TCase cases[] = {
        {true,  500, 100,       2.0 * h - 500},
        {true,  500, 5000,      5000},
        {false, 500, 100,       100},
        {true,  0,   100,       100},
    };
    // clang-format on
    for (const TCase &c : cases) {
        // Sets the stored keyboard rect and offset flag directly. A KeyboardTop of 0 stands for no
        // keyboard, given as an empty rect.
        TfrmMainProbe::SetKeyboard(w, c.KeyboardTop > 0 ? QRectF(0, c.KeyboardTop, 100, 300) : QRectF(), c.Offset);
        QRectF bounds(0, 0, 300, c.Bottom);
        w.CalcContentBoundsProc(&w, bounds);
        EXPECT_EQ(bounds.bottom(), c.Expected) << c.Offset << " " << c.KeyboardTop << " " << c.Bottom;
        // Only the bottom edge may grow. The top stays at 0.
        EXPECT_EQ(bounds.top(), 0);
    }
    // Leaves the window with no keyboard and no offset.
    TfrmMainProbe::SetKeyboard(w, QRectF(), false);
}
