// The keyed-state PBKDF2 needs SHA256_CTX and SHA256_Transform, which OpenSSL 3
// marks deprecated; they remain the fastest way to one bare compression.
// This must come before any OpenSSL header.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "uCryptography.h"

#include "uAesEngine.h"
#include "uBufferedBlockCipher.h"
#include "uCbcBlockCipher.h"
#include "uCipherParameters.h"
#include "uCryptoLibExceptions.h"
#include "uUIStringRepository.h"

#include <QImage>

#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <uuid/uuid.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>

ETagMismatchException::~ETagMismatchException() = default;
EDecryptionException::~EDecryptionException() = default;

namespace {

constexpr int HmacBlockSize = 64;
constexpr int HmacOutputSize = 32;
constexpr std::int32_t SealIterations = 50000;
constexpr std::int32_t SealKeyMaterial = 64;
constexpr std::int32_t PixelSeedIterations = 1000;
constexpr std::int32_t PixelSeedLength = 32;

// Salt of the pixel-order seed. It is part of the stored-picture format: a
// picture opens only under the value it was sealed with, so this text must
// never change.
constexpr char PixelSeedSalt[] = "Quillmarsh pixel seed";
static_assert(sizeof(PixelSeedSalt) - 1 == 21, "the pixel-seed salt is 21 ASCII characters");

constexpr std::uint32_t CarrierMask = 0x00000200u; // bit 1 of green in 0xAARRGGBB

// ---------------------------------------------------------------------------
// Small helpers

// Wipes the byte arrays it watches when it goes out of scope, on every path.
// Allocates nothing, so setting it up cannot fail.
class TWipeGuard
{
public:
    template <typename... TArrays>
    explicit TWipeGuard(TArrays *...AArrays) : FArrays{AArrays...}, FCount(sizeof...(AArrays))
    {
        static_assert(sizeof...(AArrays) <= 4, "up to four arrays");
    }
    ~TWipeGuard()
    {
        for (std::size_t i = 0; i < FCount; ++i)
            TCryptoManager::WipeBytes(*FArrays[i]);
    }
    TWipeGuard(const TWipeGuard &) = delete;
    TWipeGuard &operator=(const TWipeGuard &) = delete;

private:
    std::array<TBytes *, 4> FArrays;
    std::size_t FCount;
};

inline void StoreBE32(std::uint8_t *p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

inline std::uint32_t LoadBE32(const std::uint8_t *p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

inline std::uint16_t LoadLE16(const std::uint8_t *p)
{
    return std::uint16_t(p[0] | (p[1] << 8));
}

inline std::uint32_t LoadLE32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

std::size_t CheckedAdd(std::size_t a, std::size_t b)
{
    std::size_t r = 0;
    if (__builtin_add_overflow(a, b, &r))
        throw Exception(QStringLiteral("Size overflow"));
    return r;
}

std::size_t CheckedMul(std::size_t a, std::size_t b)
{
    std::size_t r = 0;
    if (__builtin_mul_overflow(a, b, &r))
        throw Exception(QStringLiteral("Size overflow"));
    return r;
}

// ---------------------------------------------------------------------------
// HMAC-SHA256 with the keyed states computed once per key

// The SHA-256 states after absorbing K0 xor ipad and K0 xor opad. Every HMAC
// under the key starts from copies of these.
struct THmacKey
{
    SHA256_CTX Inner;
    SHA256_CTX Outer;

    THmacKey(const std::uint8_t *AKey, std::size_t ALen)
    {
        std::uint8_t k0[HmacBlockSize] = {};
        if (ALen > HmacBlockSize) {
            SHA256_CTX c;
            SHA256_Init(&c);
            SHA256_Update(&c, AKey, ALen);
            SHA256_Final(k0, &c);
            OPENSSL_cleanse(&c, sizeof c);
        } else if (ALen > 0) {
            std::memcpy(k0, AKey, ALen);
        }
        std::uint8_t pad[HmacBlockSize];
        for (int i = 0; i < HmacBlockSize; ++i)
            pad[i] = std::uint8_t(k0[i] ^ 0x36);
        SHA256_Init(&Inner);
        SHA256_Update(&Inner, pad, HmacBlockSize);
        for (int i = 0; i < HmacBlockSize; ++i)
            pad[i] = std::uint8_t(k0[i] ^ 0x5C);
        SHA256_Init(&Outer);
        SHA256_Update(&Outer, pad, HmacBlockSize);
        OPENSSL_cleanse(k0, sizeof k0);
        OPENSSL_cleanse(pad, sizeof pad);
    }
    explicit THmacKey(const TBytes &AKey) : THmacKey(AKey.data(), AKey.size()) {}
    ~THmacKey()
    {
        OPENSSL_cleanse(&Inner, sizeof Inner);
        OPENSSL_cleanse(&Outer, sizeof Outer);
    }
    THmacKey(const THmacKey &) = delete;
    THmacKey &operator=(const THmacKey &) = delete;
};

// One HMAC computation over data given in pieces.
class THmac
{
public:
    explicit THmac(const THmacKey &AKey) : FKey(AKey), FCtx(AKey.Inner) {}
    ~THmac() { OPENSSL_cleanse(&FCtx, sizeof FCtx); }
    THmac(const THmac &) = delete;
    THmac &operator=(const THmac &) = delete;

    void Update(const std::uint8_t *AData, std::size_t ALen)
    {
        if (ALen > 0)
            SHA256_Update(&FCtx, AData, ALen);
    }
    void Final(std::uint8_t *AOut)
    {
        std::uint8_t inner[HmacOutputSize];
        SHA256_Final(inner, &FCtx);
        FCtx = FKey.Outer;
        SHA256_Update(&FCtx, inner, HmacOutputSize);
        SHA256_Final(AOut, &FCtx);
        OPENSSL_cleanse(inner, sizeof inner);
    }

private:
    const THmacKey &FKey;
    SHA256_CTX FCtx;
};

// Block i of PBKDF2-HMAC-SHA256 (RFC 8018, function F). After the first HMAC
// every message is one 32-byte U, so each HMAC is exactly one compression from
// the keyed inner state and one from the keyed outer state, over blocks whose
// padding never changes.
void Pbkdf2Block(const THmacKey &AKey, const TBytes &ASalt, std::int32_t AIterations,
                 std::uint32_t ABlockIndex, std::uint8_t *AOut) noexcept
{
    std::uint8_t index[4];
    StoreBE32(index, ABlockIndex);
    std::uint8_t u[HmacOutputSize];
    {
        THmac h(AKey);
        h.Update(ASalt.data(), ASalt.size());
        h.Update(index, sizeof index);
        h.Final(u);
    }
    std::uint32_t t[8];
    for (int w = 0; w < 8; ++w)
        t[w] = LoadBE32(u + 4 * w);

    if (AIterations >= 2) {
        // 64-byte key block + 32-byte message = 768 bits.
        std::uint8_t inBlock[HmacBlockSize] = {};
        std::uint8_t outBlock[HmacBlockSize] = {};
        std::memcpy(inBlock, u, HmacOutputSize);
        inBlock[32] = outBlock[32] = 0x80;
        inBlock[62] = outBlock[62] = 0x03;
        SHA256_CTX work = AKey.Inner;
        for (std::int32_t n = 1; n < AIterations; ++n) {
            std::memcpy(work.h, AKey.Inner.h, sizeof work.h);
            SHA256_Transform(&work, inBlock);
            for (int w = 0; w < 8; ++w)
                StoreBE32(outBlock + 4 * w, work.h[w]);
            std::memcpy(work.h, AKey.Outer.h, sizeof work.h);
            SHA256_Transform(&work, outBlock);
            for (int w = 0; w < 8; ++w) {
                t[w] ^= work.h[w];
                StoreBE32(inBlock + 4 * w, work.h[w]);
            }
        }
        OPENSSL_cleanse(&work, sizeof work);
        OPENSSL_cleanse(inBlock, sizeof inBlock);
        OPENSSL_cleanse(outBlock, sizeof outBlock);
    }
    for (int w = 0; w < 8; ++w)
        StoreBE32(AOut + 4 * w, t[w]);
    OPENSSL_cleanse(t, sizeof t);
    OPENSSL_cleanse(u, sizeof u);
}

// ---------------------------------------------------------------------------
// AES-256-CBC through the cipher family

TBytes RunCbc(bool AForEncryption, const TBytes &AInput, std::size_t AOffset, std::size_t ALength,
              const TBytes &AKey, const TBytes &AIV)
{
    // The family counts in 32-bit signed integers; leave room for a padding block.
    if (AOffset > std::size_t(std::numeric_limits<std::int32_t>::max()) ||
        ALength > std::size_t(std::numeric_limits<std::int32_t>::max() - 32))
        throw Exception(QStringLiteral("The data is too large to encrypt or decrypt"));

    auto cipher = std::make_shared<TPaddedBufferedBlockCipher>(
        std::make_shared<TCbcBlockCipher>(std::make_shared<TAesEngine>()),
        std::make_shared<TPkcs7Padding>());
    auto parameters = std::make_shared<TParametersWithIV>(std::make_shared<TKeyParameter>(AKey), AIV);
    cipher->Init(AForEncryption, parameters);

    TBytes output(std::size_t(cipher->GetOutputSize(std::int32_t(ALength))));
    try {
        std::int32_t n = cipher->ProcessBytes(AInput, std::int32_t(AOffset), std::int32_t(ALength), output, 0);
        n += cipher->DoFinal(output, n);
        output.resize(std::size_t(n));
    } catch (...) {
        TCryptoManager::WipeBytes(output);
        throw;
    }
    return output;
}

// ---------------------------------------------------------------------------
// ZIP bundle

const char *const TextEntryName = "text.txt";

// "text.txt" with only the letters A-Z folded; UTF-8 bytes of other letters
// are at or above 0x80 and never match.
bool IsTextEntryName(const QByteArray &AUtf8Name)
{
    const std::size_t len = std::strlen(TextEntryName);
    if (std::size_t(AUtf8Name.size()) != len)
        return false;
    for (std::size_t i = 0; i < len; ++i) {
        char c = AUtf8Name[qsizetype(i)];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != TextEntryName[i])
            return false;
    }
    return true;
}

bool HasDrivePrefix(const QString &AName)
{
    if (AName.size() < 2 || AName[1] != QLatin1Char(':'))
        return false;
    const char16_t c = AName[0].unicode();
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// The file-name part of an entry name: no folder, no drive. Empty when
// nothing usable is left.
QString FileNamePart(const QString &AName)
{
    const qsizetype cut = std::max(AName.lastIndexOf(QLatin1Char('/')), AName.lastIndexOf(QLatin1Char('\\')));
    QString name = AName.mid(cut + 1);
    if (HasDrivePrefix(name))
        name = name.mid(2);
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QString();
    return name;
}

// A name that reads back as itself.
bool IsPlainFileName(const QString &AName)
{
    return !AName.isEmpty() && !AName.contains(QChar(u'\0')) && FileNamePart(AName) == AName;
}

[[noreturn]] void ThrowZipError(const QString &AWhat, zip_error_t *AError)
{
    const QString detail = QString::fromUtf8(zip_error_strerror(AError));
    zip_error_fini(AError);
    throw Exception(AWhat.arg(detail));
}

// Archives we write carry the UTF-8 flag (general purpose bit 11) on every
// entry. libzip sets it only for names that are not plain ASCII, so it is set
// here afterwards in the central directory and the local headers; for an
// ASCII name the flag changes nothing for any reader.
void SetUtf8NameFlags(TBytes &AZip)
{
    const std::size_t eocdSize = 22;
    if (AZip.size() < eocdSize)
        return;
    const std::uint8_t *eocd = AZip.data() + AZip.size() - eocdSize;
    if (LoadLE32(eocd) != 0x06054b50u)
        return;
    const std::size_t count = LoadLE16(eocd + 10);
    const std::size_t cdSize = LoadLE32(eocd + 12);
    const std::size_t cdOffset = LoadLE32(eocd + 16);
    if (cdOffset > AZip.size() || cdSize > AZip.size() - cdOffset)
        return;
    std::size_t pos = cdOffset;
    for (std::size_t i = 0; i < count; ++i) {
        if (pos + 46 > cdOffset + cdSize)
            return;
        std::uint8_t *cd = AZip.data() + pos;
        if (LoadLE32(cd) != 0x02014b50u)
            return;
        const std::size_t local = LoadLE32(cd + 42);
        if (local + 30 > AZip.size() || LoadLE32(AZip.data() + local) != 0x04034b50u)
            return;
        cd[9] |= 0x08;
        AZip[local + 7] |= 0x08;
        pos += 46 + std::size_t(LoadLE16(cd + 28)) + LoadLE16(cd + 30) + LoadLE16(cd + 32);
    }
}

TBytes ReadWholeSource(zip_source_t *ASource)
{
    if (zip_source_open(ASource) != 0)
        throw Exception(QStringLiteral("Cannot read the written bundle: %1")
                            .arg(QString::fromUtf8(zip_error_strerror(zip_source_error(ASource)))));
    TBytes result;
    try {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_source_stat(ASource, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0)
            throw Exception(QStringLiteral("Cannot read the written bundle"));
        result.resize(std::size_t(st.size));
        std::size_t got = 0;
        while (got < result.size()) {
            const zip_int64_t r = zip_source_read(ASource, result.data() + got, result.size() - got);
            if (r <= 0)
                throw Exception(QStringLiteral("Cannot read the written bundle"));
            got += std::size_t(r);
        }
    } catch (...) {
        zip_source_close(ASource);
        throw;
    }
    zip_source_close(ASource);
    return result;
}

// Closes a read-only archive (and its source) on every path.
class TZipReader
{
public:
    explicit TZipReader(zip_t *AZip) : FZip(AZip) {}
    ~TZipReader() { zip_discard(FZip); }
    TZipReader(const TZipReader &) = delete;
    TZipReader &operator=(const TZipReader &) = delete;
    zip_t *Get() const { return FZip; }

private:
    zip_t *FZip;
};

class TZipFileReader
{
public:
    explicit TZipFileReader(zip_file_t *AFile) : FFile(AFile) {}
    ~TZipFileReader()
    {
        if (FFile)
            zip_fclose(FFile);
    }
    TZipFileReader(const TZipFileReader &) = delete;
    TZipFileReader &operator=(const TZipFileReader &) = delete;
    zip_file_t *Get() const { return FFile; }
    int Close()
    {
        const int r = zip_fclose(FFile);
        FFile = nullptr;
        return r;
    }

private:
    zip_file_t *FFile;
};

// ---------------------------------------------------------------------------
// Pixel order

inline std::uint64_t RotL(std::uint64_t x, int k)
{
    return (x << k) | (x >> (64 - k));
}

inline std::uint64_t NextState(TXoShiroState &S)
{
    const std::uint64_t result = RotL(S.s1 * 5, 7) * 9;
    const std::uint64_t t = S.s1 << 17;
    S.s2 ^= S.s0;
    S.s3 ^= S.s1;
    S.s1 ^= S.s2;
    S.s0 ^= S.s3;
    S.s2 ^= t;
    S.s3 = RotL(S.s3, 45);
    return result;
}

__extension__ typedef unsigned __int128 TUInt128;

// a mod d for a fixed d by two multiplications (Lemire, Kaser and Kurz,
// "Faster remainder by direct computation", 2019), exact for every 64-bit a
// and d >= 1; a hardware division costs several times more, and the order
// draws about five times per pixel near full capacity.
class TFastMod
{
public:
    explicit TFastMod(std::uint64_t ADivisor)
        : FDivisor(ADivisor), FM(~TUInt128(0) / ADivisor + 1)
    {
    }
    std::uint64_t operator()(std::uint64_t a) const
    {
        const TUInt128 low = FM * a;
        const TUInt128 bottom = ((low & ~std::uint64_t(0)) * FDivisor) >> 64;
        const TUInt128 top = (low >> 64) * FDivisor;
        return std::uint64_t((bottom + top) >> 64);
    }

private:
    std::uint64_t FDivisor;
    TUInt128 FM;
};

// The pixel order, drawn on demand: the generator and the used-pixel set
// persist between calls, so any number of Fill calls yields exactly the
// sequence GeneratePixelSequence returns, one chunk at a time.
class TPixelOrder
{
public:
    TPixelOrder(const TBytes &ASeed, std::int64_t ATotalPixels)
        : FMod(std::uint64_t(ATotalPixels)), FUsed(std::size_t((ATotalPixels + 63) / 64), 0)
    {
        TCryptoManager::XoShiroInit(FState, ASeed);
        for (std::uint64_t &candidate : FAhead) {
            candidate = FMod(NextState(FState));
            __builtin_prefetch(FUsed.data() + (candidate >> 6), 1);
        }
    }
    ~TPixelOrder()
    {
        OPENSSL_cleanse(&FState, sizeof FState);
        OPENSSL_cleanse(FAhead.data(), sizeof FAhead);
    }
    TPixelOrder(const TPixelOrder &) = delete;
    TPixelOrder &operator=(const TPixelOrder &) = delete;

    // The next ACount indices. The caller guarantees that no more indices are
    // asked for in total than there are pixels, so every search ends.
    void Fill(std::int64_t *AOut, std::size_t ACount)
    {
        TXoShiroState s = FState;
        std::uint64_t *used = FUsed.data();
        std::uint64_t *ahead = FAhead.data();
        std::size_t head = FHead;
        // The candidates do not depend on the used set, so they are drawn
        // Ahead steps early and their bitset words fetched meanwhile.
        // No branch on the draw either: near full capacity most draws hit a
        // used pixel, which no branch predictor can guess. Every candidate is
        // written to the next free slot; only a new pixel advances the count.
        std::size_t count = 0;
        while (count < ACount) {
            const std::uint64_t p = ahead[head];
            const std::uint64_t next = FMod(NextState(s));
            ahead[head] = next;
            __builtin_prefetch(used + (next >> 6), 1);
            head = (head + 1) & (Ahead - 1);

            const std::uint64_t word = used[p >> 6];
            const std::uint64_t bit = std::uint64_t(1) << (p & 63);
            used[p >> 6] = word | bit;
            AOut[count] = std::int64_t(p);
            count += (word & bit) == 0;
        }
        FHead = head;
        FState = s;
        OPENSSL_cleanse(&s, sizeof s);
    }

private:
    static constexpr std::size_t Ahead = 32;

    TXoShiroState FState;
    TFastMod FMod;
    std::vector<std::uint64_t> FUsed;
    std::array<std::uint64_t, Ahead> FAhead; // drawn, not yet taken, in order
    std::size_t FHead = 0;
};

// Indices are drawn and applied in chunks: memory stays at the used-pixel set
// plus one chunk, and a tight loop over a chunk keeps many pixel reads in flight.
constexpr std::int64_t PixelChunk = std::int64_t(1) << 16;

std::int64_t PixelCount(const QImage &ABmp)
{
    std::int64_t total = 0;
    if (__builtin_mul_overflow(std::int64_t(std::max(ABmp.width(), 0)), std::int64_t(std::max(ABmp.height(), 0)),
                               &total))
        throw Exception(QStringLiteral("Size overflow"));
    return total;
}

void CheckPixelsAvailable(std::int64_t ANeeded, std::int64_t ATotal)
{
    if (ANeeded < 0)
        throw Exception(QStringLiteral("A negative number of pixels was asked for"));
    if (ANeeded > ATotal)
        throw Exception(QStringLiteral("The picture has %1 pixels, too few to hold %2 bits")
                            .arg(ATotal)
                            .arg(ANeeded));
}

bool IsMappable(const QImage &ABmp)
{
    return !ABmp.isNull() && ABmp.format() == QImage::Format_ARGB32;
}

// Calls AVisit(pixel, bitIndex) for bits 0 .. ABits - 1 in pixel order, with
// pixel pointing at the 32-bit 0xAARRGGBB value of the chosen pixel.
template <typename TPixel, typename TByte, typename TVisit>
void VisitPixels(TByte *ABase, qsizetype ABytesPerLine, int AWidth, std::int64_t ATotal, std::int64_t ABits,
                 const TBytes &ASeed, TVisit AVisit)
{
    if (ABits == 0)
        return;
    TPixelOrder order(ASeed, ATotal);
    std::vector<std::int64_t> chunk(std::size_t(std::min(ABits, PixelChunk)));
    const bool contiguous = ABytesPerLine == qsizetype(AWidth) * 4;
    for (std::int64_t done = 0; done < ABits;) {
        const std::int64_t n = std::min(ABits - done, PixelChunk);
        order.Fill(chunk.data(), std::size_t(n));
        if (contiguous) {
            // The pixels lie scattered over the whole picture: fetch ahead.
            constexpr std::int64_t Ahead = 16;
            TPixel *pixels = reinterpret_cast<TPixel *>(ABase);
            for (std::int64_t j = 0; j < n; ++j) {
                if (j + Ahead < n)
                    __builtin_prefetch(pixels + chunk[std::size_t(j + Ahead)], 1);
                AVisit(pixels + chunk[std::size_t(j)], done + j);
            }
        } else {
            for (std::int64_t j = 0; j < n; ++j) {
                const std::int64_t p = chunk[std::size_t(j)];
                const std::int64_t y = p / AWidth;
                const std::int64_t x = p - y * AWidth;
                AVisit(reinterpret_cast<TPixel *>(ABase + y * ABytesPerLine) + x, done + j);
            }
        }
        done += n;
    }
}

} // namespace

// ===========================================================================
// Key derivation

TBytes TCryptoManager::HMACSha256(const TBytes &Data, const TBytes &Key)
{
    const THmacKey key(Key);
    THmac h(key);
    h.Update(Data.data(), Data.size());
    TBytes result(HmacOutputSize);
    h.Final(result.data());
    return result;
}

TBytes TCryptoManager::PBKDF2HMACSHA256(const QString &Password, const TBytes &Salt, std::int32_t Iterations,
                                        std::int32_t KeyLen)
{
    if (KeyLen < 0)
        throw Exception(QStringLiteral("The key length %1 is out of range").arg(KeyLen));
    TBytes password = TextToUtf8Bytes(Password);
    const TWipeGuard wipePassword(&password);
    const THmacKey key(password);

    TBytes result(std::size_t(KeyLen), 0);
    std::uint8_t block[HmacOutputSize];
    std::uint32_t index = 1;
    for (std::size_t produced = 0; produced < result.size(); ++index) {
        Pbkdf2Block(key, Salt, Iterations, index, block);
        const std::size_t n = std::min<std::size_t>(HmacOutputSize, result.size() - produced);
        std::memcpy(result.data() + produced, block, n);
        produced += n;
    }
    OPENSSL_cleanse(block, sizeof block);
    return result;
}

void TCryptoManager::DeriveKeys(const QString &Password, const TBytes &Salt, TBytes &AESKey, TBytes &HMACKey)
{
    static_assert(SealKeyMaterial == 2 * HmacOutputSize, "two PBKDF2 blocks");
    WipeBytes(AESKey);
    WipeBytes(HMACKey);
    TBytes password = TextToUtf8Bytes(Password);
    const TWipeGuard wipePassword(&password);
    const THmacKey key(password);

    TBytes aesKey(HmacOutputSize), hmacKey(HmacOutputSize);
    // Block 2 is independent of block 1: derive it on a second thread. When
    // no thread can be started, derive it here afterwards.
    std::thread second;
    try {
        second = std::thread([&key, &Salt, &hmacKey] { Pbkdf2Block(key, Salt, SealIterations, 2, hmacKey.data()); });
    } catch (const std::system_error &) {
    }
    Pbkdf2Block(key, Salt, SealIterations, 1, aesKey.data());
    if (second.joinable())
        second.join();
    else
        Pbkdf2Block(key, Salt, SealIterations, 2, hmacKey.data());
    AESKey = std::move(aesKey);
    HMACKey = std::move(hmacKey);
}

TBytes TCryptoManager::DerivePixelSeed(const QString &Password)
{
    const TBytes salt(PixelSeedSalt, PixelSeedSalt + sizeof(PixelSeedSalt) - 1);
    return PBKDF2HMACSHA256(Password, salt, PixelSeedIterations, PixelSeedLength);
}

TBytes TCryptoManager::TextToUtf8Bytes(const QString &S)
{
    // Sized exactly before writing, so no reallocation leaves a stray copy of
    // a password behind.
    const char16_t *s = reinterpret_cast<const char16_t *>(S.utf16());
    const qsizetype n = S.size();
    auto codePointAt = [s, n](qsizetype &i) -> char32_t {
        const char16_t c = s[i++];
        if (c >= 0xD800 && c <= 0xDBFF && i < n && s[i] >= 0xDC00 && s[i] <= 0xDFFF)
            return 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(s[i++]) - 0xDC00);
        if (c >= 0xD800 && c <= 0xDFFF)
            return 0xFFFD;
        return c;
    };
    std::size_t length = 0;
    for (qsizetype i = 0; i < n;) {
        const char32_t cp = codePointAt(i);
        length += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    }
    TBytes out(length);
    std::size_t o = 0;
    for (qsizetype i = 0; i < n;) {
        const char32_t cp = codePointAt(i);
        if (cp < 0x80) {
            out[o++] = std::uint8_t(cp);
        } else if (cp < 0x800) {
            out[o++] = std::uint8_t(0xC0 | (cp >> 6));
            out[o++] = std::uint8_t(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out[o++] = std::uint8_t(0xE0 | (cp >> 12));
            out[o++] = std::uint8_t(0x80 | ((cp >> 6) & 0x3F));
            out[o++] = std::uint8_t(0x80 | (cp & 0x3F));
        } else {
            out[o++] = std::uint8_t(0xF0 | (cp >> 18));
            out[o++] = std::uint8_t(0x80 | ((cp >> 12) & 0x3F));
            out[o++] = std::uint8_t(0x80 | ((cp >> 6) & 0x3F));
            out[o++] = std::uint8_t(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// ===========================================================================
// Sealed payload

TBytes TCryptoManager::EncryptAES256CBC(const TBytes &Plain, const TBytes &Key, const TBytes &IV)
{
    return RunCbc(true, Plain, 0, Plain.size(), Key, IV);
}

TBytes TCryptoManager::DecryptAES256CBC(const TBytes &CipherText, const TBytes &Key, const TBytes &IV)
{
    return RunCbc(false, CipherText, 0, CipherText.size(), Key, IV);
}

TBytes TCryptoManager::BuildPayload(const TBytes &Salt, const TBytes &IV, const TBytes &Cipher,
                                    const TBytes &HMACKey)
{
    if (Salt.size() < 16 || IV.size() < 16)
        throw Exception(QStringLiteral("The salt and the IV must hold 16 bytes each"));
    if (Cipher.size() > std::numeric_limits<std::uint32_t>::max())
        throw Exception(QStringLiteral("The ciphertext is too large for the payload"));
    TBytes result(CheckedAdd(PayloadHeaderSize, Cipher.size()));
    std::memcpy(result.data() + PayloadSaltOffset, Salt.data(), 16);
    std::memcpy(result.data() + PayloadIVOffset, IV.data(), 16);
    StoreBE32(result.data() + PayloadLengthOffset, std::uint32_t(Cipher.size()));
    if (!Cipher.empty())
        std::memcpy(result.data() + PayloadHeaderSize, Cipher.data(), Cipher.size());

    const THmacKey key(HMACKey);
    THmac h(key);
    h.Update(result.data(), PayloadTagOffset);
    h.Update(Cipher.data(), Cipher.size());
    h.Final(result.data() + PayloadTagOffset);
    return result;
}

TBytes TCryptoManager::GenerateRandom16()
{
    uuid_t id;
    uuid_generate_time(id);
    return TBytes(id, id + sizeof id);
}

void TCryptoManager::WipeBytes(TBytes &B)
{
    if (!B.empty())
        OPENSSL_cleanse(B.data(), B.size());
    TBytes().swap(B);
}

TOpenedPayload TCryptoManager::OpenPayload(const TBytes &Payload, const QString &Password)
{
    // The length field is covered by the tag: a payload that disagrees with
    // it cannot be authentic, whatever the key.
    if (Payload.size() < std::size_t(PayloadHeaderSize) ||
        Payload.size() - PayloadHeaderSize != LoadBE32(Payload.data() + PayloadLengthOffset))
        throw ETagMismatchException(QStringLiteral("Wrong key or no hidden data"));
    const std::uint32_t cipherLen = LoadBE32(Payload.data() + PayloadLengthOffset);

    const TBytes salt(Payload.begin() + PayloadSaltOffset, Payload.begin() + PayloadSaltOffset + 16);
    const TBytes iv(Payload.begin() + PayloadIVOffset, Payload.begin() + PayloadIVOffset + 16);
    TBytes aesKey, hmacKey, plain;
    const TWipeGuard wipe(&aesKey, &hmacKey, &plain);
    DeriveKeys(Password, salt, aesKey, hmacKey);

    std::uint8_t computed[HmacOutputSize];
    {
        const THmacKey key(hmacKey);
        THmac h(key);
        h.Update(Payload.data(), PayloadTagOffset);
        h.Update(Payload.data() + PayloadHeaderSize, cipherLen);
        h.Final(computed);
    }
    // Every byte is compared; no early exit tells how much of the tag matched.
    std::uint8_t diff = 0;
    for (int i = 0; i < HmacOutputSize; ++i)
        diff |= std::uint8_t(computed[i] ^ Payload[std::size_t(PayloadTagOffset + i)]);
    if (diff != 0)
        throw ETagMismatchException(QStringLiteral("Wrong key or no hidden data"));

    try {
        plain = RunCbc(false, Payload, PayloadHeaderSize, cipherLen, aesKey, iv);
    } catch (const Exception &e) {
        throw EDecryptionException(QStringLiteral("Decryption failed: %1").arg(e.Message()));
    }

    TOpenedPayload result;
    UnbundleFromZip(plain, result.Text, result.Attachments);
    result.Bundle = std::move(plain);
    return result;
}

// ===========================================================================
// ZIP bundle

TBytes TCryptoManager::BundleToZip(const QString &Text, const TAttachmentMap &Attachments)
{
    // Every name is checked before anything is written: a name the reader
    // would take for the text, or would shorten, would lose data on the way back.
    for (auto it = Attachments.cbegin(); it != Attachments.cend(); ++it) {
        if (IsTextEntryName(it.key().toUtf8()))
            throw Exception(QStringLiteral("The attachment \"%1\" cannot be stored: its name is reserved "
                                           "for the message text. Remove it and add it under another name.")
                                .arg(it.key()));
        if (!IsPlainFileName(it.key()))
            throw Exception(QStringLiteral("The attachment \"%1\" cannot be stored: its name must be a "
                                           "plain file name without a folder or drive.")
                                .arg(it.key()));
    }

    const TBytes text = TextToUtf8Bytes(Text);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *target = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!target)
        ThrowZipError(QStringLiteral("Cannot create the bundle: %1"), &error);
    zip_t *zip = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    if (!zip) {
        zip_source_free(target);
        ThrowZipError(QStringLiteral("Cannot create the bundle: %1"), &error);
    }
    zip_error_fini(&error);
    zip_source_keep(target); // the written bytes are read from it after zip_close

    auto add = [zip](const QByteArray &AName, const TBytes &AData) {
        zip_source_t *source = zip_source_buffer(zip, AData.data(), AData.size(), 0);
        if (!source)
            throw Exception(QStringLiteral("Cannot create the bundle: %1").arg(QString::fromUtf8(zip_strerror(zip))));
        const zip_int64_t index = zip_file_add(zip, AName.constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            throw Exception(QStringLiteral("Cannot add \"%1\" to the bundle: %2")
                                .arg(QString::fromUtf8(AName), QString::fromUtf8(zip_strerror(zip))));
        }
        if (zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_DEFLATE, 0) != 0)
            throw Exception(QStringLiteral("Cannot compress \"%1\" in the bundle: %2")
                                .arg(QString::fromUtf8(AName), QString::fromUtf8(zip_strerror(zip))));
    };

    TBytes result;
    try {
        if (!Text.isEmpty())
            add(QByteArray(TextEntryName), text);
        for (auto it = Attachments.cbegin(); it != Attachments.cend(); ++it)
            add(it.key().toUtf8(), it.value());
        if (Text.isEmpty() && Attachments.isEmpty()) {
            // libzip writes nothing at all for an archive without entries; the
            // bundle is still a ZIP archive: the end-of-central-directory record alone.
            zip_discard(zip);
            zip_source_free(target);
            result.assign(22, 0);
            StoreBE32(result.data(), 0x504B0506u);
            return result;
        }
        if (zip_close(zip) != 0)
            throw Exception(QStringLiteral("Cannot write the bundle: %1").arg(QString::fromUtf8(zip_strerror(zip))));
        zip = nullptr;
        result = ReadWholeSource(target);
    } catch (...) {
        if (zip)
            zip_discard(zip);
        zip_source_free(target);
        throw;
    }
    zip_source_free(target);
    SetUtf8NameFlags(result);
    return result;
}

void TCryptoManager::UnbundleFromZip(const TBytes &Data, QString &Text, TAttachmentMap &Attachments)
{
    if (Data.empty())
        throw Exception(QStringLiteral("The hidden bundle is empty"));
    // Deflate packs at most about 1032:1, so a sound bundle never inflates
    // beyond this; entries that share their data (a ZIP bomb) would.
    const std::size_t budget = CheckedAdd(CheckedMul(Data.size(), 1100), 65536);

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_buffer_create(Data.data(), Data.size(), 0, &error);
    if (!source)
        ThrowZipError(QStringLiteral("The hidden bundle cannot be read: %1"), &error);
    zip_t *opened = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!opened) {
        zip_source_free(source);
        ThrowZipError(QStringLiteral("The hidden bundle is not a readable ZIP archive: %1"), &error);
    }
    zip_error_fini(&error);
    const TZipReader zip(opened);

    const zip_int64_t count = zip_get_num_entries(zip.Get(), 0);
    if (count < 0)
        throw Exception(QStringLiteral("The hidden bundle is not a readable ZIP archive"));

    QString text;
    TAttachmentMap attachments;
    std::size_t inflated = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip.Get(), zip_uint64_t(i), 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0 ||
            (st.valid & ZIP_STAT_SIZE) == 0 || (st.valid & ZIP_STAT_COMP_METHOD) == 0)
            throw Exception(QStringLiteral("The hidden bundle is damaged: %1")
                                .arg(QString::fromUtf8(zip_strerror(zip.Get()))));
        const QByteArray rawName(st.name);
        const QString name = QString::fromUtf8(rawName);
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE)
            throw Exception(QStringLiteral("The hidden bundle's entry \"%1\" is encrypted").arg(name));
        if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
            throw Exception(
                QStringLiteral("The hidden bundle's entry \"%1\" uses an unsupported compression method").arg(name));
        if (st.size > budget - inflated)
            throw Exception(QStringLiteral("The hidden bundle unpacks to more data than a bundle of %1 bytes can "
                                           "hold; it is damaged or hostile")
                                .arg(Data.size()));

        const bool isText = IsTextEntryName(rawName);
        QString fileName;
        if (!isText) {
            fileName = FileNamePart(name);
            if (fileName.isEmpty())
                throw Exception(
                    QStringLiteral("The hidden bundle holds an entry without a usable file name (\"%1\")").arg(name));
        }

        TBytes content(std::size_t(st.size));
        TZipFileReader file(zip_fopen_index(zip.Get(), zip_uint64_t(i), 0));
        if (!file.Get())
            throw Exception(QStringLiteral("The hidden bundle's entry \"%1\" cannot be read: %2")
                                .arg(name, QString::fromUtf8(zip_strerror(zip.Get()))));
        auto damaged = [&]() {
            return Exception(QStringLiteral("The hidden bundle's entry \"%1\" is damaged: %2")
                                 .arg(name, QString::fromUtf8(zip_error_strerror(zip_file_get_error(file.Get())))));
        };
        std::size_t got = 0;
        while (got < content.size()) {
            const zip_int64_t r = zip_fread(file.Get(), content.data() + got, content.size() - got);
            if (r < 0)
                throw damaged();
            if (r == 0)
                throw Exception(QStringLiteral("The hidden bundle's entry \"%1\" is shorter than stated").arg(name));
            got += std::size_t(r);
        }
        // Reading on to the end lets libzip check the CRC; a byte more than
        // stated means the stated size lied.
        std::uint8_t extra = 0;
        const zip_int64_t r = zip_fread(file.Get(), &extra, 1);
        if (r < 0)
            throw damaged();
        if (r > 0)
            throw Exception(QStringLiteral("The hidden bundle's entry \"%1\" is longer than stated").arg(name));
        if (file.Close() != 0)
            throw Exception(QStringLiteral("The hidden bundle's entry \"%1\" is damaged").arg(name));
        inflated += content.size();

        if (isText) {
            text = QString::fromUtf8(reinterpret_cast<const char *>(content.data()), qsizetype(content.size()));
            WipeBytes(content);
        } else {
            attachments.insert(fileName, std::move(content));
        }
    }
    Text = std::move(text);
    Attachments = std::move(attachments);
}

// ===========================================================================
// Pixel order and hidden bits

std::uint64_t TCryptoManager::XoShiroRotL(std::uint64_t x, int k)
{
    k &= 63;
    return k == 0 ? x : RotL(x, k);
}

void TCryptoManager::XoShiroInit(TXoShiroState &S, const TBytes &Seed)
{
    if (Seed.size() < 32)
        throw Exception(QStringLiteral("The pixel seed must hold 32 bytes"));
    auto word = [&Seed](std::size_t AOffset) {
        std::uint64_t w = 0;
        for (int b = 7; b >= 0; --b)
            w = (w << 8) | Seed[AOffset + std::size_t(b)];
        return w;
    };
    S.s0 = word(0);
    S.s1 = word(8);
    S.s2 = word(16);
    S.s3 = word(24);
    if ((S.s0 | S.s1 | S.s2 | S.s3) == 0)
        S.s0 = 1;
}

std::uint64_t TCryptoManager::XoShiroNext(TXoShiroState &S)
{
    return NextState(S);
}

TPixelSequence TCryptoManager::GeneratePixelSequence(const TBytes &Seed, std::int64_t NeededPixels,
                                                     std::int64_t TotalPixels)
{
    CheckPixelsAvailable(NeededPixels, TotalPixels);
    TPixelSequence result(static_cast<std::size_t>(NeededPixels));
    if (NeededPixels > 0) {
        TPixelOrder order(Seed, TotalPixels);
        order.Fill(result.data(), result.size());
    }
    return result;
}

void TCryptoManager::EmbedBitsInBitmap(QImage &Bmp, const TBytes &Payload, const TBytes &PixelSeed)
{
    if (Payload.empty())
        return;
    const std::int64_t bits = std::int64_t(CheckedMul(Payload.size(), 8));
    const std::int64_t total = PixelCount(Bmp);
    CheckPixelsAvailable(bits, total);
    if (PixelSeed.size() < 32)
        throw Exception(QStringLiteral("The pixel seed must hold 32 bytes"));

    uchar *base = IsMappable(Bmp) ? Bmp.scanLine(0) : nullptr; // detaches a shared picture
    if (!base)
        throw Exception(TUIStringRepository::Instance()->GetString(
            QStringLiteral("Messages"), QStringLiteral("sWritingErrorBitmap"),
            QStringLiteral("Cannot map bitmap for writing")));

    const std::uint8_t *payload = Payload.data();
    VisitPixels<quint32>(base, Bmp.bytesPerLine(), Bmp.width(), total, bits, PixelSeed,
                         [payload](quint32 *APixel, std::int64_t ABit) {
                             const quint32 bit = (payload[ABit >> 3] >> (7 - (ABit & 7))) & 1u;
                             *APixel = (*APixel & ~CarrierMask) | (bit << 9);
                         });
}

TBytes TCryptoManager::ExtractBitsFromBitmap(const QImage &Bmp, std::int32_t BitCount, const TBytes &PixelSeed)
{
    if (BitCount < 0)
        throw Exception(QStringLiteral("A negative number of bits was asked for"));
    const std::int64_t total = PixelCount(Bmp);
    CheckPixelsAvailable(BitCount, total);
    if (BitCount > 0 && PixelSeed.size() < 32)
        throw Exception(QStringLiteral("The pixel seed must hold 32 bytes"));
    const uchar *base = IsMappable(Bmp) ? Bmp.constScanLine(0) : nullptr;
    if (!base)
        throw Exception(TUIStringRepository::Instance()->GetString(
            QStringLiteral("Messages"), QStringLiteral("sReadingErrorBitmap"),
            QStringLiteral("Cannot map bitmap for reading")));

    TBytes result(std::size_t((std::int64_t(BitCount) + 7) / 8), 0);
    std::uint8_t *out = result.data();
    VisitPixels<const quint32>(base, Bmp.bytesPerLine(), Bmp.width(), total, BitCount, PixelSeed,
                               [out](const quint32 *APixel, std::int64_t ABit) {
                                   const std::uint8_t bit = std::uint8_t((*APixel >> 9) & 1u);
                                   out[ABit >> 3] |= std::uint8_t(bit << (7 - (ABit & 7)));
                               });
    return result;
}
