#include "uCryptoInternal.h"

#include <algorithm>
#include <system_error>
#include <thread>

using namespace CryptoInternal;

namespace {

constexpr std::int32_t SealIterations = 50000;
constexpr std::int32_t SealKeyMaterial = 64;
constexpr std::int32_t PixelSeedIterations = 1000;
constexpr std::int32_t PixelSeedLength = 32;

// Salt of the pixel-order seed. It is part of the stored-picture format: a
// picture opens only under the value it was sealed with, so this text must
// never change.
constexpr char PixelSeedSalt[] = "Quillmarsh pixel seed";
static_assert(sizeof(PixelSeedSalt) - 1 == 21, "the pixel-seed salt is 21 ASCII characters");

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

namespace {

// The code point at S[I], I moved past it; an unpaired surrogate is U+FFFD.
char32_t CodePointAt(const char16_t *S, qsizetype N, qsizetype &I)
{
    const char16_t c = S[I++];
    if (c >= 0xD800 && c <= 0xDBFF && I < N && S[I] >= 0xDC00 && S[I] <= 0xDFFF)
        return 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(S[I++]) - 0xDC00);
    if (c >= 0xD800 && c <= 0xDFFF)
        return 0xFFFD;
    return c;
}

} // namespace

std::size_t CryptoInternal::Utf8Length(const QString &S)
{
    const char16_t *s = reinterpret_cast<const char16_t *>(S.utf16());
    const qsizetype n = S.size();
    std::size_t length = 0;
    for (qsizetype i = 0; i < n;) {
        const char32_t cp = CodePointAt(s, n, i);
        length += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    }
    return length;
}

TBytes TCryptoManager::TextToUtf8Bytes(const QString &S)
{
    // Sized exactly before writing, so no reallocation leaves a stray copy of
    // a password behind.
    const char16_t *s = reinterpret_cast<const char16_t *>(S.utf16());
    const qsizetype n = S.size();
    const std::size_t length = Utf8Length(S);
    TBytes out(length);
    std::size_t o = 0;
    for (qsizetype i = 0; i < n;) {
        const char32_t cp = CodePointAt(s, n, i);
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
