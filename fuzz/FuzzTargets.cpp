#include "FuzzTargets.h"

#include "uContainer.h"
#include "uCryptography.h"
#include "uExceptions.h"
#include "uMemIniFile.h"
#include "uPictureIO.h"

#include <QByteArray>

namespace QmFuzz {
namespace {

// Errors of our own are the expected answer to bad input; anything else
// (a crash, a sanitizer report, a foreign exception) is a finding.
template <typename F>
int Guarded(F &&AWork)
{
    try {
        AWork();
    } catch (const Exception &) {
    }
    return 0;
}

} // namespace

int Bundle(const std::uint8_t *AData, std::size_t ASize)
{
    return Guarded([&] {
        const TBytes data(AData, AData + ASize);
        QString text;
        TAttachmentMap attachments;
        TCryptoManager::UnbundleFromZip(data, text, attachments);
        // Whatever was accepted must be writable again, under the same names.
        try {
            QString textBack;
            TAttachmentMap attachmentsBack;
            TCryptoManager::UnbundleFromZip(TCryptoManager::BundleToZip(text, attachments), textBack,
                                            attachmentsBack);
            if (textBack != text || attachmentsBack != attachments)
                __builtin_trap();
        } catch (const Exception &) {
            __builtin_trap();
        }
    });
}

int Container(const std::uint8_t *AData, std::size_t ASize)
{
    return Guarded([&] {
        const TBytes data(AData, AData + ASize);
        const TContainerFile::TReadResult result = TContainerFile::Read(data);
        if (result.Status == TContainerFile::TReadStatus::Ok
            && result.Picture.format() != QImage::Format_ARGB32)
            __builtin_trap();
    });
}

int Picture(const std::uint8_t *AData, std::size_t ASize)
{
    return Guarded([&] {
        const QImage picture = TPictureIO::Decode(AData, ASize);
        if (!picture.isNull() && picture.format() != QImage::Format_ARGB32)
            __builtin_trap();
    });
}

int Ini(const std::uint8_t *AData, std::size_t ASize)
{
    return Guarded([&] {
        TMemIniFile ini;
        ini.SetUtf8(QByteArray(reinterpret_cast<const char *>(AData), qsizetype(ASize)));
        for (const QString &section : ini.Sections())
            for (const QString &key : ini.Keys(section))
                ini.ReadString(section, key, QString());
        // What was read must survive a write and a second read unchanged.
        TMemIniFile again;
        again.SetUtf8(ini.ToUtf8());
        if (again.ToUtf8() != ini.ToUtf8())
            __builtin_trap();
    });
}

} // namespace QmFuzz
