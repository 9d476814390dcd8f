// The padded buffered cipher and PKCS#7 padding, over CBC and AES, checked
// against OpenSSL's AES-256-CBC as an independent reference.

#include "CipherTestUtil.h"

#include "uAesEngine.h"
#include "uBufferedBlockCipher.h"
#include "uCbcBlockCipher.h"
#include "uCipherParameters.h"

#include <openssl/evp.h>

#include <memory>

namespace
{
using M = QString;

// Each call builds a fresh, uninitialised stack: PKCS#7 padding and buffering over CBC over AES.
// Because the objects are new every time, no test can see state left behind by another.
std::shared_ptr<TPaddedBufferedBlockCipher> NewStack()
{
    return std::make_shared<TPaddedBufferedBlockCipher>(
        std::make_shared<TCbcBlockCipher>(std::make_shared<TAesEngine>()), std::make_shared<TPkcs7Padding>());
}

// The key is wrapped in a key parameter and then in an IV parameter. The CBC layer is initialised
// from this pair.
std::shared_ptr<ICipherParameters> KeyIV(const TBytes &key, const TBytes &iv)
{
    return std::make_shared<TParametersWithIV>(std::make_shared<TKeyParameter>(key), iv);
}

// Init must come before any ProcessBytes; UseBeforeInit shows what happens when it does not.
std::shared_ptr<TPaddedBufferedBlockCipher> InitStack(bool forEncryption, const TBytes &key, const TBytes &iv)
{
    auto cipher = NewStack();
    cipher->Init(forEncryption, KeyIV(key, iv));
    return cipher;
}

// One message the way the payload code runs it: one ProcessBytes, one DoFinal.
TBytes RunWhole(IBufferedCipher &cipher, const TBytes &input)
{
    // The buffer is sized by GetOutputSize for the whole input, which may be more than is written.
    // Decrypting 32 bytes of a 16-byte message reserves 32 bytes, but ProcessBytes writes 16 and
    // DoFinal 0, so the resize trims the result to 16.
    TBytes out(std::size_t(cipher.GetOutputSize(std::int32_t(input.size()))));
    std::int32_t n = cipher.ProcessBytes(input, 0, std::int32_t(input.size()), out, 0);
    n += cipher.DoFinal(out, n);
    out.resize(std::size_t(n));
    return out;
}

// This is the code under test: a fresh stack run over one whole message.
TBytes Ours(bool forEncryption, const TBytes &key, const TBytes &iv, const TBytes &input)
{
    return RunWhole(*InitStack(forEncryption, key, iv), input);
}

TBytes OpenSsl(bool forEncryption, const TBytes &key, const TBytes &iv, const TBytes &input)
{
    // The deleter frees the context when the function returns. The output has room for one extra
    // block, the most that padding adds when encrypting. Decrypting never writes more than it
    // reads.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    TBytes out(input.size() + 16);
    int n1 = 0, n2 = 0;
    // The bool forEncryption becomes OpenSSL's enc flag: 1 encrypts and 0 decrypts.
    EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), forEncryption), 1);
    // For empty input only the final call runs; when encrypting it writes the single block of
    // padding.
    if (!input.empty()) {
        EXPECT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &n1, input.data(), int(input.size())), 1);
    }
    // The final call appends after the n1 bytes that the update call wrote.
    EXPECT_EQ(EVP_CipherFinal_ex(ctx.get(), out.data() + n1, &n2), 1);
    out.resize(std::size_t(n1 + n2));
    return out;
}

// The key is 32 bytes, as AES-256 in the OpenSSL reference requires, and the IV is one 16-byte
// block.
const TBytes Key = Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const TBytes IV = Hex("000102030405060708090a0b0c0d0e0f");
} // namespace

TEST(PaddedBuffered, Properties)
{
    auto cipher = NewStack();
    EXPECT_EQ(cipher->AlgorithmName(), "AES/CBC");
    EXPECT_EQ(cipher->GetBlockSize(), 16);
    EXPECT_EQ(TPkcs7Padding().PaddingName(), "PKCS7");
}

// With nothing held, encrypting needs the length rounded down to a block plus one pad block (15
// gives 16, 16 gives 32). Decrypting needs the length rounded up to a block (1 gives 16). The
// update size holds back the last full block: 16 gives 0, 17 gives 16, 33 gives 32.
TEST(PaddedBuffered, OutputSizesWithEmptyBuffer)
{
    // clang-format off
    const struct { std::int32_t length, encrypting, decrypting, update; } rows[] = {
        {0, 16, 0, 0}, {1, 16, 16, 0}, {15, 16, 16, 0}, {16, 32, 16, 0},
        {17, 32, 32, 16}, {32, 48, 32, 16}, {33, 48, 48, 32}};
    // clang-format on
    auto enc = InitStack(true, Key, IV);
    auto dec = InitStack(false, Key, IV);
    // The same two objects answer every row, since asking for sizes changes nothing.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.length);
        EXPECT_EQ(enc->GetOutputSize(r.length), r.encrypting);
        EXPECT_EQ(dec->GetOutputSize(r.length), r.decrypting);
        EXPECT_EQ(enc->GetUpdateOutputSize(r.length), r.update);
        EXPECT_EQ(dec->GetUpdateOutputSize(r.length), r.update);
    }
}

// A 20-byte message shows the split: ProcessBytes releases 16 bytes and holds 4, then DoFinal
// writes those 4 plus 12 pad bytes as one block. At 16 bytes the whole block is held, so DoFinal
// writes it and a full pad block, 32 bytes.
TEST(PaddedBuffered, BlockCountsPerCall)
{
    // clang-format off
    const struct { std::size_t length; std::int32_t update, final; } rows[] = {
        {0, 0, 16}, {16, 0, 32}, {20, 16, 16}};
    // clang-format on
    for (const auto &r : rows) {
        SCOPED_TRACE(r.length);
        const TBytes plain(r.length, 0x3C);
        auto enc = InitStack(true, Key, IV);
        // The buffer is sized for everything DoFinal will add, so only the counts are being
        // tested.
        TBytes out(std::size_t(enc->GetOutputSize(std::int32_t(r.length))));
        const std::int32_t n = enc->ProcessBytes(plain, 0, std::int32_t(r.length), out, 0);
        EXPECT_EQ(n, r.update);
        EXPECT_EQ(enc->DoFinal(out, n), r.final);
        // An empty message still gives one block, and it must equal OpenSSL's.
        if (r.length == 0) {
            // One block of sixteen bytes 0x10, encrypted.
            EXPECT_EQ(out, OpenSsl(true, Key, IV, {}));
            // The bare CBC mode has no buffering or padding, so decrypting the block shows the
            // padding bytes exactly as they were added.
            auto cbc = std::make_shared<TCbcBlockCipher>(std::make_shared<TAesEngine>());
            cbc->Init(false, KeyIV(Key, IV));
            TBytes padding(16);
            cbc->ProcessBlock(out, 0, padding, 0);
            EXPECT_EQ(padding, TBytes(16, 0x10));
        }
    }

    // The 32 bytes of a 16-byte message: the last block is pure padding.
    const TBytes cipherText = Ours(true, Key, IV, TBytes(16, 0x3C));
    auto dec = InitStack(false, Key, IV);
    TBytes out(32);
    // Decrypting holds back the last block because it carries the padding. Here the last block is
    // all padding, so DoFinal removes it whole and writes nothing.
    EXPECT_EQ(dec->ProcessBytes(cipherText, 0, 32, out, 0), 16);
    EXPECT_EQ(dec->DoFinal(out, 16), 0);
    EXPECT_EQ(TBytes(out.begin(), out.begin() + 16), TBytes(16, 0x3C));
}

TEST(PaddedBuffered, IncompleteCipherTextIsRefused)
{
    // Zero bytes and lengths that are not a multiple of 16 are all refused at DoFinal. With 20
    // bytes, 16 are released and 4 are left held.
    for (std::size_t length : {0u, 15u, 20u}) {
        SCOPED_TRACE(length);
        // Each length gets a new object, and the 64-byte output leaves only the length rule to
        // fail.
        auto dec = InitStack(false, Key, IV);
        TBytes out(64);
        const TBytes input(length, 1);
        const std::int32_t n = dec->ProcessBytes(input, 0, std::int32_t(length), out, 0);
        EXPECT_TRUE(RaisesWith<EDataLengthCryptoLibException>([&] { dec->DoFinal(out, n); },
                                                              M("Last Block Incomplete in Decryption")));
    }
}

// The last byte gives the pad count, which must lie from 1 to 16, and every one of that many
// trailing bytes must equal it. In the third row the last byte claims 2, but the byte before it is
// 01.
TEST(Pkcs7Padding, PadCount)
{
    // clang-format off
    const struct { const char *block; std::int32_t count; } rows[] = {
        {"0102030405060708090a0b0c0d0e0f00", -1},  // 0x00 is no pad value
        {"0102030405060708090a0b0c0d0e0f11", -1},  // 17 is more than the block
        {"0102030405060708090a0b0c0d0e0102", -1},  // 0x01, 0x02
        {"0102030405060708090a0b0c0d0e0202", 2},
        {"0102030405060708090a0b0c0d0e0f01", 1},
        {"10101010101010101010101010101010", 16},
        {"0f101010101010101010101010101010", -1},  // first of sixteen pad bytes wrong
    };
    // clang-format on
    TPkcs7Padding padding;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.block);
        // A negative count in the table marks a block that must be refused.
        if (r.count < 0)
            EXPECT_TRUE(RaisesWith<EInvalidCipherTextCryptoLibException>([&] { padding.PadCount(Hex(r.block)); },
                                                                         M("Pad Block Corrupted")));
        else
            EXPECT_EQ(padding.PadCount(Hex(r.block)), r.count);
    }
}

// For every used count from 0 to 15, the free tail is filled with the value 16 - used, and that
// count is returned. With 0 used, the whole block becomes sixteen bytes of 0x10. The bytes before
// used keep their 0xEE.
TEST(Pkcs7Padding, AddPadding)
{
    TPkcs7Padding padding;
    for (std::int32_t used = 0; used < 16; ++used) {
        TBytes block(16, 0xEE);
        EXPECT_EQ(padding.AddPadding(block, used), 16 - used);
        for (std::int32_t i = 0; i < 16; ++i)
            EXPECT_EQ(block[std::size_t(i)], i < used ? 0xEE : 16 - used);
    }
}

// A failed DoFinal must still rewind the CBC chain. If it did not, the first block of the next
// message would decrypt against the refused block instead of the IV.
TEST(PaddedBuffered, BadPaddingIsRefusedAndTheObjectIsReset)
{
    // A last block that decrypts to "... 01 02", made with the bare CBC mode.
    auto cbc = std::make_shared<TCbcBlockCipher>(std::make_shared<TAesEngine>());
    cbc->Init(true, KeyIV(Key, IV));
    TBytes bad = Hex("0102030405060708090a0b0c0d0e0102");
    // Encrypting in place turns the chosen plaintext block into its ciphertext under Key and IV.
    cbc->ProcessBlock(bad, 0, bad, 0);

    const TBytes good = Ours(true, Key, IV, TBytes(20, 7));
    auto dec = InitStack(false, Key, IV);
    TBytes out(16);
    // One block is held back whole, so nothing comes out until DoFinal.
    EXPECT_EQ(dec->ProcessBytes(bad, 0, 16, out, 0), 0);
    // The held block decrypts to a last byte of 02 preceded by 01, which PadCount rejects.
    EXPECT_TRUE(RaisesWith<EInvalidCipherTextCryptoLibException>([&] { dec->DoFinal(out, 0); },
                                                                 M("Pad Block Corrupted")));
    // Reset even on failure: the next message starts again at the IV.
    EXPECT_EQ(RunWhole(*dec, good), TBytes(20, 7));
}

TEST(PaddedBuffered, WrongKeyGivesPadBlockCorrupted)
{
    // Fixed inputs, checked to give an invalid pad under the wrong key (a random
    // pair would look valid once in about 256 runs).
    TBytes wrongKey = Key;
    // Flipping one bit of the first key byte gives a different key.
    wrongKey[0] ^= 0x80;
    const TBytes cipherText = Ours(true, Key, IV, TBytes(40, 0x41));
    auto dec = InitStack(false, wrongKey, IV);
    TBytes out(48);
    // The 40-byte message encrypts to 48 bytes. ProcessBytes releases 32 and keeps the last block
    // for DoFinal, which decrypts it under the wrong key.
    const std::int32_t n = dec->ProcessBytes(cipherText, 0, 48, out, 0);
    EXPECT_TRUE(RaisesWith<EInvalidCipherTextCryptoLibException>([&] { dec->DoFinal(out, n); },
                                                                 M("Pad Block Corrupted")));
}

// Each bad call must throw before taking in any input or writing any output byte. The closing
// check shows the object's state is still as if nothing had been called.
TEST(PaddedBuffered, ProcessBytesRefusesBeforeAnythingChanges)
{
    auto enc = InitStack(true, Key, IV);
    const TBytes plain(40, 0x61);
    TBytes out(48, 0xAA);
    EXPECT_TRUE(RaisesWith<EArgumentCryptoLibException>([&] { enc->ProcessBytes(plain, 0, -1, out, 0); },
                                                         M("Can't Have a Negative Input Length!")));
    // 40 bytes write 32 at once: 31 bytes of room from outOff on is too short.
    TBytes shortOut(32 + 1, 0xAA);
    // From offset 2 in a 33-byte buffer there are 31 bytes of room. Forty input bytes release 32
    // at once, so the call is refused.
    EXPECT_TRUE(RaisesWith<EOutputLengthCryptoLibException>([&] { enc->ProcessBytes(plain, 0, 40, shortOut, 2); },
                                                            M("Output Buffer too Short")));
    // An offset of 1 plus a length of 40 runs past the 40-byte input.
    EXPECT_TRUE(RaisesWith<EDataLengthCryptoLibException>([&] { enc->ProcessBytes(plain, 1, 40, out, 0); },
                                                          M("Input Buffer too Short")));
    EXPECT_TRUE(RaisesWith<EDataLengthCryptoLibException>([&] { enc->ProcessBytes(plain, -1, 4, out, 0); },
                                                          M("Input Buffer too Short")));
    // The 0xAA fill shows that not one byte was written before the refusals.
    EXPECT_EQ(shortOut, TBytes(33, 0xAA));
    EXPECT_EQ(out, TBytes(48, 0xAA));
    // Nothing was taken in: the object still produces the plain result.
    EXPECT_EQ(RunWhole(*enc, plain), OpenSsl(true, Key, IV, plain));
}

// Both objects hit a short output in DoFinal. The last two checks show they were reset regardless.
TEST(PaddedBuffered, DoFinalOutputTooShort)
{
    // Encrypting with a full block held needs room for two blocks.
    auto enc = InitStack(true, Key, IV);
    // Thirty-one bytes is one short of the 32 that a held full block plus a pad block need.
    TBytes out(31);
    // Sixteen bytes are held whole, so nothing is written yet.
    EXPECT_EQ(enc->ProcessBytes(TBytes(16, 1), 0, 16, out, 0), 0);
    EXPECT_TRUE(RaisesWith<EOutputLengthCryptoLibException>([&] { enc->DoFinal(out, 0); },
                                                            M("Output Buffer too Short")));
    // Fewer than 16 bytes held: the engine's own check on the single block.
    EXPECT_EQ(enc->ProcessBytes(TBytes(5, 1), 0, 5, out, 0), 0);
    // Offset 16 in the 31-byte buffer leaves 15 bytes, one short of the single padded block.
    EXPECT_TRUE(RaisesWith<EOutputLengthCryptoLibException>([&] { enc->DoFinal(out, 16); },
                                                            M("Output Buffer too Short")));
    // Decrypting: the plaintext tail needs room too.
    const TBytes cipherText = Ours(true, Key, IV, TBytes(10, 1));
    auto dec = InitStack(false, Key, IV);
    // The 16-byte ciphertext of a 10-byte message is held in full until DoFinal.
    EXPECT_EQ(dec->ProcessBytes(cipherText, 0, 16, out, 0), 0);
    // From offset 25 only 6 bytes are left, too few for the 10 bytes of plaintext.
    EXPECT_TRUE(RaisesWith<EOutputLengthCryptoLibException>([&] { dec->DoFinal(out, 25); },
                                                            M("Output Buffer too Short")));
    // Both objects were reset and work again.
    EXPECT_EQ(RunWhole(*enc, TBytes(16, 1)), Ours(true, Key, IV, TBytes(16, 1)));
    EXPECT_EQ(RunWhole(*dec, cipherText), TBytes(10, 1));
}

// The error comes from the AES engine, passed up through CBC and the buffering layer. Forty bytes
// are enough that whole blocks reach the engine instead of only being held.
TEST(PaddedBuffered, UseBeforeInit)
{
    auto cipher = NewStack();
    TBytes out(64);
    EXPECT_TRUE(RaisesWith<EInvalidOperationCryptoLibException>(
        [&] { cipher->ProcessBytes(TBytes(40), 0, 40, out, 0); }, M("AES Engine not Initialised")));
}

// A 31-byte key and an 8-byte IV are each refused. The message from the inner layer comes through
// unchanged.
TEST(PaddedBuffered, InitPassesOnTheWrappedErrors)
{
    auto cipher = NewStack();
    EXPECT_TRUE(RaisesWith<EArgumentCryptoLibException>([&] { cipher->Init(true, KeyIV(TBytes(31, 1), IV)); },
                                                         M("Key Length not 128/192/256 bits.")));
    EXPECT_TRUE(RaisesWith<EArgumentCryptoLibException>([&] { cipher->Init(true, KeyIV(Key, TBytes(8, 1))); },
                                                         M("Initialisation Vector Must be the Same Length as Block Size")));
}

// DoFinal returns the object to the IV, so a second run over the same plaintext repeats the first
// ciphertext.
TEST(PaddedBuffered, SameObjectTwiceGivesTheSameCipherText)
{
    auto enc = InitStack(true, Key, IV);
    const TBytes plain(37, 0x5A);
    const TBytes first = RunWhole(*enc, plain);
    EXPECT_EQ(RunWhole(*enc, plain), first);
}

// Lengths 0 to 300 cover every remainder modulo 16 many times. The fixed seed makes any failure
// repeatable.
TEST(PaddedBuffered, MatchesOpenSslForEveryLengthUpTo300)
{
    std::mt19937 rng(20240611);
    for (std::size_t length = 0; length <= 300; ++length) {
        SCOPED_TRACE(length);
        const TBytes key = RandomBytes(rng, 32), iv = RandomBytes(rng, 16), plain = RandomBytes(rng, length);
        const TBytes cipherText = Ours(true, key, iv, plain);
        // Padding always adds 1 to 16 bytes, so 15 gives 16, 16 gives 32 and 17 gives 32.
        ASSERT_EQ(cipherText.size(), 16 * (length / 16 + 1));
        // ASSERT stops at the first bad length, so the trace names it.
        ASSERT_EQ(cipherText, OpenSsl(true, key, iv, plain));
        ASSERT_EQ(Ours(false, key, iv, cipherText), plain);
    }
}

TEST(PaddedBuffered, MatchesOpenSslForLargeInputs)
{
    std::mt19937 rng(77);
    // These lengths run the same comparison on inputs of many blocks. 4095 and 100001 are not
    // multiples of 16.
    for (std::size_t length : {4095u, 65536u, 100001u, 1048576u}) {
        SCOPED_TRACE(length);
        const TBytes key = RandomBytes(rng, 32), iv = RandomBytes(rng, 16), plain = RandomBytes(rng, length);
        const TBytes cipherText = Ours(true, key, iv, plain);
        EXPECT_EQ(cipherText, OpenSsl(true, key, iv, plain));
        EXPECT_EQ(Ours(false, key, iv, cipherText), plain);
    }
}

TEST(PaddedBuffered, PiecesAndSingleBytesGiveTheSameOutput)
{
    std::mt19937 rng(5);
    for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 257u}) {
        for (bool forEncryption : {true, false}) {
            SCOPED_TRACE(testing::Message() << length << (forEncryption ? " encrypting" : " decrypting"));
            const TBytes key = RandomBytes(rng, 32), iv = RandomBytes(rng, 16);
            const TBytes plain = RandomBytes(rng, length);
            // The decrypting run takes its ciphertext from OpenSSL, so our decryption is checked
            // against the reference as well.
            const TBytes input = forEncryption ? plain : OpenSsl(true, key, iv, plain);
            const TBytes expected = forEncryption ? OpenSsl(true, key, iv, plain) : plain;
            const std::int32_t size = std::int32_t(input.size());

            // Uneven pieces: 0, 1, 2, 3, ... bytes per ProcessBytes call.
            auto pieces = InitStack(forEncryption, key, iv);
            TBytes out(std::size_t(pieces->GetOutputSize(size)));
            std::int32_t n = 0;
            // The offset grows by step before step is incremented, so the pieces are 0, 1, 2, 3
            // bytes and so on. A 17-byte input is cut as 0, 1, 2, 3, 4, 5 and then 2.
            for (std::int32_t off = 0, step = 0; off < size; off += step++) {
                // The last piece is cut short at the end of the input.
                const std::int32_t len = std::min(step, size - off);
                // n is the output offset, so each call writes right after what earlier calls
                // produced.
                n += pieces->ProcessBytes(input, off, len, out, n);
            }
            n += pieces->DoFinal(out, n);
            out.resize(std::size_t(n));
            EXPECT_EQ(out, expected);

            // A second object takes the same input one byte at a time through ProcessByte and must
            // give the same output.
            auto bytes = InitStack(forEncryption, key, iv);
            TBytes out2(std::size_t(bytes->GetOutputSize(size)));
            n = 0;
            for (std::uint8_t b : input)
                n += bytes->ProcessByte(b, out2, n);
            n += bytes->DoFinal(out2, n);
            out2.resize(std::size_t(n));
            EXPECT_EQ(out2, expected);
        }
    }
}
