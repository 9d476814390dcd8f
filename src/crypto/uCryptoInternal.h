// Helpers shared by the crypto manager's sources; not part of its interface.
#pragma once

// The keyed-state PBKDF2 needs SHA256_CTX and SHA256_Transform, which OpenSSL 3
// marks deprecated; they remain the fastest way to one bare compression.
// This header must come before any OpenSSL header.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "uChecked.h"
#include "uCryptography.h"
#include "uWipe.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>
#include <cstring>

namespace CryptoInternal {

inline constexpr int HmacBlockSize = 64;
inline constexpr int HmacOutputSize = 32;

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

// The bytes TextToUtf8Bytes makes of S.
std::size_t Utf8Length(const QString &S);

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

} // namespace CryptoInternal
