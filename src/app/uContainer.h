#pragma once

#include "uBytes.h"
#include "uPictureIO.h"

#include <QImage>
#include <QString>
#include <cstdint>

// The ".qmr" container: a ZIP archive with one Deflate entry, the PNG of the
// picture, named after the container with ".png". The entry is written as
// stored Deflate blocks, since the PNG is compressed already; any Deflate or
// stored entry reads. Built and read entirely in memory with libzip; nothing
// is written to disk and no folder is made.
class TContainerFile
{
public:
    // The entry name: the file-name part of AHint, else of AOpenedFileName,
    // else "image"; then the text from its last "." replaced by ".png" (or
    // ".png" appended when it has no ".").
    static QString EntryName(const QString &AHint, const QString &AOpenedFileName);

    // The whole archive holding APicture's pixels (as 32-bit ARGB) in PNG
    // form under AEntryName. Throws Exception on any failure.
    static TBytes Build(const QImage &APicture, const QString &AEntryName);

    // The container file of a document to be written at APath: Build under
    // EntryName(APath, AOpenedFileName). Reentrant; throws Exception on any
    // failure.
    static TBytes BuildFile(const QImage &APicture, const QString &APath,
                            const QString &AOpenedFileName = QString());

    // The most entries a container may list: the program writes one, other
    // tools may add a few; only the first is ever read.
    static constexpr std::uint64_t MaxEntries = 64;

    // The first entry's content (central-directory order), whatever its name.
    // False when AData is empty or no ZIP archive, lists more than MaxEntries
    // entries or a directory the file cannot hold, has no entry, the entry
    // cannot be read, would inflate beyond AMaxBytes or beyond its stated
    // size, is larger than the picture its header declares can need, is
    // longer than its first MiB while no decoder takes those bytes for a
    // picture, or has a name that holds folders (a "/", or is empty, "." or
    // ".."): such a name never had a file of its own beside the others.
    // Memory never exceeds the entry's real size.
    static bool ReadFirstEntry(const TBytes &AData, TBytes &AEntry,
                               std::int64_t AMaxBytes = TPictureIO::MaxPictureFileBytes);

    enum class TReadStatus
    {
        Ok,           // Picture holds the first entry's picture in Format_ARGB32
        NotContainer, // ReadFirstEntry failed
        PictureError, // the entry is no picture; Error holds the decoder's message
                      // (for a long entry, read from its first MiB alone)
    };
    struct TReadResult
    {
        TReadStatus Status = TReadStatus::NotContainer;
        QImage Picture;
        QString Error;
    };

    // ReadFirstEntry, then the picture decoded from the entry's bytes.
    static TReadResult Read(const TBytes &AData,
                            std::int64_t AMaxEntryBytes = TPictureIO::MaxPictureFileBytes);
};
