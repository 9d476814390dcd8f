// The window after it was created and shown: controls, texts, languages.

#include "WindowTestUtil.h"

#include "uMemIniFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Prefix of lang.ini both when it is seeded and when the window writes it; the whole-file
// comparisons below include it.
const QByteArray Bom("\xEF\xBB\xBF");

// Exact bytes of lang.ini after the window saves a language: Bom, the section, the code in single
// quotes, then a blank line. For example, "FR" gives Bom + "[default]\nlanguage='FR'\n\n". The
// seeded English file at the end of the first test has an unquoted UK, so a written file and a
// seeded one never compare equal.
QByteArray LangIniAsWritten(const char *ACode)
{
    return Bom + "[default]\nlanguage='" + ACode + "'\n\n";
}

// The text a language file gives a key of section "uMain".
QString ShippedText(const char *ACode, const char *AKey)
{
    // Reads the copy in the source tree rather than the one installed under ExecutableDir(). A
    // test that edits the installed DE.ini therefore still gets the unedited text here.
    TMemIniFile ini(QStringLiteral(QM_SOURCE_DIR "/StartUp/.Quillmarsh/") + QLatin1String(ACode) +
                    QStringLiteral(".ini"));
    // The "<missing>" default makes a key that is absent from the file fail the comparison instead
    // of matching an empty widget text.
    QString v = ini.ReadString(QStringLiteral("uMain"), QLatin1String(AKey), QStringLiteral("<missing>"));
    // Strips one pair of surrounding single quotes, so 'Open' becomes Open. A lone quote is kept,
    // because the size check needs at least two characters.
    if (v.size() >= 2 && v.startsWith(QLatin1Char('\'')) && v.endsWith(QLatin1Char('\'')))
        v = v.mid(1, v.size() - 2);
    return v;
}

// Shared checks for a shown window with no open document. Tests call it both after a language
// switch and without language files, so it must not depend on the language.
void ExpectNoDocumentState(TWindowFixture &F)
{
    TfrmMain &w = F.W();
    EXPECT_TRUE(tabVisible(w, "TabItem1"));
    EXPECT_FALSE(tabVisible(w, "TabItem2"));
    EXPECT_FALSE(tabVisible(w, "TabItem3"));
    // The widget name is streamed into each failure so a failing entry of the loop can be told
    // apart.
    for (const char *name : {"btnDecrypt", "btnSave", "btnSaveAS", "btnCloseFile", "btnInsert"})
        EXPECT_FALSE(F.Get<QWidget>(name)->isEnabled()) << name;
    EXPECT_TRUE(F.Get<QWidget>("btnExit")->isEnabled());
    EXPECT_FALSE(F.Get<QWidget>("btnExit")->isHidden());
    EXPECT_TRUE(F.Get<QWidget>("btnShare")->isHidden());
    EXPECT_TRUE(F.Get<QWidget>("btnTakePicture")->isHidden());
    EXPECT_TRUE(F.Get<QWidget>("lblTotaalKarakters")->isHidden());
    EXPECT_TRUE(F.Get<QWidget>("lblMaxText")->isHidden());
    EXPECT_TRUE(F.Get<QPlainTextEdit>("mkey")->toPlainText().isEmpty());
    EXPECT_FALSE(F.Get<QCheckBox>("chkShowPassword")->isChecked());
    EXPECT_FALSE(F.Get<TDrawer>("MultiView1")->IsShowed());
    // isVisible needs every ancestor to be visible as well, so this check only holds once the
    // window has been shown.
    EXPECT_TRUE(F.Get<QWidget>("SpeedButton1")->isVisible());
    EXPECT_FALSE(w.PicturePresent());
    EXPECT_EQ(F.Get<QLabel>("lblVersion")->text(), QStringLiteral("V.1.1.2"));
}

} // namespace

// The default fixture starts in English. Combo index 1 is UK, and the texts are the shipped UK
// values with their quotes removed.
TEST(WindowShell, AfterShowInEnglish)
{
    TWindowFixture f;
    ExpectNoDocumentState(f);
    TfrmMain &w = f.W();
    EXPECT_EQ(f.Get<QComboBox>("cmbLanguage")->currentIndex(), 1);
    EXPECT_EQ(f.Get<QComboBox>("cmbLanguage")->currentText(), QStringLiteral("[UK] English"));
    EXPECT_EQ(f.Get<QPushButton>("btnOpen")->text(), ShippedText("UK", "strbtnOpen"));
    EXPECT_EQ(f.Get<QLabel>("Label1")->text(), ShippedText("UK", "strLabel1"));
    EXPECT_EQ(f.Get<QPushButton>("btnSaveAS")->text(), ShippedText("UK", "strbtnSaveAS"));
    EXPECT_EQ(tabText(w, "TabItem3"), ShippedText("UK", "strTabItem3Text"));
    EXPECT_EQ(f.Get<QToolButton>("SpeedButton1")->toolTip(), ShippedText("UK", "strSpeedButton1Hint"));
    // The title is the fixed prefix followed by the strbtnNew text of the language that was
    // loaded.
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Quillmarsh - ") + ShippedText("UK", "strbtnNew"));
    // The English start does not rewrite the seeded file.
    EXPECT_EQ(readFile(f.Env.PerUserFolder() + QStringLiteral("/lang.ini")), Bom + "[default]\nlanguage=UK\n\n");
    // Starting in the default language raises no message, question or file dialog.
    EXPECT_TRUE(f.Dialogs.Shown.empty());
}

TEST(WindowShell, SavedLanguageSwitchesOnceAtStartAndRewritesTheFile)
{
    // One seeded lang.ini and its outcome. The combo order used by these tests is 0 NL, 1 UK, 2
    // DE, 3 FR, 4 IT and 5 ES.
    struct TCase
    {
        const char *Content;
        int Index;
        const char *Code; // nullptr: no switch, file untouched
    };
    // clang-format off
    const TCase cases[] = {
        {"[default]\nlanguage='NL'\n", 0, "NL"},
        {"[default]\nlanguage=NL\n", 0, "NL"},
        {"[default]\nlanguage= 'DE' \n", 2, "DE"},
        {"\xEF\xBB\xBF[default]\r\nlanguage='ES'\r\n", 5, "ES"},
        {"[default]\nlanguage=''\n", 1, nullptr},
        {"[default]\nlanguage=nl\n", 1, nullptr},
        {"[default]\nlanguage=UK\n", 1, nullptr},
        {"\xFF\xFE garbage", 1, nullptr},
    };
    // clang-format on
    for (const TCase &c : cases) {
        // All cases run inside one test, so each failure is labelled with the seeded content.
        // Quotes are optional, spaces around the value, CRLF and a leading Bom are accepted, while
        // an empty code, lowercase "nl", UK itself and unreadable bytes leave index 1.
        SCOPED_TRACE(c.Content);
        TWindowFixture f(true, QByteArray(c.Content));
        EXPECT_EQ(f.Get<QComboBox>("cmbLanguage")->currentIndex(), c.Index);
        const QByteArray after = readFile(f.Env.PerUserFolder() + QStringLiteral("/lang.ini"));
        // In no-switch cases the file stays byte-identical: the window neither rewrites nor
        // normalises it, so "language=nl" keeps its lowercase code.
        if (c.Code == nullptr) {
            EXPECT_EQ(after, QByteArray(c.Content));
            continue;
        }
        // After a switch the file is rewritten in one form. For example, "language= 'DE' " comes
        // back as Bom + "[default]\nlanguage='DE'\n\n".
        EXPECT_EQ(after, LangIniAsWritten(c.Code));
        EXPECT_EQ(f.Get<QPushButton>("btnOpen")->text(), ShippedText(c.Code, "strbtnOpen"));
        EXPECT_EQ(f.Get<QCheckBox>("chkShowPassword")->text(), ShippedText(c.Code, "strchkShowPassword"));
        EXPECT_EQ(tabText(f.W(), "TabItem1"), ShippedText(c.Code, "strTabItem1Text"));
        // The title was written in the language loaded at start: the same one.
        EXPECT_EQ(f.W().windowTitle(), QStringLiteral("Quillmarsh - ") + ShippedText(c.Code, "strbtnNew"));
        // The switch at start changes only the texts: the no-document state, version label
        // included, still holds.
        ExpectNoDocumentState(f);
        EXPECT_TRUE(f.Dialogs.Shown.empty());
    }
}

// The fixture argument false runs the window with no language files. Every text that is copied
// from a file stays empty, and the title is only the prefix.
TEST(WindowShell, WithoutLanguageFilesEveryCopiedTextIsEmpty)
{
    TWindowFixture f(false);
    ExpectNoDocumentState(f);
    for (const char *name : {"btnOpen", "btnDecrypt", "btnSave", "btnAddAttachment", "btnRemoveAttachment",
                             "btnSaveAttachment", "btnAbout", "btnExit", "btnCheckForUpdate", "btnNew"})
        EXPECT_TRUE(f.Get<QAbstractButton>(name)->text().isEmpty()) << name;
    for (const char *name : {"Label1", "lblMaxText", "lblTotaalKarakters", "lblUpdateBeschikbaar"})
        EXPECT_TRUE(f.Get<QLabel>(name)->text().isEmpty()) << name;
    EXPECT_TRUE(f.Get<QCheckBox>("chkShowPassword")->text().isEmpty());
    EXPECT_TRUE(tabText(f.W(), "TabItem1").isEmpty());
    EXPECT_TRUE(f.Get<QToolButton>("SpeedButton1")->toolTip().isEmpty());
    // btnSaveAS is the one checked button that is not emptied: it keeps "Save As" when no file
    // supplies a text for it.
    EXPECT_EQ(f.Get<QPushButton>("btnSaveAS")->text(), QStringLiteral("Save As"));
    EXPECT_EQ(f.W().windowTitle(), QStringLiteral("Quillmarsh - "));
    // With no file to read, the language stays on the default index.
    EXPECT_EQ(f.Get<QComboBox>("cmbLanguage")->currentIndex(), 1);
    // Seeded by the repository, not by the window.
    EXPECT_EQ(readFile(f.Env.PerUserFolder() + QStringLiteral("/lang.ini")), Bom + "[default]\nlanguage=UK\n\n");
}

TEST(WindowShell, TheSavedLanguageIsAppliedWhenShownNotWhenCreated)
{
    // The third argument false leaves the window created but not shown, so the saved NL choice has
    // not been applied yet.
    TWindowFixture f(true, QByteArray("[default]\nlanguage='NL'\n"), false);
    const QString langIni = f.Env.PerUserFolder() + QStringLiteral("/lang.ini");
    EXPECT_EQ(f.Get<QComboBox>("cmbLanguage")->currentIndex(), 1);
    // Creating the window alone neither moves the combo nor rewrites the seeded file.
    EXPECT_EQ(readFile(langIni), QByteArray("[default]\nlanguage='NL'\n"));
    f.W().show();
    pumpEvents();
    // Once shown and with events processed, the saved NL is applied (index 0) and the file is
    // rewritten in the window's form.
    EXPECT_EQ(f.Get<QComboBox>("cmbLanguage")->currentIndex(), 0);
    EXPECT_EQ(readFile(langIni), LangIniAsWritten("NL"));
    EXPECT_TRUE(f.Dialogs.Shown.empty());
}

TEST(WindowShell, ChoosingALanguageWritesItAndRefillsTheTexts)
{
    TWindowFixture f;
    // Opening a new document fills lblMaxText with the capacity figures that the language change
    // must keep.
    f.ClickDrawer("btnNew");
    // ASSERT stops here, because the French check below depends on exactly these figures.
    ASSERT_EQ(f.Get<QLabel>("lblMaxText")->text(), QStringLiteral("130072 characters - 127 KB"));
    auto *combo = f.Get<QComboBox>("cmbLanguage");
    // The English flag is copied now so the image after the switch can be compared with it.
    const QPixmap englishFlag = f.Get<QLabel>("imgFlags")->pixmap();
    // Index 3 is FR. The checks follow at once with no event processing, so the switch completes
    // inside setCurrentIndex.
    combo->setCurrentIndex(3);
    EXPECT_EQ(readFile(f.Env.PerUserFolder() + QStringLiteral("/lang.ini")), LangIniAsWritten("FR"));
    EXPECT_EQ(f.Get<QPushButton>("btnOpen")->text(), ShippedText("FR", "strbtnOpen"));
    EXPECT_EQ(f.Get<QPushButton>("btnSaveAS")->text(), ShippedText("FR", "strbtnSaveAS"));
    EXPECT_EQ(f.W().strbtnNew(), ShippedText("FR", "strbtnNew"));
    EXPECT_NE(f.Get<QLabel>("imgFlags")->pixmap().toImage(), englishFlag.toImage());
    // The capacity keeps its figures, in the words of the new language.
    EXPECT_EQ(ShippedText("FR", "strlblMaxText"), QStringLiteral("0 caract\u00e8res - 0 Ko"));
    EXPECT_EQ(f.Get<QLabel>("lblMaxText")->text(), QStringLiteral("130072 caract\u00e8res - 127 Ko"));
    // The title keeps its wording until the next title update.
    EXPECT_EQ(f.W().windowTitle(), QStringLiteral("Quillmarsh - ") + ShippedText("UK", "strbtnNew"));
    EXPECT_TRUE(f.Dialogs.Shown.empty());
}

TEST(WindowShell, ASwitchToAFileWithoutTheSaveAsTextKeepsThePreviousOne)
{
    TWindowFixture f;
    // The switch refreshes the per-user files from the shipped ones.
    const QString shipped = f.Env.ExecutableDir() + QStringLiteral("/StartUp/.Quillmarsh/DE.ini");
    QByteArray content = readFile(shipped);
    const qsizetype at = content.indexOf("strbtnSaveAS=");
    ASSERT_GE(at, 0);
    // Removes the whole strbtnSaveAS line, including its newline: from the start of the key
    // through the next '\n'.
    content.remove(at, content.indexOf('\n', at) + 1 - at);
    {
        QFile out(shipped);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(content);
    }
    f.Get<QComboBox>("cmbLanguage")->setCurrentIndex(2);
    EXPECT_EQ(f.Get<QPushButton>("btnOpen")->text(), ShippedText("DE", "strbtnOpen"));
    // With the key gone from DE.ini, the button keeps the UK text it already had.
    EXPECT_EQ(f.Get<QPushButton>("btnSaveAS")->text(), ShippedText("UK", "strbtnSaveAS"));
    EXPECT_TRUE(f.Dialogs.Shown.empty());
}

TEST(WindowShell, AFailedSwitchShowsTheErrorAndKeepsTheChoice)
{
    TWindowFixture f;
    // The text is read before the switch and must not be empty; otherwise startsWith below would
    // pass for any message.
    const QString errorText = f.W().sErrorCountrySwitch();
    ASSERT_FALSE(errorText.isEmpty());
    // A folder where "lang.ini" should be: the file cannot be written.
    const QString langIni = f.Env.PerUserFolder() + QStringLiteral("/lang.ini");
    ASSERT_TRUE(QFile::remove(langIni));
    // mkpath of "lang.ini/x" creates lang.ini as a folder, so writing the language file must fail.
    ASSERT_TRUE(QDir().mkpath(langIni + QStringLiteral("/x")));
    f.Get<QComboBox>("cmbLanguage")->setCurrentIndex(2);
    // Exactly one message is shown. It begins with the window's error text and has something more
    // after it.
    ASSERT_EQ(f.Dialogs.Messages().size(), 1);
    EXPECT_TRUE(f.Dialogs.Messages()[0].startsWith(errorText));
    EXPECT_GT(f.Dialogs.Messages()[0].size(), errorText.size());
    // The combo keeps the failed choice (2) while the texts stay English.
    EXPECT_EQ(f.Get<QComboBox>("cmbLanguage")->currentIndex(), 2);
    EXPECT_EQ(f.Get<QPushButton>("btnOpen")->text(), ShippedText("UK", "strbtnOpen"));
}

TEST(WindowShell, TheDrawerOpensFromItsButtonAndEveryCommandButExitClosesIt)
{
    TWindowFixture f;
    auto *drawer = f.Get<TDrawer>("MultiView1");
    auto *master = f.Get<QAbstractButton>("SpeedButton1");
    for (const char *name : {"btnNew", "btnCloseFile", "btnAbout", "btnCheckForUpdate"}) {
        SCOPED_TRACE(name);
        // IsShowed changes at once, but the drawer slides in. waitUntil polls until it is visible
        // at x 0 before the next click.
        master->click();
        EXPECT_TRUE(drawer->IsShowed());
        EXPECT_TRUE(waitUntil([&] { return drawer->isVisible() && drawer->x() == 0; }));
        f.Get<QAbstractButton>(name)->click();
        EXPECT_FALSE(drawer->IsShowed());
        EXPECT_TRUE(waitUntil([&] { return !drawer->isVisible(); }));
        // The About panel holds the window until it is closed.
        if (qstrcmp(name, "btnAbout") == 0)
            f.Get<QAbstractButton>("btnClose")->click();
    }
}

TEST(WindowShell, EveryPublishedTextIsAWritableStringProperty)
{
    // Not shown, so the properties still hold whatever creation left in them.
    TWindowFixture f(true, QByteArray(), false);
    const char *const names[] = {
        "strLabel1", "strlblMaxText", "strbtnOpen", "strbtnNew", "strchkShowPassword", "strbtnDecrypt",
        "strbtnSave", "strbtnAddAttachment", "strbtnRemoveAttachment", "strbtnSaveAttachment",
        "strSpeedButton1Hint", "strbtnAbout", "strbtnExit", "strbtnCheckForUpdate", "strlblUpdateBeschikbaar",
        "strTabItem1Text", "strTabItem2Text", "strTabItem3Text", "strlblTotaalKarakters", "noImage", "NoContent",
        "NoKey", "sEncrypting", "sError", "TooMuchData", "WrongKeyOrNoData", "sDecrypting", "sErrorCountrySwitch",
        "sUpdateDownloadandInstall", "sDownloadError", "InstallError", "sDownloadProblem", "sUpdatesCheck",
        "RemindLater", "SkipVersion", "AlreadyLatest", "AttachmentSaved", "sDecryptingError", "sDecryptFailed",
        "sWrongKey", "DataTooLarge", "UnsavedChanges", "SaveBeforeNew", "strbtnSaveAS", "UpdateCheckFailed", "UpdateDownloaded"};
    const QMetaObject *meta = f.W().metaObject();
    for (const char *name : names) {
        const int index = meta->indexOfProperty(name);
        // indexOfProperty gives -1 for an unknown name, and inherited properties sit below
        // propertyOffset. The check thus requires a property declared by the window's own class.
        ASSERT_GE(index, meta->propertyOffset()) << name;
        EXPECT_EQ(meta->property(index).metaType(), QMetaType::fromType<QString>()) << name;
        EXPECT_TRUE(meta->property(index).isWritable()) << name;
        // Filled from section "uMain" when the window was created: nothing
        // yet, it has not been shown.
        EXPECT_TRUE(f.W().property(name).toString().isEmpty()) << name;
    }
    // The list has 46 names, so the window's class declares no property beyond the listed ones.
    EXPECT_EQ(meta->propertyCount() - meta->propertyOffset(), 46);
}

TEST(WindowShell, FreeingTheWindowWithoutUpdateManagerIsClean)
{
    TWindowFixture f(true, QByteArray(), false);
    // Destroying a never-shown window must finish without a crash. SUCCEED records that reaching
    // this point is the whole check.
    f.Window.reset();
    SUCCEED();
}

TEST(WindowShell, ADamagedLanguageFileDoesNotBlockTheChoice)
{
    // The explicit size is needed because the content holds a nul byte; built from a plain C
    // string, the array would end at that byte.
    TWindowFixture f(true, QByteArray("\xFF\xFE\x00[default]", 11));
    EXPECT_EQ(f.Get<QComboBox>("cmbLanguage")->currentIndex(), 1);
    // Index 4 is IT. Choosing it must replace the damaged file without an error dialog.
    f.Get<QComboBox>("cmbLanguage")->setCurrentIndex(4);
    // Joins any messages into the failure text so an unexpected dialog can be read from the log.
    EXPECT_TRUE(f.Dialogs.Shown.empty()) << f.Dialogs.Messages().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(readFile(f.Env.PerUserFolder() + QStringLiteral("/lang.ini")), LangIniAsWritten("IT"));
    EXPECT_EQ(f.Get<QPushButton>("btnOpen")->text(), ShippedText("IT", "strbtnOpen"));
}

// A fresh window has the focus where the work begins; arrow keys pressed at
// once change no setting.
TEST(WindowShell, AFreshWindowStartsOnTheKeyField)
{
    TWindowFixture f;
    TfrmMain &w = f.W();
    w.activateWindow();
    // Focus only follows an active window, so the test waits for activation before reading
    // focusWidget.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    EXPECT_EQ(w.focusWidget(), f.Get<QWidget>("mkey"))
        << (w.focusWidget() ? w.focusWidget()->objectName().toStdString() : "none");
    auto *combo = f.Get<QComboBox>("cmbLanguage");
    const int language = combo->currentIndex();
    // The key goes to the window handle, so it reaches whichever widget has focus. If the combo
    // had it, Down would change the language.
    QTest::sendKeyEvent(QTest::Click, w.windowHandle(), Qt::Key_Down, QString(), Qt::NoModifier);
    pumpEvents();
    EXPECT_EQ(combo->currentIndex(), language);
}
