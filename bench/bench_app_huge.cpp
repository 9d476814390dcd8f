// Time and memory of a 10000 x 10000 picture through the real window: open
// the cover, Save As .png with a full-capacity attachment (seal, embed,
// encode, write), open the sealed file, decrypt it. Each phase starts a new
// peak of the resident memory (VmHWM); goal: no peak above three times the
// picture's pixels (4 bytes each).
//
//   bench_app_huge [width height]

#include "BenchPictures.h"
#include "BenchWindow.h"
#include "uPictureIO.h"
#include "uUIStringRepository.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

double GOverallPeak = 0;

// Times APhase (run the event loop until ADone) and prints the resident
// memory before it and its peak.
void Phase(const char *AName, const std::function<void()> &AAction, const std::function<bool()> &ADone)
{
    const double before = ProcessMemoryMiB("VmRSS");
    if (!ResetPeakMemory())
        std::fprintf(stderr, "cannot reset the peak (/proc/self/clear_refs)\n");
    const double ms = BenchTimeMs(AAction, ADone);
    const double peak = ProcessMemoryMiB("VmHWM");
    GOverallPeak = std::max(GOverallPeak, peak);
    std::printf("  %-40s %8.0f ms   resident before %6.0f MiB, peak %6.0f MiB, after %6.0f MiB\n", AName, ms, before,
                peak, ProcessMemoryMiB("VmRSS"));
}

} // namespace

int main(int argc, char **argv)
{
    TBenchHome home;
    if (!home.Valid())
        return 1;
    const int width = argc >= 3 ? std::atoi(argv[1]) : 10000;
    const int height = argc >= 3 ? std::atoi(argv[2]) : 10000;
    const double pixelsMiB = double(width) * height * 4 / (1024.0 * 1024.0);
    const qint64 capacity = TfrmMain::CalculateCapacity(width, height);
    std::printf("A %d x %d picture through the window (pixels %.0f MiB, capacity %lld bytes)\n", width, height,
                pixelsMiB, static_cast<long long>(capacity));

    const QString cover = home.File(QStringLiteral("cover.png"));
    const QString sealed = home.File(QStringLiteral("sealed.png"));
    QString attachment;
    std::int64_t payload = 0;
    // Made before the application starts: after that, libm's sin and cos ran
    // about fifteen times slower on this machine (AVX state left dirty).
    Phase("make the cover", [&] { TPictureIO::WriteWholeFile(cover, TPictureIO::EncodePng(PhotoLike(width, height))); },
          [] { return true; });
    Phase("make the attachment", [&] {
        const TAttachmentMap full = FullCapacityContent(capacity);
        payload = SealedBytes(QString(), full);
        attachment = home.File(full.firstKey());
        TPictureIO::WriteWholeFile(attachment, full.first());
    }, [] { return true; });
    std::printf("  cover %.1f MB; full capacity: payload %lld bytes\n", QFileInfo(cover).size() / 1e6,
                static_cast<long long>(payload));

    QApplication app(argc, argv);
    TUIStringRepository::Instance();

    GOverallPeak = 0; // the window's phases only
    int errors = 0;
    {
        TBenchWindow bench;
        TfrmMain &window = bench.Window;
        TBenchDialogs &dialogs = bench.Dialogs;
        auto idle = [&] { return bench.Idle(); };
        auto loaded = [&] { return idle() && window.Picture().width() == width; };

        dialogs.OpenPath = cover;
        Phase("open the cover .png", [&] { window.btnOpenClick(nullptr); }, loaded);
        if (window.Picture().width() != width) {
            std::printf("  the window did not take the picture\n");
            return 1;
        }
        dialogs.OpenPath = attachment;
        window.btnAddAttachmentClick(nullptr);
        BenchPaste(bench.Key, QStringLiteral("bench key"));
        dialogs.SavePath = sealed;
        Phase("Save As .png (seal, embed, encode, write)", [&] { window.btnSaveASClick(nullptr); },
              [&] { return dialogs.Saved > 0 && idle(); });
        std::printf("  sealed file %.1f MB\n", QFileInfo(sealed).size() / 1e6);
        dialogs.OpenPath = sealed;
        Phase("open the sealed .png", [&] { window.btnOpenClick(nullptr); }, loaded);
        BenchPaste(bench.Key, QStringLiteral("bench key"));
        Phase("decrypt", [&] { window.btnDecryptClick(nullptr); }, idle);
        if (bench.Attachments->count() != 1) {
            std::printf("  the decryption gave %d attachments, not 1\n", bench.Attachments->count());
            ++errors;
        }
        errors += dialogs.Others;
    }
    const double goal = 3 * pixelsMiB;
    std::printf("  peak of the window's phases %.0f MiB = %.2f x the pixels; goal <= %.0f MiB (3 x): %s\n", GOverallPeak,
                GOverallPeak / pixelsMiB, goal, GOverallPeak <= goal ? "met" : "NOT met");
    QFile load(QStringLiteral("/proc/loadavg"));
    if (load.open(QIODevice::ReadOnly))
        std::printf("  load average %s", load.readLine().constData());
    TUIStringRepository::FreeInstance();
    return errors == 0 ? 0 : 1;
}
