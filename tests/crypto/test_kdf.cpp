// HMAC-SHA256, PBKDF2-HMAC-SHA256 and the two fixed derivations, against
// published vectors and against OpenSSL as an independent reference.

#include "uCryptography.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <string>

namespace {

// Reads two hex digits at a time through std::stoi in base 16, skipping spaces before each pair,
// so "0a 1b" gives {0x0a, 0x1b}. The loop stops when fewer than two characters remain.
TBytes Hex(const char *AHex)
{
    TBytes out;
    for (const char *p = AHex; p[0] && p[1]; p += 2) {
        while (*p == ' ')
            ++p;
        out.push_back(std::uint8_t(std::stoi(std::string(p, 2), nullptr, 16)));
    }
    return out;
}

// Bytes of the C string without its terminating zero, so "Jefe" gives 4 bytes.
TBytes Ascii(const char *AText)
{
    return TBytes(AText, AText + std::strlen(AText));
}

TBytes Repeat(std::uint8_t AByte, std::size_t ACount)
{
    return TBytes(ACount, AByte);
}

// Independent reference tag through OpenSSL's one-shot HMAC. For an empty key or empty data the
// pointer goes to a static byte while the length passed stays 0, so that byte is never read. The
// output is sized 32, the SHA-256 length.
TBytes OpenSslHmac(const TBytes &AData, const TBytes &AKey)
{
    TBytes out(32);
    unsigned int len = 0;
    static const std::uint8_t none = 0; // OpenSSL refuses a null key even of length 0
    HMAC(EVP_sha256(), AKey.empty() ? &none : AKey.data(), int(AKey.size()), AData.empty() ? &none : AData.data(),
         AData.size(), out.data(), &len);
    return out;
}

// Reference PBKDF2 through OpenSSL. The password goes in as a char pointer with an explicit
// length, and an empty one is mapped to a pointer to "". Callers here pass only positive key
// lengths.
TBytes OpenSslPbkdf2(const TBytes &APassword, const TBytes &ASalt, int AIterations, int AKeyLen)
{
    TBytes out(static_cast<std::size_t>(AKeyLen));
    const char *password = APassword.empty() ? "" : reinterpret_cast<const char *>(APassword.data());
    PKCS5_PBKDF2_HMAC(password, int(APassword.size()), ASalt.data(), int(ASalt.size()), AIterations, EVP_sha256(),
                      AKeyLen, out.data());
    return out;
}

// Qt's own UTF-8 conversion. Feeding it to the references means a match also checks how the
// password text is turned into bytes.
TBytes Utf8(const QString &AText)
{
    const QByteArray b = AText.toUtf8();
    return TBytes(b.begin(), b.end());
}

// One tag vector. Source labels the trace, and Mac may be shorter than the full 32-byte tag.
struct THmacVector
{
    const char *Source;
    TBytes Key;
    TBytes Data;
    const char *Mac; // hex; case 5 lists only the first 16 bytes
};

} // namespace

TEST(HMACSha256, Rfc4231Vectors)
{
    // clang-format off
    const THmacVector vectors[] = {
        {"RFC 4231 case 1", Repeat(0x0b, 20), Ascii("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"RFC 4231 case 2", Ascii("Jefe"), Ascii("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"RFC 4231 case 3", Repeat(0xaa, 20), Repeat(0xdd, 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"RFC 4231 case 4", Hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Repeat(0xcd, 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"RFC 4231 case 5 (truncated to 128 bits)", Repeat(0x0c, 20), Ascii("Test With Truncation"),
         "a3b6167473100ee06e0c796c2955552b"},
        {"RFC 4231 case 6 (131-byte key)", Repeat(0xaa, 131),
         Ascii("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"RFC 4231 case 7 (131-byte key)", Repeat(0xaa, 131),
         Ascii("This is a test using a larger than block-size key and a larger than block-size data. "
               "The key needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    // clang-format on
    for (const auto &v : vectors) {
        SCOPED_TRACE(v.Source);
        const TBytes mac = TCryptoManager::HMACSha256(v.Data, v.Key);
        // The size is asserted first so that slicing expected.size() bytes off the front cannot
        // run past the end. For case 5 only 16 bytes are compared this way, but the full tag still
        // has to equal OpenSSL's.
        ASSERT_EQ(mac.size(), 32u);
        const TBytes expected = Hex(v.Mac);
        EXPECT_EQ(TBytes(mac.begin(), mac.begin() + std::ptrdiff_t(expected.size())), expected);
        EXPECT_EQ(mac, OpenSslHmac(v.Data, v.Key));
    }
}

TEST(HMACSha256, KeyLengthsAroundTheBlockSizeMatchOpenSsl)
{
    // 64 bytes are used as they are, 65 are hashed first; empty key and data too.
    const TBytes data = Ascii("block-size boundary");
    // The lengths bracket the 64-byte SHA-256 block on both sides, plus zero and a key over three
    // blocks long.
    for (std::size_t len : {std::size_t(0), std::size_t(1), std::size_t(63), std::size_t(64), std::size_t(65),
                            std::size_t(200)}) {
        SCOPED_TRACE(len);
        TBytes key(len);
        for (std::size_t i = 0; i < len; ++i)
            key[i] = std::uint8_t(i * 7 + 1);
        EXPECT_EQ(TCryptoManager::HMACSha256(data, key), OpenSslHmac(data, key));
        // The empty-data case reaches OpenSSL through the static byte with length 0.
        EXPECT_EQ(TCryptoManager::HMACSha256(TBytes(), key), OpenSslHmac(TBytes(), key));
    }
}

TEST(PBKDF2HMACSHA256, Rfc7914Section11Vectors)
{
    // clang-format off
    // RFC 7914, section 11: PBKDF2-HMAC-SHA256 test vectors.
    EXPECT_EQ(TCryptoManager::PBKDF2HMACSHA256(QStringLiteral("passwd"), Ascii("salt"), 1, 64),
              Hex("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                  "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"));
    // The second vector runs 80000 iterations. Both vectors ask for 64 bytes, which is two 32-byte
    // output blocks, so the block counter goes past 1.
    EXPECT_EQ(TCryptoManager::PBKDF2HMACSHA256(QStringLiteral("Password"), Ascii("NaCl"), 80000, 64),
              Hex("4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
                  "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"));
    // clang-format on
}

TEST(PBKDF2HMACSHA256, IterationsBelowOneCountAsOne)
{
    const TBytes salt = Ascii("salt");
    // Iteration counts of 0 and -5 must give the same bytes as one iteration, not an error or an
    // empty result.
    const TBytes one = TCryptoManager::PBKDF2HMACSHA256(QStringLiteral("passwd"), salt, 1, 40);
    EXPECT_EQ(TCryptoManager::PBKDF2HMACSHA256(QStringLiteral("passwd"), salt, 0, 40), one);
    EXPECT_EQ(TCryptoManager::PBKDF2HMACSHA256(QStringLiteral("passwd"), salt, -5, 40), one);
}

TEST(PBKDF2HMACSHA256, KeyLengthsMatchOpenSsl)
{
    const TBytes salt = Hex("000102030405060708090a0b0c0d0e0f");
    const QString password = QStringLiteral("correct horse");
    // The lengths straddle the 32-byte block: 31, 32 and 33, then 64 and 65, then 100, which is
    // three whole blocks plus 4 bytes. Length 0 must give an empty result and is not passed to the
    // reference.
    for (int keyLen : {0, 1, 31, 32, 33, 64, 65, 100}) {
        SCOPED_TRACE(keyLen);
        const TBytes ours = TCryptoManager::PBKDF2HMACSHA256(password, salt, 1000, keyLen);
        EXPECT_EQ(ours.size(), std::size_t(keyLen));
        if (keyLen > 0) {
            EXPECT_EQ(ours, OpenSslPbkdf2(Utf8(password), salt, 1000, keyLen));
        }
    }
    const TBytes k64 = TCryptoManager::PBKDF2HMACSHA256(password, salt, 1000, 64);
    // Each 32-byte block is derived independently from its index, so a shorter output is the
    // prefix of a longer one with the same inputs. Here 32 and 33 bytes equal the start of the 64.
    EXPECT_EQ(TCryptoManager::PBKDF2HMACSHA256(password, salt, 1000, 32), TBytes(k64.begin(), k64.begin() + 32));
    EXPECT_EQ(TCryptoManager::PBKDF2HMACSHA256(password, salt, 1000, 33), TBytes(k64.begin(), k64.begin() + 33));
}

TEST(PBKDF2HMACSHA256, NegativeKeyLengthThrows)
{
    // A negative length raises rather than returning an empty vector.
    EXPECT_THROW(TCryptoManager::PBKDF2HMACSHA256(QStringLiteral("x"), TBytes(), 1, -1), Exception);
}

TEST(PBKDF2HMACSHA256, PasswordsEnterAsUtf8AndEmptyInputsAreValid)
{
    // U+00E9 is two UTF-8 bytes, U+20AC three, U+1D11E four.
    const QString password = QStringLiteral("caf\u00e9 \u20ac ") + QString::fromUcs4(U"\U0001D11E");
    const TBytes salt = Ascii("pepper");
    EXPECT_EQ(TCryptoManager::PBKDF2HMACSHA256(password, salt, 3, 32), OpenSslPbkdf2(Utf8(password), salt, 3, 32));
    // An empty password and an empty salt are valid and match the reference, whose empty password
    // arrives as a pointer to "".
    EXPECT_EQ(TCryptoManager::PBKDF2HMACSHA256(QString(), TBytes(), 2, 32), OpenSslPbkdf2(TBytes(), TBytes(), 2, 32));
}

TEST(DeriveKeys, HalvesOfTheSealingMaterial)
{
    const QString password = QStringLiteral("s\u00f8m\u00e9 key");
    const TBytes salt = Hex("8f1c3e0a5b7d9e2f4061728394a5b6c7");
    // aesKey starts with unrelated content, so the equality below shows that DeriveKeys replaces
    // it rather than appending to it.
    TBytes aesKey = Ascii("old contents"), hmacKey;
    TCryptoManager::DeriveKeys(password, salt, aesKey, hmacKey);
    // One 64-byte derivation at 50000 iterations: the first 32 bytes are the AES key and the last
    // 32 the HMAC key. By the prefix rule, the AES key also equals a 32-byte derivation.
    const TBytes reference = OpenSslPbkdf2(Utf8(password), salt, 50000, 64);
    EXPECT_EQ(aesKey, TBytes(reference.begin(), reference.begin() + 32));
    EXPECT_EQ(hmacKey, TBytes(reference.begin() + 32, reference.end()));
    EXPECT_EQ(aesKey, TCryptoManager::PBKDF2HMACSHA256(password, salt, 50000, 32));
}

TEST(DerivePixelSeed, FixedSaltAndIterations)
{
    // The salt text is part of the stored-picture format; this pins it.
    const QString password = QStringLiteral("Tr0ub4dor&3");
    const TBytes seed = TCryptoManager::DerivePixelSeed(password);
    // The seed is a 32-byte PBKDF2 output with 1000 iterations over a fixed ASCII salt. Equal
    // passwords give equal seeds, and one changed character gives a different seed.
    EXPECT_EQ(seed, OpenSslPbkdf2(Utf8(password), Ascii("Quillmarsh pixel seed"), 1000, 32));
    EXPECT_EQ(TCryptoManager::DerivePixelSeed(password), seed);
    EXPECT_NE(TCryptoManager::DerivePixelSeed(QStringLiteral("Tr0ub4dor&4")), seed);
}

TEST(TextToUtf8Bytes, EncodesEveryPlane)
{
    // An empty QString yields an empty vector. For valid text the bytes must agree with Qt's
    // toUtf8.
    EXPECT_TRUE(TCryptoManager::TextToUtf8Bytes(QString()).empty());
    const QString mixed = QStringLiteral("a\u00e9\u20ac") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("z");
    EXPECT_EQ(TCryptoManager::TextToUtf8Bytes(mixed), Hex("61c3a9e282acf09f98807a"));
    EXPECT_EQ(TCryptoManager::TextToUtf8Bytes(mixed), Utf8(mixed));
    // A lone surrogate becomes U+FFFD rather than invalid UTF-8.
    const QString lone = QStringLiteral("x") + QChar(char16_t(0xD800)) + QStringLiteral("y");
    EXPECT_EQ(TCryptoManager::TextToUtf8Bytes(lone), Hex("78efbfbd79"));
}
