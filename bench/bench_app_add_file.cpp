// The attachment command of the real window on one large file of zeros (a
// sparse file, made here): the time from the press until the command
// returns, the peak resident memory above what the window held before, and
// whether the file was added. Goal: a file that can never be sealed (more
// than the 2 GiB that Save and open accept) is refused at once, with no
// memory taken; one that fits is held once.
//
//   bench_app_add_file [bytes [runs]]   (default 5 GiB, 3 runs)

#include "BenchWindow.h"
#include "uUIStringRepository.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv)
{
    const long long bytes = argc > 1 ? std::atoll(argv[1]) : 5LL << 30;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    TBenchHome home;
    QApplication app(argc, argv);
    TUIStringRepository::Instance();

    const QString zeros = BenchZerosFile(home, bytes);
    if (zeros.isEmpty())
        return EXIT_FAILURE;

    std::printf("file of %lld bytes (%.2f MiB) of zeros, sparse\n", bytes, double(bytes) / (1 << 20));
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        // A fresh window each run: an empty document, as after New.
        TBenchWindow bench;
        bench.Dialogs.OpenPath = zeros;
        const double before = ProcessMemoryMiB("VmRSS");
        ResetPeakMemory();
        times.push_back(BenchTimeMs([&] { bench.Window.btnAddAttachmentClick(nullptr); }, [] { return true; }));
        const double peak = ProcessMemoryMiB("VmHWM");
        std::printf("run %d: %.2f ms, resident %.0f MiB before, peak %.0f MiB (+%.0f MiB), %s\n", run + 1,
                    times.back(), before, peak, peak - before,
                    bench.Attachments->count() == 1 ? "added"
                    : bench.Dialogs.Others > 0      ? "refused with a message"
                                                    : "neither added nor refused");
    }
    std::printf("median %.2f ms\n", BenchMedian(times));
    return EXIT_SUCCESS;
}
