/*
 * Collects input into one block for the wrapped block cipher and pads the final block
 * PKCS#7-style. ProcessByte and ProcessBytes fill Fbuf and pass full blocks on, but always keep
 * the last block back so DoFinal has something to pad or unpad. DoFinal either pads and encrypts,
 * or decrypts and strips the padding, and then resets. Reset wipes Fbuf and resets the wrapped
 * cipher; Init calls it before re-keying.
 */
#include "uBufferedBlockCipher.h"

#include "uArrayUtils.h"
#include "uCryptoLibExceptions.h"

#include <cstring>

// --- TPkcs7Padding ---

TPkcs7Padding::~TPkcs7Padding() = default;

void TPkcs7Padding::Init(const std::shared_ptr<ISecureRandom> & /*random*/)
{
}

QString TPkcs7Padding::PaddingName() const
{
    return QStringLiteral("PKCS7");
}

std::int32_t TPkcs7Padding::AddPadding(TBytes &input, std::int32_t inOff) const
{
    // The pad value is the number of bytes from inOff to the end: a 16-byte block with inOff 13
    // gets three bytes of 3. DoFinal never passes inOff equal to the size, so the value runs from
    // 1 to the block size.
    const auto code = std::uint8_t(std::int64_t(input.size()) - inOff);
    TArrayUtils::Fill(input, inOff, std::int32_t(input.size()), code);
    return code;
}

std::int32_t TPkcs7Padding::PadCount(const TBytes &input) const
{
    if (input.empty())
        throw EInvalidCipherTextCryptoLibException(QString::fromLatin1(CryptoLibMessages::PadBlockCorrupted));

    const std::size_t length = input.size();
    const std::uint8_t count = input[length - 1];
    // Every position is looked at, whatever the outcome, so the time taken does
    // not depend on where a bad byte sits.
    std::uint32_t bad = (count == 0 || count > length) ? 1u : 0u;
    for (std::size_t i = 0; i < length; ++i) {
        // Example: with length 16 and count 4, positions 12 to 15 must each equal 4; the earlier
        // bytes are still visited but cannot set bad.
        const std::uint32_t inPad = (length - i <= count) ? 1u : 0u;
        bad |= inPad & ((input[i] ^ count) != 0 ? 1u : 0u);
    }
    if (bad != 0)
        throw EInvalidCipherTextCryptoLibException(QString::fromLatin1(CryptoLibMessages::PadBlockCorrupted));
    return count;
}

// --- TBufferedCipherBase, TBufferedBlockCipher ---

TBufferedCipherBase::~TBufferedCipherBase() = default;

TBufferedBlockCipher::~TBufferedBlockCipher()
{
    TArrayUtils::ZeroFill(Fbuf);
}

QString TBufferedBlockCipher::AlgorithmName() const
{
    return Fcipher->AlgorithmName();
}

std::int32_t TBufferedBlockCipher::GetBlockSize() const
{
    return Fcipher->GetBlockSize();
}

void TBufferedBlockCipher::Reset()
{
    TArrayUtils::ZeroFill(Fbuf);
    FbufOff = 0;
    Fcipher->Reset();
}

// --- TPaddedBufferedBlockCipher ---

TPaddedBufferedBlockCipher::TPaddedBufferedBlockCipher(const std::shared_ptr<IBlockCipher> &cipher,
                                                       const std::shared_ptr<IBlockCipherPadding> &padding)
    : Fpadding(padding)
{
    Fcipher = cipher;
    // Fcipher belongs to the base class, so it is set in the body. Fbuf gets one block of zeros,
    // and its size is the block size used by every size rule below.
    Fbuf.assign(std::size_t(cipher->GetBlockSize()), 0);
    FbufOff = 0;
}

TPaddedBufferedBlockCipher::TPaddedBufferedBlockCipher(const std::shared_ptr<IBlockCipher> &cipher)
    : TPaddedBufferedBlockCipher(cipher, std::make_shared<TPkcs7Padding>())
{
}

TPaddedBufferedBlockCipher::~TPaddedBufferedBlockCipher() = default;

void TPaddedBufferedBlockCipher::Init(bool forEncryption, const std::shared_ptr<ICipherParameters> &parameters)
{
    FforEncryption = forEncryption;
    // No parameters in this program carry a random source, so the padding gets
    // none and the cipher gets the parameters unchanged.
    Reset();
    // Reset above has already wiped the bytes of any unfinished earlier message before the cipher
    // is re-keyed.
    Fpadding->Init(nullptr);
    Fcipher->Init(forEncryption, parameters);
}

// The size rules in 64 bits; the 32-bit results wrap as the family's
// arithmetic does (lengths near 2^31 do not occur).
std::int32_t TPaddedBufferedBlockCipher::GetOutputSize(std::int32_t length) const
{
    const std::int64_t blockSize = std::int64_t(Fbuf.size());
    const std::int64_t total = std::int64_t(length) + FbufOff;
    const std::int64_t leftOver = total % blockSize;
    std::int64_t result;
    // Example: block 16, FbufOff 5, length 20 gives total 25 and leftOver 9, so the result is 32.
    // A whole total of 32 gives 48 when encrypting, because a full pad block is added, and 32 when
    // decrypting.
    if (leftOver != 0)
        result = total - leftOver + blockSize;
    else
        result = FforEncryption ? total + blockSize : total;
    return std::int32_t(result);
}

std::int64_t TPaddedBufferedBlockCipher::UpdateOutputSize(std::int64_t length) const
{
    const std::int64_t blockSize = std::int64_t(Fbuf.size());
    const std::int64_t total = length + FbufOff;
    const std::int64_t leftOver = total % blockSize;
    if (leftOver != 0)
        return total - leftOver;
    // A whole-block total still holds back its last block: total 32 gives 16, total 16 gives 0,
    // and total 25 gives 16.
    return total - blockSize > 0 ? total - blockSize : 0;
}

std::int32_t TPaddedBufferedBlockCipher::GetUpdateOutputSize(std::int32_t length) const
{
    return std::int32_t(UpdateOutputSize(length));
}

std::int32_t TPaddedBufferedBlockCipher::ProcessByte(std::uint8_t input, TBytes &output, std::int32_t outOff)
{
    std::int32_t n = 0;
    // A full buffer is flushed only when a further byte arrives, so the last block always stays
    // for DoFinal.
    if (FbufOff == std::int32_t(Fbuf.size())) {
        n = Fcipher->ProcessBlock(Fbuf, 0, output, outOff);
        FbufOff = 0;
    }
    Fbuf[std::size_t(FbufOff)] = input;
    ++FbufOff;
    return n;
}

std::int32_t TPaddedBufferedBlockCipher::ProcessBytes(const TBytes &input, std::int32_t inOff, std::int32_t length,
                                                      TBytes &output, std::int32_t outOff)
{
    if (length < 0)
        throw EArgumentCryptoLibException(QString::fromLatin1(CryptoLibMessages::NegativeInputLength));
    if (inOff < 0 || std::int64_t(inOff) + length > std::int64_t(input.size()))
        throw EDataLengthCryptoLibException(QString::fromLatin1(CryptoLibMessages::InputBufferTooShort));
    const std::int64_t updateSize = UpdateOutputSize(length);
    // Output room is checked only when something will be written, so a call that only buffers
    // accepts any outOff.
    if (updateSize > 0 && (outOff < 0 || outOff + updateSize > std::int64_t(output.size())))
        throw EOutputLengthCryptoLibException(QString::fromLatin1(CryptoLibMessages::OutputBufferTooShort));

    const std::int32_t blockSize = std::int32_t(Fbuf.size());
    std::int32_t n = 0;
    const std::int32_t gap = blockSize - FbufOff;
    // Example: block 16, FbufOff 10, length 30. The gap of 6 completes the buffer (16 bytes out),
    // one whole block goes direct (16 more), and 8 bytes are buffered, returning 32, as
    // UpdateOutputSize(30) predicts. When length equals gap, the buffer fills but is not
    // processed.
    if (length > gap) {
        std::memcpy(Fbuf.data() + FbufOff, input.data() + inOff, std::size_t(gap));
        n += Fcipher->ProcessBlock(Fbuf, 0, output, outOff);
        FbufOff = 0;
        length -= gap;
        inOff += gap;
        // Whole blocks go straight from input to output; the last one (complete
        // or not) stays behind for DoFinal.
        while (length > blockSize) {
            n += Fcipher->ProcessBlock(input, inOff, output, outOff + n);
            length -= blockSize;
            inOff += blockSize;
        }
    }
    if (length > 0) {
        std::memcpy(Fbuf.data() + FbufOff, input.data() + inOff, std::size_t(length));
        FbufOff += length;
    }
    return n;
}

std::int32_t TPaddedBufferedBlockCipher::DoFinal(TBytes &output, std::int32_t outOff)
{
    const std::int32_t blockSize = std::int32_t(Fbuf.size());
    std::int32_t n = 0;
    try {
        if (FforEncryption) {
            if (FbufOff == blockSize) {
                // A full buffer yields two blocks: the data block and then a whole block of
                // padding whose value is the block size.
                if (std::int64_t(outOff) + 2 * blockSize > std::int64_t(output.size()))
                    throw EOutputLengthCryptoLibException(
                        QString::fromLatin1(CryptoLibMessages::OutputBufferTooShort));
                n = Fcipher->ProcessBlock(Fbuf, 0, output, outOff);
                FbufOff = 0;
            }
            Fpadding->AddPadding(Fbuf, FbufOff);
            n += Fcipher->ProcessBlock(Fbuf, 0, output, outOff + n);
        } else {
            if (FbufOff != blockSize)
                throw EDataLengthCryptoLibException(QString::fromLatin1(CryptoLibMessages::LastBlockIncomplete));
            // Decrypts in place into Fbuf, so nothing reaches output until PadCount accepts the
            // padding; only the block size minus the pad count is then copied out.
            n = Fcipher->ProcessBlock(Fbuf, 0, Fbuf, 0);
            FbufOff = 0;
            n -= Fpadding->PadCount(Fbuf);
            if (n > 0) {
                if (outOff < 0 || std::int64_t(outOff) + n > std::int64_t(output.size()))
                    throw EOutputLengthCryptoLibException(
                        QString::fromLatin1(CryptoLibMessages::OutputBufferTooShort));
                std::memcpy(output.data() + outOff, Fbuf.data(), std::size_t(n));
            }
        }
    } catch (...) {
        // Resets on failure too, so bad padding or a short output leaves no plaintext in Fbuf and
        // the object ready for a new message.
        Reset();
        throw;
    }
    Reset();
    return n;
}
