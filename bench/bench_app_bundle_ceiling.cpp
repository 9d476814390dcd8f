// A document too large to open again, through the real window: a 4800 x 3600
// cover, an attachment of zeros (a sparse file, added with the attachment
// command) and a 29-character text that fill the 2 GiB an open accepts
// exactly, then one character more typed. The bundle would compress to about
// 2 MB and fit the picture. Times Save As from the press until the refusal is
// shown, and checks that nothing was written. Goal: refused at once, before
// any seal starts. Exits with 1 when a file was written.
//
//   bench_app_bundle_ceiling [runs]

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
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    TBenchHome home;
    QApplication app(argc, argv);
    TUIStringRepository::Instance();

    const QString cover = home.File(QStringLiteral("cover.png"));
    QFile coverFile(cover);
    const QByteArray png = QtPng(PhotoLike(4800, 3600), -1);
    if (png.isEmpty() || !coverFile.open(QIODevice::WriteOnly) || coverFile.write(png) != png.size())
        return EXIT_FAILURE;
    coverFile.close();
    const QString text = QStringLiteral("A text beside the attachment.");
    const qint64 attachment = qint64(TCryptoManager::MaxUnbundledBytes) - text.size();
    const QString zeros = BenchZerosFile(home, attachment);
    if (zeros.isEmpty())
        return EXIT_FAILURE;

    TBenchWindow bench;
    TfrmMain &window = bench.Window;
    bench.Dialogs.OpenPath = cover;
    window.btnOpenClick(nullptr);
    BenchWait([&] { return bench.Idle() && window.Picture().width() == 4800; });
    BenchPaste(bench.Key, QStringLiteral("bench key"));
    BenchPaste(bench.Text, text);
    bench.Dialogs.OpenPath = zeros;
    window.btnAddAttachmentClick(nullptr);
    if (bench.Attachments->count() != 1) {
        std::fprintf(stderr, "the attachment was not added\n");
        return EXIT_FAILURE;
    }
    BenchPaste(bench.Text, text + QLatin1Char('!'));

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
    std::printf("cover 4800 x 3600, text %lld characters, attachment %lld bytes of zeros\n",
                static_cast<long long>(text.size() + 1), static_cast<long long>(attachment));
    std::printf("Save As until the message:");
    for (double t : times)
        std::printf(" %.2f", t);
    std::printf(" ms (median %.2f ms); file written: %s; files saved: %d\n", BenchMedian(times),
                written ? "yes" : "no", bench.Dialogs.Saved);
    return written ? EXIT_FAILURE : EXIT_SUCCESS;
}
