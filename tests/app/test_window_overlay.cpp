// The busy overlay and the responsive scale.

#include "SealTestUtil.h"

#include "uDeviceHelper.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

// Clicks where AWidget lies on screen, the way the platform delivers a user's
// click: to whatever is topmost at that point.
void ClickAt(TfrmMain &AWindow, QWidget *AWidget)
{
    // The target's centre is mapped into window coordinates. The click goes to the window handle,
    // so whatever is topmost there receives it, not necessarily AWidget.
    const QPoint at = AWidget->mapTo(&AWindow, AWidget->rect().center());
    QTest::mouseClick(AWindow.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    // Lets the click's events run before the caller checks anything.
    pumpEvents();
}

} // namespace

TEST(WindowOverlay, ShowAndHideWithoutNesting)
{
    TWindowFixture f;
    TfrmMain &w = f.W();
    TBusyOverlay *overlay = TfrmMainProbe::BusyOverlay(w);
    TSpinner *spinner = TfrmMainProbe::BusyAnim(w);
    ASSERT_NE(overlay, nullptr);
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_FALSE(spinner->IsTurning());

    // Showing starts the spinner. The angle must then change within the wait, which proves the
    // animation runs.
    w.ShowBusy(QStringLiteral("first"));
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->geometry(), w.rect());
    EXPECT_EQ(TfrmMainProbe::BusyLabel(w)->text(), QStringLiteral("first"));
    EXPECT_TRUE(spinner->IsTurning());
    const qreal before = spinner->RotationAngle();
    EXPECT_TRUE(waitUntil([&] { return spinner->RotationAngle() != before; }));

    // A second ShowBusy while shown only replaces the text, and one HideBusy hides the overlay, so
    // calls do not nest. An extra HideBusy changes nothing.
    w.ShowBusy(QStringLiteral("second"));
    EXPECT_EQ(TfrmMainProbe::BusyLabel(w)->text(), QStringLiteral("second"));
    w.HideBusy();
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_FALSE(spinner->IsTurning());
    w.HideBusy();
    EXPECT_FALSE(overlay->isVisible());

    // A null text shows the overlay with an empty label.
    w.ShowBusy(QString());
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_TRUE(TfrmMainProbe::BusyLabel(w)->text().isEmpty());

    // It follows the window and is not scaled with the content.
    w.resize(700, 500);
    pumpEvents();
    EXPECT_EQ(overlay->geometry(), w.rect());
    // At layout scale 0.5 the panel is expected at 240 by 110.
    w.SetLayoutScale(0.5f);
    EXPECT_EQ(overlay->Panel()->size(), QSize(240, 110));
    w.HideBusy();
}

TEST(WindowOverlay, WhileShownClicksReachNothing)
{
    TWindowFixture f;
    TfrmMain &w = f.W();
    // A new document with a key, so decrypt is enabled and would react to a click.
    f.ClickDrawer("btnNew");
    QTest::keyClicks(f.Get<QWidget>("mkey"), QStringLiteral("key"));
    auto *decrypt = f.Get<QPushButton>("btnDecrypt");
    auto *master = f.Get<QWidget>("SpeedButton1");
    auto *combo = f.Get<QComboBox>("cmbLanguage");
    auto *drawer = f.Get<TDrawer>("MultiView1");
    auto *show = f.Get<QCheckBox>("chkShowPassword");
    ASSERT_TRUE(decrypt->isEnabled());
    // The spies count signals; a count of zero shows the clicks never reached these controls.
    QSignalSpy decryptClicks(decrypt, &QPushButton::clicked);
    QSignalSpy tabChanges(f.Get<QTabWidget>("TabControl1"), &QTabWidget::currentChanged);

    // Clicks sent to the window handle need the window exposed and active.
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.ShowBusy(QStringLiteral("busy"));
    pumpEvents();
    ClickAt(w, master);
    ClickAt(w, combo);
    ClickAt(w, decrypt);
    ClickAt(w, show);
    ClickAt(w, f.Get<QTabWidget>("TabControl1")->tabBar());
    EXPECT_FALSE(drawer->IsShowed());
    EXPECT_FALSE(show->isChecked());
    EXPECT_EQ(decryptClicks.count(), 0);
    EXPECT_EQ(tabChanges.count(), 0);
    // The combo popup must not have opened, and the selected index must still be 1.
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the combo opened";
    EXPECT_EQ(combo->currentIndex(), 1);

    // The same clicks work once the overlay is gone.
    w.HideBusy();
    // The same clicks take effect once the overlay is gone, so the earlier ones were stopped by
    // the overlay alone.
    ClickAt(w, show);
    EXPECT_TRUE(show->isChecked());
    ClickAt(w, master);
    EXPECT_TRUE(drawer->IsShowed());
}

TEST(WindowScale, FactorFromTheScreenDiagonal)
{
    struct TCase
    {
        // Diagonals of exactly 5, 7 and 10 give 0.75, 0.85 and 1.0. A zero-size screen gets the
        // smallest factor, 0.5.
        double W, H;
        float Factor;
    };
    // clang-format off
    const TCase cases[] = {
        {640, 480, 0.75f}, {480, 640, 0.75f},  // diagonal exactly 5
        {960, 1280, 1.0f},                      // exactly 10
        {1366, 768, 0.85f}, {1024, 768, 0.85f}, {800, 600, 0.75f}, {360, 640, 0.5f},
        {1920, 1080, 1.0f}, {0, 0, 0.5f},
        {672, 896, 0.85f},                      // exactly 7
    };
    // clang-format on
    for (const TCase &c : cases)
        EXPECT_EQ(ScaleFactorForScreen(c.W, c.H), c.Factor) << c.W << " x " << c.H;
    // The test machine counts as a desktop.
    EXPECT_EQ(GetDeviceSize(), TDeviceSize::dsDesktop);
}

TEST(WindowScale, TheRootShrinksAndComesBack)
{
    TWindowFixture f;
    TfrmMain &w = f.W();
    auto *decrypt = f.Get<QWidget>("btnDecrypt");
    auto *root = f.Get<QWidget>("RootLayout");
    // The root font size before scaling, to compare against after the scale returns to 1.
    const qreal points = root->font().pointSizeF();
    ASSERT_EQ(decrypt->height(), 52);
    w.SetLayoutScale(0.5f);
    pumpEvents();
    EXPECT_EQ(decrypt->minimumHeight(), 26);
    // Layout1 is 45 high at scale 1. Half of it, 22.5, is expected as 45/2 + 1 = 23, so the half
    // is rounded up.
    EXPECT_EQ(f.Get<QWidget>("Layout1")->maximumHeight(), 45 / 2 + 1);
    EXPECT_DOUBLE_EQ(root->font().pointSizeF(), points * 0.5);
    // StatusBar1's maximum height is expected as 40 at half scale.
    EXPECT_EQ(f.Get<QWidget>("StatusBar1")->maximumHeight(), 40);
    w.SetLayoutScale(1.0f);
    pumpEvents();
    // Returning to scale 1.0 restores the exact height and font size.
    EXPECT_EQ(decrypt->height(), 52);
    EXPECT_DOUBLE_EQ(root->font().pointSizeF(), points);
    EXPECT_EQ(w.LayoutScale(), 1.0f);
}

// A new document with text and key k, the window active and the key field
// focused: where the keyboard tests start.
static QPlainTextEdit *FocusKeyOfNewDocument(TWindowFixture &f, const QString &AText)
{
    f.ClickDrawer("btnNew");
    seal::typeText(f, AText);
    seal::typeKey(f, QStringLiteral("k"));
    auto *key = f.Get<QPlainTextEdit>("mkey");
    f.W().activateWindow();
    // Keyboard tests need the active window. The helper returns null when the window cannot be
    // activated or the key cannot take the focus, and callers assert on that.
    if (!QTest::qWaitForWindowActive(&f.W()))
        return nullptr;
    key->setFocus();
    return key->hasFocus() ? key : nullptr;
}

// While a task runs the keyboard reaches no control either: typed text, Tab
// and Space change nothing and press nothing; the focus comes back after.
TEST(WindowOverlay, WhileATaskRunsTheKeyboardReachesNothing)
{
    TWindowFixture f;
    TfrmMain &w = f.W();
    QPlainTextEdit *key = FocusKeyOfNewDocument(f, QStringLiteral("before"));
    ASSERT_NE(key, nullptr);
    auto *memo = f.Get<QPlainTextEdit>("mTekst");
    int pressed = 0;
    // Counts a click of any button in the window, so any press during the task shows.
    for (QAbstractButton *button : w.findChildren<QAbstractButton *>())
        QObject::connect(button, &QAbstractButton::clicked, [&pressed] { ++pressed; });

    f.Dialogs.QueueSave(f.Env.Root() + QStringLiteral("/busy.png"), 1);
    // Held by hold until Release, so BackgroundBusy() stays true while the keys are sent.
    seal::TTaskHold hold(w);
    w.btnSaveASClick(nullptr);
    ASSERT_TRUE(w.BackgroundBusy());
    QTest::keyClicks(memo, QStringLiteral("abc"));
    QTest::keyClicks(key, QStringLiteral("abc"));
    // Forty Tab and Space pairs to the window would cycle the focus onto buttons and press them,
    // if the focus could get there.
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(w.windowHandle(), Qt::Key_Tab);
        QTest::keyClick(w.windowHandle(), Qt::Key_Space);
    }
    pumpEvents();
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("before"));
    EXPECT_EQ(TfrmMainProbe::RealKey(w), QStringLiteral("k"));
    EXPECT_EQ(pressed, 0);
    EXPECT_FALSE(f.Get<QCheckBox>("chkShowPassword")->isChecked());
    QWidget *focus = QApplication::focusWidget();
    // During the task the focus is either nowhere or outside RootLayout.
    EXPECT_FALSE(focus != nullptr && f.Get<QWidget>("RootLayout")->isAncestorOf(focus));

    hold.Release();
    ASSERT_TRUE(seal::waitIdle(f));
    // After the task the key field has the focus again, and typing into the memo works.
    EXPECT_TRUE(key->hasFocus());
    QTest::keyClicks(memo, QStringLiteral("!"));
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("before!"));
}

// A save whose steps run on while the user is in another window still gives
// the focus back to the control that had it.
TEST(WindowOverlay, TheFocusComesBackAfterWorkThatRanInTheBackground)
{
    TWindowFixture f;
    TfrmMain &w = f.W();
    QPlainTextEdit *key = FocusKeyOfNewDocument(f, QStringLiteral("text"));
    ASSERT_NE(key, nullptr);

    // Another top-level window takes activation while the save runs.
    QWidget other;
    other.show();
    f.Dialogs.QueueSave(f.Env.Root() + QStringLiteral("/away.png"), 1);
    {
        seal::TTaskHold hold(w, QStringLiteral("seal"));
        w.btnSaveASClick(nullptr);
        ASSERT_TRUE(w.BackgroundBusy());
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        hold.Release();
        ASSERT_TRUE(seal::waitIdle(f));
    }
    ASSERT_TRUE(QFile::exists(f.Env.Root() + QStringLiteral("/away.png")));
    // Even while inactive, the window's own focus widget is the key again, and it gets the real
    // focus once the window is activated.
    EXPECT_EQ(w.focusWidget(), key);
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    EXPECT_TRUE(key->hasFocus());
}
