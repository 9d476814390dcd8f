/*
 * Cipher-block chaining over a wrapped block cipher. Each ProcessBlock chains one block through
 * FcbcV, which starts at the IV and afterwards holds the last ciphertext block. Init copies the
 * IV, passes the inner parameters on to the wrapped cipher and resets the chain. Reset returns the
 * chain to the stored IV without touching the key or direction.
 */
#include "uCbcBlockCipher.h"

#include "uArrayUtils.h"
#include "uCryptoLibExceptions.h"

#include <cstring>
#include <utility>

TCbcBlockCipher::TCbcBlockCipher(const std::shared_ptr<IBlockCipher> &cipher)
    : FblockSize(cipher->GetBlockSize()), Fcipher(cipher)
{
    FIV.assign(std::size_t(FblockSize), 0);
    FcbcV.assign(std::size_t(FblockSize), 0);
    FcbcNextV.assign(std::size_t(FblockSize), 0);
}

TCbcBlockCipher::~TCbcBlockCipher()
{
    // The decrypting chain holds ciphertext only, but the buffers are cheap to clear.
    TArrayUtils::ZeroFill(FcbcV);
    TArrayUtils::ZeroFill(FcbcNextV);
}

std::shared_ptr<IBlockCipher> TCbcBlockCipher::GetUnderlyingCipher() const
{
    return Fcipher;
}

QString TCbcBlockCipher::AlgorithmName() const
{
    return Fcipher->AlgorithmName() + QStringLiteral("/CBC");
}

std::int32_t TCbcBlockCipher::GetBlockSize() const
{
    return Fcipher->GetBlockSize();
}

bool TCbcBlockCipher::IsPartialBlockOkay() const
{
    return false;
}

void TCbcBlockCipher::Init(bool forEncryption, const std::shared_ptr<ICipherParameters> &parameters)
{
    // Remembered so that a call without a key can be refused when it would switch direction while
    // the wrapped cipher stays keyed for the old one.
    const bool oldEncrypting = Fencrypting;
    Fencrypting = forEncryption;

    std::shared_ptr<ICipherParameters> p = parameters;
    if (const auto ivParam = std::dynamic_pointer_cast<IParametersWithIV>(p)) {
        TBytes iv = ivParam->GetIV();
        // The IV must be exactly one block long; the temporary copy is wiped once FIV holds it.
        if (iv.size() != FIV.size())
            throw EArgumentCryptoLibException(QString::fromLatin1(CryptoLibMessages::IVLengthInvalid));
        std::memcpy(FIV.data(), iv.data(), FIV.size());
        TArrayUtils::ZeroFill(iv);
        p = ivParam->parameters();
    }

    Reset();

    // Null inner parameters keep the existing key, which is allowed only when the direction stays
    // the same.
    if (p)
        Fcipher->Init(Fencrypting, p);
    else if (oldEncrypting != Fencrypting)
        throw EArgumentCryptoLibException(QString::fromLatin1(CryptoLibMessages::DirectionChangeWithoutKey));
}

void TCbcBlockCipher::Reset()
{
    std::memcpy(FcbcV.data(), FIV.data(), FIV.size());
    TArrayUtils::ZeroFill(FcbcNextV);
    Fcipher->Reset();
}

std::int32_t TCbcBlockCipher::ProcessBlock(const TBytes &input, std::int32_t inOff, TBytes &output,
                                           std::int32_t outOff)
{
    return Fencrypting ? ChainEncryptBlock(input, inOff, output, outOff)
                       : ChainDecryptBlock(input, inOff, output, outOff);
}

std::int32_t TCbcBlockCipher::ChainEncryptBlock(const TBytes &input, std::int32_t inOff, TBytes &output,
                                                std::int32_t outOff)
{
    if (inOff < 0 || std::int64_t(inOff) + FblockSize > std::int64_t(input.size()))
        throw EDataLengthCryptoLibException(QString::fromLatin1(CryptoLibMessages::InputBufferTooShort));

    // The input block is consumed into the chain before the engine writes, so
    // input and output may be the same bytes.
    const std::uint8_t *in = input.data() + inOff;
    std::uint8_t *v = FcbcV.data();
    for (std::int32_t i = 0; i < FblockSize; ++i)
        v[i] ^= in[i];

    // Encrypts the chaining value, then copies the resulting ciphertext back into it as the
    // chaining value for the next block.
    const std::int32_t n = Fcipher->ProcessBlock(FcbcV, 0, output, outOff);
    std::memcpy(FcbcV.data(), output.data() + outOff, std::size_t(FblockSize));
    return n;
}

std::int32_t TCbcBlockCipher::ChainDecryptBlock(const TBytes &input, std::int32_t inOff, TBytes &output,
                                                std::int32_t outOff)
{
    if (inOff < 0 || std::int64_t(inOff) + FblockSize > std::int64_t(input.size()))
        throw EDataLengthCryptoLibException(QString::fromLatin1(CryptoLibMessages::InputBufferTooShort));

    // Save the ciphertext block before an in-place decryption overwrites it.
    std::memcpy(FcbcNextV.data(), input.data() + inOff, std::size_t(FblockSize));

    // The plaintext is the decrypted block XOR the previous chaining value, applied after the
    // engine writes so that in-place output works.
    const std::int32_t n = Fcipher->ProcessBlock(input, inOff, output, outOff);
    std::uint8_t *out = output.data() + outOff;
    const std::uint8_t *v = FcbcV.data();
    for (std::int32_t i = 0; i < FblockSize; ++i)
        out[i] ^= v[i];

    // The swap makes the saved ciphertext the next chaining value; the old value left in FcbcNextV
    // is overwritten by the next call.
    std::swap(FcbcV, FcbcNextV);
    return n;
}
