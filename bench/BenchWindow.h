#pragma once

// What the benchmarks that drive the real window share: a private home,
// dialogs that answer at once, waiting with the event loop running, and the
// process's memory as the kernel counts it.

#include "BenchMemory.h"
#include "uDialogs.h"
#include "uMain.h"
#include "uPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

// HOME, the XDG folders and the program's own folders inside a fresh
// temporary directory, removed at the end. Create it before the application.
class TBenchHome
{
public:
    TBenchHome()
    {
        const QString root = FDir.path();
        QDir(root).mkpath(QStringLiteral("home/Documents"));
        QDir(root).mkpath(QStringLiteral("home/.config"));
        QDir(root).mkpath(QStringLiteral("home/.local/share"));
        QDir(root).mkpath(QStringLiteral("home/.cache"));
        QDir(root).mkpath(QStringLiteral("runtime"));
        QDir(root).mkpath(QStringLiteral("tmp"));
        QFile(root + QStringLiteral("/runtime"))
            .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("HOME", (root + QStringLiteral("/home")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/home/.config")).toUtf8());
        qputenv("XDG_DATA_HOME", (root + QStringLiteral("/home/.local/share")).toUtf8());
        qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/home/.cache")).toUtf8());
        qputenv("XDG_RUNTIME_DIR", (root + QStringLiteral("/runtime")).toUtf8());
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        TPaths::TOverrides overrides;
        overrides.DocumentsPath = root + QStringLiteral("/home/Documents");
        overrides.DocumentsActive = true;
        overrides.TempPath = root + QStringLiteral("/tmp");
        overrides.ExecutableDir = root;
        TPaths::SetOverrides(overrides);
    }
    ~TBenchHome() { TPaths::ClearOverrides(); }

    bool Valid() const { return FDir.isValid(); }
    QString Root() const { return FDir.path(); }
    QString File(const QString &AName) const { return FDir.filePath(AName); }

private:
    QTemporaryDir FDir;
};

// A file of ABytes zeros in AHome that takes no room on disk; its path, or
// empty when it cannot be made.
inline QString BenchZerosFile(const TBenchHome &AHome, qint64 ABytes)
{
    const QString path = AHome.File(QStringLiteral("zeros.bin"));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(ABytes) ? path : QString();
}

// Answers every dialog at once with the paths set here; counts the saves the
// window reports and prints every other message it shows.
class TBenchDialogs : public IDialogs
{
public:
    QString OpenPath;
    QString SavePath;
    int Saved = 0;  // "File Saved" messages
    int Others = 0; // any other message

    void ShowMessage(const QString &AText) override
    {
        if (AText.startsWith(QLatin1String("File Saved"))) {
            ++Saved;
            return;
        }
        ++Others;
        std::fprintf(stderr, "message: %s\n", qPrintable(AText));
    }
    int AskYesNo(const QString &, const QString &) override { return mrNo; }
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

// The real window at its design size (offscreen), with its dialogs and the
// fields the benchmarks fill.
struct TBenchWindow
{
    TBenchDialogs Dialogs;
    TfrmMain Window{&Dialogs};
    QPlainTextEdit *Key = nullptr;
    QPlainTextEdit *Text = nullptr;
    QListWidget *Attachments = nullptr;

    TBenchWindow()
    {
        Window.resize(928, 804);
        Window.show();
        Key = Window.findChild<QPlainTextEdit *>(QStringLiteral("mkey"));
        Text = Window.findChild<QPlainTextEdit *>(QStringLiteral("mTekst"));
        Attachments = Window.findChild<QListWidget *>(QStringLiteral("lbAttachments"));
    }
    bool Idle() const { return !Window.BackgroundBusy(); }
};

// Runs the event loop until ADone holds or ATimeoutMs pass; false on timeout.
inline bool BenchWait(const std::function<bool()> &ADone, int ATimeoutMs = 120'000)
{
    QElapsedTimer clock;
    clock.start();
    while (!ADone()) {
        if (clock.elapsed() > ATimeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// Milliseconds from starting AAction until ADone holds (event loop running).
inline double BenchTimeMs(const std::function<void()> &AAction, const std::function<bool()> &ADone)
{
    QElapsedTimer clock;
    clock.start();
    AAction();
    if (!BenchWait(ADone))
        std::fprintf(stderr, "timed out\n");
    return double(clock.nsecsElapsed()) / 1e6;
}

inline double BenchMedian(std::vector<double> AValues)
{
    if (AValues.empty())
        return 0;
    std::sort(AValues.begin(), AValues.end());
    const std::size_t n = AValues.size();
    return n % 2 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
}

// Replaces the whole text of an edit as a paste would.
inline void BenchPaste(QPlainTextEdit *AEdit, const QString &AText)
{
    AEdit->selectAll();
    AEdit->insertPlainText(AText);
}
