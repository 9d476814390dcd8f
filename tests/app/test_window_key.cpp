// The masked key field, driven by real key events and paste.

#include "WindowTestUtil.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDirIterator>
#include <QGuiApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Each test starts on a new document with the key field focused. It reads the key through the
// probe rather than the widget, because the widget shows asterisks unless the show box is ticked.
class WindowKey : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fresh window for each test, so no key, check state or caret carries over from an
        // earlier test.
        F = std::make_unique<TWindowFixture>();
        F->ClickDrawer("btnNew");
        Key = F->Get<TMemo>("mkey");
        Show = F->Get<QCheckBox>("chkShowPassword");
        // The field gets the focus here, so the first typed text goes where a user's would.
        Key->setFocus();
    }
    void TearDown() override { F.reset(); }

public:
    // RealKey is the key the window keeps; Shown is what the field displays, which is asterisks
    // while the show box is off.
    QString RealKey() { return TfrmMainProbe::RealKey(F->W()); }
    QString Shown() { return Key->Text(); }
    void Type(const QString &AText) { QTest::keyClicks(Key, AText); }
    void Press(Qt::Key AKey, Qt::KeyboardModifiers AMods = Qt::NoModifier) { QTest::keyClick(Key, AKey, AMods); }
    // The text goes in through the clipboard and the paste shortcut, so the field's own paste
    // handling and length limit apply.
    void Paste(const QString &AText)
    {
        QGuiApplication::clipboard()->setText(AText);
        QTest::keySequence(Key, QKeySequence::Paste);
    }
    // Places the caret in the displayed text, counted in its characters.
    void Caret(int APos) { Key->SetSelStart(APos); }
    // The decrypt button is enabled only while the window holds a usable key, so its state tells
    // whether the key counts.
    bool DecryptEnabled() { return F->Get<QWidget>("btnDecrypt")->isEnabled(); }

protected:

    std::unique_ptr<TWindowFixture> F;
    TMemo *Key = nullptr;
    QCheckBox *Show = nullptr;
};

} // namespace

TEST_F(WindowKey, TypingIsMaskedAndTheCaretStaysAtTheEnd)
{
    EXPECT_FALSE(DecryptEnabled());
    Type(QStringLiteral("abc"));
    EXPECT_EQ(Shown(), QStringLiteral("***"));
    EXPECT_EQ(RealKey(), QStringLiteral("abc"));
    // Three typed characters leave the caret at 3, the end of "***".
    EXPECT_EQ(Key->SelStart(), 3);
    EXPECT_TRUE(DecryptEnabled());
}

TEST_F(WindowKey, ShowInClearSwitchesTheDisplayOnly)
{
    Type(QStringLiteral("abc"));
    Caret(1);
    // Ticking and unticking the box swaps asterisks and clear text. The caret stays at 1 and the
    // real key is untouched both ways.
    Show->setChecked(true);
    EXPECT_EQ(Shown(), QStringLiteral("abc"));
    EXPECT_EQ(Key->SelStart(), 1);
    Show->setChecked(false);
    EXPECT_EQ(Shown(), QStringLiteral("***"));
    EXPECT_EQ(Key->SelStart(), 1);
    EXPECT_EQ(RealKey(), QStringLiteral("abc"));
}

TEST_F(WindowKey, EditsAreTranslatedPrefixFirst)
{
    struct TCase
    {
        const char *Name;
        std::function<void(WindowKey &)> Edit;
        const char *Expected;
    };
    // Masked edits are mapped to the key by comparing the old and new shown text from the front.
    // Deleting any asterisk of "***" leaves "**", which matches in full as a prefix, so the last
    // character goes and "abc" becomes "ab". A "*" typed at 1 gives "****" and lands at the end as
    // "abc*". An "x" typed at 0 shares no prefix and goes first, giving "xabc".
    const TCase cases[] = {
        {"type x before the first asterisk", [](WindowKey &t) { t.Caret(0); t.Type(QStringLiteral("x")); }, "xabc"},
        {"delete the middle asterisk", [](WindowKey &t) { t.Caret(2); t.Press(Qt::Key_Backspace); }, "ab"},
        {"delete the first asterisk", [](WindowKey &t) { t.Caret(0); t.Press(Qt::Key_Delete); }, "ab"},
        {"type an asterisk between the first two", [](WindowKey &t) { t.Caret(1); t.Type(QStringLiteral("*")); },
         "abc*"},
        {"select all and paste", [](WindowKey &t) {
             t.Press(Qt::Key_A, Qt::ControlModifier);
             t.Paste(QStringLiteral("hello"));
         }, "hello"},
        {"type y in the middle", [](WindowKey &t) { t.Caret(2); t.Type(QStringLiteral("y")); }, "abyc"},
        {"backspace at the end", [](WindowKey &t) { t.Press(Qt::Key_Backspace); }, "ab"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // Every case resets to a new document and refocuses, so no case sees another's key.
        TfrmMainProbe::NewDocument(F->W());
        Key->setFocus();
        Type(QStringLiteral("abc"));
        // A wrong starting key ends the whole test, since every later edit would be measured
        // against it.
        ASSERT_EQ(RealKey(), QStringLiteral("abc"));
        c.Edit(*this);
        EXPECT_EQ(RealKey(), QString::fromLatin1(c.Expected));
        // After any edit the mask has one asterisk per real character and the caret sits at its
        // end.
        EXPECT_EQ(Shown(), QString(RealKey().size(), QLatin1Char('*')));
        EXPECT_EQ(Key->SelStart(), Shown().size());
    }
}

TEST_F(WindowKey, InClearEveryEditIsExact)
{
    // In clear view the shown text is the key itself, so a typed "*" is an ordinary character. It
    // lands at the caret: "*" at 0 in "a*" gives "*a*".
    Show->setChecked(true);
    Type(QStringLiteral("a*"));
    Caret(0);
    Type(QStringLiteral("*"));
    EXPECT_EQ(RealKey(), QStringLiteral("*a*"));
    EXPECT_EQ(Shown(), QStringLiteral("*a*"));
}

TEST_F(WindowKey, EnterAddsALineBreakThatTheMaskKeeps)
{
    Type(QStringLiteral("ab"));
    Press(Qt::Key_Return);
    Type(QStringLiteral("c"));
    EXPECT_EQ(RealKey(), QStringLiteral("ab\nc"));
    EXPECT_EQ(Shown(), QStringLiteral("**\n*"));
    // Line breaks pass through the mask unchanged and every other character, a tab included,
    // becomes "*". So "a\r\nb\tc" gives "*\r\n***".
    EXPECT_EQ(F->W().MaskKeyText(QStringLiteral("a\r\nb\tc")), QStringLiteral("*\r\n***"));
}

TEST_F(WindowKey, BlanksAroundTheKeyAreNotPartOfIt)
{
    // Blanks alone are kept in the key, but they do not enable decryption.
    Type(QStringLiteral("   "));
    EXPECT_FALSE(DecryptEnabled());
    EXPECT_EQ(RealKey(), QStringLiteral("   "));
    // Ctrl+A selects the whole field, so the typed text replaces the three blanks.
    Press(Qt::Key_A, Qt::ControlModifier);
    Type(QStringLiteral(" pass "));
    EXPECT_EQ(Shown().size(), 6);
    // The raw key keeps the surrounding blanks; only Trimmed drops them.
    EXPECT_EQ(TfrmMain::Trimmed(RealKey()), QStringLiteral("pass"));
    EXPECT_TRUE(DecryptEnabled());
}

TEST_F(WindowKey, NeverMoreThan256CodeUnits)
{
    // The limit is 256 UTF-16 code units.
    const QString full(256, QLatin1Char('k'));
    Paste(full);
    ASSERT_EQ(RealKey(), full);
    // At the limit an insertion is refused at the end, at the start, and by a paste with no
    // selection.
    Type(QStringLiteral("z"));
    EXPECT_EQ(RealKey(), full) << "typing at the limit is refused";
    Caret(0);
    Type(QStringLiteral("z"));
    EXPECT_EQ(RealKey(), full);
    Paste(QStringLiteral("more"));
    EXPECT_EQ(RealKey(), full);

    // A paste over a selection takes only what fits.
    Press(Qt::Key_A, Qt::ControlModifier);
    // Pasting 300 units over a full selection replaces it and keeps only the first 256.
    Paste(QString(300, QLatin1Char('p')));
    EXPECT_EQ(RealKey(), QString(256, QLatin1Char('p')));
    EXPECT_EQ(Shown().size(), 256);
}

TEST_F(WindowKey, ACharacterOutsideTheBmpCountsTwice)
{
    // U+1F600 takes two UTF-16 code units, so "a" plus it is three units and shows three
    // asterisks.
    const QString smile = QString::fromUcs4(U"\U0001F600");
    Paste(QStringLiteral("a") + smile);
    EXPECT_EQ(RealKey(), QStringLiteral("a") + smile);
    EXPECT_EQ(Shown(), QStringLiteral("***"));
    // At 255 units a pair no longer fits and is not split.
    Press(Qt::Key_A, Qt::ControlModifier);
    // With 255 units the pair would need 257. It is dropped whole rather than leaving half of it.
    Paste(QString(255, QLatin1Char('k')) + smile);
    EXPECT_EQ(RealKey(), QString(255, QLatin1Char('k')));
}

TEST_F(WindowKey, GuardedResetClearsTheShowBox)
{
    Show->setChecked(true);
    Type(QStringLiteral("abc"));
    // Closing the file resets the key, the field and the show box together.
    F->ClickDrawer("btnCloseFile");
    EXPECT_TRUE(RealKey().isEmpty());
    EXPECT_TRUE(Shown().isEmpty());
    EXPECT_FALSE(Show->isChecked());
    // The reset's updating flag must be down again; the typing below shows the field still maps
    // edits to the key.
    EXPECT_FALSE(TfrmMainProbe::UpdatingKey(F->W()));
    // The field still works after the reset.
    Key->setFocus();
    Type(QStringLiteral("de"));
    EXPECT_EQ(RealKey(), QStringLiteral("de"));
    EXPECT_EQ(Shown(), QStringLiteral("**"));
}

TEST_F(WindowKey, TheKeyNeverReachesAFile)
{
    // The text is unlikely enough that a match in any file can only come from the key.
    const QString secret = QStringLiteral("Zq7-unlikely-key-text");
    Type(secret);
    Show->setChecked(true);
    // Ticking the box and switching the language away and back make the window act. The scan below
    // then reads every file, hidden ones too, under the test root.
    F->Get<QComboBox>("cmbLanguage")->setCurrentIndex(0);
    F->Get<QComboBox>("cmbLanguage")->setCurrentIndex(1);
    ASSERT_EQ(RealKey(), secret) << "the key survives a language switch";
    QDirIterator it(F->Env.Root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QByteArray content = readFile(it.next());
        EXPECT_FALSE(content.contains(secret.toUtf8())) << it.filePath().toStdString();
        // The key is searched for both as UTF-8 and as raw UTF-16 bytes, two per code unit.
        EXPECT_FALSE(content.contains(QByteArray(reinterpret_cast<const char *>(secret.utf16()),
                                                 secret.size() * 2)))
            << it.filePath().toStdString();
    }
}

TEST_F(WindowKey, EveryCharacterIsKeptAsTyped)
{
    // U+00A0 is a no-break space, which the key keeps as it is.
    const QString nbsp(QChar(0x00A0));
    Type(QStringLiteral("a") + nbsp + QStringLiteral("b"));
    Press(Qt::Key_Return, Qt::ShiftModifier); // the editor's own line separator
    Type(QStringLiteral("c"));
    EXPECT_EQ(RealKey(), QStringLiteral("a") + nbsp + QStringLiteral("b\nc"));
    // The shown text keeps the line break, while "a", the no-break space and "b" become three
    // asterisks.
    EXPECT_EQ(Shown(), QStringLiteral("***\n*"));
    Show->setChecked(true);
    // The caret goes to the end of the clear text, so "d" is appended.
    Key->SetSelStart(static_cast<int>(Shown().size()));
    Type(QStringLiteral("d"));
    EXPECT_EQ(RealKey(), QStringLiteral("a") + nbsp + QStringLiteral("b\ncd"));
    EXPECT_EQ(Shown(), RealKey());
}

// A TMemo on its own, limited to 3 and holding "abc", with the caret at 1. Each key that would
// insert a letter, line break or tab must leave the text unchanged.
TEST(Memo, TheLengthLimitHoldsForEveryKeyThatInserts)
{
    TMemo memo;
    memo.SetMaxLength(3);
    struct TCase
    {
        const char *Name;
        int Key;
        Qt::KeyboardModifiers Mods;
    };
    const TCase cases[] = {
        {"letter", Qt::Key_Q, Qt::NoModifier},
        {"Alt+letter", Qt::Key_Z, Qt::AltModifier},
        {"AltGr (Ctrl+Alt)+letter", Qt::Key_Y, Qt::ControlModifier | Qt::AltModifier},
        {"Enter", Qt::Key_Return, Qt::NoModifier},
        {"Shift+Enter", Qt::Key_Return, Qt::ShiftModifier},
        {"Tab", Qt::Key_Tab, Qt::NoModifier},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        memo.setPlainText(QStringLiteral("abc"));
        memo.SetSelStart(1);
        // Enter carries "\r", letters their lower-case letter, and the rest "\t".
        QString text = c.Key == Qt::Key_Return ? QStringLiteral("\r") : QStringLiteral("\t");
        if (c.Key >= Qt::Key_A && c.Key <= Qt::Key_Z)
            text = QString(QChar(u'a' + (c.Key - Qt::Key_A)));
        QKeyEvent press(QEvent::KeyPress, c.Key, c.Mods, text);
        // sendEvent delivers the raw key event straight to the memo.
        QCoreApplication::sendEvent(&memo, &press);
        EXPECT_EQ(memo.Text(), QStringLiteral("abc"));
    }
    // Shortcuts still work at the limit.
    memo.setPlainText(QStringLiteral("abc"));
    // Ctrl+A inserts nothing, so it still selects all at the limit, and the typed "x" replaces the
    // selection.
    QTest::keyClick(&memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(&memo, QStringLiteral("x"));
    EXPECT_EQ(memo.Text(), QStringLiteral("x"));
}

TEST(Memo, TextKeepsNoBreakSpacesAndGivesLineFeeds)
{
    TMemo memo;
    // Text() reads U+2028 back as "\n" and keeps the no-break space, with no change in length.
    memo.setPlainText(QStringLiteral("a\u00A0b\u2028c\nd"));
    EXPECT_EQ(memo.Text(), QStringLiteral("a\u00A0b\nc\nd"));
    EXPECT_EQ(memo.toPlainText().size(), memo.Text().size());
}
