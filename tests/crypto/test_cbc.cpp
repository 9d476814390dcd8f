// CBC mode over the AES engine, and the cipher parameters.

#include "CipherTestUtil.h"

#include "uAesEngine.h"
#include "uCbcBlockCipher.h"
#include "uCipherParameters.h"

#include <memory>

namespace
{
using M = QString;

// clang-format off
// NIST SP 800-38A, F.2.5 CBC-AES256.Encrypt and F.2.6 CBC-AES256.Decrypt
const TBytes SpKey = Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
// The IV is one 16-byte AES block. Init refuses any other length, as IVOfWrongLengthIsRefused
// shows for 15 and 17 bytes.
const TBytes SpIV = Hex("000102030405060708090a0b0c0d0e0f");
// Four chained blocks as hex. SpPlain[i] encrypts to SpCipher[i] only when blocks 0 to i-1 went
// through the same cipher first, starting from SpIV, so the tests must process them in index
// order.
const char *const SpPlain[4] = {
    "6bc1bee22e409f96e93d7e117393172a", "ae2d8a571e03ac9c9eb76fac45af8e51",
    "30c81c46a35ce411e5fbc1191a0a52ef", "f69f2445df4f9b17ad2b417be66c3710"};
// These strings are compared directly with ToHex output, so the case of the hex digits has to
// match what ToHex produces.
const char *const SpCipher[4] = {
    "f58c4c04d6e5f1ba779eabfb5f7bfbd6", "9cfc4e967edb808d679f777bc6702c7d",
    "39f23369a9d9bacfa530e26304231461", "b2eb05e2c39be9fcda6c19078c6a9d1b"};
// clang-format on

std::shared_ptr<ICipherParameters> KeyIV(const TBytes &key, const TBytes &iv)
{
    // Wraps the key in a TKeyParameter and pairs it with the IV. Each call builds new parameter
    // objects, so two ciphers initialised from it never hold the same instances.
    return std::make_shared<TParametersWithIV>(std::make_shared<TKeyParameter>(key), iv);
}

std::shared_ptr<TCbcBlockCipher> NewCbc()
{
    // Each cipher gets its own AES engine, so an encryptor and a decryptor made here share no
    // engine and no chaining state.
    return std::make_shared<TCbcBlockCipher>(std::make_shared<TAesEngine>());
}

// Runs exactly one block from offset 0 into a new 16-byte buffer and checks that the returned
// count is 16. The call advances the cipher's chain, so calling it twice with the same input gives
// different outputs.
TBytes Block(IBlockCipher &cipher, const TBytes &in)
{
    TBytes out(16);
    EXPECT_EQ(cipher.ProcessBlock(in, 0, out, 0), 16);
    return out;
}

// Joins the four hex blocks in index order into one 64-byte buffer, which is the order the chain
// needs.
TBytes Concat(const char *const (&blocks)[4])
{
    TBytes all;
    for (const char *b : blocks) {
        const TBytes x = Hex(b);
        all.insert(all.end(), x.begin(), x.end());
    }
    return all;
}
} // namespace

TEST(Cbc, Sp800_38A_F25_F26_FourChainedBlocks)
{
    // Encryptor and decryptor run in lockstep from the same key and IV. Each block depends on all
    // earlier ones, so a mismatch first reported at trace i points to the chaining of block i.
    auto enc = NewCbc();
    enc->Init(true, KeyIV(SpKey, SpIV));
    auto dec = NewCbc();
    dec->Init(false, KeyIV(SpKey, SpIV));
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ToHex(Block(*enc, Hex(SpPlain[i]))), SpCipher[i]);
        EXPECT_EQ(ToHex(Block(*dec, Hex(SpCipher[i]))), SpPlain[i]);
    }
}

// Input and output are the same buffer at each offset, so the cipher must read a block before
// writing it. When decrypting, the ciphertext block is also the next chain value, so overwriting
// it first would spoil the following block.
TEST(Cbc, InPlaceEqualsSeparateArrays)
{
    for (bool forEncryption : {true, false}) {
        SCOPED_TRACE(forEncryption);
        auto cbc = NewCbc();
        cbc->Init(forEncryption, KeyIV(SpKey, SpIV));
        // Both arrays have type const char *const[4], so the ternary binds to Concat's
        // array-reference parameter either way.
        TBytes buf = Concat(forEncryption ? SpPlain : SpCipher);
        for (std::int32_t off = 0; off < 64; off += 16)
            EXPECT_EQ(cbc->ProcessBlock(buf, off, buf, off), 16);
        EXPECT_EQ(buf, Concat(forEncryption ? SpCipher : SpPlain));
    }
}

TEST(Cbc, Properties)
{
    auto cbc = NewCbc();
    // The name joins the engine's name with /CBC. Partial blocks are refused because only whole
    // 16-byte blocks are processed.
    EXPECT_EQ(cbc->AlgorithmName(), "AES/CBC");
    EXPECT_EQ(cbc->GetBlockSize(), 16);
    EXPECT_FALSE(cbc->IsPartialBlockOkay());
    EXPECT_EQ(cbc->GetUnderlyingCipher()->AlgorithmName(), "AES");
}

TEST(Cbc, ChainsAndResetReturnsToIV)
{
    auto cbc = NewCbc();
    cbc->Init(true, KeyIV(SpKey, SpIV));
    const TBytes p = Hex(SpPlain[0]);
    // The second call sees the same plaintext but chains from the first ciphertext instead of the
    // IV, so its output differs. Reset returns the chain to the IV from Init without a new key,
    // and the first output recurs.
    const TBytes first = Block(*cbc, p);
    EXPECT_NE(Block(*cbc, p), first);
    cbc->Reset();
    EXPECT_EQ(Block(*cbc, p), first);
}

TEST(Cbc, IVOfWrongLengthIsRefused)
{
    for (std::size_t length : {15u, 17u}) {
        auto cbc = NewCbc();
        EXPECT_TRUE(RaisesWith<EArgumentCryptoLibException>(
            [&] { cbc->Init(true, KeyIV(SpKey, TBytes(length, 1))); },
            M("Initialisation Vector Must be the Same Length as Block Size")));
    }
}

TEST(Cbc, NewIVWithoutKey)
{
    auto cbc = NewCbc();
    cbc->Init(true, KeyIV(SpKey, TBytes(16, 0x55)));
    const TBytes p = Hex(SpPlain[0]);
    // One block is processed first so the chain is no longer at its starting value. The match
    // below then shows that the re-init both replaced the IV and restarted the chain from it,
    // while the engine kept SpKey.
    Block(*cbc, p);

    // Same direction: only the IV changes, the engine keeps its key.
    cbc->Init(true, std::make_shared<TParametersWithIV>(nullptr, SpIV));
    EXPECT_EQ(ToHex(Block(*cbc, p)), SpCipher[0]);

    // Switching to decryption with a nil key is refused with an argument error rather than reusing
    // the encryption key.
    EXPECT_TRUE(RaisesWith<EArgumentCryptoLibException>(
        [&] { cbc->Init(false, std::make_shared<TParametersWithIV>(nullptr, SpIV)); },
        M("Cannot Change Encrypting State Without Providing Key.")));
}

TEST(Cbc, BareKeyKeepsPreviousIV)
{
    const TBytes p = Hex(SpPlain[0]);
    auto ecb = std::make_shared<TAesEngine>();
    ecb->Init(true, std::make_shared<TKeyParameter>(SpKey));

    // A new object chains from a zero IV: the first block is plain AES.
    auto cbc = NewCbc();
    cbc->Init(true, std::make_shared<TKeyParameter>(SpKey));
    // A zero chain value leaves the plaintext unchanged by the XOR, so the CBC output equals one
    // AES block of the same input.
    EXPECT_EQ(Block(*cbc, p), Block(*ecb, p));

    cbc->Init(true, KeyIV(SpKey, SpIV));
    // A bare key given after SpIV was set keeps SpIV, so the first block again matches the vector.
    cbc->Init(true, std::make_shared<TKeyParameter>(SpKey));
    EXPECT_EQ(ToHex(Block(*cbc, p)), SpCipher[0]);
}

TEST(Cbc, ShortInputIsRefusedBeforeAnythingChanges)
{
    for (bool forEncryption : {true, false}) {
        auto cbc = NewCbc();
        cbc->Init(forEncryption, KeyIV(SpKey, SpIV));
        // Two short inputs are tried: a 15-byte buffer, and a 32-byte buffer at offset 17, which
        // leaves 15 bytes. Afterwards out keeps its 0xAA fill and the next block still yields the
        // vector's first block, so a refused call writes nothing and leaves the chain where it
        // was.
        TBytes out(16, 0xAA);
        EXPECT_TRUE(RaisesWith<EDataLengthCryptoLibException>(
            [&] { cbc->ProcessBlock(TBytes(15), 0, out, 0); }, M("Input Buffer too Short")));
        EXPECT_TRUE(RaisesWith<EDataLengthCryptoLibException>(
            [&] { cbc->ProcessBlock(TBytes(32), 17, out, 0); }, M("Input Buffer too Short")));
        EXPECT_EQ(out, TBytes(16, 0xAA));
        EXPECT_EQ(ToHex(Block(*cbc, Hex(forEncryption ? SpPlain[0] : SpCipher[0]))),
                  forEncryption ? SpCipher[0] : SpPlain[0]);
    }
}

TEST(CipherParameters, EmptyKeyOrIVIsRefused)
{
    // An empty key is refused both whole and as the range offset 0, length 0. A nil key inside
    // TParametersWithIV is accepted and comes back as nullptr, while an empty IV is refused.
    EXPECT_TRUE(RaisesWith<EArgumentNilCryptoLibException>([] { TKeyParameter k(TBytes{}); },
                                                           M("Key Cannot be Nil")));
    EXPECT_TRUE(RaisesWith<EArgumentNilCryptoLibException>([] { TKeyParameter k(TBytes{}, 0, 0); },
                                                           M("Key Cannot be Nil")));
    EXPECT_TRUE(RaisesWith<EArgumentNilCryptoLibException>([] { TParametersWithIV p(nullptr, TBytes{}); },
                                                           M("IV Cannot be Nil")));
    TParametersWithIV p(nullptr, SpIV);
    EXPECT_EQ(p.parameters(), nullptr);
}

TEST(CipherParameters, KeySubRange)
{
    const TBytes key{1, 2, 3, 4};
    // Offset 1, length 2 copies the bytes 2 and 3. Offset 4, length 0 on a 4-byte key ends exactly
    // at the end and gives an empty key. In the table, offsets -1 and 5 fail the offset check,
    // while length -1 and 1 + 4 = 5 > 4 fail the length check.
    EXPECT_EQ(TKeyParameter(key, 1, 2).GetKey(), (TBytes{2, 3}));
    EXPECT_EQ(TKeyParameter(key, 4, 0).GetKey(), TBytes{});
    // clang-format off
    const struct { std::int32_t off, len; const char *message; } bad[] = {
        {-1, 1, "Invalid Key OffSet"}, {5, 0, "Invalid Key OffSet"},
        {0, -1, "Invalid Key Length"}, {1, 4, "Invalid Key Length"}};
    // clang-format on
    for (const auto &b : bad)
        EXPECT_TRUE(RaisesWith<EArgumentOutOfRangeCryptoLibException>(
            [&] { TKeyParameter k(key, b.off, b.len); }, M(b.message)));
}

TEST(CipherParameters, CopiesInCopiesOutAndClear)
{
    // Parameters copy on the way in and on the way out. Flipping bits in the caller's arrays or in
    // returned copies leaves the stored key and IV unchanged, and parameters() hands back the same
    // key object that was wrapped.
    TBytes key = SpKey, iv = SpIV;
    auto keyParam = std::make_shared<TKeyParameter>(key);
    TParametersWithIV withIV(keyParam, iv);
    key[0] ^= 1;
    iv[0] ^= 1;
    EXPECT_EQ(keyParam->GetKey(), SpKey);
    EXPECT_EQ(withIV.GetIV(), SpIV);

    TBytes gotKey = keyParam->GetKey(), gotIV = withIV.GetIV();
    gotKey[1] ^= 1;
    gotIV[1] ^= 1;
    EXPECT_EQ(keyParam->GetKey(), SpKey);
    EXPECT_EQ(withIV.GetIV(), SpIV);
    EXPECT_EQ(withIV.parameters(), keyParam);

    // Clear zeroes the IV but keeps its 16-byte length, and it leaves the wrapped key alone. The
    // key's own Clear zeroes all 32 bytes.
    withIV.Clear();
    EXPECT_EQ(withIV.GetIV(), TBytes(16, 0));
    EXPECT_EQ(keyParam->GetKey(), SpKey); // the wrapped key is not touched
    keyParam->Clear();
    EXPECT_EQ(keyParam->GetKey(), TBytes(32, 0));
    EXPECT_NE(key, TBytes(32, 0)); // the caller's arrays are never wiped
    EXPECT_NE(iv, TBytes(16, 0));
}

TEST(CipherParameters, IVSubRangeFollowsCopyOfRange)
{
    const TBytes iv{1, 2, 3, 4};
    // The third argument is a length, so 2 and 4 copy indices 2 to 5 of a 4-byte array. The two
    // indices past the end become zeros, giving {3, 4, 0, 0}.
    EXPECT_EQ(TParametersWithIV(nullptr, iv, 2, 4).GetIV(), (TBytes{3, 4, 0, 0}));
    // With offset 3 and length -2 the range ends at 1, before it starts, and the message reports 3
    // > 1.
    EXPECT_TRUE(RaisesWith<EArgumentCryptoLibException>([&] { TParametersWithIV p(nullptr, iv, 3, -2); },
                                                        M("3 \" > \" 1")));
}
