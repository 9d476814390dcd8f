#include "uZipRead.h"

#include "uExceptions.h"

#include <cstdio>

namespace {

[[noreturn]] void ThrowSourceError(zip_source_t *ASource)
{
    throw Exception(QString::fromUtf8(zip_error_strerror(zip_source_error(ASource))));
}

} // namespace

TBytes ReadWholeSource(zip_source_t *ASource)
{
    if (zip_source_open(ASource) < 0)
        ThrowSourceError(ASource);
    struct TCloser
    {
        zip_source_t *S;
        ~TCloser() { zip_source_close(S); }
    } closer{ASource};

    if (zip_source_seek(ASource, 0, SEEK_END) < 0)
        ThrowSourceError(ASource);
    const zip_int64_t size = zip_source_tell(ASource);
    if (size < 0 || zip_source_seek(ASource, 0, SEEK_SET) < 0)
        ThrowSourceError(ASource);

    TBytes result(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < result.size()) {
        const zip_int64_t n = zip_source_read(ASource, result.data() + done, result.size() - done);
        if (n < 0)
            ThrowSourceError(ASource);
        if (n == 0)
            throw Exception(QStringLiteral("The archive ended early"));
        done += static_cast<std::size_t>(n);
    }
    return result;
}
