// The ZIP bundle: layout of what we write, the reading rule, and archives
// made to hurt the reader (folder names, bombs, lying sizes, broken data).

#include "ResidentMemory.h"
#include "ZipFixtures.h"
#include "uCryptography.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <optional>
#include <random>
#include <string>

namespace {

// The bytes of a C string, without its terminating NUL; an empty string gives no bytes.
TBytes Bytes(const char *AText)
{
    return TBytes(AText, AText + std::strlen(AText));
}

// Raw Deflate: qCompress gives a 4-byte length, a 2-byte zlib header, the
// Deflate stream and a 4-byte Adler-32.
TBytes RawDeflate(const TBytes &AData)
{
    if (AData.empty())
        return TBytes{0x03, 0x00}; // one empty final fixed-Huffman block
    const QByteArray z = qCompress(reinterpret_cast<const uchar *>(AData.data()), qsizetype(AData.size()), 9);
    // What remains is the raw Deflate stream that ZIP method 8 stores.
    return TBytes(z.begin() + 6, z.end() - 4);
}

// Little-endian, low byte first: 0x1234 is written as 34 12.
void Put16(TBytes &AOut, std::uint32_t AValue)
{
    AOut.push_back(std::uint8_t(AValue));
    AOut.push_back(std::uint8_t(AValue >> 8));
}

// The low 16 bits go first, keeping the whole value little-endian.
void Put32(TBytes &AOut, std::uint32_t AValue)
{
    Put16(AOut, AValue & 0xFFFF);
    Put16(AOut, AValue >> 16);
}

// Reads a little-endian value, the inverse of Put16.
std::uint32_t Get16(const TBytes &AIn, std::size_t APos)
{
    return std::uint32_t(AIn[APos] | (AIn[APos + 1] << 8));
}

std::uint32_t Get32(const TBytes &AIn, std::size_t APos)
{
    return Get16(AIn, APos) | (Get16(AIn, APos + 2) << 16);
}

// One entry to be written by CraftZip. Its extra fields let a test make the headers state things
// that do not match the data.
struct TCraftEntry
{
    // Entries are deflated unless told otherwise.
    TCraftEntry(std::string AName, TBytes AData, bool ADeflate = true)
        : Name(std::move(AName)), Data(std::move(AData)), Deflate(ADeflate)
    {
    }

    std::string Name; // raw name bytes
    TBytes Data;
    // true stores raw Deflate under method 8; false stores the bytes as they are under method 0.
    bool Deflate = true;
    std::optional<std::uint32_t> StatedSize; // lie about the uncompressed size
    int SharesDataOf = -1;                   // point at an earlier entry's local header and data
    std::uint16_t Method = 0;                // when not 0: the method to state
};

// A ZIP archive exactly as told, hostile or not.
TBytes CraftZip(const std::vector<TCraftEntry> &AEntries)
{
    // Local headers and their data go into out, while the central directory is built separately
    // and appended once every entry is written.
    TBytes out, central;
    // These lists are indexed by entry position, so an entry sharing data can only name an earlier
    // one.
    std::vector<std::uint32_t> offsets, crcs, storedSizes;
    for (const TCraftEntry &e : AEntries) {
        // A shared entry writes no local header or data. It copies the earlier entry's offset, CRC
        // and stored size into its central record.
        const bool shared = e.SharesDataOf >= 0;
        const std::size_t from = shared ? std::size_t(e.SharesDataOf) : 0;
        const TBytes stored = shared ? TBytes() : e.Deflate ? RawDeflate(e.Data) : e.Data;
        const std::uint16_t method = e.Method ? e.Method : (e.Deflate ? 8 : 0);
        // A stated size replaces the true uncompressed size in both headers, while the CRC is
        // still taken over the real data.
        const std::uint32_t size = e.StatedSize.value_or(std::uint32_t(e.Data.size()));
        const std::uint32_t crc = shared ? crcs[from] : fixtures::Crc32(e.Data.data(), e.Data.size());
        const std::uint32_t storedSize = shared ? storedSizes[from] : std::uint32_t(stored.size());
        crcs.push_back(crc);
        storedSizes.push_back(storedSize);
        std::uint32_t offset = std::uint32_t(out.size());
        if (shared) {
            offset = offsets[from];
        } else {
            // The local file header signature, followed by the version needed.
            Put32(out, 0x04034b50);
            Put16(out, 20);
            // Bit 11 of the flags marks the name as UTF-8, in both this header and the central
            // one.
            Put16(out, 0x0800);
            Put16(out, method);
            Put16(out, 0);
            Put16(out, 0x21);
            Put32(out, crc);
            // Compressed size, then uncompressed size. The extra field length below is 0, so the
            // data follows the name directly.
            Put32(out, std::uint32_t(stored.size()));
            Put32(out, size);
            Put16(out, std::uint32_t(e.Name.size()));
            Put16(out, 0);
            out.insert(out.end(), e.Name.begin(), e.Name.end());
            out.insert(out.end(), stored.begin(), stored.end());
        }
        offsets.push_back(offset);
        // The central directory header signature, followed by version made by and version needed.
        Put32(central, 0x02014b50);
        Put16(central, 20);
        Put16(central, 20);
        Put16(central, 0x0800);
        Put16(central, method);
        Put16(central, 0);
        Put16(central, 0x21);
        Put32(central, crc);
        Put32(central, storedSize);
        Put32(central, size);
        Put16(central, std::uint32_t(e.Name.size()));
        for (int i = 0; i < 4; ++i)
            Put16(central, 0); // extra, comment, disk, internal attributes
        Put32(central, 0);     // external attributes
        // Where this entry's local header starts. For a shared entry it is the earlier entry's
        // offset.
        Put32(central, offset);
        central.insert(central.end(), e.Name.begin(), e.Name.end());
    }
    // The central directory starts right after the last local entry.
    const std::uint32_t cdOffset = std::uint32_t(out.size());
    out.insert(out.end(), central.begin(), central.end());
    // The end-of-central-directory record, with no archive comment, always makes the archive end
    // in exactly 22 bytes.
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    // The entry count is written twice, once for this disk and once in total.
    Put16(out, std::uint32_t(AEntries.size()));
    Put16(out, std::uint32_t(AEntries.size()));
    Put32(out, std::uint32_t(central.size()));
    Put32(out, cdOffset);
    Put16(out, 0);
    return out;
}

// A single deflated entry with a true size.
TBytes CraftZip(const std::string &AName, const TBytes &AData)
{
    return CraftZip(std::vector<TCraftEntry>{TCraftEntry(AName, AData)});
}

struct TListedEntry
{
    std::string Name;
    std::uint32_t Method;
    std::uint32_t Flags;
    std::uint32_t LocalFlags;
};

// The central directory of an archive we wrote.
std::vector<TListedEntry> ListEntries(const TBytes &AZip)
{
    // No archive comment is assumed, so the end record sits at the last 22 bytes.
    std::vector<TListedEntry> result;
    const std::size_t eocd = AZip.size() - 22;
    EXPECT_EQ(Get32(AZip, eocd), 0x06054b50u);
    // Offset 16 of the end record holds the central directory's offset, and offset 10 the total
    // entry count.
    std::size_t pos = Get32(AZip, eocd + 16);
    for (std::uint32_t i = 0; i < Get16(AZip, eocd + 10); ++i) {
        EXPECT_EQ(Get32(AZip, pos), 0x02014b50u);
        // In a central record the name length is at 28, the local header offset at 42 and the name
        // at 46.
        const std::size_t nameLen = Get16(AZip, pos + 28);
        const std::size_t local = Get32(AZip, pos + 42);
        result.push_back({std::string(AZip.begin() + std::ptrdiff_t(pos + 46),
                                      AZip.begin() + std::ptrdiff_t(pos + 46 + nameLen)),
                          Get16(AZip, pos + 10), Get16(AZip, pos + 8), Get16(AZip, local + 6)});
        // Skips the name, the extra field (length at 30) and the comment (length at 32).
        pos += 46 + nameLen + Get16(AZip, pos + 30) + Get16(AZip, pos + 32);
    }
    return result;
}

// Unbundles into outputs that already hold something, so a failure can be
// shown to leave them alone.
struct TReadBack
{
    QString Text = QStringLiteral("untouched");
    TAttachmentMap Attachments{{QStringLiteral("keep.me"), Bytes("old")}};
    // The ceiling defaults to the real one; one test passes a smaller value.
    void Read(const TBytes &AData, std::size_t AMaxUnpacked = TCryptoManager::MaxUnbundledBytes)
    {
        TCryptoManager::UnbundleFromZip(AData, Text, Attachments, AMaxUnpacked);
    }
    // True only if the text and the single seeded attachment are exactly as they started.
    bool Untouched() const
    {
        return Text == QStringLiteral("untouched") && Attachments.size() == 1 &&
               Attachments.value(QStringLiteral("keep.me")) == Bytes("old");
    }
};

// Any Exception with a non-empty message counts as a refusal. The outputs must still be untouched
// afterwards.
void ExpectRefused(const TBytes &AData, const char *AWhy)
{
    SCOPED_TRACE(AWhy);
    TReadBack r;
    try {
        r.Read(AData);
        ADD_FAILURE() << "read without complaint";
    } catch (const Exception &e) {
        EXPECT_FALSE(e.Message().isEmpty());
    }
    EXPECT_TRUE(r.Untouched());
}

// One Deflate entry of 256 KiB of zeros, named 400 times by the central
// directory: a few KiB that would inflate to 100 MiB.
TBytes SharedDataBomb()
{
    // 400 entries of 256 KiB each would be 100 MiB. CraftZip stores the data only once, for entry
    // 0.
    std::vector<TCraftEntry> entries{TCraftEntry("0", TBytes(256 * 1024, 0))};
    for (int i = 1; i < 400; ++i) {
        TCraftEntry e(std::to_string(i), TBytes(256 * 1024, 0));
        e.SharesDataOf = 0;
        entries.push_back(e);
    }
    return CraftZip(entries);
}

} // namespace

TEST(BundleToZip, TextAloneOrAttachmentsAloneGiveOnlyTheirEntries)
{
    // An empty map gives just the text entry, named "text.txt".
    auto textOnly = ListEntries(TCryptoManager::BundleToZip(QStringLiteral("hello"), {}));
    ASSERT_EQ(textOnly.size(), 1u);
    EXPECT_EQ(textOnly[0].Name, "text.txt");

    // An empty text writes no text entry at all.
    auto filesOnly = ListEntries(TCryptoManager::BundleToZip(QString(), {{QStringLiteral("a.bin"), Bytes("x")}}));
    ASSERT_EQ(filesOnly.size(), 1u);
    EXPECT_EQ(filesOnly[0].Name, "a.bin");
}

TEST(BundleToZip, TextFirstThenMapOrderAllDeflateWithUtf8Names)
{
    // The map orders A.txt (0x41) before b.bin (0x62) before ä (U+00E4). The entries follow that
    // order after text.txt.
    const TAttachmentMap files{{QStringLiteral("b.bin"), Bytes("bb")},
                               {QStringLiteral("\u00e4.pdf"), Bytes("")},
                               {QStringLiteral("A.txt"), Bytes("aaaa")}};
    const auto entries = ListEntries(TCryptoManager::BundleToZip(QStringLiteral("t"), files));
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].Name, "text.txt");
    EXPECT_EQ(entries[1].Name, "A.txt");
    EXPECT_EQ(entries[2].Name, "b.bin");
    // The UTF-8 bytes of ä.
    EXPECT_EQ(entries[3].Name, "\xc3\xa4.pdf");
    for (const auto &e : entries) {
        SCOPED_TRACE(e.Name);
        // Deflate is used for every entry, even the empty one.
        EXPECT_EQ(e.Method, 8u);
        EXPECT_NE(e.Flags & 0x0800, 0u);
        EXPECT_NE(e.LocalFlags & 0x0800, 0u);
    }
}

// Twenty-two bytes is the end record alone, and reading it back clears both outputs.
TEST(BundleToZip, NothingGivesAnEmptyArchiveThatReadsBack)
{
    const TBytes zip = TCryptoManager::BundleToZip(QString(), {});
    EXPECT_EQ(zip.size(), 22u);
    EXPECT_TRUE(ListEntries(zip).empty());
    TReadBack r;
    r.Read(zip);
    EXPECT_TRUE(r.Text.isEmpty());
    EXPECT_TRUE(r.Attachments.isEmpty());
}

TEST(BundleToZip, RefusesNamesThatWouldNotReadBackAsThemselves)
{
    // The reader takes "text.txt" in any ASCII case for the text and keeps
    // only the file-name part of a name: such attachments would be lost or
    // renamed, so they are refused when sealing, with or without a text.
    const QString names[] = {QStringLiteral("text.txt"), QStringLiteral("TEXT.TXT"), QStringLiteral("Text.txt"),
                             QStringLiteral("dir/a.txt"), QStringLiteral("dir\\a.txt"), QStringLiteral(".."),
                             QStringLiteral("."), QString(), QStringLiteral("C:a.txt"),
                             QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")};
    // Each name is refused both without a text and with one.
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_THROW(TCryptoManager::BundleToZip(QString(), {{name, Bytes("data")}}), Exception);
        EXPECT_THROW(TCryptoManager::BundleToZip(QStringLiteral("text"), {{name, Bytes("data")}}), Exception);
    }
    // Non-ASCII letters are not folded: this is an ordinary attachment.
    const QString kelvin = QStringLiteral("te\u212at.txt");
    TReadBack r;
    // The Kelvin sign name bundles next to a real text and reads back as an attachment of its own.
    r.Read(TCryptoManager::BundleToZip(QStringLiteral("body"), {{kelvin, Bytes("k")}}));
    EXPECT_EQ(r.Text, QStringLiteral("body"));
    EXPECT_EQ(r.Attachments.value(kelvin), Bytes("k"));
}

// The names are compared exactly. Report.pdf and report.pdf stay separate, and blanks and "[1]"
// are kept as written. The text keeps its CRLF, its spaces and the character outside the BMP.
TEST(UnbundleFromZip, RoundTripKeepsTextNamesAndBytes)
{
    std::mt19937 rng(7);
    TBytes binary(100000);
    for (auto &b : binary)
        b = std::uint8_t(rng());
    const QString text = QStringLiteral("Grüße, 日本語 ") + QString::fromUcs4(U"\U0001F600") +
                         QStringLiteral("\r\n  spaces kept  ");
    const TAttachmentMap files{{QStringLiteral("empty"), TBytes()},
                               {QStringLiteral("random.bin"), binary},
                               {QStringLiteral("Überweisung €.pdf"), Bytes("pdf")},
                               {QStringLiteral(" lead and trail "), Bytes("blanks")},
                               {QStringLiteral("a  [1] b.txt"), Bytes("marker")},
                               {QStringLiteral("Report.pdf"), Bytes("upper")},
                               {QStringLiteral("report.pdf"), Bytes("lower")}};
    TReadBack r;
    r.Read(TCryptoManager::BundleToZip(text, files));
    EXPECT_EQ(r.Text, text);
    EXPECT_EQ(r.Attachments, files);
}

TEST(UnbundleFromZip, ReadingRuleForTheTextEntry)
{
    TReadBack r;
    // Capital letters still name the text; the first text entry is the text,
    // and nothing later is dropped: it reads back under a name of its own.
    r.Read(CraftZip({TCraftEntry("Text.TXT", Bytes("first")), TCraftEntry("a.txt", Bytes("one")),
                     TCraftEntry("TEXT.TXT", Bytes("second")), TCraftEntry("a.txt", Bytes("two"), false)}));
    EXPECT_EQ(r.Text, QStringLiteral("first"));
    const TAttachmentMap expected{{QStringLiteral("a.txt"), Bytes("one")},
                                  {QStringLiteral("TEXT (2).TXT"), Bytes("second")},
                                  {QStringLiteral("a (2).txt"), Bytes("two")}};
    EXPECT_EQ(r.Attachments, expected);

    // Only A-Z are folded: a Kelvin sign (U+212A) instead of k is an attachment.
    r.Read(CraftZip("te\xe2\x84\xaat.txt", Bytes("k")));
    EXPECT_TRUE(r.Text.isEmpty());
    EXPECT_EQ(r.Attachments.value(QStringLiteral("te\u212at.txt")), Bytes("k"));
}

TEST(UnbundleFromZip, CollidingAndReservedNamesGetDistinctNamesAndSaveAgain)
{
    struct TCase
    {
        std::vector<std::string> Names;
        std::vector<const char *> Expected; // in entry order
    };
    // In the third case x.txt is still free for the second entry, so only the third moves on to x
    // (3).txt. A name with no extension, even one starting with a dot, gets the number at its end.
    const TCase cases[] = {
        {{"a/x.txt", "b/x.txt", "c/x.txt"}, {"x.txt", "x (2).txt", "x (3).txt"}},
        {{"../text.txt"}, {"text (2).txt"}},
        {{"x (2).txt", "x.txt", "d/x.txt"}, {"x (2).txt", "x.txt", "x (3).txt"}},
        {{"a/.profile", "b/.profile", "a/noext", "b/noext"}, {".profile", ".profile (2)", "noext", "noext (2)"}},
        {{"C:D:x.txt"}, {"x.txt"}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Names.front());
        std::vector<TCraftEntry> entries;
        for (std::size_t i = 0; i < c.Names.size(); ++i)
            entries.emplace_back(c.Names[i], Bytes(std::to_string(i).c_str()));
        TReadBack r;
        r.Read(CraftZip(entries));
        EXPECT_TRUE(r.Text.isEmpty());
        ASSERT_EQ(r.Attachments.size(), qsizetype(c.Expected.size()));
        for (std::size_t i = 0; i < c.Expected.size(); ++i)
            EXPECT_EQ(r.Attachments.value(QString::fromUtf8(c.Expected[i])), Bytes(std::to_string(i).c_str()))
                << c.Expected[i];
        // What was opened can be saved again, and reads back unchanged.
        const TAttachmentMap opened = r.Attachments;
        // None of the names given on reading is refused when bundling again.
        r.Read(TCryptoManager::BundleToZip(QStringLiteral("t"), opened));
        EXPECT_EQ(r.Attachments, opened);
    }
}

TEST(UnbundleFromZip, ManyEntriesOfOneNameAreAllKept)
{
    // Each new copy of a name gets the next free number, whatever names the
    // entries before it took: one bundle of many copies opens promptly.
    constexpr int Copies = 30000;
    std::vector<TCraftEntry> entries;
    // x (5).txt comes first, so the numbering of the copies must skip 5.
    entries.emplace_back("x (5).txt", Bytes("real"), false);
    for (int i = 0; i < Copies; ++i)
        entries.emplace_back("x.txt", TBytes(), false);
    TReadBack r;
    r.Read(CraftZip(entries));
    ASSERT_EQ(r.Attachments.size(), Copies + 1);
    EXPECT_EQ(r.Attachments.value(QStringLiteral("x (5).txt")), Bytes("real"));
    EXPECT_TRUE(r.Attachments.contains(QStringLiteral("x.txt")));
    EXPECT_TRUE(r.Attachments.contains(QStringLiteral("x (4).txt")));
    EXPECT_TRUE(r.Attachments.contains(QStringLiteral("x (6).txt")));
    // The 30000 copies take x.txt, numbers 2 to 4 and numbers 6 to 30001, so the last copy ends at
    // 30001.
    EXPECT_TRUE(r.Attachments.contains(QStringLiteral("x (%1).txt").arg(Copies + 1)));
}

TEST(UnbundleFromZip, FolderAndDriveNamesKeepOnlyTheFileName)
{
    const std::pair<const char *, const char *> cases[] = {
        {"../../etc/passwd", "passwd"},      {"/abs/path/x.txt", "x.txt"},
        {"C:\\Windows\\evil.dll", "evil.dll"}, {"C:evil.txt", "evil.txt"},
        {"dir\\sub/mixed.txt", "mixed.txt"}, {"..\\..\\up.txt", "up.txt"},
        {"a..b.txt", "a..b.txt"},            {"sub/text.txt", "text (2).txt"}};
    for (const auto &[raw, expected] : cases) {
        SCOPED_TRACE(raw);
        TReadBack r;
        r.Read(CraftZip(raw, Bytes("payload")));
        EXPECT_TRUE(r.Text.isEmpty());
        ASSERT_EQ(r.Attachments.size(), 1);
        EXPECT_EQ(r.Attachments.firstKey(), QString::fromUtf8(expected));
    }
    // Each of these names leaves no file name once folders and drives are removed, so the whole
    // bundle is refused.
    for (const char *raw : {"dir/", "..", "a/..", "sub\\.", "C:", "/"}) {
        ExpectRefused(CraftZip(raw, TBytes()), raw);
    }
}

TEST(UnbundleFromZip, RefusesABombOfEntriesSharingTheirData)
{
    // The whole bomb is under 64 KiB, yet its entries name 100 MiB.
    const TBytes bomb = SharedDataBomb();
    ASSERT_LT(bomb.size(), 64u * 1024);
    TReadBack r;
    try {
        r.Read(bomb);
        ADD_FAILURE() << "the bomb was read";
    } catch (const Exception &e) {
        // Only the message text tells this refusal apart from the others.
        EXPECT_TRUE(e.Message().contains(QStringLiteral("more data"))) << e.Message().toStdString();
    }
    EXPECT_TRUE(r.Untouched());
}

// The ceiling counts the text's length plus every attachment's bytes. In the text-and-attachment
// cases 1000 plus 199000 is exactly 200000, and one byte more is over.
TEST(UnbundleFromZip, MoreThanTheCeilingInAllIsRefusedAsADecryptionError)
{
    // A small ceiling stands in for the real one, which no test inflates.
    constexpr std::size_t Ceiling = 200000;
    enum class TOutcome
    {
        Read,
        OverCeiling,     // sound, but more than this program opens
        OverItsOwnSize,  // entries that share their data: damaged or hostile
    };
    struct TCase
    {
        const char *Name;
        TBytes Zip;
        std::size_t MaxUnpacked;
        TOutcome Expected;
    };
    const TBytes text(1000, 't');
    // clang-format off
    const TCase cases[] = {
        {"one entry at the ceiling",       CraftZip("a.bin", TBytes(Ceiling, 'a')),     Ceiling, TOutcome::Read},
        {"one entry above it",             CraftZip("a.bin", TBytes(Ceiling + 1, 'a')), Ceiling, TOutcome::OverCeiling},
        {"text and attachment at it",
         CraftZip({TCraftEntry("text.txt", text), TCraftEntry("a.bin", TBytes(Ceiling - text.size(), 'a'))}),
         Ceiling, TOutcome::Read},
        {"text and attachment above it",
         CraftZip({TCraftEntry("text.txt", text), TCraftEntry("a.bin", TBytes(Ceiling - text.size() + 1, 'a'))}),
         Ceiling, TOutcome::OverCeiling},
        {"more than the bundle's size allows", SharedDataBomb(), TCryptoManager::MaxUnbundledBytes,
         TOutcome::OverItsOwnSize},
    };
    // clang-format on
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TReadBack r;
        TOutcome outcome = TOutcome::Read;
        try {
            r.Read(c.Zip, c.MaxUnpacked);
        } catch (const EDecryptionException &e) {
            // The classes the window reports with its decryption error text,
            // or (over the ceiling) with a text of its own that clears the key.
            EXPECT_NE(dynamic_cast<const EBundleTooLargeException *>(&e), nullptr) << e.Message().toStdString();
            outcome = dynamic_cast<const EBundleOverCeilingException *>(&e) ? TOutcome::OverCeiling
                                                                            : TOutcome::OverItsOwnSize;
        }
        EXPECT_EQ(outcome, c.Expected);
        if (outcome != TOutcome::Read) {
            EXPECT_TRUE(r.Untouched());
        } else {
            // QString size counts UTF-16 units, which match bytes for this ASCII text.
            std::size_t total = std::size_t(r.Text.size());
            for (const TBytes &content : std::as_const(r.Attachments))
                total += content.size();
            EXPECT_EQ(total, Ceiling);
        }
    }
}

TEST(UnbundleFromZip, HoldsLittleMoreThanTheDataItInflates)
{
    // 64 MiB of zeros in a bundle of about 64 KiB. The resident memory may
    // grow by the content and a quarter more, not by a copy of it.
    constexpr std::size_t Size = std::size_t{64} << 20;
    // Zeros deflate to a small bundle, so almost all of the memory growth comes from inflating.
    const TBytes bundle = TCryptoManager::BundleToZip(QString(), {{QStringLiteral("zeros.bin"), TBytes(Size, 0)}});
    TReadBack r;
    const long growth = PeakGrowthKiB([&] { r.Read(bundle); });
    ASSERT_TRUE(r.Attachments.contains(QStringLiteral("zeros.bin")));
    EXPECT_EQ(r.Attachments.constFind(QStringLiteral("zeros.bin"))->size(), Size);
    // A negative growth means the peak could not be measured.
    if (growth < 0)
        GTEST_SKIP() << "the kernel does not tell the peak resident size here";
    // 65536 KiB of content plus a quarter is 81920 KiB. With 8192 KiB of slack the limit is 90112
    // KiB.
    EXPECT_LE(growth, long(Size / 1024) * 5 / 4 + 8 * 1024) << "KiB";
}

TEST(UnbundleFromZip, RefusesEntriesThatLieAboutTheirSize)
{
    // The header states 10 bytes but the data inflates to 100000.
    TCraftEntry longer("long.bin", TBytes(100000, 'x'));
    longer.StatedSize = 10;
    ExpectRefused(CraftZip({longer}), "inflates beyond its stated size");
    TCraftEntry shorter("short.bin", TBytes(10, 'x'));
    shorter.StatedSize = 1000;
    ExpectRefused(CraftZip({shorter}), "inflates to less than its stated size");
    // A size near 4 GiB is stated for a 10-byte entry.
    TCraftEntry huge("huge.bin", TBytes(10, 'x'));
    huge.StatedSize = 0xFFFFFFF0u;
    ExpectRefused(CraftZip({huge}), "states 4 GiB in a tiny bundle");
    TCraftEntry bzip("bzip.bin", TBytes(10, 'x'), false);
    // The method is stated as 12, which is neither Store (0) nor Deflate (8).
    bzip.Method = 12;
    ExpectRefused(CraftZip({bzip}), "compression method other than Deflate or Store");
}

TEST(UnbundleFromZip, RefusesEmptyTruncatedForeignAndDamagedData)
{
    ExpectRefused(TBytes(), "empty");
    ExpectRefused(Bytes("hello, this is not a ZIP archive"), "text");
    std::mt19937 rng(11);
    TBytes noise(4096);
    for (auto &b : noise)
        b = std::uint8_t(rng());
    // 4096 random bytes from a fixed seed.
    ExpectRefused(noise, "noise");

    const TBytes good = TCryptoManager::BundleToZip(
        QStringLiteral("some text"), {{QStringLiteral("a.bin"), TBytes(3000, 7)}, {QStringLiteral("b"), Bytes("b")}});
    // Every prefix under 64 bytes is tried, then every 37th length, and each must be refused
    // without touching the outputs.
    for (std::size_t len = 1; len < good.size(); len += (len < 64 ? 1 : 37)) {
        ExpectRefused(TBytes(good.begin(), good.begin() + std::ptrdiff_t(len)),
                      ("truncated to " + std::to_string(len)).c_str());
    }
    // A changed byte inside the stored data fails the CRC check.
    TBytes damaged = CraftZip({TCraftEntry("stored.bin", Bytes("0123456789abcdef"), false)});
    // The local header is 30 fixed bytes and the name stored.bin is 10, so this flips byte 5 of
    // the stored data. The headers stay intact and only the CRC check can catch it.
    damaged[30 + 10 + 5] ^= 0x01;
    ExpectRefused(damaged, "CRC");
}
