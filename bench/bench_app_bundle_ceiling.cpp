// A document too large to open again, through the real window: a 4800 x 3600
// cover, a short text and an attachment of 2049 MiB of zeros (a sparse file,
// added with the attachment command), which would compress to about 2 MB and
// fit the picture. Times Save As from the press until the refusal is shown,
// and checks that nothing was written. Goal: refused at once, before any
// seal starts. Exits with 1 when a file was written.
//
//   bench_app_bundle_ceiling [attachment-MiB [runs]]

#include "BenchPictures.h"
#include "BenchWindow.h"
#include "uPictureIO.h"
#include "uUIStringRepository.h"

#include <QApplication>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv)
{
    const long long mib = argc > 1 ? std::atoll(argv[1]) : 2049;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    TBenchHome home;
    QApplication app(argc, argv);
    TUIStringRepository::Instance();

    const QString cover = home.File(QStringLiteral("cover.png"));
    QFile coverFile(cover);
    const QByteArray png = QtPng(PhotoLike(4800, 3600), -1);
    if (png.isEmpty() || !coverFile.open(QIODevice::WriteOnly) || coverFile.write(png) != png.size())
        return EXIT_FAILURE;
    coverFile.close();
    const QString zeros = home.File(QStringLiteral("zeros.bin"));
    QFile zerosFile(zeros);
    if (!zerosFile.open(QIODevice::WriteOnly) || !zerosFile.resize(qint64(mib) << 20))
        return EXIT_FAILURE;
    zerosFile.close();

    TBenchWindow bench;
    TfrmMain &window = bench.Window;
    bench.Dialogs.OpenPath = cover;
    window.btnOpenClick(nullptr);
    BenchWait([&] { return bench.Idle() && window.Picture().width() == 4800; });
    BenchPaste(bench.Key, QStringLiteral("bench key"));
    BenchPaste(bench.Text, QStringLiteral("A text beside the attachment."));
    bench.Dialogs.OpenPath = zeros;
    window.btnAddAttachmentClick(nullptr);
    if (bench.Attachments->count() != 1) {
        std::fprintf(stderr, "the attachment was not added\n");
        return EXIT_FAILURE;
    }

    const QString target = home.File(QStringLiteral("doc.png"));
    bench.Dialogs.SavePath = target;
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        // A build without the check seals and writes instead: timed the same way.
        const int shown = bench.Dialogs.Others + bench.Dialogs.Saved;
        times.push_back(BenchTimeMs([&] { window.btnSaveASClick(nullptr); }, [&] {
            return bench.Dialogs.Others + bench.Dialogs.Saved > shown && bench.Idle();
        }));
    }
    const bool written = QFile::exists(target);
    std::printf("cover 4800 x 3600, text 29 characters, attachment %lld MiB of zeros\n", mib);
    std::printf("Save As until the message:");
    for (double t : times)
        std::printf(" %.2f", t);
    std::printf(" ms (median %.2f ms); file written: %s; files saved: %d\n", BenchMedian(times),
                written ? "yes" : "no", bench.Dialogs.Saved);
    return written ? EXIT_FAILURE : EXIT_SUCCESS;
}
