// Sealing a document again leaves nothing of the payload it hid before: not
// under another key, not past the end of a shorter payload under the same
// key. Only the pixels of the old and the new payload change.

#include "SealTestUtil.h"

#include <QTabWidget>

#include <set>

using namespace seal;

namespace {

const QString KKeyA = QStringLiteral("first key");
const QString KKeyB = QStringLiteral("second key");

TBytes RandomBytes(std::size_t ASize, quint32 ASeed)
{
    QRandomGenerator rng(ASeed);
    TBytes out(ASize);
    for (auto &b : out)
        b = std::uint8_t(rng.bounded(256));
    return out;
}

// Letters that the bundle's compression cannot shrink much.
QString RandomText(int ALength, quint32 ASeed)
{
    QRandomGenerator rng(ASeed);
    QString text;
    for (int i = 0; i < ALength; ++i)
        text += QChar(u'a' + rng.bounded(26));
    return text;
}

// The pixels the first ABytes bytes of a payload occupy under AKey.
std::set<std::int64_t> PixelsOf(const QImage &APicture, const QString &AKey, std::int64_t ABytes)
{
    const TPixelSequence seq = TCryptoManager::GeneratePixelSequence(
        TCryptoManager::DerivePixelSeed(AKey), ABytes * 8, std::int64_t(APicture.width()) * APicture.height());
    return {seq.begin(), seq.end()};
}

// Pixels outside AAllowed are equal; inside it only the hidden bit may differ.
void ExpectChangedOnlyAt(const QImage &ABefore, const QImage &AAfter, const std::set<std::int64_t> &AAllowed)
{
    ASSERT_EQ(ABefore.size(), AAfter.size());
    const QImage before = ABefore.convertToFormat(QImage::Format_ARGB32);
    const QImage after = AAfter.convertToFormat(QImage::Format_ARGB32);
    int outside = 0, otherBits = 0;
    for (int y = 0; y < before.height(); ++y) {
        const auto *b = reinterpret_cast<const QRgb *>(before.constScanLine(y));
        const auto *a = reinterpret_cast<const QRgb *>(after.constScanLine(y));
        for (int x = 0; x < before.width(); ++x) {
            if (a[x] == b[x])
                continue;
            if (!AAllowed.count(std::int64_t(y) * before.width() + x))
                ++outside;
            if ((a[x] ^ b[x]) != 0x200u)
                ++otherBits;
        }
    }
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(otherBits, 0);
}

// How many of AOld's bytes from AFrom on still read back in place.
int BytesSurviving(const QImage &APicture, const QString &AKey, const TBytes &AOld, std::size_t AFrom)
{
    const TBytes now = TCryptoManager::ExtractBitsFromBitmap(APicture, std::int32_t(AOld.size() * 8),
                                                             TCryptoManager::DerivePixelSeed(AKey));
    int same = 0;
    for (std::size_t i = AFrom; i < AOld.size(); ++i)
        same += now[i] == AOld[i];
    return same;
}

struct TScrubCase
{
    const char *Name;
    const QString *OldKey;
    const QString *NewKey;
    std::size_t OldLength, NewLength;
};

class ScrubPayload : public ::testing::TestWithParam<TScrubCase>
{
};

} // namespace

TEST_P(ScrubPayload, OldBitsAreNoiseAndNothingElseChanges)
{
    const TScrubCase c = GetParam();
    QImage picture = noisePicture(100, 100);
    const TBytes oldPayload = RandomBytes(c.OldLength, 1);
    const TBytes newPayload = RandomBytes(c.NewLength, 2);
    TCryptoManager::EmbedBitsInBitmap(picture, oldPayload, TCryptoManager::DerivePixelSeed(*c.OldKey));
    const QImage before = picture.copy();

    TSealWork::TPayloadTrace trace(picture.cacheKey(), TCryptoManager::DerivePixelSeed(*c.OldKey),
                                   std::int64_t(c.OldLength));
    TSealWork::ScrubPayload(picture, trace);
    TCryptoManager::EmbedBitsInBitmap(picture, newPayload, TCryptoManager::DerivePixelSeed(*c.NewKey));

    EXPECT_TRUE(TCryptoManager::ExtractBitsFromBitmap(picture, std::int32_t(c.NewLength * 8),
                                                      TCryptoManager::DerivePixelSeed(*c.NewKey))
                == newPayload);
    // What the new payload did not overwrite is noise: about 1 byte in 256
    // matches by chance.
    const std::size_t from = *c.OldKey == *c.NewKey ? std::min(c.OldLength, c.NewLength) : 0;
    EXPECT_LT(BytesSurviving(picture, *c.OldKey, oldPayload, from), 1 + int(c.OldLength - from) / 16);

    std::set<std::int64_t> allowed = PixelsOf(picture, *c.OldKey, std::int64_t(c.OldLength));
    allowed.merge(PixelsOf(picture, *c.NewKey, std::int64_t(c.NewLength)));
    ExpectChangedOnlyAt(before, picture, allowed);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, ScrubPayload, ::testing::Values(
    TScrubCase{"OtherKey", &KKeyA, &KKeyB, 400, 400},
    TScrubCase{"SameKeyShorter", &KKeyA, &KKeyA, 600, 200},
    TScrubCase{"SameKeyLonger", &KKeyA, &KKeyA, 200, 600}),
    [](const ::testing::TestParamInfo<TScrubCase> &AInfo) { return std::string(AInfo.param.Name); });
// clang-format on

TEST(ScrubPayload, LeavesAChangedOrReplacedPictureAlone)
{
    QImage picture = noisePicture(100, 100);
    auto traceOf = [](const QImage &APicture) {
        return TSealWork::TPayloadTrace(APicture.cacheKey(), TCryptoManager::DerivePixelSeed(KKeyA), 100);
    };

    TSealWork::TPayloadTrace trace = traceOf(picture);
    picture.setPixel(0, 0, 0xFF123456u);
    const QImage changed = picture.copy();
    TSealWork::ScrubPayload(picture, trace);
    EXPECT_EQ(picture, changed);

    trace = traceOf(picture);
    picture = noisePicture(100, 100, 8);
    const QImage replaced = picture.copy();
    TSealWork::ScrubPayload(picture, trace);
    EXPECT_EQ(picture, replaced);

    // A shallow copy is the same picture: the work may scrub its own copy.
    trace = traceOf(picture);
    QImage copy = picture;
    TSealWork::ScrubPayload(copy, trace);
    EXPECT_NE(copy, replaced);
}

TEST(ScrubPayload, TraceMovesItsSeedAndWipesOnClear)
{
    TSealWork::TPayloadTrace a(7, TCryptoManager::DerivePixelSeed(KKeyA), 10);
    TSealWork::TPayloadTrace b = std::move(a);
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_TRUE(a.PixelSeed().empty());
    EXPECT_EQ(b.PixelSeed(), TCryptoManager::DerivePixelSeed(KKeyA));
    EXPECT_EQ(b.Length(), 10);
    b.Clear();
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_TRUE(b.PixelSeed().empty());
}

// --- Through the window ---------------------------------------------------------

namespace {

QString OpenPng(TWindowFixture &F, const QImage &APicture)
{
    const QString path = F.Env.Root() + QStringLiteral("/cover.png");
    writePicture(path, APicture);
    openFile(F, path);
    EXPECT_TRUE(F.W().PicturePresent());
    return path;
}

void Save(TWindowFixture &F)
{
    F.Dialogs.ClearShown();
    F.ClickDrawer("btnSave");
    ASSERT_TRUE(waitIdle(F));
    ASSERT_TRUE(F.Dialogs.Messages().isEmpty()) << F.Dialogs.Messages().join(QLatin1Char('|')).toStdString();
}

// Reopens APath and decrypts it under AKey; the messages shown.
QStringList Reopen(TWindowFixture &F, const QString &APath, const QString &AKey)
{
    openFile(F, APath);
    typeKey(F, AKey);
    F.Dialogs.ClearShown();
    F.Get<QPushButton>("btnDecrypt")->click();
    EXPECT_TRUE(waitIdle(F));
    return F.Dialogs.Messages();
}

// A cover so large that two short payloads under different keys share no
// pixel: without the overwrite the first would open untouched. Flat, so
// that it is written quickly.
QImage LargeCover()
{
    QImage picture(1500, 1500, QImage::Format_ARGB32);
    picture.fill(0xFF808080u);
    return picture;
}

} // namespace

TEST(Rekey, DecryptedDocumentSavedUnderAnotherKeyNoLongerOpensWithTheOld)
{
    TWindowFixture f;
    const QString path = OpenPng(f, LargeCover());
    typeText(f, RandomText(60, 1));
    typeKey(f, KKeyA);
    Save(f);
    const QImage sealedA = pictureOfFile(path);
    const std::int64_t lengthA = std::int64_t(payloadOfFile(path, KKeyA).size());
    ASSERT_GT(lengthA, 68);

    ASSERT_TRUE(Reopen(f, path, KKeyA).isEmpty());
    const QString textB = RandomText(40, 2);
    typeText(f, textB);
    typeKey(f, KKeyB);
    Save(f);
    const QImage sealedB = pictureOfFile(path);
    const std::int64_t lengthB = std::int64_t(payloadOfFile(path, KKeyB).size());
    ASSERT_GT(lengthB, 68);

    std::set<std::int64_t> allowed = PixelsOf(sealedA, KKeyA, lengthA);
    const std::set<std::int64_t> pixelsB = PixelsOf(sealedA, KKeyB, lengthB);
    for (std::int64_t p : pixelsB)
        ASSERT_FALSE(allowed.count(p)) << "the two payloads share a pixel";
    allowed.insert(pixelsB.begin(), pixelsB.end());
    ExpectChangedOnlyAt(sealedA, sealedB, allowed);

    EXPECT_EQ(Reopen(f, path, KKeyA), QStringList{messagesText(QStringLiteral("WrongKeyOrNoData"))});
    EXPECT_TRUE(Reopen(f, path, KKeyB).isEmpty());
    EXPECT_EQ(f.Get<QPlainTextEdit>("mTekst")->toPlainText(), textB);
}

TEST(Rekey, ShorterTextUnderTheSameKeyLeavesNoTailOfTheLonger)
{
    TWindowFixture f;
    const QString path = OpenPng(f, noisePicture(200, 100));
    typeText(f, RandomText(1000, 3));
    typeKey(f, KKeyA);
    Save(f);
    const TBytes longPayload = payloadOfFile(path, KKeyA);

    typeText(f, RandomText(100, 4));
    Save(f);
    const TBytes shortPayload = payloadOfFile(path, KKeyA);
    ASSERT_LT(shortPayload.size() + 500, longPayload.size());
    const int surviving = BytesSurviving(pictureOfFile(path), KKeyA, longPayload, shortPayload.size());
    EXPECT_LT(surviving, int(longPayload.size() - shortPayload.size()) / 16);
    EXPECT_TRUE(TfrmMainProbe::PayloadSeed(f.W()).empty());
}

TEST(Rekey, KeyChangedAfterASealSealsAgainAndForgetsTheFirst)
{
    TWindowFixture f;
    const QString path = OpenPng(f, LargeCover());
    typeText(f, RandomText(60, 5));
    typeKey(f, KKeyA);
    // Save As seals and embeds, then the dialog is cancelled: the payload
    // stays, sealed under A.
    f.Dialogs.QueueSaveCancel();
    f.ClickDrawer("btnSaveAS");
    ASSERT_TRUE(waitIdle(f));
    ASSERT_FALSE(TfrmMainProbe::Payload(f.W()).empty());
    EXPECT_EQ(TfrmMainProbe::PayloadSeed(f.W()), TCryptoManager::DerivePixelSeed(KKeyA));
    EXPECT_FALSE(TfrmMainProbe::HiddenTrace(f.W()).IsEmpty());
    // Taken on the pool, from the copy the window then adopted.
    EXPECT_EQ(TfrmMainProbe::HiddenTrace(f.W()).PictureKey(), TfrmMainProbe::Picture(f.W()).cacheKey());

    typeKey(f, KKeyB);
    Save(f);
    EXPECT_EQ(Reopen(f, path, KKeyA), QStringList{messagesText(QStringLiteral("WrongKeyOrNoData"))});
    EXPECT_TRUE(Reopen(f, path, KKeyB).isEmpty());
}
