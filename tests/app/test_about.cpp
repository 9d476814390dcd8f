// The About overlay: the panel's size and place, one set of objects for the
// window's life, a window beneath that takes no input, the texts by language
// and the licence shown.

#include "WindowTestUtil.h"

#include "uAbout.h"
#include "uMemIniFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Clicks where AWidget lies on screen: the click goes to whatever is topmost
// at that point, as a user's does.
void ClickOver(TfrmMain &AWindow, QWidget *AWidget)
{
    // The centre of AWidget in window coordinates. The event goes to the window handle rather than
    // to AWidget, so Qt routes it to the deepest visible widget at that point: while About is up,
    // that is the backdrop or the panel, not the control beneath.
    const QPoint at = AWidget->mapTo(&AWindow, AWidget->rect().center());
    QTest::mouseClick(AWindow.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    pumpEvents();
}

// Keys typed into the window reach whatever has its focus.
void TypeIntoWindow(TfrmMain &AWindow, Qt::Key AKey, const QString &AText = QString())
{
    // Sent to the window handle, so Qt hands the press and release to the current focus widget.
    // AText is the character typed, left empty for Tab, Backtab and Down.
    QTest::sendKeyEvent(QTest::Click, AWindow.windowHandle(), AKey, AText, Qt::NoModifier);
    pumpEvents();
}

QString ShippedText(const char *ACode, const char *ASection, const char *AKey)
{
    // Reads the language file in the source tree, not the per-user copy the window uses. The
    // "<missing>" default makes an absent key fail visibly instead of matching an empty text.
    TMemIniFile ini(QStringLiteral(QM_SOURCE_DIR "/StartUp/.Quillmarsh/") + QLatin1String(ACode) +
                    QStringLiteral(".ini"));
    return ini.ReadString(QLatin1String(ASection), QLatin1String(AKey), QStringLiteral("<missing>"));
}

bool Covers(QWidget *AOuter, QWidget *AInner)
{
    // True for AOuter itself or any widget below it. childAt returns the deepest child, so a hit
    // on a label inside the backdrop still counts as the backdrop.
    return AInner == AOuter || AOuter->isAncestorOf(AInner);
}

} // namespace

TEST(About, PanelSizeFromTheWindowSize)
{
    struct TCase
    {
        int W, H, PanelW, PanelH;
    };
    // clang-format off
    const TCase cases[] = {
        {1000, 800, 800, 680}, {900, 700, 720, 595}, {1600, 1000, 800, 700}, {100, 100, 80, 80},
        {928, 804, 742, 683},  // the window's own start size, rounded
        {60, 60, 40, 40},      // the 10-pixel margin decides
        {10, 10, 0, 0},        // never negative
    };
    // clang-format on
    for (const TCase &c : cases)
        EXPECT_EQ(AboutOverlaySize(c.W, c.H), QSize(c.PanelW, c.PanelH)) << c.W << " x " << c.H;
}

TEST(About, SizedOnceAtTheFirstAboutAndKeptCentredOnResize)
{
    struct TCase
    {
        int W, H, PanelW, PanelH;
    };
    const TCase cases[] = {{1000, 800, 800, 680}, {900, 700, 720, 595}, {1600, 1000, 800, 700}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.W << " x " << c.H);
        // A fresh window per case, since the panel takes its size once, at the first About of a
        // window's life.
        TWindowFixture f;
        TfrmMain &w = f.W();
        w.resize(c.W, c.H);
        pumpEvents();
        // Checked because the expected panel numbers hold only if the window really has this size.
        ASSERT_EQ(w.size(), QSize(c.W, c.H));
        f.ClickDrawer("btnAbout");
        QWidget *backdrop = TfrmMainProbe::AboutBackdrop(w);
        QWidget *container = TfrmMainProbe::AboutContainer(w);
        ASSERT_NE(container, nullptr);
        EXPECT_EQ(backdrop->parentWidget(), &w);
        EXPECT_EQ(container->parentWidget(), &w);
        // The frame fills the container exactly, and both overlay widgets are children of the
        // window itself.
        EXPECT_EQ(TfrmMainProbe::AboutFrame(w)->geometry(), container->rect());

        // The first size, then a larger and a smaller one: the panel keeps its first size and is
        // only moved.
        for (const QSize &now : {QSize(c.W, c.H), QSize(1300, 950), QSize(820, 720)}) {
            w.resize(now);
            pumpEvents();
            ASSERT_EQ(w.size(), now);
            EXPECT_EQ(backdrop->geometry(), w.rect());
            EXPECT_EQ(container->size(), QSize(c.PanelW, c.PanelH));
            // Centred with integer division. For example, 820 x 720 with a 720 x 595 panel puts it
            // at (50, 62), since 125 / 2 truncates to 62.
            EXPECT_EQ(container->pos(), QPoint((now.width() - c.PanelW) / 2, (now.height() - c.PanelH) / 2));
        }
        // A later About keeps the first size.
        f.Get<QPushButton>("btnClose")->click();
        f.ClickDrawer("btnAbout");
        EXPECT_EQ(container->size(), QSize(c.PanelW, c.PanelH));
    }
}

TEST(About, CoversEverythingAndIsShownAgainWithTheSameObjects)
{
    TWindowFixture f;
    TfrmMain &w = f.W();
    auto *drawer = f.Get<TDrawer>("MultiView1");
    // The frame is made only on the first About.
    EXPECT_EQ(TfrmMainProbe::AboutFrame(w), nullptr);

    // The backdrop also lies above the busy layer, and the content stays
    // locked until both are gone.
    w.ShowBusy(QStringLiteral("busy"));
    // The overlay is shown over an active busy layer. The window corners then hit the backdrop,
    // which proves it lies above the busy layer.
    TfrmMainProbe::ShowAboutOverlay(w);
    TfrmAboutFrame *frame = TfrmMainProbe::AboutFrame(w);
    QWidget *backdrop = TfrmMainProbe::AboutBackdrop(w);
    QWidget *container = TfrmMainProbe::AboutContainer(w);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->parentWidget(), container);
    EXPECT_EQ(qobject_cast<TDimLayer *>(backdrop)->Color(), QColor(0, 0, 0, 180));
    EXPECT_TRUE(Covers(backdrop, w.childAt(5, 5)));
    EXPECT_TRUE(Covers(backdrop, w.childAt(w.width() - 5, w.height() - 5)));
    w.HideBusy();
    // The content stays disabled even after the busy layer is hidden, because About is still up.
    EXPECT_FALSE(f.Get<QWidget>("RootLayout")->isEnabled());
    TfrmMainProbe::HideAboutOverlay(w);
    EXPECT_TRUE(f.Get<QWidget>("RootLayout")->isEnabled());
    // The drawer is closed before the panel shows.
    f.ClickDrawer("btnAbout");
    EXPECT_FALSE(drawer->IsShowed());

    // Three show-and-close rounds, each checked to reuse the same frame, backdrop and container.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(backdrop->isVisible());
        EXPECT_TRUE(frame->isVisible());
        EXPECT_TRUE(frame->isEnabled());
        // The memo is a scroll area, so a hit at the panel's centre returns its viewport.
        EXPECT_EQ(w.childAt(container->geometry().center()), frame->memoEula->viewport());
        EXPECT_EQ(w.focusWidget(), frame->btnClose);
        // Clicking the backdrop does nothing; Close closes.
        ClickOver(w, f.Get<QWidget>("SpeedButton1"));
        EXPECT_TRUE(frame->isVisible());
        EXPECT_FALSE(drawer->IsShowed());
        ClickOver(w, frame->btnClose);
        EXPECT_FALSE(backdrop->isVisible());
        EXPECT_FALSE(frame->isVisible());
        // After Close, the container no longer receives hits at its own centre.
        EXPECT_FALSE(Covers(container, w.childAt(container->geometry().center())));

        f.ClickDrawer("btnAbout");
        EXPECT_EQ(TfrmMainProbe::AboutFrame(w), frame);
        EXPECT_EQ(TfrmMainProbe::AboutBackdrop(w), backdrop);
        EXPECT_EQ(TfrmMainProbe::AboutContainer(w), container);
    }
    // After three rounds there is still one frame and one backdrop.
    EXPECT_EQ(w.findChildren<TfrmAboutFrame *>().size(), 1);
    EXPECT_EQ(w.findChildren<TDimLayer *>(QStringLiteral("AboutOverlayBackdrop")).size(), 1);
}

TEST(About, TheWindowBeneathTakesNoInput)
{
    TWindowFixture f;
    TfrmMain &w = f.W();
    f.ClickDrawer("btnNew");
    auto *mkey = f.Get<TMemo>("mkey");
    auto *show = f.Get<QCheckBox>("chkShowPassword");
    auto *decrypt = f.Get<QPushButton>("btnDecrypt");
    // Key events reach the focus widget only in an active, exposed window.
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    mkey->setFocus();
    TypeIntoWindow(w, Qt::Key_K, QStringLiteral("k"));
    // RealKey holds the typed key, while the memo shows a masked "*" (checked further down).
    ASSERT_EQ(TfrmMainProbe::RealKey(w), QStringLiteral("k"));
    ASSERT_TRUE(decrypt->isEnabled());
    // Counts every click on Decrypt, whatever route it came by.
    QSignalSpy decryptClicks(decrypt, &QPushButton::clicked);

    f.ClickDrawer("btnAbout");
    TfrmAboutFrame *frame = TfrmMainProbe::AboutFrame(w);
    ASSERT_NE(frame, nullptr);
    // Each of these clicks lands on the backdrop, so none of them changes the controls beneath.
    ClickOver(w, show);
    ClickOver(w, decrypt);
    ClickOver(w, f.Get<QWidget>("SpeedButton1"));
    EXPECT_FALSE(show->isChecked());
    EXPECT_EQ(decryptClicks.count(), 0);
    EXPECT_FALSE(f.Get<TDrawer>("MultiView1")->IsShowed());

    // Tab walks the panel only; typing reaches nothing beneath.
    QSet<QWidget *> visited;
    // Four Tabs, then four Backtabs. After each step the focus must still be inside the panel, and
    // an "x" is typed there that must change nothing: the memo is read-only and a button ignores
    // letters.
    for (int i = 0; i < 8; ++i) {
        TypeIntoWindow(w, i < 4 ? Qt::Key_Tab : Qt::Key_Backtab);
        EXPECT_TRUE(Covers(frame, w.focusWidget())) << i;
        visited.insert(w.focusWidget());
        TypeIntoWindow(w, Qt::Key_X, QStringLiteral("x"));
    }
    // The focus cycles between just these two widgets.
    EXPECT_EQ(visited, QSet<QWidget *>({frame->memoEula, frame->btnClose}));
    EXPECT_EQ(TfrmMainProbe::RealKey(w), QStringLiteral("k"));
    EXPECT_EQ(mkey->Text(), QStringLiteral("*"));
    EXPECT_TRUE(frame->memoEula->isReadOnly());

    // Close gives the focus back, and the window takes input again.
    frame->btnClose->setFocus();
    // Space on the focused Close button presses it. The focus then returns to the key field, which
    // held it before About.
    TypeIntoWindow(w, Qt::Key_Space, QStringLiteral(" "));
    EXPECT_FALSE(frame->isVisible());
    EXPECT_EQ(w.focusWidget(), mkey);
    TypeIntoWindow(w, Qt::Key_Y, QStringLiteral("y"));
    // The "y" reaches the key field again, so the window takes input once more.
    EXPECT_EQ(TfrmMainProbe::RealKey(w), QStringLiteral("ky"));
    ClickOver(w, show);
    EXPECT_TRUE(show->isChecked());
}

// About clicked in the drawer with the mouse: when the panel closes, the
// focus goes back to the control the user had before opening the drawer (or
// to the key or text field when that one is hidden by then), never to the
// language selector, where a press of Down would switch the language.
TEST(About, ClosingGivesTheFocusBackToWhereItWasBeforeTheDrawer)
{
    struct TCase
    {
        const char *Name;
        const char *Before;   // has the focus when the drawer opens
        bool HideBefore;      // that control is hidden while About is up
        const char *After;    // has the focus once About is closed
    };
    // clang-format off
    const TCase cases[] = {
        {"key field",       "mkey",            false, "mkey"},
        {"text field",      "mTekst",          false, "mTekst"},
        {"show-key box",    "chkShowPassword", false, "chkShowPassword"},
        {"hidden, text up", "btnInsert",       true,  "mTekst"},
    };
    // clang-format on
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TWindowFixture f;
        TfrmMain &w = f.W();
        f.ClickDrawer("btnNew");
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        auto *tabs = f.Get<QTabWidget>("TabControl1");
        // The text field lies on TabItem2 and the other controls on TabItem1, so the tab is
        // switched to make Before visible and able to take focus.
        tabs->setCurrentWidget(f.Get<QWidget>(QLatin1String(c.Before) == QLatin1String("mTekst") ? "TabItem2"
                                                                                                   : "TabItem1"));
        QWidget *before = f.Get<QWidget>(c.Before);
        before->setFocus();
        ASSERT_EQ(w.focusWidget(), before);
        auto *combo = f.Get<QComboBox>("cmbLanguage");
        // Saved so the final Down press can be shown not to have changed the language.
        const int language = combo->currentIndex();

        // Opens the drawer and picks About with real mouse clicks, finishing each animation so the
        // clicks land on settled widgets.
        ClickOver(w, f.Get<QWidget>("SpeedButton1"));
        f.Get<TDrawer>("MultiView1")->FinishAnimation();
        ClickOver(w, f.Get<QWidget>("btnAbout"));
        f.Get<TDrawer>("MultiView1")->FinishAnimation();
        pumpEvents();
        TfrmAboutFrame *frame = TfrmMainProbe::AboutFrame(w);
        ASSERT_NE(frame, nullptr);
        ASSERT_TRUE(frame->isVisible());
        if (c.HideBefore)
            tabs->setCurrentWidget(f.Get<QWidget>("TabItem2")); // the picture tab's controls go
        ClickOver(w, frame->btnClose);
        ASSERT_FALSE(frame->isVisible());
        EXPECT_EQ(w.focusWidget(), f.Get<QWidget>(c.After))
            << (w.focusWidget() ? w.focusWidget()->objectName().toStdString() : "none");
        TypeIntoWindow(w, Qt::Key_Down);
        // An unchanged index proves the Down press did not reach the language selector.
        EXPECT_EQ(combo->currentIndex(), language);
    }
}

TEST(About, HideBeforeAnyAboutDoesNothing)
{
    TWindowFixture f;
    TfrmMain &w = f.W();
    f.ClickDrawer("btnNew");
    auto *mkey = f.Get<QWidget>("mkey");
    mkey->setFocus();
    // Compared afterwards to show that the hide created no child widgets.
    const int children = w.children().size();
    TfrmMainProbe::HideAboutOverlay(w);
    EXPECT_EQ(TfrmMainProbe::AboutFrame(w), nullptr);
    EXPECT_EQ(TfrmMainProbe::AboutBackdrop(w), nullptr);
    EXPECT_EQ(w.children().size(), children);
    EXPECT_TRUE(f.Get<QWidget>("RootLayout")->isEnabled());
    EXPECT_EQ(w.focusWidget(), mkey);
    // Hiding an overlay already hidden changes nothing either.
    f.ClickDrawer("btnAbout");
    // Called twice after a real About: the first hide restores the focus, and the second must
    // leave it and the enabled state alone.
    TfrmMainProbe::HideAboutOverlay(w);
    EXPECT_EQ(w.focusWidget(), mkey);
    TfrmMainProbe::HideAboutOverlay(w);
    EXPECT_EQ(w.focusWidget(), mkey);
    EXPECT_TRUE(f.Get<QWidget>("RootLayout")->isEnabled());
}

TEST(About, TextsComeFromTheLanguageAtTheFirstAbout)
{
    const QString englishTitle = ShippedText("UK", "frmAboutFrame", "Label1Text");
    const QString englishClose = ShippedText("UK", "frmAboutFrame", "btnCloseText");
    const QString germanTitle = ShippedText("DE", "frmAboutFrame", "Label1Text");
    // Guards the fixture: the shipped English file must carry this title for the checks below to
    // mean anything.
    ASSERT_EQ(englishTitle, QStringLiteral("About Quillmarsh"));
    {
        SCOPED_TRACE("a switch after the first About leaves the texts");
        TWindowFixture f(true, "[default]\nlanguage='UK'\n");
        f.ClickDrawer("btnAbout");
        TfrmAboutFrame *frame = TfrmMainProbe::AboutFrame(f.W());
        EXPECT_EQ(frame->Label1->text(), englishTitle);
        EXPECT_EQ(frame->btnClose->text(), englishClose);
        frame->btnClose->click();
        // Index 2 selects the language whose About button text matches the DE file, as the next
        // assertion confirms.
        f.Get<QComboBox>("cmbLanguage")->setCurrentIndex(2);
        ASSERT_EQ(f.W().strbtnAbout(), ShippedText("DE", "uMain", "strbtnAbout"));
        f.ClickDrawer("btnAbout");
        EXPECT_EQ(frame->Label1->text(), englishTitle);
        EXPECT_EQ(frame->btnClose->text(), englishClose);
        // The frame's stored title text also stays English, not only the label on screen.
        EXPECT_EQ(frame->Label1Text(), englishTitle);
    }
    {
        SCOPED_TRACE("a switch before the first About gives the new language");
        TWindowFixture f(true, "[default]\nlanguage='UK'\n");
        f.Get<QComboBox>("cmbLanguage")->setCurrentIndex(2);
        f.ClickDrawer("btnAbout");
        EXPECT_EQ(TfrmMainProbe::AboutFrame(f.W())->Label1->text(), germanTitle);
    }
    {
        SCOPED_TRACE("a language file without the section leaves the Dutch defaults");
        TWindowFixture f(true, "[default]\nlanguage='UK'\n");
        // The switch refreshes the per-user files from the shipped ones.
        const QString shipped = f.Env.ExecutableDir() + QStringLiteral("/StartUp/.Quillmarsh/DE.ini");
        // Edits the copy next to the executable, the one the switch reads from.
        QByteArray content = readFile(shipped);
        const qsizetype at = content.indexOf("[frmAboutFrame]");
        ASSERT_GE(at, 0);
        const qsizetype next = content.indexOf("\n[", at);
        // Removes from "[frmAboutFrame]" through the newline before the next "[" (or to the end of
        // the file). The following header then starts where the removed section began, so the rest
        // of the file still parses.
        content.remove(at, (next < 0 ? content.size() : next + 1) - at);
        {
            QFile out(shipped);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The inner scope closes the file, so the edit is on disk before the switch reads it.
            out.write(content);
        }
        f.Get<QComboBox>("cmbLanguage")->setCurrentIndex(2);
        f.ClickDrawer("btnAbout");
        TfrmAboutFrame *frame = TfrmMainProbe::AboutFrame(f.W());
        // With the section gone, the frame keeps the Dutch texts it was built with.
        EXPECT_EQ(frame->Label1->text(), QStringLiteral("Over Quillmarsh"));
        EXPECT_EQ(frame->btnClose->text(), QStringLiteral("Sluiten"));
    }
}

TEST(About, ShowsTheProjectLicence)
{
    TWindowFixture f;
    f.ClickDrawer("btnAbout");
    TfrmAboutFrame *frame = TfrmMainProbe::AboutFrame(f.W());
    // The licence as it lies in the source tree. The contains check below guards against reading a
    // wrong or empty file.
    QString licence = QString::fromUtf8(readFile(QStringLiteral(QM_SOURCE_DIR "/LICENSE")));
    ASSERT_TRUE(licence.contains(QStringLiteral("Copyright (c) 2026 Quillmarsh")));
    // Trailing newlines are dropped, so the shown text must start with the licence followed by
    // exactly one blank line.
    while (licence.endsWith(QLatin1Char('\n')))
        licence.chop(1);
    const QString shown = frame->memoEula->Text();
    EXPECT_TRUE(shown.startsWith(licence + QStringLiteral("\n\n"))) << shown.left(200).toStdString();
    // Followed by what the program does with the user's data.
    EXPECT_GT(shown.size(), licence.size() + 100);
    EXPECT_TRUE(frame->memoEula->isReadOnly());
    EXPECT_EQ(frame->memoEula->lineWrapMode(), QPlainTextEdit::WidgetWidth);
}
