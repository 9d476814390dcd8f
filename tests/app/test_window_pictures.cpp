// Pictures of the window for people to look at, written into the build tree
// (window-pictures/), and a check that no text is cut off in any language.

#include "WindowTestUtil.h"
#include "uUpdateDialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QString PictureDir()
{
    // QM_BINARY_DIR is the build directory. mkpath creates the folder if it is missing and does
    // nothing when it exists.
    const QString dir = QStringLiteral(QM_BINARY_DIR "/window-pictures");
    QDir().mkpath(dir);
    return dir;
}

void Save(QWidget &AWindow, const QString &AName)
{
    // Pending layout and painting are done first, so the grab shows the final state.
    pumpEvents();
    const QPixmap shot = AWindow.grab();
    EXPECT_FALSE(shot.isNull());
    // A failed grab or write is reported with the picture's name, and the test goes on.
    EXPECT_TRUE(shot.save(PictureDir() + QLatin1Char('/') + AName + QStringLiteral(".png"))) << AName.toStdString();
}

void OpenDrawer(TWindowFixture &F)
{
    auto *drawer = F.Get<TDrawer>("MultiView1");
    F.Get<QAbstractButton>("SpeedButton1")->click();
    // Finishing the slide puts the drawer in its end position before any grab or check.
    drawer->FinishAnimation();
}

// Every text control that is shown must be wide enough for its text.
void ExpectNothingClipped(QWidget &AWindow, const QString &AWhere)
{
    pumpEvents();
    const auto widgets = AWindow.findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        if (!w->isVisible())
            continue;
        // Buttons, combos, and labels that neither wrap nor show a pixmap count as text controls.
        // Wrapping labels may be narrower than their hint.
        const bool text = qobject_cast<QAbstractButton *>(w) != nullptr || qobject_cast<QComboBox *>(w) != nullptr
                          || (qobject_cast<QLabel *>(w) != nullptr && !qobject_cast<QLabel *>(w)->wordWrap()
                              && qobject_cast<QLabel *>(w)->pixmap().isNull());
        if (!text)
            continue;
        EXPECT_GE(w->width(), w->sizeHint().width())
            << AWhere.toStdString() << ": " << w->objectName().toStdString() << " is too narrow";
        // The height check uses the smaller of the size hint and the minimum size hint.
        EXPECT_GE(w->height(), qMin(w->sizeHint().height(), w->minimumSizeHint().height()))
            << AWhere.toStdString() << ": " << w->objectName().toStdString() << " is too low";
    }
}

// The order must match the language combo: a test asserts that Codes[i] selects index i.
const char *const Codes[6] = {"NL", "UK", "DE", "FR", "IT", "ES"};

} // namespace

TEST(WindowPictures, StartNewDrawerAndBusy)
{
    TWindowFixture f;
    TfrmMain &w = f.W();
    Save(w, QStringLiteral("1-start"));

    f.ClickDrawer("btnNew");
    QTest::keyClicks(f.Get<QWidget>("mkey"), QStringLiteral("secret"));
    OpenDrawer(f);
    Save(w, QStringLiteral("2-new-document-drawer-open"));
    f.Get<TDrawer>("MultiView1")->HideMaster();
    f.Get<TDrawer>("MultiView1")->FinishAnimation();

    w.ShowBusy(w.sEncrypting());
    Save(w, QStringLiteral("3-busy"));
    w.HideBusy();
}

TEST(WindowPictures, EveryLanguageFitsAt928x804)
{
    for (int i = 0; i < 6; ++i) {
        const QString code = QString::fromLatin1(Codes[i]);
        SCOPED_TRACE(Codes[i]);
        // The configuration text chooses the window's language.
        TWindowFixture f(true, "[default]\nlanguage='" + QByteArray(Codes[i]) + "'\n");
        TfrmMain &w = f.W();
        ASSERT_EQ(f.Get<QComboBox>("cmbLanguage")->currentIndex(), i);
        f.ClickDrawer("btnNew");
        ExpectNothingClipped(w, code + QStringLiteral(" picture tab"));

        auto *tabs = f.Get<QTabWidget>("TabControl1");
        tabs->setCurrentWidget(f.Get<QWidget>("TabItem3"));
        auto *list = f.Get<QListWidget>("lbAttachments");
        // Sample entries with sizes, so the list shows typical widths.
        list->addItem(QStringLiteral("report.pdf  [1953.1 KB]"));
        list->addItem(QStringLiteral("notes.txt  [0.1 KB]"));
        ExpectNothingClipped(w, code + QStringLiteral(" attachments tab"));
        Save(w, QStringLiteral("lang-%1-attachments").arg(code));

        tabs->setCurrentWidget(f.Get<QWidget>("TabItem2"));
        QTest::keyClicks(f.Get<QWidget>("mTekst"), QStringLiteral("A short private note."));
        OpenDrawer(f);
        ExpectNothingClipped(w, code + QStringLiteral(" drawer"));
        Save(w, QStringLiteral("lang-%1-drawer").arg(code));
    }
}

// The smaller layout scales of small screens shrink every text alike and still
// cut nothing off.
TEST(WindowPictures, SmallerScalesShrinkEveryTextAlike)
{
    struct TCase
    {
        float Scale;
        int W, H;
        const char *Name;
    };
    const TCase cases[] = {{0.85f, 1366, 740, "scale-085"}, {0.75f, 800, 570, "scale-075"}, {0.5f, 640, 330, "scale-050"}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TWindowFixture f(true, "[default]\nlanguage='FR'\n");
        TfrmMain &w = f.W();
        w.SetLayoutScale(c.Scale);
        pumpEvents();
        // The window is resized after the scale is set; the check below expects its width to fit
        // the requested size.
        w.resize(c.W, c.H);
        f.ClickDrawer("btnNew");
        f.Get<QTabWidget>("TabControl1")->setCurrentWidget(f.Get<QWidget>("TabItem3"));
        OpenDrawer(f);
        pumpEvents();
        EXPECT_LE(w.width(), c.W);
        // Every label, button, combo and tab bar must use the application font times the scale,
        // within 0.01 points.
        const qreal expected = QApplication::font().pointSizeF() * c.Scale;
        for (QWidget *t : f.Get<QWidget>("RootLayout")->findChildren<QWidget *>()) {
            if (qobject_cast<QLabel *>(t) != nullptr || qobject_cast<QAbstractButton *>(t) != nullptr
                || qobject_cast<QComboBox *>(t) != nullptr || qobject_cast<QTabBar *>(t) != nullptr) {
                EXPECT_NEAR(t->font().pointSizeF(), expected, 0.01) << t->objectName().toStdString();
            }
        }
        // The flag picture is scaled to fit inside its label.
        auto *flag = f.Get<QLabel>("imgFlags");
        EXPECT_FALSE(flag->pixmap().isNull());
        EXPECT_LE(flag->pixmap().width(), flag->width());
        EXPECT_LE(flag->pixmap().height(), flag->height());
        ExpectNothingClipped(w, QString::fromLatin1(c.Name));
        Save(w, QString::fromLatin1(c.Name));
    }
}

// The About overlay over a document, in English and in Dutch.
TEST(WindowPictures, AboutOverlayInEnglishAndDutch)
{
    for (const char *code : {"UK", "NL"}) {
        SCOPED_TRACE(code);
        TWindowFixture f(true, "[default]\nlanguage='" + QByteArray(code) + "'\n");
        TfrmMain &w = f.W();
        f.ClickDrawer("btnNew");
        QTest::keyClicks(f.Get<QWidget>("mTekst"), QStringLiteral("A short private note."));
        f.ClickDrawer("btnAbout");
        ASSERT_TRUE(f.Get<QWidget>("btnClose")->isVisible());
        ExpectNothingClipped(w, QStringLiteral("About %1").arg(QLatin1String(code)));
        // The window beside the panel is dimmed.
        EXPECT_LT(qGray(w.grab().toImage().pixel(5, w.height() / 2)), 100);
        Save(w, QStringLiteral("about-%1").arg(QLatin1String(code)));
    }
}

// The update dialog fits its texts in every language; English and Dutch are
// kept as pictures.
TEST(WindowPictures, UpdateDialogInEveryLanguage)
{
    for (const char *code : Codes) {
        SCOPED_TRACE(code);
        TWindowFixture f(true, "[default]\nlanguage='" + QByteArray(code) + "'\n", false);
        TfrmUpdateDialog d;
        d.ShowUpdate(QStringLiteral("V.1.1.2"), QStringLiteral("V.1.2.0"),
                     QStringLiteral("- Saving large pictures is faster\n- Attachments keep their dates\n"
                                    "- The spinner no longer stops during a check"));
        d.show();
        ExpectNothingClipped(d, QString::fromLatin1(code) + QStringLiteral(" update dialog"));
        EXPECT_FALSE(d.lblNewVersion->text().isEmpty());
        // Only English and Dutch are saved as pictures; every language is checked for clipping.
        if (QByteArray(code) == "UK" || QByteArray(code) == "NL")
            Save(d, QStringLiteral("update-dialog-%1").arg(QString::fromLatin1(code)));
    }
}
