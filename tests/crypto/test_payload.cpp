// AES-256-CBC through the cipher family, the sealed payload, and the whole
// seal and open as the window composes them.

// A failing random source is installed through RAND_set_rand_method, which
// OpenSSL 3 marks deprecated; this must come before any OpenSSL header.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "uCryptoLibExceptions.h"
#include "uCryptography.h"
#include "CipherTestUtil.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <random>
#include <string>

namespace {

TBytes Bytes(const char *AText)
{
    // Bytes of the C string without its terminating zero.
    return TBytes(AText, AText + std::strlen(AText));
}

// Reference AES-256-CBC through OpenSSL with its default PKCS#7 padding, which adds 1 to 16 bytes.
// The buffer gets 16 spare bytes and is trimmed to what was written, so both 48 and 50 bytes of
// plaintext give 64.
TBytes OpenSslCbc(const TBytes &APlain, const TBytes &AKey, const TBytes &AIV)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    TBytes out(APlain.size() + 16);
    int n = 0, m = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, AKey.data(), AIV.data());
    EVP_EncryptUpdate(ctx, out.data(), &n, APlain.data(), int(APlain.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(std::size_t(n + m));
    return out;
}

// Reference HMAC-SHA256 over the data, 32 bytes.
TBytes OpenSslHmac(const TBytes &AData, const TBytes &AKey)
{
    TBytes out(32);
    unsigned int len = 0;
    HMAC(EVP_sha256(), AKey.data(), int(AKey.size()), AData.data(), AData.size(), out.data(), &len);
    return out;
}

// The seal as the window's seal task composes it.
TBytes Seal(const QString &AText, const TAttachmentMap &AFiles, const QString &APassword)
{
    // The order matters. The bundle is built, then salt and IV are drawn fresh, then the password
    // and salt yield both keys. The bundle is encrypted, and the payload carries salt, IV and a
    // tag made with the second key.
    TBytes bundle = TCryptoManager::BundleToZip(AText, AFiles);
    const TBytes salt = TCryptoManager::GenerateRandom16();
    const TBytes iv = TCryptoManager::GenerateRandom16();
    TBytes aesKey, hmacKey;
    TCryptoManager::DeriveKeys(APassword, salt, aesKey, hmacKey);
    TBytes cipher = TCryptoManager::EncryptAES256CBC(bundle, aesKey, iv);
    TBytes payload = TCryptoManager::BuildPayload(salt, iv, cipher, hmacKey);
    // Padding always adds 1 to 16 bytes, so a 32-byte bundle gives 48 bytes of ciphertext and a
    // 33-byte one also gives 48.
    EXPECT_EQ(cipher.size(), 16 * (bundle.size() / 16 + 1));
    // Intermediate secrets are wiped before returning; only the payload leaves.
    for (TBytes *b : {&bundle, &aesKey, &hmacKey, &cipher})
        TCryptoManager::WipeBytes(*b);
    return payload;
}

// A payload with a valid tag over any ciphertext, under APassword.
TBytes AuthenticPayload(const TBytes &ACipher, const QString &APassword)
{
    // The IV only goes into the header here, because ACipher is taken as it is. The tag is valid
    // for whatever bytes ACipher holds, so OpenPayload gets past the tag check and any failure
    // comes from a later stage.
    const TBytes salt = RandomBytes(16, 1), iv = RandomBytes(16, 2);
    TBytes aesKey, hmacKey;
    TCryptoManager::DeriveKeys(APassword, salt, aesKey, hmacKey);
    return TCryptoManager::BuildPayload(salt, iv, ACipher, hmacKey);
}

const QString Password = QStringLiteral("open sesame");

} // namespace

TEST(AES256CBC, Sp80038aVectorWithPkcs7Padding)
{
    // clang-format off
    // NIST SP 800-38A, F.2.5 CBC-AES256.Encrypt; PKCS#7 then adds one whole block.
    const TBytes key = Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const TBytes iv = Hex("000102030405060708090a0b0c0d0e0f");
    const TBytes plain = Hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                             "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const TBytes expected = Hex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
                                "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");
    // clang-format on
    const TBytes cipher = TCryptoManager::EncryptAES256CBC(plain, key, iv);
    // Four full blocks of plaintext give 80 bytes. The first 64 are the vector's blocks, and the
    // last 16 encrypt a whole block of padding.
    ASSERT_EQ(cipher.size(), 80u);
    EXPECT_EQ(TBytes(cipher.begin(), cipher.begin() + 64), expected);
    EXPECT_EQ(cipher, OpenSslCbc(plain, key, iv));
    EXPECT_EQ(TCryptoManager::DecryptAES256CBC(cipher, key, iv), plain);
}

TEST(AES256CBC, EveryLengthAroundTheBlocksMatchesOpenSsl)
{
    const TBytes key = RandomBytes(32, 3), iv = RandomBytes(16, 4);
    // Lengths 0 to 50 cover 0, 15, 16, 17, 31, 32, 33 and 48, where the padding switches between a
    // partial block and a whole block.
    for (std::size_t len = 0; len <= 50; ++len) {
        SCOPED_TRACE(len);
        const TBytes plain = RandomBytes(len, unsigned(len));
        const TBytes cipher = TCryptoManager::EncryptAES256CBC(plain, key, iv);
        EXPECT_EQ(cipher, OpenSslCbc(plain, key, iv));
        EXPECT_EQ(TCryptoManager::DecryptAES256CBC(cipher, key, iv), plain);
    }
}

TEST(AES256CBC, CipherErrorsPassThrough)
{
    const TBytes key = RandomBytes(32, 5), iv = RandomBytes(16, 6);
    // A 31-byte key and a 15-byte IV are refused. On the decrypt side, an empty ciphertext and 17
    // bytes, which are no whole number of blocks, are refused too.
    EXPECT_THROW(TCryptoManager::EncryptAES256CBC(Bytes("x"), RandomBytes(31, 7), iv), ECryptoLibException);
    EXPECT_THROW(TCryptoManager::EncryptAES256CBC(Bytes("x"), key, RandomBytes(15, 7)), ECryptoLibException);
    EXPECT_THROW(TCryptoManager::DecryptAES256CBC(TBytes(), key, iv), ECryptoLibException);
    EXPECT_THROW(TCryptoManager::DecryptAES256CBC(RandomBytes(17, 8), key, iv), ECryptoLibException);
    // A last block that decrypts to ...00 is no PKCS#7 padding.
    TBytes cipher(16);
    const TBytes plainBlock(16, 0);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
    // Padding is switched off so the one block is the raw encryption of 16 zero bytes. Decrypting
    // it yields a last byte of 0, which no PKCS#7 padding count can be.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, cipher.data(), &n, plainBlock.data(), 16);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_THROW(TCryptoManager::DecryptAES256CBC(cipher, key, iv), ECryptoLibException);
}

TEST(BuildPayload, HeaderLayoutAndTag)
{
    const TBytes salt = RandomBytes(16, 9), iv = RandomBytes(16, 10), macKey = RandomBytes(32, 11);
    // 291 blocks make 4656 bytes, or 0x1230, written into bytes 32 to 35 most significant byte
    // first as 00 00 12 30.
    const TBytes cipher = RandomBytes(0x0123 * 16, 12);
    const TBytes payload = TCryptoManager::BuildPayload(salt, iv, cipher, macKey);
    // Layout: salt at 0 to 15, IV at 16 to 31, length at 32 to 35, tag at 36 to 67, ciphertext
    // from 68.
    ASSERT_EQ(payload.size(), 68 + cipher.size());
    EXPECT_EQ(TBytes(payload.begin(), payload.begin() + 16), salt);
    EXPECT_EQ(TBytes(payload.begin() + 16, payload.begin() + 32), iv);
    EXPECT_EQ(TBytes(payload.begin() + 32, payload.begin() + 36), Hex("00001230"));
    EXPECT_EQ(TBytes(payload.begin() + 68, payload.end()), cipher);
    // The tag covers the 36 header bytes followed by the ciphertext, and never itself.
    TBytes macInput(payload.begin(), payload.begin() + 36);
    macInput.insert(macInput.end(), cipher.begin(), cipher.end());
    EXPECT_EQ(TBytes(payload.begin() + 36, payload.begin() + 68), OpenSslHmac(macInput, macKey));

    // An empty ciphertext: 68 bytes, length 0, tag over the 36 header bytes alone.
    const TBytes empty = TCryptoManager::BuildPayload(salt, iv, TBytes(), macKey);
    ASSERT_EQ(empty.size(), 68u);
    EXPECT_EQ(TBytes(empty.begin() + 32, empty.begin() + 36), Hex("00000000"));
    EXPECT_EQ(TBytes(empty.begin() + 36, empty.end()),
              OpenSslHmac(TBytes(empty.begin(), empty.begin() + 36), macKey));

    // A 15-byte salt and an empty IV are refused.
    EXPECT_THROW(TCryptoManager::BuildPayload(RandomBytes(15, 1), iv, cipher, macKey), Exception);
    EXPECT_THROW(TCryptoManager::BuildPayload(salt, TBytes(), cipher, macKey), Exception);
}

TEST(GenerateRandom16, EveryByteComesFromTheRandomSource)
{
    // Time-based identifiers repeat most of their bytes from one call to the
    // next; random ones repeat none across many calls.
    std::vector<TBytes> values;
    // If each byte is uniformly random, the chance that one position repeats across all 32 values
    // is 256 to the power -31. A failing check therefore points to a fixed or slowly changing
    // byte.
    for (int i = 0; i < 32; ++i) {
        values.push_back(TCryptoManager::GenerateRandom16());
        ASSERT_EQ(values.back().size(), 16u);
    }
    for (std::size_t pos = 0; pos < 16; ++pos) {
        bool varies = false;
        for (const TBytes &v : values)
            varies = varies || v[pos] != values.front()[pos];
        EXPECT_TRUE(varies) << "byte " << pos << " is the same in every value";
    }
}

TEST(GenerateRandom16, FailingRandomSourceFailsTheSeal)
{
    RAND_METHOD failing = {};
    // A RAND_METHOD whose bytes and status both report failure; its other entries stay null.
    failing.bytes = [](unsigned char *, int) { return 0; };
    failing.status = [] { return 0; };
    const RAND_METHOD *previous = RAND_get_rand_method();
    ASSERT_EQ(RAND_set_rand_method(&failing), 1);
    try {
        TCryptoManager::GenerateRandom16();
        ADD_FAILURE() << "no exception";
    } catch (const Exception &e) {
        // The error text must say the random source failed; raising alone is not enough.
        EXPECT_TRUE(e.Message().contains(QStringLiteral("random source failed"))) << e.Message().toStdString();
    }
    // The previous method is restored so later tests draw real random bytes, and a new call must
    // work again.
    RAND_set_rand_method(previous);
    EXPECT_EQ(TCryptoManager::GenerateRandom16().size(), 16u);
}

TEST(WipeBytes, ZeroesAndEmpties)
{
    TBytes empty;
    TCryptoManager::WipeBytes(empty);
    EXPECT_TRUE(empty.empty());
    TBytes secret = Bytes("secret");
    // Wiping leaves the vector empty with zero capacity, so its buffer is released. An empty
    // vector is accepted.
    TCryptoManager::WipeBytes(secret);
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(secret.capacity(), 0u);
}

TEST(OpenPayload, RoundTrips)
{
    // 5 * 1024 * 1024 = 5242880 bytes of attachment.
    const TBytes big = RandomBytes(5 * 1024 * 1024, 13);
    struct TCase
    {
        const char *Name;
        QString Text;
        TAttachmentMap Files;
    };
    // The cases cover no text, no files, an empty attachment, non-ASCII text and file names, and a
    // large file.
    const TCase cases[] = {
        {"text only", QStringLiteral("just a note"), {}},
        {"attachments only", QString(), {{QStringLiteral("a.bin"), RandomBytes(1000, 14)}, {QStringLiteral("e"), TBytes()}}},
        {"both", QStringLiteral("note"), {{QStringLiteral("doc.pdf"), RandomBytes(70000, 15)}}},
        {"empty", QString(), {}},
        {"unicode", QStringLiteral("Ünïcødé ✓ 日本 ") + QString::fromUcs4(U"\U0001F512"),
         {{QStringLiteral("Straße €.txt"), Bytes("x")}, {QString::fromUcs4(U"\U0001F600.png"), Bytes("y")}}},
        {"5 MB attachment", QStringLiteral("big"), {{QStringLiteral("big.bin"), big}}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const TBytes payload = Seal(c.Text, c.Files, Password);
        // The opened result gives the text, the files and the raw bundle. Unbundling that bundle
        // again has to give the same files.
        const TOpenedPayload opened = TCryptoManager::OpenPayload(payload, Password);
        EXPECT_EQ(opened.Text, c.Text);
        EXPECT_EQ(opened.Attachments, c.Files);
        QString text;
        TAttachmentMap files;
        TCryptoManager::UnbundleFromZip(opened.Bundle, text, files);
        EXPECT_EQ(files, c.Files);
    }
}

TEST(OpenPayload, EachSealDrawsNewSaltAndIV)
{
    const TBytes a = Seal(QStringLiteral("same"), {}, Password);
    const TBytes b = Seal(QStringLiteral("same"), {}, Password);
    // The salt at 0 to 15 and the IV at 16 to 31 must differ between two seals of the same text,
    // so the payloads differ too.
    EXPECT_NE(TBytes(a.begin(), a.begin() + 16), TBytes(b.begin(), b.begin() + 16));
    EXPECT_NE(TBytes(a.begin() + 16, a.begin() + 32), TBytes(b.begin() + 16, b.begin() + 32));
    EXPECT_NE(a, b);
}

TEST(OpenPayload, WrongPasswordFailsTheTagCheck)
{
    // A different password gives a different HMAC key, so a one-character change or an empty
    // password fails at the tag.
    const TBytes payload = Seal(QStringLiteral("secret"), {}, Password);
    EXPECT_THROW(TCryptoManager::OpenPayload(payload, QStringLiteral("open sesame!")), ETagMismatchException);
    EXPECT_THROW(TCryptoManager::OpenPayload(payload, QString()), ETagMismatchException);
}

TEST(OpenPayload, AnyFlippedBitFailsTheTagCheckBeforeDecryption)
{
    // One bit in every header byte and in the first, a middle and the last
    // ciphertext byte. A changed last block would break the padding, so a
    // decryption error instead of a tag failure would show the order wrong.
    const TBytes payload = Seal(QStringLiteral("some text"), {{QStringLiteral("f"), RandomBytes(300, 16)}}, Password);
    const std::size_t n = payload.size();
    std::vector<std::size_t> positions;
    // All 68 header bytes, plus the first ciphertext byte at 68, one in the middle and the last.
    for (std::size_t i = 0; i < 68; ++i)
        positions.push_back(i);
    for (std::size_t i : {std::size_t(68), n / 2, n - 1})
        positions.push_back(i);
    for (std::size_t pos : positions) {
        SCOPED_TRACE(pos);
        TBytes damaged = payload;
        // The flipped bit moves with the position: byte 35 gets 1 << 3, which is 0x08.
        damaged[pos] ^= std::uint8_t(1u << (pos % 8));
        EXPECT_THROW(TCryptoManager::OpenPayload(damaged, Password), ETagMismatchException);
    }
    // A changed length field read from a picture yields a payload of that
    // length: still refused at the tag.
    for (std::size_t cut : {std::size_t(16), std::size_t(32)}) {
        // The payload is cut by 16 or 32 bytes and the low two bytes of the length field are
        // rewritten to match. The length then agrees with the data, so only the tag can refuse it.
        TBytes shorter(payload.begin(), payload.end() - std::ptrdiff_t(cut));
        const std::uint32_t len = std::uint32_t(shorter.size() - 68);
        shorter[34] = std::uint8_t(len >> 8);
        shorter[35] = std::uint8_t(len);
        EXPECT_THROW(TCryptoManager::OpenPayload(shorter, Password), ETagMismatchException);
    }
    // 67 bytes are one short of the 68-byte header and are still reported as a tag failure.
    EXPECT_THROW(TCryptoManager::OpenPayload(TBytes(67, 0), Password), ETagMismatchException);
}

TEST(OpenPayload, DecryptionErrorsAndOtherFailuresAreToldApart)
{
    // Authentic but not decryptable: 17 bytes are no whole number of blocks.
    EXPECT_THROW(TCryptoManager::OpenPayload(AuthenticPayload(RandomBytes(17, 17), Password), Password),
                 EDecryptionException);
    // An authentic empty ciphertext is refused at decryption, not at the tag.
    EXPECT_THROW(TCryptoManager::OpenPayload(AuthenticPayload(TBytes(), Password), Password), EDecryptionException);

    // Authentic and decryptable, but the plaintext is no ZIP bundle.
    const TBytes salt = RandomBytes(16, 1), iv = RandomBytes(16, 2);
    TBytes aesKey, hmacKey;
    TCryptoManager::DeriveKeys(Password, salt, aesKey, hmacKey);
    // A real ciphertext under the derived AES key passes both the tag and the padding, so the only
    // failure left is the bundle format.
    const TBytes payload = TCryptoManager::BuildPayload(
        salt, iv, TCryptoManager::EncryptAES256CBC(Bytes("not a zip archive"), aesKey, iv), hmacKey);
    // The two specific handlers come before Exception, so either kind, if derived from Exception,
    // is caught by its own clause and reported as the wrong kind of failure. The error expected
    // here must be some other Exception that carries a message.
    try {
        TCryptoManager::OpenPayload(payload, Password);
        ADD_FAILURE() << "opened";
    } catch (const ETagMismatchException &) {
        ADD_FAILURE() << "reported as a tag failure";
    } catch (const EDecryptionException &) {
        ADD_FAILURE() << "reported as a decryption error";
    } catch (const Exception &e) {
        EXPECT_FALSE(e.Message().isEmpty());
    }
}
