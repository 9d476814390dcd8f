// The update dialog: layout, texts, outcomes.

#include "UpdateTestUtil.h"
#include "WindowTestUtil.h"

#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A private home whose text repository holds the shipped English file, or
// (AWithoutSection) an English file that lacks section "frmUpdateDialog".
class TTexts
{
public:
    // With AWithoutSection the home gets a language file naming UK and a UK.ini holding only a
    // [uMain] entry, so every lookup in section frmUpdateDialog finds nothing; otherwise the
    // shipped files are installed as they are.
    explicit TTexts(bool AWithoutSection = false)
    {
        if (AWithoutSection) {
            writeLangIni(Env, "[default]\nlanguage=UK\n");
            QFile f(Env.PerUserFolder() + QStringLiteral("/UK.ini"));
            if (f.open(QIODevice::WriteOnly))
                f.write("[uMain]\nstrbtnOpen=Open\n");
        } else
            Env.InstallShippedFolder();
        // The repository is freed and made again so that it reads the files of this home rather
        // than those loaded by an earlier test.
        TUIStringRepository::FreeInstance();
        TUIStringRepository::Instance();
    }
    // Freed on the way out as well, so the next test never meets these texts.
    ~TTexts() { TUIStringRepository::FreeInstance(); }

    TTestEnv Env;
};

// Maps the widget's top-left corner into AAncestor's coordinates, so a position is checked against
// a layout even when the widget sits deeper inside it.
QPoint PosIn(QWidget *AWidget, QWidget *AAncestor)
{
    return AWidget->mapTo(AAncestor, QPoint(0, 0));
}

} // namespace

TEST(UpdateDialog, LayoutAndEnglishTexts)
{
    TTexts texts;
    TfrmUpdateDialog d;
    d.ShowUpdate(QStringLiteral("V.1.1.2"), QStringLiteral("V.2.0.0"), QStringLiteral("Faster saving\nNew flags"));
    // Shown and events pumped so the layouts have applied their geometry before it is measured.
    d.show();
    pumpEvents();

    EXPECT_EQ(d.objectName(), QStringLiteral("frmUpdateDialog"));
    EXPECT_EQ(d.size(), QSize(500, 452));
    const Qt::WindowFlags flags = d.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));

    EXPECT_EQ(d.LayoutHeader->geometry(), QRect(0, 0, 500, 70));
    EXPECT_EQ(d.RectHeader->geometry(), QRect(0, 0, 500, 70));
    EXPECT_EQ(PosIn(d.lblTitle, d.LayoutHeader), QPoint(16, 20));
    EXPECT_EQ(d.lblTitle->font().pixelSize(), 20);
    EXPECT_TRUE(d.lblTitle->font().bold());
    // The content area fills what the header and button bar leave: it starts at y = 70 and is 452
    // - 70 - 50 = 332 high.
    EXPECT_EQ(d.LayoutContent->geometry(), QRect(0, 70, 500, 332));
    EXPECT_EQ(PosIn(d.lblCurrentVersion, d.LayoutContent), QPoint(16, 10));
    EXPECT_EQ(d.lblCurrentVersion->font().pixelSize(), 14);
    EXPECT_FALSE(d.lblCurrentVersion->font().bold());
    EXPECT_EQ(PosIn(d.lblNewVersion, d.LayoutContent), QPoint(16, 40));
    EXPECT_TRUE(d.lblNewVersion->font().bold());
    // The change log is inset 16 on each side: 500 - 2 * 16 = 468 wide.
    EXPECT_EQ(d.MemoChangelog->geometry(), QRect(16, 80, 468, 210));
    EXPECT_TRUE(d.MemoChangelog->isReadOnly());
    // The button bar starts where the content ends, at 70 + 332 = 402.
    EXPECT_EQ(d.LayoutButtons->geometry(), QRect(0, 402, 500, 50));
    EXPECT_EQ(d.btnInstallNow->geometry(), QRect(16, 10, 148, 30));
    // Cancel follows Install now after a 10 pixel gap: 16 + 148 + 10 = 174.
    EXPECT_EQ(d.btnCancel->geometry(), QRect(174, 10, 148, 30));
    EXPECT_TRUE(d.btnInstallNow->isDefault());
    // Each part must also be findable by its object name, not only through its member pointer.
    for (const char *name : {"LayoutMain", "LayoutHeader", "RectHeader", "lblTitle", "LayoutContent",
                             "lblCurrentVersion", "lblNewVersion", "MemoChangelog", "LayoutButtons", "btnInstallNow",
                             "btnCancel"})
        EXPECT_NE(d.findChild<QWidget *>(QString::fromLatin1(name)), nullptr) << name;

    EXPECT_EQ(d.lblTitle->text(), QStringLiteral("Update available"));
    EXPECT_EQ(d.lblCurrentVersion->text(), QStringLiteral("Installed version: V.1.1.2"));
    EXPECT_EQ(d.lblNewVersion->text(), QStringLiteral("New version: V.2.0.0"));
    // The newline in the change log splits it into two blocks.
    EXPECT_EQ(d.MemoChangelog->blockCount(), 2);
    EXPECT_EQ(d.MemoChangelog->toPlainText(), QStringLiteral("Faster saving\nNew flags"));
    EXPECT_EQ(d.btnInstallNow->text(), QStringLiteral("Install now"));
    EXPECT_EQ(d.btnCancel->text(), QStringLiteral("Cancel"));
    // Hidden before Execute runs the dialog for its outcome.
    d.hide();

    TUpdateDialogAnswer answer;
    QString caption;
    // The action given to Next acts on the dialog while Execute waits: it records the window title
    // and clicks Cancel, so Execute must give uaCancel and the caption must equal the heading
    // text.
    answer.Next([&caption](TfrmUpdateDialog &ADialog) {
        caption = ADialog.windowTitle();
        ADialog.btnCancel->click();
    });
    EXPECT_EQ(d.Execute(), uaCancel);
    EXPECT_EQ(caption, QStringLiteral("Update available"));
}

TEST(UpdateDialog, WithoutItsSectionEveryTextIsEmptyButTheChangeLog)
{
    TTexts texts(true);
    TfrmUpdateDialog d;
    d.ShowUpdate(QStringLiteral("V.1.1.2"), QStringLiteral("V.2.0.0"), QStringLiteral("Faster saving"));
    TUpdateDialogAnswer answer;
    QStringList shown;
    // All six texts looked up in section frmUpdateDialog are read while the dialog is open; the
    // close box then ends it as a cancel.
    answer.Next([&shown](TfrmUpdateDialog &ADialog) {
        shown << ADialog.windowTitle() << ADialog.lblTitle->text() << ADialog.btnInstallNow->text()
              << ADialog.btnCancel->text() << ADialog.lblCurrentVersion->text() << ADialog.lblNewVersion->text();
        ADialog.close();
    });
    EXPECT_EQ(d.Execute(), uaCancel);
    // Even the version lines are empty: without their pattern the version itself is not shown.
    EXPECT_EQ(shown, QStringList(6, QString()));
    // The change log is the caller's text, not a looked-up string, so it is kept.
    EXPECT_EQ(d.MemoChangelog->toPlainText(), QStringLiteral("Faster saving"));
}

TEST(UpdateDialog, VersionPatternsTakeTheVersionInPlaceOfPercentS)
{
    TTexts texts;
    struct TCase
    {
        const char *Pattern;
        const char *Expected;
    };
    // Each pattern serves both version lines: %s takes the version, %% gives one percent sign,
    // text without %s stays as it is and an empty pattern gives an empty line.
    const TCase cases[] = {
        {"Du hast %s.", "Du hast V.1.1.2."},
        {"%s", "V.1.1.2"},
        {"100%% sure: %s", "100% sure: V.1.1.2"},
        {"No placeholder", "No placeholder"},
        {"", ""},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Pattern);
        // Set after TTexts loaded the shipped file, so these values replace the shipped patterns
        // for this case.
        TUIStringRepository::Instance()->SetString(QStringLiteral("frmUpdateDialog"), QStringLiteral("sCurrentVersion"),
                                                   QString::fromUtf8(c.Pattern));
        TUIStringRepository::Instance()->SetString(QStringLiteral("frmUpdateDialog"), QStringLiteral("sUpgradeVersion"),
                                                   QString::fromUtf8(c.Pattern));
        TfrmUpdateDialog d;
        // Both versions are the same, so one expected string serves both labels; the change log is
        // left empty.
        d.ShowUpdate(QStringLiteral("V.1.1.2"), QStringLiteral("V.1.1.2"), QString());
        EXPECT_EQ(d.lblCurrentVersion->text(), QString::fromUtf8(c.Expected));
        EXPECT_EQ(d.lblNewVersion->text(), QString::fromUtf8(c.Expected));
    }
}

TEST(UpdateDialog, ButtonsKeysAndCloseBoxGiveTheOutcome)
{
    TTexts texts;
    struct TCase
    {
        const char *Name;
        std::function<void(TfrmUpdateDialog &)> Act;
        TUpdateAction Expected;
        int Result;
    };
    // Return or Enter ends in Install now, the default button, even with focus on Cancel or in the
    // read-only change log; Escape and the close box count as Cancel.
    const TCase cases[] = {
        {"Install Now", [](TfrmUpdateDialog &D) { D.btnInstallNow->click(); }, uaInstall, TfrmUpdateDialog::ResultOk},
        {"Cancel", [](TfrmUpdateDialog &D) { D.btnCancel->click(); }, uaCancel, TfrmUpdateDialog::ResultCancel},
        {"close box", [](TfrmUpdateDialog &D) { D.close(); }, uaCancel, TfrmUpdateDialog::ResultCancel},
        {"Escape", [](TfrmUpdateDialog &D) { QTest::keyClick(&D, Qt::Key_Escape); }, uaCancel,
         TfrmUpdateDialog::ResultCancel},
        {"Enter", [](TfrmUpdateDialog &D) { QTest::keyClick(&D, Qt::Key_Return); }, uaInstall,
         TfrmUpdateDialog::ResultOk},
        {"Enter on Cancel",
         [](TfrmUpdateDialog &D) {
             D.btnCancel->setFocus();
             QTest::keyClick(D.btnCancel, Qt::Key_Return);
         },
         uaInstall, TfrmUpdateDialog::ResultOk},
        {"Enter in the change log",
         [](TfrmUpdateDialog &D) {
             D.MemoChangelog->setFocus();
             QTest::keyClick(D.MemoChangelog, Qt::Key_Enter);
         },
         uaInstall, TfrmUpdateDialog::ResultOk},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh dialog for each case, so no outcome carries over.
        TfrmUpdateDialog d;
        d.ShowUpdate(QStringLiteral("V.1.1.2"), QStringLiteral("V.2.0.0"), QStringLiteral("x"));
        TUpdateDialogAnswer answer;
        answer.Next(c.Act);
        EXPECT_EQ(d.Execute(), c.Expected);
        // Besides the action, the dialog's own result code must match, and the dialog must be
        // hidden afterwards.
        EXPECT_EQ(d.result(), c.Result);
        EXPECT_FALSE(d.isVisible());
    }
}

// The versions come from the server: markup in them is shown, not rendered.
TEST(UpdateDialog, ServerTextsAreShownAsPlainText)
{
    TTexts texts;
    TfrmUpdateDialog d;
    const QString version = QStringLiteral("<h1 style='color:red'>2.0</h1>");
    d.ShowUpdate(QStringLiteral("V.1.1.2"), version, QStringLiteral("<b>log</b>"));
    EXPECT_TRUE(d.lblNewVersion->text().contains(version)) << d.lblNewVersion->text().toStdString();
    // Every label, not only the version lines, must use plain text; a label left on automatic
    // format detection would render the markup instead of showing it.
    for (QLabel *l : d.findChildren<QLabel *>())
        EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->objectName().toStdString();
    EXPECT_EQ(d.MemoChangelog->toPlainText(), QStringLiteral("<b>log</b>"));
}
