#pragma once

#include "uCipherInterfaces.h"

// PKCS#7 padding (RFC 5652, section 6.3).
class TPkcs7Padding : public IPkcs7Padding
{
public:
    TPkcs7Padding() = default;
    ~TPkcs7Padding() override;

    void Init(const std::shared_ptr<ISecureRandom> &random) override; // ignores random
    QString PaddingName() const override;                             // "PKCS7"
    std::int32_t AddPadding(TBytes &input, std::int32_t inOff) const override;
    std::int32_t PadCount(const TBytes &input) const override;
};

// Abstract base of the buffered ciphers.
class TBufferedCipherBase : public virtual IBufferedCipherBase
{
public:
    ~TBufferedCipherBase() override;

protected:
    TBufferedCipherBase() = default;
};

// One-block buffer over an IBlockCipher: the state and the operations shared by
// the buffered block ciphers. Only TPaddedBufferedBlockCipher is instantiated.
class TBufferedBlockCipher : public TBufferedCipherBase, public virtual IBufferedBlockCipher
{
public:
    ~TBufferedBlockCipher() override;

    TBufferedBlockCipher(const TBufferedBlockCipher &) = delete;
    TBufferedBlockCipher &operator=(const TBufferedBlockCipher &) = delete;

    QString AlgorithmName() const override;     // the wrapped cipher's
    std::int32_t GetBlockSize() const override; // the wrapped cipher's
    // Wipes the buffer, empties it and resets the wrapped cipher (key kept).
    void Reset() override;

protected:
    TBufferedBlockCipher() = default;

    TBytes Fbuf;                 // the block being collected
    std::int32_t FbufOff = 0;    // bytes of Fbuf in use, 0 to the block size
    bool FforEncryption = false;
    std::shared_ptr<IBlockCipher> Fcipher;
};

// The buffered block cipher with PKCS#7-style padding of the last block. Every
// block is held back until at least one more byte or DoFinal follows; DoFinal
// resets the object on every path, so it can take a further message with the
// same key and IV.
class TPaddedBufferedBlockCipher : public TBufferedBlockCipher, public virtual IPaddedBufferedBlockCipher
{
public:
    TPaddedBufferedBlockCipher(const std::shared_ptr<IBlockCipher> &cipher,
                               const std::shared_ptr<IBlockCipherPadding> &padding);
    // With a new TPkcs7Padding.
    explicit TPaddedBufferedBlockCipher(const std::shared_ptr<IBlockCipher> &cipher);
    ~TPaddedBufferedBlockCipher() override;

    void Init(bool forEncryption, const std::shared_ptr<ICipherParameters> &parameters) override;
    std::int32_t GetOutputSize(std::int32_t length) const override;
    std::int32_t GetUpdateOutputSize(std::int32_t length) const override;
    std::int32_t ProcessByte(std::uint8_t input, TBytes &output, std::int32_t outOff) override;
    // Refuses a negative length ("Can't Have a Negative Input Length!"), an input
    // range outside input ("Input Buffer too Short") and too little room from
    // outOff on ("Output Buffer too Short") before anything changes.
    std::int32_t ProcessBytes(const TBytes &input, std::int32_t inOff, std::int32_t length, TBytes &output,
                              std::int32_t outOff) override;
    std::int32_t DoFinal(TBytes &output, std::int32_t outOff) override;

private:
    std::int64_t UpdateOutputSize(std::int64_t length) const;

    std::shared_ptr<IBlockCipherPadding> Fpadding;
};
