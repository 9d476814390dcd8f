/*
 * Checks TMemIniFile, an in-memory INI store built from UTF-8 bytes through SetUtf8 or from a file
 * path, which reads values by section and key and writes the whole store back with UpdateFile. The
 * read tests go through the Parse helper, so only the parser is involved. The file and write tests
 * use a TTestEnv root, so each test works with its own paths. Together they fix the read rules
 * (trimming, comments, case-insensitive names, first occurrence wins, keys without values) and the
 * exact bytes of the write format.
 */
#include "TestEnv.h"
#include "TextsTestUtil.h"
#include "uMemIniFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

using TextsTest::Bom;
using TextsTest::ReadBytes;
using TextsTest::WriteBytes;

namespace {

// Builds a store from bytes alone, with no file name; SetUtf8 throws EIniFileError on input that
// is not valid UTF-8, as InvalidUtf8Throws shows.
TMemIniFile Parse(const QByteArray &AData)
{
    TMemIniFile ini;
    ini.SetUtf8(AData);
    return ini;
}

} // namespace

TEST(MemIniRead, SkipsBomAndReadsWithout)
{
    // The same text with and without the leading Bom must give identical results, so the BOM never
    // ends up inside the first section name.
    for (const QByteArray &prefix : {Bom, QByteArray()}) {
        const TMemIniFile ini = Parse(prefix + "[s]\nk=v\n");
        EXPECT_EQ(ini.ReadString("s", "k", "d"), "v");
        EXPECT_EQ(ini.Sections(), QStringList{"s"});
    }
}

TEST(MemIniRead, TrimsLinesAndHandlesEveryLineEnd)
{
    // The input mixes "\r\n", a lone "\r" and "\n" line ends, blanks and tabs around names and
    // values, and control characters at line edges. The lone "\r" still separates "value one" from
    // "k2=v2", and the last line is read even though it has no line end.
    const TMemIniFile ini = Parse("  [ Sec One ]  \r\n\t key one \t=\t value one \r k2=v2\n\x01k3=v3\x02");
    EXPECT_EQ(ini.Sections(), QStringList{"Sec One"});
    EXPECT_EQ(ini.Keys("Sec One"), (QStringList{"key one", "k2", "k3"}));
    EXPECT_EQ(ini.ReadString("Sec One", "key one", "d"), "value one");
    EXPECT_EQ(ini.ReadString("Sec One", "k3", "d"), "v3");
}

TEST(MemIniRead, IgnoresEmptyLinesCommentsAndLinesBeforeTheFirstSection)
{
    // Only lines that start with ';' after trimming are comments; '#' starts an ordinary key, and
    // key lines before the first header are dropped.
    const TMemIniFile ini = Parse("early=1\n; comment\n\n[s]\n   ; indented comment\n\n#hash=not a comment\nk=v\n");
    EXPECT_FALSE(ini.ValueExists("s", "early"));
    EXPECT_EQ(ini.Keys("s"), (QStringList{"#hash", "k"}));
    EXPECT_EQ(ini.ReadString("s", "#hash", "d"), "not a comment");
}

TEST(MemIniRead, RepeatedSectionOpensNothing)
{
    // [MAIN] repeats [Main] when case is ignored, so its lines up to [third] are discarded rather
    // than merged: a stays "1", and c lands neither in Main nor in the section before it.
    const TMemIniFile ini = Parse("[Main]\na=1\n[other]\nb=2\n[MAIN]\na=9\nc=3\n[third]\nd=4\n");
    EXPECT_EQ(ini.Sections(), (QStringList{"Main", "other", "third"}));
    EXPECT_EQ(ini.ReadString("main", "a", "d"), "1");
    EXPECT_FALSE(ini.ValueExists("main", "c"));
    EXPECT_FALSE(ini.ValueExists("other", "c"));
    EXPECT_EQ(ini.ReadString("third", "d", "x"), "4");
}

TEST(MemIniRead, SplitsAtTheFirstEqualsSign)
{
    // The split is at the first '=' and both sides are trimmed, so " a = b = c " gives key "a" and
    // value "b = c"; an empty key is allowed, and "empty=" holds an empty value.
    const TMemIniFile ini = Parse("[s]\n a = b = c \n=lonely\nempty=\n");
    EXPECT_EQ(ini.ReadString("s", "a", "d"), "b = c");
    EXPECT_EQ(ini.ReadString("s", "", "d"), "lonely");
    EXPECT_TRUE(ini.HasValue("s", "empty"));
    EXPECT_EQ(ini.ReadString("s", "empty", "d"), "");
}

TEST(MemIniRead, KeyWithoutValueIsPresentButReadsTheDefault)
{
    // ValueExists and HasValue differ: a line without '=' registers the key but gives it no value,
    // so ReadString returns the caller's default.
    const TMemIniFile ini = Parse("[s]\nbare\n");
    EXPECT_TRUE(ini.ValueExists("s", "bare"));
    EXPECT_FALSE(ini.HasValue("s", "bare"));
    EXPECT_EQ(ini.ReadString("s", "bare", "dflt"), "dflt");
    EXPECT_FALSE(ini.ValueExists("s", "absent"));
}

TEST(MemIniRead, FirstOfDuplicateKeysWinsAndNamesIgnoreCase)
{
    // KEY=second and the bare key fall onto the first Key, so Keys lists it once with its first
    // spelling; SectionExists compares whole names, not prefixes.
    const TMemIniFile ini = Parse("[Sect]\nKey=first\nKEY=second\nkey\n");
    EXPECT_EQ(ini.ReadString("sECT", "kEy", "d"), "first");
    EXPECT_EQ(ini.Keys("sect"), QStringList{"Key"});
    EXPECT_TRUE(ini.SectionExists("SECT"));
    EXPECT_FALSE(ini.SectionExists("Sec"));
}

TEST(MemIniRead, NonAsciiNamesIgnoreCase)
{
    // Case folding reaches beyond ASCII, so Ü and ü must compare equal in both section and key
    // names.
    const TMemIniFile ini = Parse("[Über]\nSchlüssel=Wert\n");
    EXPECT_EQ(ini.ReadString(QStringLiteral("ÜBER"), QStringLiteral("SCHLÜSSEL"), "d"), "Wert");
}

TEST(MemIniRead, EmptySectionExists)
{
    const TMemIniFile ini = Parse("[empty]\n[full]\nk=v\n");
    EXPECT_TRUE(ini.SectionExists("empty"));
    EXPECT_TRUE(ini.Keys("empty").isEmpty());
}

// IsValidUtf8 is static and takes a pointer and a length, so the embedded zero byte in the second
// case counts as content rather than ending the data.
TEST(MemIniRead, Utf8Validation)
{
    struct TCase
    {
        QByteArray Data;
        bool Valid;
    };
    // clang-format off
    const TCase cases[] = {
        {"", true},
        {QByteArray("a\0b", 3), true},
        {"\xC3\xA9", true},                 // é
        {"\xE2\x82\xAC", true},             // €
        {"\xF0\x9F\x98\x80", true},         // U+1F600
        {"\xF4\x8F\xBF\xBF", true},         // U+10FFFF
        {"\xEF\xBB\xBF", true},             // a BOM is a valid character
        {"\xFF", false},
        {"\x80", false},                    // lone continuation byte
        {"\xC0\x80", false},                // overlong NUL
        {"\xC1\xBF", false},                // overlong
        {"\xE0\x9F\xBF", false},            // overlong three-byte form
        {"\xED\xA0\x80", false},            // surrogate U+D800
        {"\xF0\x8F\xBF\xBF", false},        // overlong four-byte form
        {"\xF4\x90\x80\x80", false},        // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xE2\x82", false},                // truncated at the end
        {"\xC3(", false},                   // bad continuation
        {"abc\xE2\x82", false},
    };
    // clang-format on
    for (const TCase &c : cases)
        EXPECT_EQ(TMemIniFile::IsValidUtf8(c.Data.constData(), c.Data.size()), c.Valid) << c.Data.toHex().constData();
}

TEST(MemIniRead, InvalidUtf8Throws)
{
    TMemIniFile ini;
    // One invalid byte inside a value makes the whole parse throw; the line is not skipped.
    EXPECT_THROW(ini.SetUtf8(Bom + "[s]\nk=\xFF\n"), EIniFileError);
}

TEST(MemIniFile, MissingFileGivesAnEmptyStoreWithItsName)
{
    TTestEnv env;
    const QString path = env.Root() + "/none.ini";
    // A path that does not exist is no error at construction; the name is kept so that a later
    // UpdateFile can create the file.
    const TMemIniFile ini(path);
    EXPECT_EQ(ini.FileName(), path);
    EXPECT_TRUE(ini.Sections().isEmpty());
}

TEST(MemIniFile, UnreadableOrUndecodableFilesThrow)
{
    TTestEnv env;
    const QString bad = env.Root() + "/bad.ini";
    ASSERT_TRUE(WriteBytes(bad, "[s]\nk=caf\xE9\n")); // Latin-1, not UTF-8
    EXPECT_THROW(TMemIniFile{bad}, EIniFileError);

    const QString dir = env.Root() + "/dir.ini";
    ASSERT_TRUE(QDir().mkpath(dir));
    // A folder at the path must throw rather than be treated as a missing file.
    EXPECT_THROW(TMemIniFile{dir}, EIniFileError);

    const QString big = env.Root() + "/big.ini";
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // resize fills with zero bytes, which are valid UTF-8, so only the size limit can reject
        // this file, one byte over MaxFileSize.
        ASSERT_TRUE(file.resize(TMemIniFile::MaxFileSize + 1));
    }
    EXPECT_THROW(TMemIniFile{big}, EIniFileError);
}

TEST(MemIniFile, FileWithoutReadPermissionThrows)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads files regardless of their permissions";
    TTestEnv env;
    const QString path = env.Root() + "/locked.ini";
    ASSERT_TRUE(WriteBytes(path, "[s]\nk=v\n"));
    // An empty permission set also removes the owner's read access.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::Permissions()));
    EXPECT_THROW(TMemIniFile{path}, EIniFileError);
}

TEST(MemIniWrite, SeededLanguageChoiceHasTheExactBytes)
{
    TTestEnv env;
    const QString path = env.Root() + "/lang.ini";
    TMemIniFile ini(path);
    ini.WriteString("default", "language", "UK");
    ini.UpdateFile();
    // The write format is the BOM bytes, then each header, then key=value lines ending in "\n",
    // with one blank line after every section.
    EXPECT_EQ(ReadBytes(path), QByteArray("\xEF\xBB\xBF[default]\nlanguage=UK\n\n"));
}

TEST(MemIniWrite, RewritesTheWholeFileInTheWriteFormat)
{
    TTestEnv env;
    const QString path = env.Root() + "/x.ini";
    // The input has CRLF line ends, a comment, blanks around '=', a bare key and a second
    // [default]. The rewrite drops the comment and the repeated section's lines, keeps the first
    // spelling of names, uses "\n" line ends and appends new sections last.
    ASSERT_TRUE(WriteBytes(path, "; note\r\n[Default]\r\nLanguage = NL \r\nbare\r\n[default]\r\nlost=1\r\n[Ünï]\r\nk=é\r\n"));
    TMemIniFile ini(path);
    // Writing under another case updates the existing Language key in [Default] and keeps its
    // spelling; the quotes are stored as given.
    ini.WriteString("DEFAULT", "language", "'DE'");
    ini.WriteString("new", "a", "two words");
    ini.UpdateFile();
    EXPECT_EQ(ReadBytes(path), Bom + "[Default]\nLanguage='DE'\nbare\n\n"
                                     "[Ünï]\nk=é\n\n"
                                     "[new]\na=two words\n\n");
    // What was written reads back the same, the key without a value included.
    const TMemIniFile again(path);
    // ToUtf8 gives back exactly the bytes on disk, so the write format survives a read without
    // loss.
    EXPECT_EQ(again.ToUtf8(), ReadBytes(path));
    EXPECT_FALSE(again.HasValue("default", "bare"));
}

TEST(MemIniWrite, EmptyStoreWritesOnlyTheBom)
{
    TTestEnv env;
    const QString path = env.Root() + "/empty.ini";
    // A store for a missing path with no sections writes the BOM with no blank line after it.
    TMemIniFile(path).UpdateFile();
    EXPECT_EQ(ReadBytes(path), Bom);
}

TEST(MemIniWrite, FailuresThrow)
{
    TTestEnv env;
    // A store with no file name and a path whose folders do not exist both throw, so UpdateFile
    // does not create parent folders.
    EXPECT_THROW(TMemIniFile().UpdateFile(), EIniFileError);
    EXPECT_THROW(TMemIniFile(env.Root() + "/no/such/folder/x.ini").UpdateFile(), EIniFileError);
}
