// The AES engine and the byte-array utilities.

#include "CipherTestUtil.h"

#include "uAesEngine.h"
#include "uArrayUtils.h"
#include "uCipherParameters.h"

#include <memory>

namespace
{
using M = QString;

// Wraps a raw key in TKeyParameter, the parameter form that Init accepts in these tests.
std::shared_ptr<ICipherParameters> Key(const TBytes &key)
{
    return std::make_shared<TKeyParameter>(key);
}

std::shared_ptr<TAesEngine> Keyed(bool forEncryption, const TBytes &key)
{
    auto engine = std::make_shared<TAesEngine>();
    engine->Init(forEncryption, Key(key));
    return engine;
}

// Runs one 16-byte block from offset 0 to offset 0 and also checks that ProcessBlock reports 16
// bytes processed; the input must hold at least 16 bytes.
TBytes Block(IBlockCipher &cipher, const TBytes &in)
{
    TBytes out(16);
    EXPECT_EQ(cipher.ProcessBlock(in, 0, out, 0), 16);
    return out;
}

struct TAesVector
{
    const char *name, *key, *plain, *cipher;
};

// clang-format off
const TAesVector AesVectors[] = {
    // FIPS-197 Appendix C.1, AES-128
    {"C.1", "000102030405060708090a0b0c0d0e0f",
     "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    // FIPS-197 Appendix C.2, AES-192
    {"C.2", "000102030405060708090a0b0c0d0e0f1011121314151617",
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    // FIPS-197 Appendix C.3, AES-256
    {"C.3", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
};
// clang-format on

const TBytes Key256 = Hex(AesVectors[2].key);
// The AES-256 vector (C.3) supplies the key, plaintext and ciphertext shared by the tests below.
const TBytes Plain = Hex(AesVectors[2].plain);
const TBytes Cipher256 = Hex(AesVectors[2].cipher);
} // namespace

TEST(AesEngine, Fips197AppendixCBothDirections)
{
    for (const auto &v : AesVectors) {
        SCOPED_TRACE(v.name);
        // Each vector is checked in both directions with fresh engines, so decrypting the expected
        // ciphertext must give back the plaintext.
        EXPECT_EQ(ToHex(Block(*Keyed(true, Hex(v.key)), Hex(v.plain))), v.cipher);
        EXPECT_EQ(ToHex(Block(*Keyed(false, Hex(v.key)), Hex(v.cipher))), v.plain);
    }
}

TEST(AesEngine, Properties)
{
    TAesEngine engine;
    EXPECT_EQ(engine.AlgorithmName(), "AES");
    EXPECT_FALSE(engine.IsPartialBlockOkay());
    EXPECT_EQ(engine.GetBlockSize(), 16);
}

TEST(AesEngine, BadKeyLengthsLeaveANewEngineUnkeyed)
{
    // These lengths sit around the valid 16, 24 and 32 bytes, some one byte off and some far off;
    // each is refused with the same message.
    for (int length : {8, 15, 17, 20, 31, 33, 40}) {
        SCOPED_TRACE(length);
        TAesEngine engine;
        EXPECT_TRUE(RaisesWith<EArgumentCryptoLibException>(
            [&] { engine.Init(true, Key(TBytes(std::size_t(length), 1))); }, M("Key Length not 128/192/256 bits.")));
        // Prefilled with 0xAA so the test can see that the refused ProcessBlock wrote nothing.
        TBytes out(16, 0xAA);
        EXPECT_TRUE(RaisesWith<EInvalidOperationCryptoLibException>(
            [&] { engine.ProcessBlock(Plain, 0, out, 0); }, M("AES Engine not Initialised")));
        EXPECT_EQ(out, TBytes(16, 0xAA));
    }
}

TEST(AesEngine, FailedInitKeepsPreviousKeyAndDirection)
{
    auto engine = Keyed(true, Key256);
    // A bad key length and an IV wrapper both fail here; the engine must still encrypt with the
    // earlier key in the earlier direction, which getting Cipher256 shows.
    EXPECT_THROW(engine->Init(false, Key(TBytes(20, 1))), EArgumentCryptoLibException);
    EXPECT_THROW(engine->Init(false, std::make_shared<TParametersWithIV>(Key(Key256), TBytes(16))),
                 EArgumentCryptoLibException);
    EXPECT_EQ(Block(*engine, Plain), Cipher256);
}

TEST(AesEngine, IvWrapperIsRefusedWithItsClassName)
{
    TAesEngine engine;
    auto withIV = std::make_shared<TParametersWithIV>(Key(Key256), TBytes(16));
    EXPECT_TRUE(RaisesWith<EArgumentCryptoLibException>(
        [&] { engine.Init(true, withIV); }, M("Invalid Parameter Passed to AES Init - \"TParametersWithIV\"")));
    // A null parameter yields an empty class name inside the quotes.
    EXPECT_TRUE(RaisesWith<EArgumentCryptoLibException>(
        [&] { engine.Init(true, nullptr); }, M("Invalid Parameter Passed to AES Init - \"\"")));
}

TEST(AesEngine, OffsetLimits)
{
    auto engine = Keyed(true, Key256);
    // Twenty-byte buffers leave four spare bytes. With offset 5, only 15 bytes remain, one short
    // of a block, so the call fails; negative offsets are reported with the same too-short
    // messages.
    TBytes input(20, 0), output(20, 0xAA);
    std::copy(Plain.begin(), Plain.end(), input.begin() + 4);

    EXPECT_EQ(engine->ProcessBlock(input, 4, output, 4), 16);
    EXPECT_EQ(TBytes(output.begin() + 4, output.end()), Cipher256);

    const TBytes before = output;
    EXPECT_TRUE(RaisesWith<EDataLengthCryptoLibException>([&] { engine->ProcessBlock(input, 5, output, 0); },
                                                          M("Input Buffer too Short")));
    EXPECT_TRUE(RaisesWith<EOutputLengthCryptoLibException>([&] { engine->ProcessBlock(input, 0, output, 5); },
                                                            M("Output Buffer too Short")));
    EXPECT_TRUE(RaisesWith<EDataLengthCryptoLibException>([&] { engine->ProcessBlock(input, -1, output, 0); },
                                                          M("Input Buffer too Short")));
    EXPECT_TRUE(RaisesWith<EOutputLengthCryptoLibException>([&] { engine->ProcessBlock(input, 0, output, -1); },
                                                            M("Output Buffer too Short")));
    // None of the failed calls changed the output buffer.
    EXPECT_EQ(output, before);
}

TEST(AesEngine, InPlaceEqualsSeparateArrays)
{
    for (bool forEncryption : {true, false}) {
        auto engine = Keyed(forEncryption, Key256);
        TBytes buf(32, 0);
        std::copy(Plain.begin(), Plain.end(), buf.begin() + 8);
        // The expected block comes from separate arrays first, so the in-place call at offset 8
        // must reproduce it in both directions.
        const TBytes expected = Block(*engine, Plain);
        engine->ProcessBlock(buf, 8, buf, 8);
        EXPECT_EQ(TBytes(buf.begin() + 8, buf.begin() + 24), expected);
    }
}

TEST(AesEngine, ResetKeepsKeyAndDoesNotChain)
{
    auto engine = Keyed(true, Key256);
    EXPECT_EQ(Block(*engine, Plain), Cipher256);
    // Reset keeps the key, and the same block gives the same ciphertext again, so no state carries
    // from one block to the next.
    engine->Reset();
    EXPECT_EQ(Block(*engine, Plain), Cipher256);
}

TEST(AesEngine, ReInitSwitchesDirection)
{
    auto engine = Keyed(false, Key256);
    EXPECT_EQ(Block(*engine, Cipher256), Plain);
    engine->Init(true, Key(Key256));
    EXPECT_EQ(Block(*engine, Plain), Cipher256);
}

// Init must leave both the caller's array and the parameter's stored key unchanged.
TEST(AesEngine, KeyCopyIsNotTheCallersArray)
{
    TBytes key = Key256;
    auto param = std::make_shared<TKeyParameter>(key);
    TAesEngine engine;
    engine.Init(true, param);
    EXPECT_EQ(key, Key256);
    EXPECT_EQ(param->GetKey(), Key256);
}

TEST(Converters, ReadBytesAsUInt32LE)
{
    const TBytes b = Hex("00112233445566");
    // Little-endian: bytes 00 11 22 33 read as 0x33221100, and offset 3 reads bytes 33 44 55 66.
    EXPECT_EQ(TConverters::ReadBytesAsUInt32LE(b.data(), 0), 0x33221100u);
    EXPECT_EQ(TConverters::ReadBytesAsUInt32LE(b.data(), 3), 0x66554433u);
    TBytes out(4);
    TConverters::ReadUInt32AsBytesLE(0x33221100u, out.data(), 0);
    EXPECT_EQ(out, Hex("00112233"));
}

TEST(ArrayUtils, CopyOfRange)
{
    // Copies the range from the start index up to but not including the end index, padding with
    // zeros past the source: from 2 to 6 on {1,2,3,4} gives 3, 4, 0, 0. A start above the end
    // raises.
    EXPECT_EQ(TArrayUtils::CopyOfRange({1, 2, 3}, 1, 3), (TBytes{2, 3}));
    EXPECT_EQ(TArrayUtils::CopyOfRange({1, 2, 3, 4}, 2, 6), (TBytes{3, 4, 0, 0}));
    EXPECT_EQ(TArrayUtils::CopyOfRange({1, 2, 3}, 5, 7), (TBytes{0, 0}));
    EXPECT_EQ(TArrayUtils::CopyOfRange({1, 2, 3}, 2, 2), TBytes{});
    EXPECT_EQ(TArrayUtils::CopyOfRange({}, 0, 2), (TBytes{0, 0}));
    EXPECT_TRUE(RaisesWith<EArgumentCryptoLibException>([] { TArrayUtils::CopyOfRange({1, 2, 3}, 3, 1); },
                                                        M("3 \" > \" 1")));
}

TEST(ArrayUtils, FillAndZeroFill)
{
    TBytes empty;
    TArrayUtils::Fill(empty, 0, 4, 7);
    TArrayUtils::ZeroFill(empty);
    EXPECT_TRUE(empty.empty());

    TBytes b{1, 2, 3, 4, 5};
    // Fills from the first index up to but not including the second, stopping at the array's end:
    // 1 to 3 sets indices 1 and 2, and 3 to 10 sets only 3 and 4.
    TArrayUtils::Fill(b, 1, 3, 9);
    EXPECT_EQ(b, (TBytes{1, 9, 9, 4, 5}));
    TArrayUtils::Fill(b, 3, 10, 8);
    EXPECT_EQ(b, (TBytes{1, 9, 9, 8, 8}));
    TArrayUtils::ZeroFill(b);
    EXPECT_EQ(b, TBytes(5, 0));
}
