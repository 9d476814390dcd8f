#pragma once

// Helpers for tests that drive the real main window headless.

#include "FakeDialogs.h"
#include "TestEnv.h"
#include "uMain.h"
#include "uUIStringRepository.h"
#include "uWidgets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTabWidget>
#include <QWidget>
#include <functional>
#include <memory>

// Pumps events until APredicate holds or ATimeoutMs passes; true when it held.
inline bool waitUntil(const std::function<bool()> &APredicate, int ATimeoutMs = 5000)
{
    QDeadlineTimer deadline(ATimeoutMs);
    while (!APredicate()) {
        if (deadline.hasExpired())
            return APredicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Lets pending events (layout, paint, deferred deletes) run once.
inline void pumpEvents()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The window's private state, for tests only.
struct TfrmMainProbe
{
    static QString &RealKey(TfrmMain &W) { return W.FRealKeyText; }
    static bool &Dirty(TfrmMain &W) { return W.FDirty; }
    static void MarkClean(TfrmMain &W) { W.FDirty = false; W.FUnsavedEdits = false; }
    static TBytes &Payload(TfrmMain &W) { return W.FPayload; }
    static TBytes &PayloadSeed(TfrmMain &W) { return W.FPayloadSeed; }
    static TSealWork::TPayloadTrace &HiddenTrace(TfrmMain &W) { return W.FHiddenTrace; }
    static bool &NeedsReEncrypt(TfrmMain &W) { return W.FNeedsReEncrypt; }
    static qint64 &MaxCapacity(TfrmMain &W) { return W.FMaxCapacity; }
    static std::size_t &MaxBundleBytes(TfrmMain &W) { return W.FMaxBundleBytes; }
    static TAttachmentMap &Attachments(TfrmMain &W) { return *W.FAttachments; }
    static QString &OpenedImagePath(TfrmMain &W) { return W.FOpenedImagePath; }
    static QString &OpenedFileName(TfrmMain &W) { return W.FOpenedFileName; }
    static QImage &Picture(TfrmMain &W) { return W.FPicture; }
    static bool UpdatingKey(TfrmMain &W) { return W.FUpdatingKey; }
    static TBusyOverlay *BusyOverlay(TfrmMain &W) { return W.FBusyOverlay; }
    static TSpinner *BusyAnim(TfrmMain &W) { return W.FBusyAnim; }
    static QLabel *BusyLabel(TfrmMain &W) { return W.FBusyLabel; }
    static TfrmAboutFrame *AboutFrame(TfrmMain &W) { return W.FAboutFrame; }
    static QWidget *AboutBackdrop(TfrmMain &W) { return W.FAboutOverlayBackdrop; }
    static QWidget *AboutContainer(TfrmMain &W) { return W.FAboutContainerLayout; }
    static void ShowAboutOverlay(TfrmMain &W) { W.ShowAboutOverlay(); }
    static void HideAboutOverlay(TfrmMain &W) { W.HideAboutOverlay(); }
    static std::shared_ptr<TUpdateManager> &UpdateManager(TfrmMain &W) { return W.FUpdateManager; }
    static std::function<bool(const QString &, const QStringList &)> &StartDetached(TfrmMain &W) { return W.FStartDetached; }

    static void UpdateCapacityLabel(TfrmMain &W) { W.UpdateCapacityLabel(); }
    static void UpdateWindowTitle(TfrmMain &W) { W.UpdateWindowTitle(); }
    static void ResetAfterImageLoaded(TfrmMain &W) { W.ResetAfterImageLoaded(); }
    static void NewDocument(TfrmMain &W) { W.NewDocument(); }
    static void CloseDocument(TfrmMain &W) { W.CloseDocument(); }
    static int AskYesNo(TfrmMain &W, const QString &T, const QString &M) { return W.AskYesNo(T, M); }
    static TBytes BuildContainerBytes(TfrmMain &W, const QImage &B, const QString &H) { return W.BuildContainerBytes(B, H); }
    static bool ReadContainerBytes(TfrmMain &W, TBytes D, QImage &B) { return W.ReadContainerBytes(std::move(D), B); }

    static bool UnsavedEdits(TfrmMain &W) { return W.FUnsavedEdits; }
    static void MarkUnsaved(TfrmMain &W) { W.FDirty = true; W.FUnsavedEdits = true; }
    static QRectF KBBounds(TfrmMain &W) { return W.FKBBounds; }
    static bool NeedOffset(TfrmMain &W) { return W.FNeedOffset; }
    static void SetKeyboard(TfrmMain &W, const QRectF &R, bool ANeedOffset) { W.FKBBounds = R; W.FNeedOffset = ANeedOffset; }
};

// A child of the window by objectName; fails the test when missing.
template <typename T> T *child(QWidget &AWindow, const char *AName)
{
    T *w = AWindow.findChild<T *>(QString::fromLatin1(AName));
    EXPECT_NE(w, nullptr) << "no child " << AName;
    return w;
}

// True when the tab page AName of TabControl1 is visible.
inline bool tabVisible(QWidget &AWindow, const char *AName)
{
    auto *tabs = AWindow.findChild<QTabWidget *>(QStringLiteral("TabControl1"));
    auto *page = AWindow.findChild<QWidget *>(QString::fromLatin1(AName));
    return tabs != nullptr && page != nullptr && tabs->isTabVisible(tabs->indexOf(page));
}

inline QString tabText(QWidget &AWindow, const char *AName)
{
    auto *tabs = AWindow.findChild<QTabWidget *>(QStringLiteral("TabControl1"));
    auto *page = AWindow.findChild<QWidget *>(QString::fromLatin1(AName));
    return tabs->tabText(tabs->indexOf(page));
}

// Writes the per-user "lang.ini" before the repository first loads.
inline void writeLangIni(const TTestEnv &AEnv, const QByteArray &AContent)
{
    QDir().mkpath(AEnv.PerUserFolder());
    QFile f(AEnv.PerUserFolder() + QStringLiteral("/lang.ini"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(AContent);
}

inline QByteArray readFile(const QString &APath)
{
    QFile f(APath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One window in its own private home: the text repository is created afresh
// for it (as at program start) and freed after it, the fake dialogs are
// installed, and the window is shown at 928 x 804.
class TWindowFixture
{
public:
    // AShipped copies the repository's language files beside the "executable";
    // ALangIni (when not null) is the per-user "lang.ini" found at start.
    explicit TWindowFixture(bool AShipped = true, const QByteArray &ALangIni = QByteArray(), bool AShow = true)
    {
        if (AShipped)
            Env.InstallShippedFolder();
        if (!ALangIni.isNull())
            writeLangIni(Env, ALangIni);
        TUIStringRepository::FreeInstance();
        TUIStringRepository::Instance();
        Window = std::make_unique<TfrmMain>(&Dialogs);
        Window->SetLayoutScale(1.0f);
        Window->resize(928, 804);
        if (AShow) {
            Window->show();
            pumpEvents();
        }
    }
    ~TWindowFixture()
    {
        Window.reset();
        pumpEvents();
        TUIStringRepository::FreeInstance();
    }

    TfrmMain &W() { return *Window; }
    template <typename T> T *Get(const char *AName) { return child<T>(*Window, AName); }
    // Clicks a drawer command the way a user does: open the drawer, click.
    void ClickDrawer(const char *AName)
    {
        Get<QAbstractButton>("SpeedButton1")->click();
        Get<QAbstractButton>(AName)->click();
        Get<TDrawer>("MultiView1")->FinishAnimation();
        pumpEvents();
    }

    TTestEnv Env;
    TFakeDialogs Dialogs;
    std::unique_ptr<TfrmMain> Window;
};
