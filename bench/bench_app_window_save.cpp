// A whole save through the real window: from pressing Save As until the file
// is written and the window is idle (seal, embed, encode, write), for a
// document at full capacity and for one with a 1 KB text, to .png and to
// .qmr; then the open and the decryption of the full-capacity files. Every
// run seals again (the key changes). Goals: .png at full capacity <= 0.7 s,
// with a 1 KB text <= 0.3 s, .qmr within 1.15 x of .png.
//
//   bench_app_window_save [runs [width height]]

#include "BenchPictures.h"
#include "BenchWindow.h"
#include "uPictureIO.h"
#include "uUIStringRepository.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

struct TFigures
{
    std::vector<double> Png, Qmr;             // Save As, ms
    std::vector<double> OpenPng, DecryptPng;  // full capacity only
    std::vector<double> OpenQmr, DecryptQmr;
};

QString LoadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readLine().trimmed()).section(QLatin1Char(' '), 0, 2);
}

// One window, one document: the cover picture plus what AFill puts in it;
// ARuns Save As to .png and to .qmr by turns, then (when AOpen) ARuns opens
// and decryptions of each file.
TFigures Measure(const TBenchHome &AHome, const QString &ACover, int AWidth, int ARuns,
                 const std::function<void(TBenchWindow &)> &AFill, bool AOpen, int &AErrors)
{
    TFigures figures;
    TBenchWindow bench;
    TfrmMain &window = bench.Window;
    TBenchDialogs &dialogs = bench.Dialogs;
    auto idle = [&] { return bench.Idle(); };

    dialogs.OpenPath = ACover;
    window.btnOpenClick(nullptr);
    BenchWait([&] { return idle() && window.Picture().width() == AWidth; });
    AFill(bench);
    const int expectedAttachments = bench.Attachments->count();

    const QString png = AHome.File(QStringLiteral("doc.png"));
    const QString qmr = AHome.File(QStringLiteral("doc.qmr"));
    for (int run = 0; run < ARuns; ++run)
        for (const QString &path : {png, qmr}) {
            BenchPaste(bench.Key, QStringLiteral("bench key %1 %2").arg(run).arg(path.right(3)));
            dialogs.SavePath = path;
            const int saved = dialogs.Saved;
            const double ms = BenchTimeMs([&] { window.btnSaveASClick(nullptr); },
                                          [&] { return dialogs.Saved > saved && idle(); });
            (path == png ? figures.Png : figures.Qmr).push_back(ms);
        }
    if (AOpen) {
        const QString lastKey = QStringLiteral("bench key %1 ").arg(ARuns - 1);
        for (int run = 0; run < ARuns; ++run)
            for (const QString &path : {png, qmr}) {
                const bool isPng = path == png;
                dialogs.OpenPath = path;
                // The open waits for its own reading and decoding.
                const double open = BenchTimeMs([&] { window.btnOpenClick(nullptr); },
                                                [&] { return idle() && window.Picture().width() == AWidth; });
                BenchPaste(bench.Key, lastKey + path.right(3));
                const double decrypt = BenchTimeMs([&] { window.btnDecryptClick(nullptr); }, idle);
                if (bench.Attachments->count() != expectedAttachments) {
                    std::fprintf(stderr, "decryption of %s gave %d attachments, not %d\n", qPrintable(path),
                                 bench.Attachments->count(), expectedAttachments);
                    ++AErrors;
                }
                (isPng ? figures.OpenPng : figures.OpenQmr).push_back(open);
                (isPng ? figures.DecryptPng : figures.DecryptQmr).push_back(decrypt);
            }
    }
    AErrors += dialogs.Others;
    return figures;
}

// ALength characters of words in random order: compresses about as prose does.
QString ProseLike(int ALength)
{
    static const char *const words[] = {"the",   "meeting", "moved", "to",     "Thursday", "because", "of",   "rain",
                                        "and",   "nobody",  "could", "find",   "a",        "room",    "with", "enough",
                                        "chairs", "for",    "twelve", "people", "so",      "we",      "will", "write",
                                        "again", "next",    "week",  "about",  "budget",   "numbers", "in",   "March"};
    QRandomGenerator rng(7);
    QString text;
    while (text.size() < ALength) {
        text += QLatin1String(words[rng.bounded(int(std::size(words)))]);
        text += rng.bounded(12) == 0 ? QStringLiteral(".\n") : QStringLiteral(" ");
    }
    return text.left(ALength);
}

void PrintRuns(const char *AName, const std::vector<double> &AValues)
{
    std::printf("    %-22s", AName);
    for (double v : AValues)
        std::printf(" %7.1f", v);
    std::printf("   median %7.1f ms\n", BenchMedian(AValues));
}

void PrintRow(const char *AName, const TFigures &AFigures, double AGoalMs)
{
    const double png = BenchMedian(AFigures.Png);
    const double qmr = BenchMedian(AFigures.Qmr);
    const double ratio = qmr / png;
    std::printf("  %-16s %8.0f ms  <= %4.0f ms  %-7s %8.0f ms  %5.2f x  <= 1.15 x  %s\n", AName, png, AGoalMs,
                png <= AGoalMs ? "met" : "NOT met", qmr, ratio, ratio <= 1.15 ? "met" : "NOT met");
}

} // namespace

int main(int argc, char **argv)
{
    TBenchHome home;
    if (!home.Valid())
        return 1;
    const int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 5;
    const int width = argc >= 4 ? std::atoi(argv[2]) : 4000;
    const int height = argc >= 4 ? std::atoi(argv[3]) : 3000;
    const QString loadBefore = LoadAverage();

    // Made before the application starts: after that, libm's sin and cos ran
    // about fifteen times slower on this machine (AVX state left dirty).
    const QString cover = home.File(QStringLiteral("photo.png"));
    TPictureIO::WriteWholeFile(cover, TPictureIO::EncodePng(PhotoLike(width, height)));
    const qint64 capacity = TfrmMain::CalculateCapacity(width, height);
    const TAttachmentMap full = FullCapacityContent(capacity);
    const QString fullPath = home.File(full.firstKey());
    TPictureIO::WriteWholeFile(fullPath, full.first());
    QApplication app(argc, argv);
    TUIStringRepository::Instance();
    const QString kilobyte = ProseLike(1024);

    std::printf("Whole save through the window, %d x %d photo-like picture, capacity %lld bytes, %d runs\n", width,
                height, static_cast<long long>(capacity), runs);
    std::printf("  full capacity: one attachment of %zu random bytes, payload %lld bytes\n", full.first().size(),
                static_cast<long long>(SealedBytes(QString(), full)));
    std::printf("  1 KB text: %lld characters, payload %lld bytes\n", static_cast<long long>(kilobyte.size()),
                static_cast<long long>(SealedBytes(kilobyte, {})));

    int errors = 0;
    const TFigures fullFigures = Measure(home, cover, width, runs, [&](TBenchWindow &AWindow) {
        AWindow.Dialogs.OpenPath = fullPath;
        AWindow.Window.btnAddAttachmentClick(nullptr);
    }, true, errors);
    const TFigures textFigures = Measure(
        home, cover, width, runs, [&](TBenchWindow &AWindow) { BenchPaste(AWindow.Text, kilobyte); }, false, errors);

    std::printf("\n  runs (ms), pressing Save As until written and idle:\n");
    PrintRuns("full capacity .png", fullFigures.Png);
    PrintRuns("full capacity .qmr", fullFigures.Qmr);
    PrintRuns("1 KB text .png", textFigures.Png);
    PrintRuns("1 KB text .qmr", textFigures.Qmr);
    std::printf("  open and decryption of the full-capacity files (ms):\n");
    PrintRuns("open .png", fullFigures.OpenPng);
    PrintRuns("decrypt .png", fullFigures.DecryptPng);
    PrintRuns("open .qmr", fullFigures.OpenQmr);
    PrintRuns("decrypt .qmr", fullFigures.DecryptQmr);

    std::printf("\n  %-16s %11s  %8s  %-7s %11s  %7s  %8s\n", "document", ".png", "goal", "", ".qmr", "qmr/png",
                "goal");
    PrintRow("full capacity", fullFigures, 700);
    PrintRow("1 KB text", textFigures, 300);
    std::printf("  open + decrypt, full capacity: .png %.0f + %.0f ms, .qmr %.0f + %.0f ms\n",
                BenchMedian(fullFigures.OpenPng), BenchMedian(fullFigures.DecryptPng),
                BenchMedian(fullFigures.OpenQmr), BenchMedian(fullFigures.DecryptQmr));
    std::printf("  load average before %s, after %s; %d error(s)\n", qPrintable(loadBefore), qPrintable(LoadAverage()),
                errors);
    TUIStringRepository::FreeInstance();
    return errors == 0 ? 0 : 1;
}
