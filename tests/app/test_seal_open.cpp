// Opening a sealed picture through the window: every way it can be refused,
// and what the document looks like afterwards.

#include "PictureFixtures.h"
#include "SealTestUtil.h"
#include "uZipRead.h"

#include <QTabWidget>

using namespace seal;

namespace {

const QString KKey = QStringLiteral("open sesame");
const TBytes KSalt(16, 0x11);
const TBytes KIV(16, 0x22);

TBytes HeaderStating(std::uint32_t AN)
{
    TBytes header(68, 0x5A);
    header[32] = std::uint8_t(AN >> 24);
    header[33] = std::uint8_t(AN >> 16);
    header[34] = std::uint8_t(AN >> 8);
    header[35] = std::uint8_t(AN);
    return header;
}

// A payload with a valid tag around ACipher.
TBytes TaggedPayload(const TBytes &ACipher)
{
    TBytes aesKey, hmacKey;
    TCryptoManager::DeriveKeys(KKey, KSalt, aesKey, hmacKey);
    return TCryptoManager::BuildPayload(KSalt, KIV, ACipher, hmacKey);
}

// A correctly sealed bundle of arbitrary bytes.
TBytes SealedBytes(const TBytes &APlain)
{
    TBytes aesKey, hmacKey;
    TCryptoManager::DeriveKeys(KKey, KSalt, aesKey, hmacKey);
    return TCryptoManager::BuildPayload(KSalt, KIV, TCryptoManager::EncryptAES256CBC(APlain, aesKey, KIV), hmacKey);
}

// 32 bytes that the tag accepts and the cipher refuses (bad padding).
TBytes UndecryptableCipher()
{
    TBytes aesKey, hmacKey;
    TCryptoManager::DeriveKeys(KKey, KSalt, aesKey, hmacKey);
    QRandomGenerator rng(3);
    for (;;) {
        TBytes cipher(32);
        for (auto &b : cipher)
            b = std::uint8_t(rng.bounded(256));
        try {
            TCryptoManager::DecryptAES256CBC(cipher, aesKey, KIV);
        } catch (const Exception &) {
            return cipher;
        }
    }
}

// A sealed bundle whose one entry states more than a bundle of its size can
// unpack to: refused before anything is inflated.
TBytes SealedBundleBeyondItsLimit()
{
    TBytes zip = TCryptoManager::BundleToZip(QString(), {{QStringLiteral("a.bin"), fixtures::ToBytes("abc")}});
    const std::size_t central = LoadLE32(zip.data() + zip.size() - 22 + 16); // from the end record
    for (std::size_t i = 0; i < 4; ++i)
        zip[central + 24 + i] = 0x7F; // the uncompressed size
    return SealedBytes(zip);
}

// Writes APayload into a noise picture under KKey and saves it as a PNG.
QString PictureWith(TWindowFixture &F, const TBytes &APayload, int AWidth = 200, int AHeight = 100)
{
    QImage picture = noisePicture(AWidth, AHeight);
    if (!APayload.empty())
        TSealWork::Embed(picture, APayload, KKey);
    const QString path = F.Env.Root() + QStringLiteral("/crafted.png");
    writePicture(path, picture);
    return path;
}

// Opens APath, types a text and the key, and presses Decrypt, answering No
// to the question about the typed text. True when a background task was
// started.
bool Decrypt(TWindowFixture &F, const QString &APath, const QString &AKey = KKey)
{
    openFile(F, APath);
    typeText(F, QStringLiteral("typed before"));
    typeKey(F, AKey);
    F.Dialogs.ClearShown();
    F.Dialogs.QueueAnswer(mrNo);
    F.Get<QPushButton>("btnDecrypt")->click();
    const bool started = F.W().BackgroundBusy();
    EXPECT_TRUE(waitIdle(F));
    return started;
}

void ExpectDocumentUnchanged(TWindowFixture &F)
{
    EXPECT_EQ(F.Get<QPlainTextEdit>("mTekst")->toPlainText(), QStringLiteral("typed before"));
    EXPECT_TRUE(TfrmMainProbe::Dirty(F.W()));
    EXPECT_TRUE(TfrmMainProbe::Attachments(F.W()).isEmpty());
    EXPECT_TRUE(TfrmMainProbe::Payload(F.W()).empty());
    EXPECT_FALSE(TfrmMainProbe::NeedsReEncrypt(F.W()));
    EXPECT_EQ(F.Get<QTabWidget>("TabControl1")->currentIndex(), 0);
    EXPECT_TRUE(F.Get<QWidget>("btnOpen")->isEnabled());
    EXPECT_TRUE(F.Get<QWidget>("btnDecrypt")->isEnabled());
}

} // namespace

TEST(OpenChecks, NoPictureAndBlankKey)
{
    TWindowFixture f;
    f.W().btnDecryptClick(nullptr);
    EXPECT_EQ(f.Dialogs.Messages(), QStringList{messagesText(QStringLiteral("NoImage"))});

    f.ClickDrawer("btnNew");
    typeKey(f, QStringLiteral("   "));
    EXPECT_FALSE(f.Get<QWidget>("btnDecrypt")->isEnabled());
    f.Get<QTabWidget>("TabControl1")->setCurrentIndex(2);
    f.Dialogs.ClearShown();
    f.W().btnDecryptClick(nullptr);
    EXPECT_EQ(f.Dialogs.Messages(), QStringList{messagesText(QStringLiteral("NoKey"))});
    EXPECT_EQ(f.Get<QTabWidget>("TabControl1")->currentIndex(), 0);
    EXPECT_FALSE(f.W().BackgroundBusy());
}

// Each refused open, with the message the user sees. The header is read on
// the pool too, so every press runs a task.
struct TRefusal
{
    const char *Name;
    std::function<TBytes()> Payload;
    int Width, Height;
};

class OpenRefused : public ::testing::TestWithParam<TRefusal>
{
};

TEST_P(OpenRefused, WithWrongKeyOrNoDataAndTheDocumentUnchanged)
{
    const TRefusal c = GetParam();
    TWindowFixture f;
    const QString path = PictureWith(f, c.Payload(), c.Width, c.Height);
    EXPECT_TRUE(Decrypt(f, path));
    EXPECT_EQ(f.Dialogs.Messages(), QStringList{messagesText(QStringLiteral("WrongKeyOrNoData"))});
    ExpectDocumentUnchanged(f);
}

// 200 x 100 pixels carry 1500 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenRefused,
    ::testing::Values(TRefusal{"StatedLengthAboveCapacity", [] { return HeaderStating(1501); }, 200, 100},
                      TRefusal{"StatedLengthAtCapacityFailsTheTag", [] { return HeaderStating(1500); }, 200, 100},
                      TRefusal{"NoPayloadAtAll", [] { return TBytes(); }, 200, 100},
                      TRefusal{"PictureSmallerThanTheHeader", [] { return TBytes(); }, 20, 20},
                      // The UK texts: the decryption error text begins with sDecryptFailed.
                      TRefusal{"DecryptionErrorUnderItsPrefix", [] { return TaggedPayload(UndecryptableCipher()); }, 200,
                               100},
                      TRefusal{"BundleBeyondItsLimitUnderTheDecryptionErrorsPrefix", SealedBundleBeyondItsLimit, 200,
                               100}),
    [](const ::testing::TestParamInfo<TRefusal> &AInfo) { return std::string(AInfo.param.Name); });

TEST(OpenFailure, DecryptionErrorWithoutPrefixShowsItsOwnText)
{
    TWindowFixture f;
    f.W().SetsDecryptFailed(QStringLiteral("#"));
    f.W().SetsWrongKey(QStringLiteral("#"));
    const QString path = PictureWith(f, TaggedPayload(UndecryptableCipher()));
    EXPECT_TRUE(Decrypt(f, path));
    EXPECT_EQ(f.Dialogs.Messages(), QStringList{f.W().sDecryptingError()});
    ExpectDocumentUnchanged(f);
}

TEST(OpenFailure, BundleBeyondItsLimitShowsTheDecryptionErrorText)
{
    TWindowFixture f;
    f.W().SetsDecryptFailed(QStringLiteral("#"));
    f.W().SetsWrongKey(QStringLiteral("#"));
    const QString path = PictureWith(f, SealedBundleBeyondItsLimit());
    EXPECT_TRUE(Decrypt(f, path));
    EXPECT_EQ(f.Dialogs.Messages(), QStringList{f.W().sDecryptingError()});
    ExpectDocumentUnchanged(f);
}

// A bundle that unpacks to more than this window opens (sealed by another
// program) is refused for what it is, not as a wrong key; a wrong key still
// is one. A small bound stands in for the real one.
TEST(OpenFailure, BundleOverTheCeilingIsNotTakenForAWrongKey)
{
    TWindowFixture f;
    const TBytes bundle = TCryptoManager::BundleToZip(QStringLiteral("text"), {{QStringLiteral("a.bin"), TBytes(3000, 'a')}});
    const QString path = PictureWith(f, SealedBytes(bundle));
    TfrmMainProbe::MaxBundleBytes(f.W()) = 3000;
    EXPECT_TRUE(Decrypt(f, path));
    EXPECT_EQ(f.Dialogs.Messages(), QStringList{messagesText(QStringLiteral("HiddenDataTooLarge"))});
    ExpectDocumentUnchanged(f);

    TfrmMainProbe::MarkClean(f.W());
    EXPECT_TRUE(Decrypt(f, path, QStringLiteral("not the key")));
    EXPECT_EQ(f.Dialogs.Messages(), QStringList{messagesText(QStringLiteral("WrongKeyOrNoData"))});
    ExpectDocumentUnchanged(f);

    TfrmMainProbe::MarkClean(f.W());
    TfrmMainProbe::MaxBundleBytes(f.W()) = 3004;
    EXPECT_TRUE(Decrypt(f, path));
    EXPECT_TRUE(f.Dialogs.Messages().isEmpty()) << f.Dialogs.Messages().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(f.Get<QPlainTextEdit>("mTekst")->toPlainText(), QStringLiteral("text"));
}

TEST(OpenFailure, UnreadableBundleShowsTheErrorsOwnMessage)
{
    TWindowFixture f;
    const QString path = PictureWith(f, SealedBytes(fixtures::ToBytes("this is no zip archive")));
    EXPECT_TRUE(Decrypt(f, path));
    const QStringList shown = f.Dialogs.Messages();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_NE(shown[0], messagesText(QStringLiteral("WrongKeyOrNoData")));
    EXPECT_FALSE(shown[0].isEmpty());
    ExpectDocumentUnchanged(f);
}

// A real document saved by the window: the wrong key and a single flipped
// hidden bit are both refused, and the right key still opens the original.
TEST(OpenFailure, WrongKeyAndAFlippedBitInASavedPicture)
{
    TWindowFixture f;
    const QString path = f.Env.Root() + QStringLiteral("/doc.png");
    writePicture(path, noisePicture(200, 100));
    openFile(f, path);
    typeKey(f, KKey);
    typeText(f, QStringLiteral("original"));
    f.ClickDrawer("btnSave");
    ASSERT_TRUE(waitIdle(f));
    ASSERT_TRUE(f.Dialogs.Messages().isEmpty());
    f.ClickDrawer("btnCloseFile");

    Decrypt(f, path, QStringLiteral("not the key"));
    EXPECT_EQ(f.Dialogs.Messages(), QStringList{messagesText(QStringLiteral("WrongKeyOrNoData"))});
    ExpectDocumentUnchanged(f);
    TfrmMainProbe::MarkClean(f.W());

    // Flip the hidden bit of the first ciphertext byte.
    QImage picture = pictureOfFile(path);
    const TBytes seed = TCryptoManager::DerivePixelSeed(KKey);
    const TPixelSequence order = TCryptoManager::GeneratePixelSequence(seed, 68 * 8 + 8, qint64(picture.width()) * picture.height());
    const std::int64_t p = order[68 * 8 + 3];
    const int x = int(p % picture.width());
    const int y = int(p / picture.width());
    picture.setPixel(x, y, picture.pixel(x, y) ^ 0x200u);
    const QString flipped = f.Env.Root() + QStringLiteral("/flipped.png");
    writePicture(flipped, picture);

    EXPECT_TRUE(Decrypt(f, flipped));
    EXPECT_EQ(f.Dialogs.Messages(), QStringList{messagesText(QStringLiteral("WrongKeyOrNoData"))});
    ExpectDocumentUnchanged(f);
    TfrmMainProbe::MarkClean(f.W());

    EXPECT_TRUE(Decrypt(f, path));
    EXPECT_TRUE(f.Dialogs.Messages().isEmpty());
    EXPECT_EQ(f.Get<QPlainTextEdit>("mTekst")->toPlainText(), QStringLiteral("original"));
}

// Should the document be replaced while its picture is being opened, the
// decrypted text and payload go nowhere: the new document stays as it is.
TEST(OpenFailure, ADecryptNeverWritesIntoADocumentThatReplacedItsOwn)
{
    TWindowFixture f;
    const QString path = PictureWith(f, SealedBytes(TCryptoManager::BundleToZip(QStringLiteral("secret"), {})));
    openFile(f, path);
    typeKey(f, KKey);
    {
        TTaskHold hold(f.W(), QStringLiteral("decrypt"));
        f.Get<QPushButton>("btnDecrypt")->click();
        ASSERT_TRUE(waitUntil([&] { return hold.Started(); }));
        TfrmMainProbe::NewDocument(f.W());
        hold.Release();
        ASSERT_TRUE(waitIdle(f));
    }
    EXPECT_TRUE(f.Get<QPlainTextEdit>("mTekst")->toPlainText().isEmpty());
    EXPECT_TRUE(TfrmMainProbe::Payload(f.W()).empty());
    EXPECT_FALSE(TfrmMainProbe::NeedsReEncrypt(f.W()));
    EXPECT_FALSE(TfrmMainProbe::Dirty(f.W()));
    EXPECT_TRUE(f.Dialogs.Messages().isEmpty()) << f.Dialogs.Messages().join(QLatin1Char('|')).toStdString();

    // The same press without a replacement opens it.
    openFile(f, path);
    typeKey(f, KKey);
    f.Get<QPushButton>("btnDecrypt")->click();
    ASSERT_TRUE(waitIdle(f));
    EXPECT_EQ(f.Get<QPlainTextEdit>("mTekst")->toPlainText(), QStringLiteral("secret"));
}
