#include "uAesEngine.h"

#include "uArrayUtils.h"
#include "uCryptoLibExceptions.h"

#include <openssl/crypto.h>

#include <bit>
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

namespace
{
constexpr std::int32_t BLOCK_SIZE = 16;

// Arithmetic in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1, as FIPS-197 defines it.
constexpr std::uint8_t XTime(std::uint8_t b)
{
    return std::uint8_t((b << 1) ^ ((b & 0x80) ? 0x1b : 0x00));
}

constexpr std::uint8_t GfMul(std::uint8_t a, std::uint8_t b)
{
    std::uint8_t p = 0;
    while (b != 0) {
        if (b & 1)
            p ^= a;
        a = XTime(a);
        b >>= 1;
    }
    return p;
}

// The tables are derived from their definitions at compile time rather than
// typed in; the published test vectors pin them down.
constexpr std::array<std::uint8_t, 256> MakeSBox()
{
    std::array<std::uint8_t, 256> s{};
    for (int x = 0; x < 256; ++x) {
        // Multiplicative inverse as x^254 (0 maps to 0).
        std::uint8_t inv = 1;
        std::uint8_t base = std::uint8_t(x);
        for (int e = 254; e != 0; e >>= 1) {
            if (e & 1)
                inv = GfMul(inv, base);
            base = GfMul(base, base);
        }
        if (x == 0)
            inv = 0;
        const std::uint8_t v = std::uint8_t(inv ^ std::rotl(inv, 1) ^ std::rotl(inv, 2) ^ std::rotl(inv, 3) ^
                                            std::rotl(inv, 4) ^ 0x63);
        s[std::size_t(x)] = v;
    }
    return s;
}

constexpr std::array<std::uint8_t, 256> S = MakeSBox();

constexpr std::array<std::uint8_t, 256> MakeInverseSBox()
{
    std::array<std::uint8_t, 256> si{};
    for (int x = 0; x < 256; ++x)
        si[S[std::size_t(x)]] = std::uint8_t(x);
    return si;
}

constexpr std::array<std::uint8_t, 256> Si = MakeInverseSBox();

// Forward round table: {02}S[x], S[x], S[x], {03}S[x] from the least
// significant byte up. Rotating an entry left by 8k bits gives the entry for
// state row k, so one table stands for SubBytes, ShiftRows and MixColumns.
constexpr std::array<std::uint32_t, 256> MakeForwardTable()
{
    std::array<std::uint32_t, 256> t{};
    for (std::size_t x = 0; x < 256; ++x) {
        const std::uint8_t s = S[x];
        t[x] = std::uint32_t(GfMul(s, 2)) | (std::uint32_t(s) << 8) | (std::uint32_t(s) << 16) |
               (std::uint32_t(GfMul(s, 3)) << 24);
    }
    return t;
}

// Inverse round table: {0e}Si[x], {09}Si[x], {0d}Si[x], {0b}Si[x].
constexpr std::array<std::uint32_t, 256> MakeInverseTable()
{
    std::array<std::uint32_t, 256> t{};
    for (std::size_t x = 0; x < 256; ++x) {
        const std::uint8_t s = Si[x];
        t[x] = std::uint32_t(GfMul(s, 0x0e)) | (std::uint32_t(GfMul(s, 0x09)) << 8) |
               (std::uint32_t(GfMul(s, 0x0d)) << 16) | (std::uint32_t(GfMul(s, 0x0b)) << 24);
    }
    return t;
}

constexpr std::array<std::uint32_t, 256> T0 = MakeForwardTable();
constexpr std::array<std::uint32_t, 256> Tinv0 = MakeInverseTable();

// Round constants x^(i-1) for i = 1..10; the most any key size needs.
constexpr std::array<std::uint8_t, 10> MakeRcon()
{
    std::array<std::uint8_t, 10> r{};
    std::uint8_t v = 1;
    for (auto &c : r) {
        c = v;
        v = XTime(v);
    }
    return r;
}

constexpr std::array<std::uint8_t, 10> Rcon = MakeRcon();

inline std::uint32_t SubWord(std::uint32_t w)
{
    return std::uint32_t(S[w & 0xff]) | (std::uint32_t(S[(w >> 8) & 0xff]) << 8) |
           (std::uint32_t(S[(w >> 16) & 0xff]) << 16) | (std::uint32_t(S[w >> 24]) << 24);
}

// InvMixColumns of one column word: Tinv0 applied to S[b] leaves just the
// matrix product, since Si[S[b]] = b.
inline std::uint32_t InvMixColumn(std::uint32_t w)
{
    return Tinv0[S[w & 0xff]] ^ std::rotl(Tinv0[S[(w >> 8) & 0xff]], 8) ^
           std::rotl(Tinv0[S[(w >> 16) & 0xff]], 16) ^ std::rotl(Tinv0[S[w >> 24]], 24);
}

QString ClassNameOf(const ICipherParameters *parameters)
{
    if (parameters == nullptr)
        return QString();
    const char *mangled = typeid(*parameters).name();
    int status = 0;
    char *demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    const QString name = QString::fromLatin1(status == 0 && demangled != nullptr ? demangled : mangled);
    std::free(demangled);
    return name;
}
} // namespace

TAesEngine::~TAesEngine()
{
    WipeState();
}

QString TAesEngine::AlgorithmName() const
{
    return QStringLiteral("AES");
}

bool TAesEngine::IsPartialBlockOkay() const
{
    return false;
}

std::int32_t TAesEngine::GetBlockSize() const
{
    return BLOCK_SIZE;
}

void TAesEngine::Reset()
{
}

void TAesEngine::WipeState()
{
    // Round keys give the key back and the last block is plaintext on one
    // side of the cipher, so neither outlives its use.
    if (!FWorkingKey.empty())
        OPENSSL_cleanse(FWorkingKey.data(), FWorkingKey.size() * sizeof(TRoundKey));
    OPENSSL_cleanse(&FC0, sizeof FC0);
    OPENSSL_cleanse(&FC1, sizeof FC1);
    OPENSSL_cleanse(&FC2, sizeof FC2);
    OPENSSL_cleanse(&FC3, sizeof FC3);
}

void TAesEngine::Init(bool forEncryption, const std::shared_ptr<ICipherParameters> &parameters)
{
    const auto keyParameter = std::dynamic_pointer_cast<IKeyParameter>(parameters);
    if (!keyParameter)
        throw EArgumentCryptoLibException(
            QString::fromLatin1(CryptoLibMessages::AesInitInvalidParameter).arg(ClassNameOf(parameters.get())));

    TBytes key = keyParameter->GetKey();
    std::vector<TRoundKey> rows = ExpandKey(forEncryption, key);

    // Nothing can fail from here on.
    WipeState();
    FWorkingKey = std::move(rows);
    FROUNDS = std::int32_t(FWorkingKey.size()) - 1;
    FforEncryption = forEncryption;
    Fstate = forEncryption ? S : Si;
}

std::vector<TAesEngine::TRoundKey> TAesEngine::ExpandKey(bool forEncryption, TBytes &key)
{
    const std::size_t keyLength = key.size();
    if (keyLength < 16 || keyLength > 32 || (keyLength & 7) != 0) {
        TArrayUtils::ZeroFill(key);
        throw EArgumentCryptoLibException(QString::fromLatin1(CryptoLibMessages::KeyLengthInvalid));
    }

    const std::size_t nk = keyLength / 4;
    const std::size_t rounds = nk + 6;
    std::vector<TRoundKey> rows;
    try {
        rows.resize(rounds + 1);
    } catch (...) {
        TArrayUtils::ZeroFill(key);
        throw;
    }

    // Word i of the schedule is rows[i / 4][i % 4]; words are least significant
    // byte first, so RotWord is a right rotation by 8 bits.
    const std::size_t totalWords = 4 * (rounds + 1);
    auto word = [&rows](std::size_t i) -> std::uint32_t & { return rows[i / 4][i % 4]; };
    for (std::size_t i = 0; i < nk; ++i)
        word(i) = TConverters::ReadBytesAsUInt32LE(key.data(), std::int32_t(4 * i));
    for (std::size_t i = nk; i < totalWords; ++i) {
        std::uint32_t temp = word(i - 1);
        if (i % nk == 0)
            temp = SubWord(std::rotr(temp, 8)) ^ Rcon[i / nk - 1];
        else if (nk > 6 && i % nk == 4)
            temp = SubWord(temp);
        word(i) = word(i - nk) ^ temp;
    }

    // Equivalent inverse cipher: the inner round keys go through InvMixColumns.
    if (!forEncryption) {
        for (std::size_t r = 1; r < rounds; ++r)
            for (auto &w : rows[r])
                w = InvMixColumn(w);
    }

    TArrayUtils::ZeroFill(key);
    return rows;
}

std::int32_t TAesEngine::ProcessBlock(const TBytes &input, std::int32_t inOff, TBytes &output, std::int32_t outOff)
{
    if (FWorkingKey.empty())
        throw EInvalidOperationCryptoLibException(QString::fromLatin1(CryptoLibMessages::AesNotInitialised));
    // Negative offsets are refused like a short array.
    if (inOff < 0 || std::int64_t(inOff) + BLOCK_SIZE > std::int64_t(input.size()))
        throw EDataLengthCryptoLibException(QString::fromLatin1(CryptoLibMessages::InputBufferTooShort));
    if (outOff < 0 || std::int64_t(outOff) + BLOCK_SIZE > std::int64_t(output.size()))
        throw EOutputLengthCryptoLibException(QString::fromLatin1(CryptoLibMessages::OutputBufferTooShort));

    const std::uint8_t *in = input.data();
    FC0 = TConverters::ReadBytesAsUInt32LE(in, inOff);
    FC1 = TConverters::ReadBytesAsUInt32LE(in, inOff + 4);
    FC2 = TConverters::ReadBytesAsUInt32LE(in, inOff + 8);
    FC3 = TConverters::ReadBytesAsUInt32LE(in, inOff + 12);

    if (FforEncryption)
        EncryptRounds();
    else
        DecryptRounds();

    std::uint8_t *out = output.data();
    TConverters::ReadUInt32AsBytesLE(FC0, out, outOff);
    TConverters::ReadUInt32AsBytesLE(FC1, out, outOff + 4);
    TConverters::ReadUInt32AsBytesLE(FC2, out, outOff + 8);
    TConverters::ReadUInt32AsBytesLE(FC3, out, outOff + 12);
    return BLOCK_SIZE;
}

// Column c of the next state takes row k's byte from column c + k (encrypting)
// or c - k (decrypting), the ShiftRows permutation; the table entry for row k
// is rotated left by 8k bits.
void TAesEngine::EncryptRounds()
{
    const TRoundKey *kw = FWorkingKey.data();
    const std::uint32_t *t = T0.data();
    std::uint32_t c0 = FC0 ^ kw[0][0];
    std::uint32_t c1 = FC1 ^ kw[0][1];
    std::uint32_t c2 = FC2 ^ kw[0][2];
    std::uint32_t c3 = FC3 ^ kw[0][3];

    for (std::int32_t r = 1; r < FROUNDS; ++r) {
        const TRoundKey &k = kw[r];
        const std::uint32_t n0 = t[c0 & 0xff] ^ std::rotl(t[(c1 >> 8) & 0xff], 8) ^
                                 std::rotl(t[(c2 >> 16) & 0xff], 16) ^ std::rotl(t[c3 >> 24], 24) ^ k[0];
        const std::uint32_t n1 = t[c1 & 0xff] ^ std::rotl(t[(c2 >> 8) & 0xff], 8) ^
                                 std::rotl(t[(c3 >> 16) & 0xff], 16) ^ std::rotl(t[c0 >> 24], 24) ^ k[1];
        const std::uint32_t n2 = t[c2 & 0xff] ^ std::rotl(t[(c3 >> 8) & 0xff], 8) ^
                                 std::rotl(t[(c0 >> 16) & 0xff], 16) ^ std::rotl(t[c1 >> 24], 24) ^ k[2];
        const std::uint32_t n3 = t[c3 & 0xff] ^ std::rotl(t[(c0 >> 8) & 0xff], 8) ^
                                 std::rotl(t[(c1 >> 16) & 0xff], 16) ^ std::rotl(t[c2 >> 24], 24) ^ k[3];
        c0 = n0;
        c1 = n1;
        c2 = n2;
        c3 = n3;
    }

    // Final round: SubBytes and ShiftRows only. Row 0 comes from the constant
    // S-box, the other rows from the engine's copy; both hold the same values.
    const std::uint8_t *s = Fstate.data();
    const TRoundKey &k = kw[FROUNDS];
    FC0 = (std::uint32_t(S[c0 & 0xff]) | (std::uint32_t(s[(c1 >> 8) & 0xff]) << 8) |
           (std::uint32_t(s[(c2 >> 16) & 0xff]) << 16) | (std::uint32_t(s[c3 >> 24]) << 24)) ^ k[0];
    FC1 = (std::uint32_t(S[c1 & 0xff]) | (std::uint32_t(s[(c2 >> 8) & 0xff]) << 8) |
           (std::uint32_t(s[(c3 >> 16) & 0xff]) << 16) | (std::uint32_t(s[c0 >> 24]) << 24)) ^ k[1];
    FC2 = (std::uint32_t(S[c2 & 0xff]) | (std::uint32_t(s[(c3 >> 8) & 0xff]) << 8) |
           (std::uint32_t(s[(c0 >> 16) & 0xff]) << 16) | (std::uint32_t(s[c1 >> 24]) << 24)) ^ k[2];
    FC3 = (std::uint32_t(S[c3 & 0xff]) | (std::uint32_t(s[(c0 >> 8) & 0xff]) << 8) |
           (std::uint32_t(s[(c1 >> 16) & 0xff]) << 16) | (std::uint32_t(s[c2 >> 24]) << 24)) ^ k[3];
}

void TAesEngine::DecryptRounds()
{
    const TRoundKey *kw = FWorkingKey.data();
    const std::uint32_t *t = Tinv0.data();
    std::uint32_t c0 = FC0 ^ kw[FROUNDS][0];
    std::uint32_t c1 = FC1 ^ kw[FROUNDS][1];
    std::uint32_t c2 = FC2 ^ kw[FROUNDS][2];
    std::uint32_t c3 = FC3 ^ kw[FROUNDS][3];

    for (std::int32_t r = FROUNDS - 1; r > 0; --r) {
        const TRoundKey &k = kw[r];
        const std::uint32_t n0 = t[c0 & 0xff] ^ std::rotl(t[(c3 >> 8) & 0xff], 8) ^
                                 std::rotl(t[(c2 >> 16) & 0xff], 16) ^ std::rotl(t[c1 >> 24], 24) ^ k[0];
        const std::uint32_t n1 = t[c1 & 0xff] ^ std::rotl(t[(c0 >> 8) & 0xff], 8) ^
                                 std::rotl(t[(c3 >> 16) & 0xff], 16) ^ std::rotl(t[c2 >> 24], 24) ^ k[1];
        const std::uint32_t n2 = t[c2 & 0xff] ^ std::rotl(t[(c1 >> 8) & 0xff], 8) ^
                                 std::rotl(t[(c0 >> 16) & 0xff], 16) ^ std::rotl(t[c3 >> 24], 24) ^ k[2];
        const std::uint32_t n3 = t[c3 & 0xff] ^ std::rotl(t[(c2 >> 8) & 0xff], 8) ^
                                 std::rotl(t[(c1 >> 16) & 0xff], 16) ^ std::rotl(t[c0 >> 24], 24) ^ k[3];
        c0 = n0;
        c1 = n1;
        c2 = n2;
        c3 = n3;
    }

    const std::uint8_t *s = Fstate.data();
    const TRoundKey &k = kw[0];
    FC0 = (std::uint32_t(Si[c0 & 0xff]) | (std::uint32_t(s[(c3 >> 8) & 0xff]) << 8) |
           (std::uint32_t(s[(c2 >> 16) & 0xff]) << 16) | (std::uint32_t(s[c1 >> 24]) << 24)) ^ k[0];
    FC1 = (std::uint32_t(Si[c1 & 0xff]) | (std::uint32_t(s[(c0 >> 8) & 0xff]) << 8) |
           (std::uint32_t(s[(c3 >> 16) & 0xff]) << 16) | (std::uint32_t(s[c2 >> 24]) << 24)) ^ k[1];
    FC2 = (std::uint32_t(Si[c2 & 0xff]) | (std::uint32_t(s[(c1 >> 8) & 0xff]) << 8) |
           (std::uint32_t(s[(c0 >> 16) & 0xff]) << 16) | (std::uint32_t(s[c3 >> 24]) << 24)) ^ k[2];
    FC3 = (std::uint32_t(Si[c3 & 0xff]) | (std::uint32_t(s[(c2 >> 8) & 0xff]) << 8) |
           (std::uint32_t(s[(c1 >> 16) & 0xff]) << 16) | (std::uint32_t(s[c0 >> 24]) << 24)) ^ k[3];
}
