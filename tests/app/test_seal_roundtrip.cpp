// The main road: a document sealed, saved, reopened and decrypted through the
// window, in both file formats.

#include "PictureFixtures.h"
#include "SealTestUtil.h"

#include <QLabel>
#include <QListWidget>
#include <QTabWidget>

using namespace seal;

namespace {

// Every line of this text has to come back exactly. It mixes two-byte and three-byte UTF-8
// characters, an emoji that takes a surrogate pair in QString, a newline, a tab and a trailing
// space. Trimming or a lossy encoding anywhere on the way would make the comparison after
// decryption fail.
const QString KText = QStringLiteral("Grüße aus Zürich — ñandú, 漢字, ελληνικά 🙂\nzweite Zeile\t ");
// The key has leading and trailing spaces. The payload is later opened with
// TfrmMain::Trimmed(KKey), so the seal written through the window has to match the trimmed key,
// not the raw one.
const QString KKey = QStringLiteral("  pässwörd ✓ ");

// 2 MB of every byte value: 4 KB of noise repeated with a changing byte, so
// it packs small enough for a new canvas while no run of it is trivial.
TBytes BigBinary()
{
    // One 4096-byte block of seeded noise, so the data is the same on every run.
    TBytes block(4096);
    QRandomGenerator rng(99);
    for (auto &b : block)
        b = std::uint8_t(rng.bounded(256));
    TBytes data;
    // 2u << 20 is 2,097,152 bytes, which is exactly 512 copies of the block.
    data.reserve(2u << 20);
    for (int i = 0; data.size() < (2u << 20); ++i) {
        // Copy i overwrites byte i of the block with the low byte of i. For example, copy 2
        // differs from copy 1 only at byte 2. Because i stays below 512, i % 4096 never wraps, and
        // each copy changes a new position.
        block[std::size_t(i) % block.size()] = std::uint8_t(i);
        data.insert(data.end(), block.begin(), block.end());
    }
    return data;
}

// One format under test: the gtest name suffix, the save-dialog filter index to choose, and the
// extension that filter appends.
struct TRoadCase
{
    const char *Name;
    int FilterIndex;
    const char *Extension;
};

class SealRoad : public ::testing::TestWithParam<TRoadCase>
{
};

} // namespace

TEST_P(SealRoad, NewSaveCloseOpenDecrypt)
{
    // Both attachments are written into the fixture's own root: a 2 MB binary, and a small file
    // whose name is not ASCII and whose content ends in control and 0xFF bytes.
    const TRoadCase c = GetParam();
    TWindowFixture f;
    const QString dir = f.Env.Root();
    const TBytes big = BigBinary();
    const QString nonAsciiName = QStringLiteral("résumé ✓ 名.txt");
    const TBytes small = fixtures::ToBytes("klein, aber fein\n\x01\x02\xFF");
    writeFile(dir + QStringLiteral("/big.bin"), big);
    writeFile(dir + QLatin1Char('/') + nonAsciiName, small);

    f.ClickDrawer("btnNew");
    typeText(f, KText);
    // Each Add Attachment click consumes one queued open-dialog answer, so the queue order decides
    // the attachment order.
    for (const QString &name : {QStringLiteral("big.bin"), nonAsciiName}) {
        f.Dialogs.QueueOpen(dir + QLatin1Char('/') + name);
        f.Get<QPushButton>("btnAddAttachment")->click();
    }
    ASSERT_EQ(TfrmMainProbe::Attachments(f.W()).size(), 2);
    typeKey(f, KKey);

    // The chosen name has no extension: the filter decides it (the dialog
    // appends it, so the confirmation names the file as written).
    const QString chosen = dir + QStringLiteral("/secret");
    // saved is where the file should land once the dialog has appended the filter's extension to
    // the bare name.
    const QString saved = chosen + QLatin1String(c.Extension);
    f.Dialogs.QueueSave(chosen, c.FilterIndex);
    f.ClickDrawer("btnSaveAS");
    ASSERT_TRUE(waitIdle(f));
    // The confirmation is the sFileSaved text followed directly by the full path, with nothing
    // between them.
    ASSERT_EQ(f.Dialogs.Messages(), QStringList{messagesText(QStringLiteral("sFileSaved")) + saved});
    ASSERT_TRUE(QFile::exists(saved));
    EXPECT_EQ(TfrmMainProbe::OpenedImagePath(f.W()), saved);
    EXPECT_TRUE(f.Get<QLabel>("lblBestandsNaam")->text().endsWith(QStringLiteral("secret") + QLatin1String(c.Extension)));
    EXPECT_EQ(f.W().windowTitle(), QStringLiteral("Quillmarsh - secret"));
    EXPECT_FALSE(TfrmMainProbe::Dirty(f.W()));
    // After a successful write, the sealed payload is dropped, Save is disabled and the dirty flag
    // is clear.
    EXPECT_TRUE(TfrmMainProbe::Payload(f.W()).empty());
    EXPECT_FALSE(f.Get<QWidget>("btnSave")->isEnabled());
    const QByteArray head = readFile(saved).left(4);
    // Filter 0 must produce the container, which starts with the "PK\x03\x04" signature. Filter 1
    // must produce a real PNG.
    EXPECT_EQ(head, c.FilterIndex == 0 ? QByteArray("PK\x03\x04") : QByteArray("\x89PNG"));
    // The payload is read back from the file on disk. At least 68 bytes must be there, because the
    // two 16-byte prefixes compared after the second save come from it.
    const TBytes firstPayload = payloadOfFile(saved, TfrmMain::Trimmed(KKey));
    ASSERT_GE(firstPayload.size(), 68u);

    f.ClickDrawer("btnCloseFile");
    ASSERT_FALSE(f.W().PicturePresent());
    openFile(f, saved);
    ASSERT_TRUE(f.W().PicturePresent());
    // Opening a file loads only the picture. The attachments stay empty until a decrypt succeeds.
    EXPECT_TRUE(TfrmMainProbe::Attachments(f.W()).isEmpty());
    typeKey(f, KKey);
    // Earlier messages are cleared, so the check below sees only what the decrypt reported.
    f.Dialogs.ClearShown();
    f.Get<QPushButton>("btnDecrypt")->click();
    ASSERT_TRUE(waitIdle(f));
    ASSERT_TRUE(f.Dialogs.Messages().isEmpty()) << f.Dialogs.Messages().join(QLatin1Char('|')).toStdString();

    // The text must match KText exactly, including its trailing tab and space. After a decrypt,
    // the window switches to tab 1.
    EXPECT_EQ(f.Get<QPlainTextEdit>("mTekst")->toPlainText(), KText);
    const TAttachmentMap &att = TfrmMainProbe::Attachments(f.W());
    ASSERT_EQ(att.size(), 2);
    EXPECT_TRUE(att.value(QStringLiteral("big.bin")) == big);
    EXPECT_TRUE(att.value(nonAsciiName) == small);
    EXPECT_EQ(f.Get<QListWidget>("lbAttachments")->count(), 2);
    EXPECT_EQ(f.Get<QTabWidget>("TabControl1")->currentIndex(), 1);
    EXPECT_FALSE(TfrmMainProbe::Dirty(f.W()));
    // Decrypting clears the dirty flag but marks the content as needing a fresh seal. That is why
    // Save is enabled again.
    EXPECT_TRUE(TfrmMainProbe::NeedsReEncrypt(f.W()));
    EXPECT_TRUE(f.Get<QWidget>("btnSave")->isEnabled());
    EXPECT_TRUE(f.Get<QWidget>("btnOpen")->isEnabled());
    EXPECT_TRUE(f.Get<QWidget>("btnDecrypt")->isEnabled());

    // The next save seals anew: a new salt and a new IV, the same content.
    f.ClickDrawer("btnSave");
    ASSERT_TRUE(waitIdle(f));
    EXPECT_TRUE(f.Dialogs.Messages().isEmpty()) << f.Dialogs.Messages().join(QLatin1Char('|')).toStdString();
    // The second save reseals the same content with the same trimmed key.
    const TBytes secondPayload = payloadOfFile(saved, TfrmMain::Trimmed(KKey));
    ASSERT_GE(secondPayload.size(), 68u);
    // Bytes 0–15 and bytes 16–31 must each differ from the first file's, even though the key and
    // the content are unchanged.
    EXPECT_FALSE(std::equal(firstPayload.begin(), firstPayload.begin() + 16, secondPayload.begin()));
    EXPECT_FALSE(std::equal(firstPayload.begin() + 16, firstPayload.begin() + 32, secondPayload.begin() + 16));
    // The payload is opened directly, without the window, to show that the resealed file still
    // holds the same text and the 2 MB attachment.
    const TOpenedPayload reopened = TCryptoManager::OpenPayload(secondPayload, TfrmMain::Trimmed(KKey));
    EXPECT_EQ(reopened.Text, KText);
    EXPECT_TRUE(reopened.Attachments.value(QStringLiteral("big.bin")) == big);
}

// The test names come from TRoadCase::Name. Png uses filter 1 and ".png"; Container uses filter 0
// and ".qmr".
INSTANTIATE_TEST_SUITE_P(Formats, SealRoad,
                         ::testing::Values(TRoadCase{"Png", 1, ".png"}, TRoadCase{"Container", 0, ".qmr"}),
                         [](const ::testing::TestParamInfo<TRoadCase> &AInfo) { return std::string(AInfo.param.Name); });

// A PNG from another program with transparent, half-transparent and opaque
// areas: the hidden bits survive in every one of them.
TEST(SealRoadForeign, PngWithAlphaAreasKeepsThePayload)
{
    // The picture is written by a test helper, not by the window, so its pixels come from outside
    // the sealing code.
    TWindowFixture f;
    QImage picture(120, 100, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            // Three vertical bands of 40 columns each: columns 0–39 are fully transparent (alpha
            // 0), 40–79 are half transparent (128), and 80–119 are opaque (255).
            const int alpha = x < 40 ? 0 : (x < 80 ? 128 : 255);
            // The colour channels change from pixel to pixel, so no band is a flat colour.
            picture.setPixel(x, y, qRgba((x * 5) & 0xFF, (y * 3 + x) & 0xFF, (x ^ y) & 0xFF, alpha));
        }
    const QString path = f.Env.Root() + QStringLiteral("/foreign.png");
    // The save below rewrites this same file in place, because the document was opened from it.
    writePicture(path, picture);

    openFile(f, path);
    ASSERT_TRUE(f.W().PicturePresent());
    typeKey(f, QStringLiteral("k"));
    typeText(f, QStringLiteral("hidden in the glass"));
    f.ClickDrawer("btnSave");
    ASSERT_TRUE(waitIdle(f));
    ASSERT_TRUE(f.Dialogs.Messages().isEmpty()) << f.Dialogs.Messages().join(QLatin1Char('|')).toStdString();

    f.ClickDrawer("btnCloseFile");
    openFile(f, path);
    typeKey(f, QStringLiteral("k"));
    f.Get<QPushButton>("btnDecrypt")->click();
    ASSERT_TRUE(waitIdle(f));
    EXPECT_TRUE(f.Dialogs.Messages().isEmpty()) << f.Dialogs.Messages().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(f.Get<QPlainTextEdit>("mTekst")->toPlainText(), QStringLiteral("hidden in the glass"));

    // Only bit 1 of green may differ from the other program's picture.
    const QImage back = pictureOfFile(path);
    ASSERT_EQ(back.size(), picture.size());
    int changed = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb a = picture.pixel(x, y);
            const QRgb b = back.pixel(x, y);
            // In a QRgb, green takes bits 8–15, so 0x200 is its bit 1. Masking that bit out must
            // leave every pixel identical, in all three alpha bands.
            EXPECT_EQ(a & ~0x200u, b & ~0x200u);
            changed += (a != b) ? 1 : 0;
        }
    // At least one pixel must have changed, which proves the hidden bits really went into the
    // picture.
    EXPECT_GT(changed, 0);
}
