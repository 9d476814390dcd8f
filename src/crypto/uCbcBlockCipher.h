#pragma once

#include "uCipherInterfaces.h"

// Cipher-block chaining (NIST SP 800-38A) over any IBlockCipher. Init takes
// the IV from an IParametersWithIV and passes the inner parameters on to the
// wrapped cipher. Works in place (same array, same offset).
class TCbcBlockCipher : public ICbcBlockCipher
{
public:
    explicit TCbcBlockCipher(const std::shared_ptr<IBlockCipher> &cipher);
    ~TCbcBlockCipher() override;

    TCbcBlockCipher(const TCbcBlockCipher &) = delete;
    TCbcBlockCipher &operator=(const TCbcBlockCipher &) = delete;

    std::shared_ptr<IBlockCipher> GetUnderlyingCipher() const override;
    QString AlgorithmName() const override;       // wrapped name + "/CBC"
    std::int32_t GetBlockSize() const override;
    bool IsPartialBlockOkay() const override;     // false
    void Init(bool forEncryption, const std::shared_ptr<ICipherParameters> &parameters) override;
    std::int32_t ProcessBlock(const TBytes &input, std::int32_t inOff, TBytes &output,
                              std::int32_t outOff) override;
    // Chain back at the IV; key and direction kept.
    void Reset() override;

private:
    std::int32_t ChainEncryptBlock(const TBytes &input, std::int32_t inOff, TBytes &output,
                                   std::int32_t outOff);
    std::int32_t ChainDecryptBlock(const TBytes &input, std::int32_t inOff, TBytes &output,
                                   std::int32_t outOff);

    TBytes FIV;       // IV of the last Init that brought one (zeros until then)
    TBytes FcbcV;     // chaining value
    TBytes FcbcNextV; // decrypting: the ciphertext block in hand
    std::int32_t FblockSize;
    std::shared_ptr<IBlockCipher> Fcipher;
    bool Fencrypting = false;
};
