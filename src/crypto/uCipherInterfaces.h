#pragma once

#include "uBytes.h"

#include <QString>
#include <cstdint>
#include <memory>

// Interfaces of the block-cipher family. Objects of the family are held only
// through std::shared_ptr to these interfaces; "does the object offer X" is
// std::dynamic_pointer_cast<X>. Offsets, lengths and counts are 32-bit signed.
// An empty TBytes stands for a missing array.

class IInterface
{
public:
    virtual ~IInterface() = default;
};

// Marks anything that can be passed to a cipher's Init.
class ICipherParameters : public virtual IInterface
{
};

class IKeyParameter : public virtual ICipherParameters
{
public:
    // A new copy of the key on every call.
    virtual TBytes GetKey() const = 0;
    // Zero-fills the key held inside; its length stays.
    virtual void Clear() = 0;
};

class IParametersWithIV : public virtual ICipherParameters
{
public:
    // A new copy of the IV on every call.
    virtual TBytes GetIV() const = 0;
    // The wrapped parameters, the same object (may be null).
    virtual std::shared_ptr<ICipherParameters> parameters() const = 0;
    // Zero-fills the IV held inside; the wrapped parameters are not touched.
    virtual void Clear() = 0;
};

class IBlockCipher : public virtual IInterface
{
public:
    virtual QString AlgorithmName() const = 0;
    // Keys the cipher for one direction.
    virtual void Init(bool forEncryption, const std::shared_ptr<ICipherParameters> &parameters) = 0;
    // Bytes per block.
    virtual std::int32_t GetBlockSize() const = 0;
    // Whether ProcessBlock may be given less than a whole block (never in this family).
    virtual bool IsPartialBlockOkay() const = 0;
    // Transforms the block at input[inOff] into output[outOff] and returns the
    // bytes written (the block size). input and output may be the same array,
    // also at the same offset.
    virtual std::int32_t ProcessBlock(const TBytes &input, std::int32_t inOff, TBytes &output,
                                      std::int32_t outOff) = 0;
    // Back to the state of the last Init, keeping the key.
    virtual void Reset() = 0;
};

class IAesEngine : public virtual IBlockCipher
{
};

class ICbcBlockCipher : public virtual IBlockCipher
{
public:
    virtual std::shared_ptr<IBlockCipher> GetUnderlyingCipher() const = 0;
};

// Source of random bytes for paddings that need them; PKCS#7 needs none and
// nothing in this program provides one.
class ISecureRandom;

class IBlockCipherPadding : public virtual IInterface
{
public:
    virtual void Init(const std::shared_ptr<ISecureRandom> &random) = 0;
    virtual QString PaddingName() const = 0;
    // Pads input from inOff to its end; returns the pad value.
    virtual std::int32_t AddPadding(TBytes &input, std::int32_t inOff) const = 0;
    // Number of pad bytes at the end of the whole decrypted block; raises
    // EInvalidCipherTextCryptoLibException when the padding is not valid.
    virtual std::int32_t PadCount(const TBytes &input) const = 0;
};

class IPkcs7Padding : public virtual IBlockCipherPadding
{
};

// A cipher for byte strings of any length over a block cipher. Only the
// operations this program uses are declared (no stream or array-returning forms).
class IBufferedCipher : public virtual IInterface
{
public:
    virtual QString AlgorithmName() const = 0;
    virtual void Init(bool forEncryption, const std::shared_ptr<ICipherParameters> &parameters) = 0;
    virtual std::int32_t GetBlockSize() const = 0;
    // Room needed for length more input bytes plus DoFinal.
    virtual std::int32_t GetOutputSize(std::int32_t length) const = 0;
    // Bytes that ProcessBytes of length more input bytes writes.
    virtual std::int32_t GetUpdateOutputSize(std::int32_t length) const = 0;
    // One input byte; returns the bytes written from output[outOff] on.
    virtual std::int32_t ProcessByte(std::uint8_t input, TBytes &output, std::int32_t outOff) = 0;
    // input[inOff .. inOff + length - 1]; returns the bytes written from output[outOff] on.
    virtual std::int32_t ProcessBytes(const TBytes &input, std::int32_t inOff, std::int32_t length,
                                      TBytes &output, std::int32_t outOff) = 0;
    // Writes the rest of the message from output[outOff] on and returns its
    // length; the cipher is reset afterwards, also when it raises.
    virtual std::int32_t DoFinal(TBytes &output, std::int32_t outOff) = 0;
    virtual void Reset() = 0;
};

class IBufferedCipherBase : public virtual IBufferedCipher
{
};

class IBufferedBlockCipher : public virtual IBufferedCipher
{
};

class IPaddedBufferedBlockCipher : public virtual IBufferedCipher
{
};
