#pragma once

#include "uCipherInterfaces.h"

// A key for a cipher's Init. Holds its own copy of the key, wiped on Clear and
// on destruction; the caller's array is never touched.
class TKeyParameter : public IKeyParameter
{
public:
    // An empty key raises EArgumentNilCryptoLibException.
    explicit TKeyParameter(const TBytes &key);
    // The keyLen bytes from key[keyOff] on; a bad offset or length raises
    // EArgumentOutOfRangeCryptoLibException.
    TKeyParameter(const TBytes &key, std::int32_t keyOff, std::int32_t keyLen);
    ~TKeyParameter() override;

    TKeyParameter(const TKeyParameter &) = delete;
    TKeyParameter &operator=(const TKeyParameter &) = delete;

    TBytes GetKey() const override;
    void Clear() override;

private:
    TBytes Fkey;
};

// Parameters (usually a TKeyParameter, shared, may be null) with an IV. Holds its
// own copy of the IV, wiped on Clear and on destruction.
class TParametersWithIV : public IParametersWithIV
{
public:
    // An empty iv raises EArgumentNilCryptoLibException.
    TParametersWithIV(const std::shared_ptr<ICipherParameters> &parameters, const TBytes &iv);
    // The ivLen bytes from iv[ivOff] on (TArrayUtils::CopyOfRange rules).
    TParametersWithIV(const std::shared_ptr<ICipherParameters> &parameters, const TBytes &iv,
                      std::int32_t ivOff, std::int32_t ivLen);
    ~TParametersWithIV() override;

    TParametersWithIV(const TParametersWithIV &) = delete;
    TParametersWithIV &operator=(const TParametersWithIV &) = delete;

    TBytes GetIV() const override;
    std::shared_ptr<ICipherParameters> parameters() const override;
    void Clear() override;

private:
    std::shared_ptr<ICipherParameters> Fparameters;
    TBytes Fiv;
};
