// The message memo keeps its length in code units and in UTF-8 bytes edit by
// edit: after every kind of edit both equal a count of the whole text, and
// the capacity label and the length limit follow them.

#include "SealTestUtil.h"

#include <QLabel>
#include <QMimeData>
#include <QTest>

#include <functional>

using namespace seal;

// A memo that lets tests call its protected paste.
class TPasteMemo : public TMemo
{
public:
    using TMemo::insertFromMimeData;
};

namespace {

// Checks that the memo's cached code-unit and UTF-8 byte counts equal a fresh count of its whole
// text after every edit. A table of edits runs in order on one memo, so each edit starts from the
// text the previous one left. The helpers paste through the memo's own mime-data path and select
// raw code-unit ranges, so edits can split surrogate pairs. Two further tests check that the
// length limit truncates typed and pasted text in code units, and that the window's capacity label
// follows typing.
void ExpectCountsMatch(const TMemo &AMemo)
{
    const QString text = AMemo.Text();
    EXPECT_EQ(AMemo.TextLength(), text.size());
    // The byte count must match the crypto manager's UTF-8 conversion of the same text, so the
    // memo has to count bytes the way that conversion encodes them.
    EXPECT_EQ(AMemo.Utf8Length(), qint64(TCryptoManager::TextToUtf8Bytes(text).size()));
}

void Paste(TPasteMemo &AMemo, const QString &AText)
{
    QMimeData data;
    data.setText(AText);
    // Uses the protected paste entry point rather than insertPlainText, so the counts are checked
    // on the path a clipboard paste takes.
    AMemo.insertFromMimeData(&data);
}

// Selects code units [AFrom, ATo) without regard to characters.
void SelectUnits(TMemo &AMemo, int AFrom, int ATo)
{
    // Positions are code units, so a range can begin or end inside a surrogate pair; the half-pair
    // edits below depend on this.
    QTextCursor c(AMemo.document());
    c.setPosition(AFrom);
    c.setPosition(ATo, QTextCursor::KeepAnchor);
    AMemo.setTextCursor(c);
}

struct TEdit
{
    const char *Name;
    std::function<void(TPasteMemo &)> Apply;
};

} // namespace

TEST(TypingCounts, FollowEveryKindOfEdit)
{
    // One memo serves all the edits, so undo and redo step back through the earlier table entries.
    TPasteMemo memo;
    memo.show();
    ExpectCountsMatch(memo);
    const QString astral = QStringLiteral("🙂");
    // clang-format off
    const TEdit edits[] = {
        {"typed ASCII", [](TPasteMemo &m) { QTest::keyClicks(&m, QStringLiteral("hello")); }},
        {"Enter", [](TPasteMemo &m) { QTest::keyClick(&m, Qt::Key_Return); }},
        {"Shift+Enter", [](TPasteMemo &m) { QTest::keyClick(&m, Qt::Key_Return, Qt::ShiftModifier); }},
        {"pasted lines", [](TPasteMemo &m) { Paste(m, QStringLiteral("Grüße\r\n漢字\nελληνικά")); }},
        {"pasted surrogate pairs", [&](TPasteMemo &m) { Paste(m, astral + QStringLiteral("x") + astral); }},
        {"no-break space", [](TPasteMemo &m) { QTest::keyClicks(&m, QStringLiteral("a\u00A0b")); }},
        {"backspace over a pair", [](TPasteMemo &m) { m.moveCursor(QTextCursor::End); SelectUnits(m, m.TextLength() - 6, m.TextLength() - 4); m.textCursor().removeSelectedText(); }},
        {"backspace at a line start", [](TPasteMemo &m) { m.moveCursor(QTextCursor::Start); m.moveCursor(QTextCursor::Down); QTest::keyClick(&m, Qt::Key_Backspace); }},
        {"delete across lines", [](TPasteMemo &m) { SelectUnits(m, 2, m.TextLength() - 3); QTest::keyClick(&m, Qt::Key_Delete); }},
        {"half a pair removed", [&](TPasteMemo &m) { m.setPlainText(QStringLiteral("a") + astral + QStringLiteral("b\nc")); SelectUnits(m, 1, 2); m.textCursor().removeSelectedText(); }},
        {"half a pair added", [](TPasteMemo &m) { m.moveCursor(QTextCursor::End); m.insertPlainText(QString(QChar(0xD83D))); }},
        {"replace all", [](TPasteMemo &m) { m.selectAll(); Paste(m, QStringLiteral("neu\n\nÄ")); }},
        {"undo", [](TPasteMemo &m) { m.undo(); }},
        {"redo", [](TPasteMemo &m) { m.redo(); }},
        {"undo twice", [](TPasteMemo &m) { m.undo(); m.undo(); }},
        {"set by code", [](TPasteMemo &m) { m.setPlainText(QStringLiteral("x\ny\u2028z")); }},
        {"cleared", [](TPasteMemo &m) { m.clear(); }},
    };
    // clang-format on
    for (const TEdit &e : edits) {
        SCOPED_TRACE(e.Name);
        e.Apply(memo);
        ExpectCountsMatch(memo);
    }
}

TEST(TypingCounts, LimitCountsCodeUnitsAfterEdits)
{
    TPasteMemo memo;
    // Traced: the paste fills 5 of the 6 units and typing keeps only x. Two backspaces leave 4
    // units, and the two-pair paste keeps just the first pair's 2 units, never half of the second.
    memo.SetMaxLength(6);
    Paste(memo, QStringLiteral("ab\ncd"));
    QTest::keyClicks(&memo, QStringLiteral("xyz"));
    EXPECT_EQ(memo.Text(), QStringLiteral("ab\ncdx"));
    QTest::keyClick(&memo, Qt::Key_Backspace);
    QTest::keyClick(&memo, Qt::Key_Backspace);
    Paste(memo, QStringLiteral("🙂🙂"));
    EXPECT_EQ(memo.Text(), QStringLiteral("ab\nc🙂"));
}

TEST(TypingCounts, CapacityLabelFollowsTypedText)
{
    TWindowFixture f;
    f.ClickDrawer("btnNew");
    auto *memo = f.Get<TMemo>("mTekst");
    f.Get<QTabWidget>("TabControl1")->setCurrentIndex(1);
    memo->setFocus();
    QTest::keyClicks(memo, QStringLiteral("abc"));
    EXPECT_EQ(f.Get<QLabel>("lblMaxText")->text(), QStringLiteral("130069 characters - 127 KB"));
    memo->insertPlainText(QStringLiteral("€🙂\n"));
    QTest::keyClick(memo, Qt::Key_Backspace); // the line break
    // Adding €🙂 lowered the label by 7, the UTF-8 bytes of € (3) plus 🙂 (4), not its 3 code units.
    EXPECT_EQ(f.Get<QLabel>("lblMaxText")->text(), QStringLiteral("130062 characters - 127 KB"));
    memo->selectAll();
    QTest::keyClicks(memo, QStringLiteral("ß"));
    // ß is 2 bytes against abc's 3, so the label ends one above the abc figure.
    EXPECT_EQ(f.Get<QLabel>("lblMaxText")->text(), QStringLiteral("130070 characters - 127 KB"));
}
