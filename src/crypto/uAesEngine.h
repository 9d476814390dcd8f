#pragma once

#include "uCipherInterfaces.h"

#include <array>
#include <cstdint>
#include <vector>

// The AES block cipher of FIPS-197 for 16-, 24- and 32-byte keys, one 16-byte
// block at a time. Table driven: one 1 KiB round table per direction (rotated
// for the other rows); decryption uses the equivalent inverse cipher.
// Every check of Init and ProcessBlock comes before any state or output is
// written. Every state the engine keeps is wiped on re-key and destruction.
class TAesEngine : public IAesEngine
{
public:
    TAesEngine() = default;
    ~TAesEngine() override;

    TAesEngine(const TAesEngine &) = delete;
    TAesEngine &operator=(const TAesEngine &) = delete;

    QString AlgorithmName() const override;                   // "AES"
    bool IsPartialBlockOkay() const override;                 // false
    // parameters must offer IKeyParameter (a bare key) of 16, 24 or 32 bytes.
    void Init(bool forEncryption, const std::shared_ptr<ICipherParameters> &parameters) override;
    std::int32_t ProcessBlock(const TBytes &input, std::int32_t inOff, TBytes &output,
                              std::int32_t outOff) override;
    void Reset() override;                                    // nothing to do
    std::int32_t GetBlockSize() const override;               // 16

private:
    using TRoundKey = std::array<std::uint32_t, 4>;

    std::vector<TRoundKey> ExpandKey(bool forEncryption, TBytes &key);
    void EncryptRounds();
    void DecryptRounds();
    void WipeState(); // round keys and the last block

    std::int32_t FROUNDS = 0;
    std::vector<TRoundKey> FWorkingKey; // empty until the first successful Init
    std::uint32_t FC0 = 0, FC1 = 0, FC2 = 0, FC3 = 0;
    bool FforEncryption = false;
    std::array<std::uint8_t, 256> Fstate{}; // S-box or inverse S-box, by direction
};
