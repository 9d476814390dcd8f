/*
 * Holds the key and the IV-with-parameters that are passed to a cipher's Init. Each object keeps
 * its own copy of the bytes, hands out copies through its getter, and zero-fills its copy on Clear
 * and in the destructor.
 */
#include "uCipherParameters.h"

#include "uArrayUtils.h"
#include "uCryptoLibExceptions.h"

TKeyParameter::TKeyParameter(const TBytes &key)
{
    if (key.empty())
        throw EArgumentNilCryptoLibException(QString::fromLatin1(CryptoLibMessages::KeyNil));
    Fkey = key;
}

TKeyParameter::TKeyParameter(const TBytes &key, std::int32_t keyOff, std::int32_t keyLen)
{
    if (key.empty())
        throw EArgumentNilCryptoLibException(QString::fromLatin1(CryptoLibMessages::KeyNil));
    const std::int64_t size = std::int64_t(key.size());
    // keyOff may equal the size only with keyLen 0, and the subtraction is done in 64 bits.
    // Example: a 32-byte key with keyOff 16 allows keyLen 0 to 16.
    if (keyOff < 0 || keyOff > size)
        throw EArgumentOutOfRangeCryptoLibException(QString::fromLatin1(CryptoLibMessages::KeyOffsetInvalid));
    if (keyLen < 0 || keyLen > size - keyOff)
        throw EArgumentOutOfRangeCryptoLibException(QString::fromLatin1(CryptoLibMessages::KeyLengthOutOfRange));
    Fkey.assign(key.begin() + keyOff, key.begin() + keyOff + keyLen);
}

TKeyParameter::~TKeyParameter()
{
    TArrayUtils::ZeroFill(Fkey);
}

TBytes TKeyParameter::GetKey() const
{
    return Fkey;
}

void TKeyParameter::Clear()
{
    TArrayUtils::ZeroFill(Fkey);
}

TParametersWithIV::TParametersWithIV(const std::shared_ptr<ICipherParameters> &parameters, const TBytes &iv)
    : TParametersWithIV(parameters, iv, 0, std::int32_t(iv.size()))
{
}

TParametersWithIV::TParametersWithIV(const std::shared_ptr<ICipherParameters> &parameters, const TBytes &iv,
                                     std::int32_t ivOff, std::int32_t ivLen)
{
    if (iv.empty())
        throw EArgumentNilCryptoLibException(QString::fromLatin1(CryptoLibMessages::IVNil));
    // Wrapping arithmetic: an offset-plus-length beyond 32 bits never occurs.
    Fiv = TArrayUtils::CopyOfRange(iv, ivOff, std::int32_t(std::uint32_t(ivOff) + std::uint32_t(ivLen)));
    Fparameters = parameters;
}

TParametersWithIV::~TParametersWithIV()
{
    TArrayUtils::ZeroFill(Fiv);
}

TBytes TParametersWithIV::GetIV() const
{
    return Fiv;
}

std::shared_ptr<ICipherParameters> TParametersWithIV::parameters() const
{
    return Fparameters;
}

void TParametersWithIV::Clear()
{
    TArrayUtils::ZeroFill(Fiv);
}
