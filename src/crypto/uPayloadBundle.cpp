#include "uCryptoInternal.h"

#include "uAesEngine.h"
#include "uBufferedBlockCipher.h"
#include "uCbcBlockCipher.h"
#include "uCipherParameters.h"
#include "uCryptoLibExceptions.h"
#include "uFileNames.h"
#include "uZipRead.h"

#include <QHash>

#include <openssl/rand.h>
#include <zip.h>

#include <algorithm>
#include <limits>
#include <memory>

using namespace CryptoInternal;

ETagMismatchException::~ETagMismatchException() = default;
EDecryptionException::~EDecryptionException() = default;
EBundleTooLargeException::~EBundleTooLargeException() = default;
EBundleOverCeilingException::~EBundleOverCeilingException() = default;

namespace {

// ---------------------------------------------------------------------------
// AES-256-CBC through the cipher family

TBytes RunCbc(bool AForEncryption, const TBytes &AInput, std::size_t AOffset, std::size_t ALength,
              const TBytes &AKey, const TBytes &AIV)
{
    // The family counts in 32-bit signed integers; leave room for a padding block.
    if (AOffset > std::size_t(std::numeric_limits<std::int32_t>::max()) ||
        ALength > std::size_t(std::numeric_limits<std::int32_t>::max() - 32))
        throw Exception(QStringLiteral("The data is too large to encrypt or decrypt"));

    auto cipher = std::make_shared<TPaddedBufferedBlockCipher>(
        std::make_shared<TCbcBlockCipher>(std::make_shared<TAesEngine>()),
        std::make_shared<TPkcs7Padding>());
    auto parameters = std::make_shared<TParametersWithIV>(std::make_shared<TKeyParameter>(AKey), AIV);
    cipher->Init(AForEncryption, parameters);

    TBytes output(std::size_t(cipher->GetOutputSize(std::int32_t(ALength))));
    try {
        std::int32_t n = cipher->ProcessBytes(AInput, std::int32_t(AOffset), std::int32_t(ALength), output, 0);
        n += cipher->DoFinal(output, n);
        output.resize(std::size_t(n));
    } catch (...) {
        TCryptoManager::WipeBytes(output);
        throw;
    }
    return output;
}

// ---------------------------------------------------------------------------
// ZIP bundle

const char *const TextEntryName = "text.txt";

// "text.txt" with only the letters A-Z folded; UTF-8 bytes of other letters
// are at or above 0x80 and never match.
bool IsTextEntryName(const QByteArray &AUtf8Name)
{
    const std::size_t len = std::strlen(TextEntryName);
    if (std::size_t(AUtf8Name.size()) != len)
        return false;
    for (std::size_t i = 0; i < len; ++i) {
        char c = AUtf8Name[qsizetype(i)];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != TextEntryName[i])
            return false;
    }
    return true;
}

bool HasDrivePrefix(const QString &AName)
{
    if (AName.size() < 2 || AName[1] != QLatin1Char(':'))
        return false;
    const char16_t c = AName[0].unicode();
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// The file-name part of an entry name: no folder (either slash), no drive.
// Empty when nothing usable is left.
QString EntryFileNamePart(const QString &AName)
{
    QString name = FileNamePart(QString(AName).replace(QLatin1Char('\\'), QLatin1Char('/')));
    if (HasDrivePrefix(name))
        name = name.mid(2);
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QString();
    return name;
}

// The file-name part, taken until it reads back as itself ("C:D:x" gives
// "x"). Empty when nothing usable is left.
QString PlainFileName(const QString &AName)
{
    QString name = AName.contains(QChar(u'\0')) ? QString() : AName;
    for (QString part = EntryFileNamePart(name); part != name; part = EntryFileNamePart(name))
        name = part;
    return name;
}

// A name that reads back as itself.
bool IsPlainFileName(const QString &AName)
{
    return !AName.isEmpty() && !AName.contains(QChar(u'\0')) && EntryFileNamePart(AName) == AName;
}

[[noreturn]] void ThrowZipError(const QString &AWhat, zip_error_t *AError)
{
    const QString detail = QString::fromUtf8(zip_error_strerror(AError));
    zip_error_fini(AError);
    throw Exception(AWhat.arg(detail));
}

// Archives we write carry the UTF-8 flag (general purpose bit 11) on every
// entry. libzip sets it only for names that are not plain ASCII, so it is set
// here afterwards in the central directory and the local headers; for an
// ASCII name the flag changes nothing for any reader.
void SetUtf8NameFlags(TBytes &AZip)
{
    const std::size_t eocdSize = 22;
    if (AZip.size() < eocdSize)
        return;
    const std::uint8_t *eocd = AZip.data() + AZip.size() - eocdSize;
    if (LoadLE32(eocd) != 0x06054b50u)
        return;
    const std::size_t count = LoadLE16(eocd + 10);
    const std::size_t cdSize = LoadLE32(eocd + 12);
    const std::size_t cdOffset = LoadLE32(eocd + 16);
    if (cdOffset > AZip.size() || cdSize > AZip.size() - cdOffset)
        return;
    std::size_t pos = cdOffset;
    for (std::size_t i = 0; i < count; ++i) {
        if (pos + 46 > cdOffset + cdSize)
            return;
        std::uint8_t *cd = AZip.data() + pos;
        if (LoadLE32(cd) != 0x02014b50u)
            return;
        const std::size_t local = LoadLE32(cd + 42);
        if (local + 30 > AZip.size() || LoadLE32(AZip.data() + local) != 0x04034b50u)
            return;
        cd[9] |= 0x08;
        AZip[local + 7] |= 0x08;
        pos += 46 + std::size_t(LoadLE16(cd + 28)) + LoadLE16(cd + 30) + LoadLE16(cd + 32);
    }
}

// Closes a read-only archive (and its source) on every path.
class TZipReader
{
public:
    explicit TZipReader(zip_t *AZip) : FZip(AZip) {}
    ~TZipReader() { zip_discard(FZip); }
    TZipReader(const TZipReader &) = delete;
    TZipReader &operator=(const TZipReader &) = delete;
    zip_t *Get() const { return FZip; }

private:
    zip_t *FZip;
};

class TZipFileReader
{
public:
    explicit TZipFileReader(zip_file_t *AFile) : FFile(AFile) {}
    ~TZipFileReader()
    {
        if (FFile)
            zip_fclose(FFile);
    }
    TZipFileReader(const TZipFileReader &) = delete;
    TZipFileReader &operator=(const TZipFileReader &) = delete;
    zip_file_t *Get() const { return FFile; }
    int Close()
    {
        const int r = zip_fclose(FFile);
        FFile = nullptr;
        return r;
    }

private:
    zip_file_t *FFile;
};

// An entry's whole content, exactly AStated bytes. The stated size is
// reserved as address space only: the array grows within it by a quarter of
// what was read at a time, so pages are touched as data arrives and no buffer
// is ever copied or let go on the way. A size that only claims much costs
// nothing, and memory never runs more than a quarter ahead of the data.
void ReadEntry(TZipFileReader &AFile, const QString &AName, std::size_t AStated, TBytes &AContent)
{
    constexpr std::size_t FirstStep = 64 * 1024;
    auto damaged = [&]() {
        return Exception(QStringLiteral("The hidden bundle's entry \"%1\" is damaged: %2")
                             .arg(AName, QString::fromUtf8(zip_error_strerror(zip_file_get_error(AFile.Get())))));
    };
    TCryptoManager::WipeBytes(AContent);
    AContent.reserve(AStated);
    std::size_t got = 0;
    while (got < AStated) {
        if (got == AContent.size())
            AContent.resize(got + std::min(AStated - got, std::max(FirstStep, got / 4)));
        const zip_int64_t r = zip_fread(AFile.Get(), AContent.data() + got, AContent.size() - got);
        if (r < 0)
            throw damaged();
        if (r == 0)
            throw Exception(QStringLiteral("The hidden bundle's entry \"%1\" is shorter than stated").arg(AName));
        got += std::size_t(r);
    }
    // Reading on to the end lets libzip check the CRC; a byte more than
    // stated means the stated size lied.
    std::uint8_t extra = 0;
    const zip_int64_t r = zip_fread(AFile.Get(), &extra, 1);
    if (r < 0)
        throw damaged();
    if (r > 0)
        throw Exception(QStringLiteral("The hidden bundle's entry \"%1\" is longer than stated").arg(AName));
    if (AFile.Close() != 0)
        throw Exception(QStringLiteral("The hidden bundle's entry \"%1\" is damaged").arg(AName));
}

// Overwrites a text's characters before letting it go.
void WipeText(QString &AText)
{
    if (!AText.isEmpty())
        OPENSSL_cleanse(AText.data(), std::size_t(AText.size()) * sizeof(QChar));
    AText = QString();
}

// The name an entry's file name reads back under: itself, or "name (2).ext",
// "name (3).ext" ... when the map holds it already or it is reserved for the
// text, so no entry is lost and BundleToZip takes every name again.
// ANextNumber remembers per name where the search goes on: names are only
// ever added, so every number below it stays taken, and many copies of one
// name cost linear, not quadratic, time.
QString FreeAttachmentName(const QString &AName, const TAttachmentMap &AAttachments,
                           QHash<QString, qsizetype> &ANextNumber)
{
    auto taken = [&AAttachments](const QString &ACandidate) {
        return AAttachments.contains(ACandidate) || IsTextEntryName(ACandidate.toUtf8());
    };
    if (!taken(AName))
        return AName;
    const qsizetype dot = AName.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? AName.left(dot) : AName;
    const QString extension = dot > 0 ? AName.mid(dot) : QString();
    qsizetype &next = ANextNumber[AName];
    for (qsizetype n = std::max<qsizetype>(next, 2);; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension);
        if (!taken(candidate)) {
            next = n + 1;
            return candidate;
        }
    }
}

} // namespace

// ===========================================================================
// Sealed payload

TBytes TCryptoManager::EncryptAES256CBC(const TBytes &Plain, const TBytes &Key, const TBytes &IV)
{
    return RunCbc(true, Plain, 0, Plain.size(), Key, IV);
}

TBytes TCryptoManager::DecryptAES256CBC(const TBytes &CipherText, const TBytes &Key, const TBytes &IV)
{
    return RunCbc(false, CipherText, 0, CipherText.size(), Key, IV);
}

TBytes TCryptoManager::BuildPayload(const TBytes &Salt, const TBytes &IV, const TBytes &Cipher,
                                    const TBytes &HMACKey)
{
    if (Salt.size() < 16 || IV.size() < 16)
        throw Exception(QStringLiteral("The salt and the IV must hold 16 bytes each"));
    if (Cipher.size() > std::numeric_limits<std::uint32_t>::max())
        throw Exception(QStringLiteral("The ciphertext is too large for the payload"));
    TBytes result(CheckedAdd(PayloadHeaderSize, Cipher.size()));
    std::memcpy(result.data() + PayloadSaltOffset, Salt.data(), 16);
    std::memcpy(result.data() + PayloadIVOffset, IV.data(), 16);
    StoreBE32(result.data() + PayloadLengthOffset, std::uint32_t(Cipher.size()));
    if (!Cipher.empty())
        std::memcpy(result.data() + PayloadHeaderSize, Cipher.data(), Cipher.size());

    const THmacKey key(HMACKey);
    THmac h(key);
    h.Update(result.data(), PayloadTagOffset);
    h.Update(Cipher.data(), Cipher.size());
    h.Final(result.data() + PayloadTagOffset);
    return result;
}

TBytes TCryptoManager::GenerateRandom16()
{
    TBytes result(16);
    if (RAND_bytes(result.data(), int(result.size())) != 1)
        throw Exception(QStringLiteral("The system's random source failed; nothing was sealed"));
    return result;
}

void TCryptoManager::WipeBytes(TBytes &B)
{
    ::WipeBytes(B);
}

TOpenedPayload TCryptoManager::OpenPayload(const TBytes &Payload, const QString &Password, std::size_t MaxUnpacked)
{
    // The length field is covered by the tag: a payload that disagrees with
    // it cannot be authentic, whatever the key.
    if (Payload.size() < std::size_t(PayloadHeaderSize) ||
        Payload.size() - PayloadHeaderSize != LoadBE32(Payload.data() + PayloadLengthOffset))
        throw ETagMismatchException(QStringLiteral("Wrong key or no hidden data"));
    const std::uint32_t cipherLen = LoadBE32(Payload.data() + PayloadLengthOffset);

    const TBytes salt(Payload.begin() + PayloadSaltOffset, Payload.begin() + PayloadSaltOffset + 16);
    const TBytes iv(Payload.begin() + PayloadIVOffset, Payload.begin() + PayloadIVOffset + 16);
    TBytes aesKey, hmacKey, plain;
    const TWipeGuard wipe(&aesKey, &hmacKey, &plain);
    DeriveKeys(Password, salt, aesKey, hmacKey);

    std::uint8_t computed[HmacOutputSize];
    {
        const THmacKey key(hmacKey);
        THmac h(key);
        h.Update(Payload.data(), PayloadTagOffset);
        h.Update(Payload.data() + PayloadHeaderSize, cipherLen);
        h.Final(computed);
    }
    // Every byte is compared; no early exit tells how much of the tag matched.
    std::uint8_t diff = 0;
    for (int i = 0; i < HmacOutputSize; ++i)
        diff |= std::uint8_t(computed[i] ^ Payload[std::size_t(PayloadTagOffset + i)]);
    if (diff != 0)
        throw ETagMismatchException(QStringLiteral("Wrong key or no hidden data"));

    try {
        plain = RunCbc(false, Payload, PayloadHeaderSize, cipherLen, aesKey, iv);
    } catch (const Exception &e) {
        throw EDecryptionException(QStringLiteral("Decryption failed: %1").arg(e.Message()));
    }

    TOpenedPayload result;
    UnbundleFromZip(plain, result.Text, result.Attachments, MaxUnpacked);
    result.Bundle = std::move(plain);
    return result;
}

// ===========================================================================
// ZIP bundle

TBytes TCryptoManager::BundleToZip(const QString &Text, const TAttachmentMap &Attachments)
{
    // Every name is checked before anything is written: a name the reader
    // would take for the text, or would shorten, would lose data on the way back.
    for (auto it = Attachments.cbegin(); it != Attachments.cend(); ++it) {
        if (IsTextEntryName(it.key().toUtf8()))
            throw Exception(QStringLiteral("The attachment \"%1\" cannot be stored: its name is reserved "
                                           "for the message text. Remove it and add it under another name.")
                                .arg(it.key()));
        if (!IsPlainFileName(it.key()))
            throw Exception(QStringLiteral("The attachment \"%1\" cannot be stored: its name must be a "
                                           "plain file name without a folder or drive.")
                                .arg(it.key()));
    }

    // Plaintext like the bundle itself: wiped on every way out.
    TBytes text = TextToUtf8Bytes(Text);
    const TWipeGuard wipeText(&text);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *target = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!target)
        ThrowZipError(QStringLiteral("Cannot create the bundle: %1"), &error);
    zip_t *zip = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    if (!zip) {
        zip_source_free(target);
        ThrowZipError(QStringLiteral("Cannot create the bundle: %1"), &error);
    }
    zip_error_fini(&error);
    zip_source_keep(target); // the written bytes are read from it after zip_close

    auto add = [zip](const QByteArray &AName, const TBytes &AData) {
        zip_source_t *source = zip_source_buffer(zip, AData.data(), AData.size(), 0);
        if (!source)
            throw Exception(QStringLiteral("Cannot create the bundle: %1").arg(QString::fromUtf8(zip_strerror(zip))));
        const zip_int64_t index = zip_file_add(zip, AName.constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            throw Exception(QStringLiteral("Cannot add \"%1\" to the bundle: %2")
                                .arg(QString::fromUtf8(AName), QString::fromUtf8(zip_strerror(zip))));
        }
        if (zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_DEFLATE, 0) != 0)
            throw Exception(QStringLiteral("Cannot compress \"%1\" in the bundle: %2")
                                .arg(QString::fromUtf8(AName), QString::fromUtf8(zip_strerror(zip))));
    };

    TBytes result;
    try {
        if (!Text.isEmpty())
            add(QByteArray(TextEntryName), text);
        for (auto it = Attachments.cbegin(); it != Attachments.cend(); ++it)
            add(it.key().toUtf8(), it.value());
        if (Text.isEmpty() && Attachments.isEmpty()) {
            // libzip writes nothing at all for an archive without entries; the
            // bundle is still a ZIP archive: the end-of-central-directory record alone.
            zip_discard(zip);
            zip_source_free(target);
            result.assign(22, 0);
            StoreBE32(result.data(), 0x504B0506u);
            return result;
        }
        if (zip_close(zip) != 0)
            throw Exception(QStringLiteral("Cannot write the bundle: %1").arg(QString::fromUtf8(zip_strerror(zip))));
        zip = nullptr;
        result = ReadWholeSource(target);
    } catch (...) {
        if (zip)
            zip_discard(zip);
        zip_source_free(target);
        throw;
    }
    zip_source_free(target);
    SetUtf8NameFlags(result);
    return result;
}

std::uint64_t TCryptoManager::UnbundledSize(const QString &Text, const TAttachmentMap &Attachments)
{
    // "text.txt" is written only for a text that is not empty.
    std::uint64_t total = Text.isEmpty() ? 0 : Utf8Length(Text);
    for (const TBytes &content : Attachments)
        total = CheckedAdd(total, std::uint64_t(content.size()));
    return total;
}

void TCryptoManager::UnbundleFromZip(const TBytes &Data, QString &Text, TAttachmentMap &Attachments,
                                     std::size_t MaxUnpacked)
{
    if (Data.empty())
        throw Exception(QStringLiteral("The hidden bundle is empty"));
    // Deflate packs at most about 1032:1, so a sound bundle never inflates
    // beyond this; entries that share their data (a ZIP bomb) would. A large
    // picture carries a bundle that may inflate to tens of GiB all the same:
    // the ceiling holds for any size.
    const std::size_t ratioBudget = CheckedAdd(CheckedMul(Data.size(), 1100), 65536);
    const std::size_t budget = std::min(ratioBudget, MaxUnpacked);

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_buffer_create(Data.data(), Data.size(), 0, &error);
    if (!source)
        ThrowZipError(QStringLiteral("The hidden bundle cannot be read: %1"), &error);
    zip_t *opened = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!opened) {
        zip_source_free(source);
        ThrowZipError(QStringLiteral("The hidden bundle is not a readable ZIP archive: %1"), &error);
    }
    zip_error_fini(&error);
    const TZipReader zip(opened);

    const zip_int64_t count = zip_get_num_entries(zip.Get(), 0);
    if (count < 0)
        throw Exception(QStringLiteral("The hidden bundle is not a readable ZIP archive"));

    // What was read so far is plaintext: wiped, not just freed, when the
    // bundle turns out unsound.
    QString text;
    bool haveText = false;
    TAttachmentMap attachments;
    QHash<QString, qsizetype> nextNumber;
    TBytes content;
    try {
        std::size_t inflated = 0;
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(zip.Get(), zip_uint64_t(i), 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0 ||
                (st.valid & ZIP_STAT_SIZE) == 0 || (st.valid & ZIP_STAT_COMP_METHOD) == 0)
                throw Exception(QStringLiteral("The hidden bundle is damaged: %1")
                                    .arg(QString::fromUtf8(zip_strerror(zip.Get()))));
            const QByteArray rawName(st.name);
            const QString name = QString::fromUtf8(rawName);
            if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE)
                throw Exception(QStringLiteral("The hidden bundle's entry \"%1\" is encrypted").arg(name));
            if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
                throw Exception(
                    QStringLiteral("The hidden bundle's entry \"%1\" uses an unsupported compression method")
                        .arg(name));
            if (st.size > budget - inflated) {
                if (budget == ratioBudget)
                    throw EBundleTooLargeException(
                        QStringLiteral("The hidden bundle unpacks to more data than a bundle of %1 bytes can hold; "
                                       "it is damaged or hostile")
                            .arg(Data.size()));
                throw EBundleOverCeilingException(
                    QStringLiteral("The hidden bundle unpacks to more data than the %1 bytes a bundle may hold")
                        .arg(budget));
            }

            // The first entry named "text.txt" is the text; every other entry
            // is an attachment under a name of its own.
            const bool isText = !haveText && IsTextEntryName(rawName);
            QString fileName;
            if (!isText) {
                fileName = PlainFileName(name);
                if (fileName.isEmpty())
                    throw Exception(
                        QStringLiteral("The hidden bundle holds an entry without a usable file name (\"%1\")")
                            .arg(name));
                fileName = FreeAttachmentName(fileName, attachments, nextNumber);
            }

            TZipFileReader file(zip_fopen_index(zip.Get(), zip_uint64_t(i), 0));
            if (!file.Get())
                throw Exception(QStringLiteral("The hidden bundle's entry \"%1\" cannot be read: %2")
                                    .arg(name, QString::fromUtf8(zip_strerror(zip.Get()))));
            ReadEntry(file, name, std::size_t(st.size), content);
            inflated += content.size();

            if (isText) {
                text = QString::fromUtf8(reinterpret_cast<const char *>(content.data()), qsizetype(content.size()));
                haveText = true;
                WipeBytes(content);
            } else {
                // QMap::insert copies its value: the content is moved into
                // the map's own array instead, so no copy is left unwiped.
                attachments[fileName] = std::move(content);
                content = TBytes();
            }
        }
    } catch (...) {
        WipeBytes(content);
        for (auto it = attachments.begin(); it != attachments.end(); ++it)
            WipeBytes(it.value());
        WipeText(text);
        throw;
    }
    Text = std::move(text);
    Attachments = std::move(attachments);
}
