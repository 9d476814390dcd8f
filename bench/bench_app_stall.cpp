// The longest stall of the GUI thread while the window opens and saves a
// large picture: a 10 ms timer on the GUI thread notes the largest gap
// between two of its ticks. Goal: no gap above 100 ms for 6000 x 4000.
//
//   bench_app_stall [width height [runs]]

#include "uDialogs.h"
#include "uMain.h"
#include "uPaths.h"
#include "uPictureIO.h"
#include "uUIStringRepository.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Answers every dialog at once; reports what the window says.
class TBenchDialogs : public IDialogs
{
public:
    // This is the path that ExecuteOpen hands back as if a user had chosen it; the caller sets it
    // before each open.
    QString OpenPath;
    QString SavePath;

    void ShowMessage(const QString &AText) override
    {
        // Hides the save confirmation; every other message goes to stderr, so unexpected ones
        // still show up in the output.
        if (!AText.startsWith(QLatin1String("File Saved")))
            std::fprintf(stderr, "message: %s\n", qPrintable(AText));
    }
    // Answers mrNo to every yes/no question, so no prompt blocks the timed action.
    int AskYesNo(const QString &, const QString &) override { return mrNo; }
    // Returns true, as if the user confirmed the dialog.
    bool ExecuteOpen(TFileDialogSettings &ADialog) override
    {
        ADialog.FileName = OpenPath;
        return true;
    }
    bool ExecuteSave(TFileDialogSettings &ADialog) override
    {
        ADialog.FileName = SavePath;
        return true;
    }
};

// A camera-like picture: soft gradients with a little per-pixel grain, so
// that its PNG is about as large as a photo's.
QImage CameraLike(int AWidth, int AHeight)
{
    QImage image(AWidth, AHeight, QImage::Format_ARGB32);
    // This seeds the xorshift state below; it must not be zero, or every shift would keep it zero.
    quint32 grain = 0x9E3779B9u;
    for (int y = 0; y < AHeight; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < AWidth; ++x) {
            // One xorshift step for each pixel gives grain that changes from pixel to pixel
            // without calling a library random source.
            grain ^= grain << 13;
            grain ^= grain >> 17;
            grain ^= grain << 5;
            // grain & 7 lies in 0..7, so n lies in -3..4.
            const int n = int(grain & 7u) - 3;
            // The & 0xFF keeps a ramp value plus negative grain inside 0..255. For example, x = 0
            // with n = -3 gives -3 & 0xFF = 253, a bright speck on the dark edge.
            const int r = (x * 255 / AWidth + n) & 0xFF;
            const int g = (y * 255 / AHeight + n) & 0xFF;
            // Blue rises along the diagonal from 64 to about 190, so all three channels vary.
            const int b = ((x + y) * 127 / (AWidth + AHeight) + 64 + n) & 0xFF;
            row[x] = qRgba(r, g, b, 255);
        }
    }
    return image;
}

// The largest gap between ticks of a 10 ms timer while AAction runs and the
// window settles (until ADone holds, then 300 ms of painting).
double LongestStallMs(const std::function<void()> &AAction, const std::function<bool()> &ADone)
{
    QElapsedTimer clock;
    clock.start();
    // Measures the first gap from before the action starts, so a stall in the first tick also
    // counts.
    qint64 last = clock.nsecsElapsed();
    qint64 worst = 0;
    QTimer tick;
    // A precise 10 ms timer keeps coarse timer rounding out of the gaps, so a larger gap means the
    // event loop was blocked.
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    tick.start();
    // The action is queued rather than called, so it runs inside the event loop while the timer is
    // already ticking.
    QTimer::singleShot(0, AAction);
    while (!ADone())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    // Keeps processing events for 300 ms after ADone holds, so repaints and late work after the
    // action still count. 300,000,000 ns is 300 ms.
    const qint64 settle = clock.nsecsElapsed() + 300'000'000;
    while (clock.nsecsElapsed() < settle)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    // Counts the time since the last tick, so a stall still running at the end is not missed.
    worst = std::max(worst, clock.nsecsElapsed() - last);
    return double(worst) / 1e6;
}

// Takes a copy, so sorting it leaves the caller's vector unchanged. For an even count it picks the
// upper middle value.
double Median(std::vector<double> AValues)
{
    std::sort(AValues.begin(), AValues.end());
    return AValues[AValues.size() / 2];
}

void Paste(QPlainTextEdit *AEdit, const QString &AText)
{
    // Selecting all first makes the insert replace the whole text.
    AEdit->selectAll();
    AEdit->insertPlainText(AText);
}

} // namespace

int main(int argc, char **argv)
{
    // Offscreen is used only when no platform is set, so a caller can still pick a real one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString root = dir.path();
    // Documents and temporary folders inside the temporary directory keep the window's files, and
    // HOME, away from the user's own. They are set before QApplication is built.
    QDir(root).mkpath(QStringLiteral("home/Documents"));
    QDir(root).mkpath(QStringLiteral("tmp"));
    qputenv("HOME", (root + QStringLiteral("/home")).toUtf8());
    TPaths::TOverrides overrides;
    overrides.DocumentsPath = root + QStringLiteral("/home/Documents");
    overrides.DocumentsActive = true;
    overrides.TempPath = root + QStringLiteral("/tmp");
    overrides.ExecutableDir = root;
    TPaths::SetOverrides(overrides);

    QApplication app(argc, argv);
    const int width = argc >= 3 ? std::atoi(argv[1]) : 6000;
    const int height = argc >= 3 ? std::atoi(argv[2]) : 4000;
    const int runs = argc >= 4 ? std::max(1, std::atoi(argv[3])) : 3;
    // Creates the string repository before the window, which uses it.
    TUIStringRepository::Instance();

    const QString png = root + QStringLiteral("/photo.png");
    const QString qmr = root + QStringLiteral("/photo.qmr");
    // The cover picture is encoded with the program's own writer and written once; every run opens
    // this same file.
    TPictureIO::WriteWholeFile(png, TPictureIO::EncodePng(CameraLike(width, height)));

    TBenchDialogs dialogs;
    std::vector<double> openPng, savePng, saveQmr, openQmr;
    {
        TfrmMain window(&dialogs);
        window.resize(928, 804);
        window.show();
        // Finds the key and message memos by their object names.
        auto *key = window.findChild<QPlainTextEdit *>(QStringLiteral("mkey"));
        auto *text = window.findChild<QPlainTextEdit *>(QStringLiteral("mTekst"));
        auto idle = [&] { return !window.BackgroundBusy(); };
        // An open counts as done only when the window is idle and the picture has the test width.
        auto open = [&](const QString &APath) {
            dialogs.OpenPath = APath;
            return LongestStallMs([&] { window.btnOpenClick(nullptr); },
                                  [&] { return idle() && window.Picture().width() == width; });
        };
        // The key and text change between saves, so every save seals new content. run + 100 makes
        // the .qmr text differ from the .png text of the same run.
        auto edit = [&](int ARun) {
            Paste(key, QStringLiteral("bench key"));
            Paste(text, QStringLiteral("run %1: a few words to hide").arg(ARun));
        };
        std::printf("GUI-thread stalls, %d x %d picture (longest gap of a 10 ms timer)\n", width, height);
        for (int run = 0; run < runs; ++run) {
            openPng.push_back(open(png));
            edit(run);
            // Save runs without setting SavePath; only Save As below is sent to the .qmr path.
            savePng.push_back(LongestStallMs([&] { window.btnSaveClick(nullptr); }, idle));
            edit(run + 100);
            dialogs.SavePath = qmr;
            saveQmr.push_back(LongestStallMs([&] { window.btnSaveASClick(nullptr); }, idle));
            openQmr.push_back(open(qmr));
            std::printf("  run %d: open png %7.1f ms  save png %7.1f ms  save as qmr %7.1f ms  open qmr %7.1f ms\n",
                        run + 1, openPng.back(), savePng.back(), saveQmr.back(), openQmr.back());
        }
    }
    // The goal is judged on the worst of the four medians, so one slow action decides the result.
    const double worst = std::max({Median(openPng), Median(savePng), Median(saveQmr), Median(openQmr)});
    std::printf("  median: open png %7.1f ms  save png %7.1f ms  save as qmr %7.1f ms  open qmr %7.1f ms\n",
                Median(openPng), Median(savePng), Median(saveQmr), Median(openQmr));
    std::printf("  longest median stall %.1f ms (goal <= 100 ms): %s\n", worst, worst <= 100.0 ? "met" : "NOT met");
    // Cleanup comes after the window is gone, in the reverse order of setup.
    TUIStringRepository::FreeInstance();
    TPaths::ClearOverrides();
    return 0;
}
