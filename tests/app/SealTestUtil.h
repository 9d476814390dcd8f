#pragma once

// Driving the window through sealing, saving and opening as a user does.

#include "WindowTestUtil.h"

#include "uContainer.h"
#include "uCryptography.h"
#include "uPictureIO.h"
#include "uSealWork.h"

#include <QImageWriter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTextCursor>
#include <QThreadPool>
#include <atomic>
#include <gtest/gtest.h>

namespace seal {

// Waits until no background work runs and the overlay is gone.
inline bool waitIdle(TWindowFixture &F, int ATimeoutMs = 60000)
{
    return waitUntil([&] { return !F.W().BackgroundBusy() && TfrmMainProbe::BusyOverlay(F.W())->isHidden(); },
                     ATimeoutMs);
}

// Replaces a memo's text as a paste would.
inline void pasteInto(QPlainTextEdit *AMemo, const QString &AText)
{
    AMemo->setFocus();
    AMemo->selectAll();
    AMemo->insertPlainText(AText);
}

inline void typeKey(TWindowFixture &F, const QString &AKey)
{
    pasteInto(F.Get<QPlainTextEdit>("mkey"), AKey);
    ASSERT_EQ(TfrmMainProbe::RealKey(F.W()), AKey);
}

inline void typeText(TWindowFixture &F, const QString &AText)
{
    pasteInto(F.Get<QPlainTextEdit>("mTekst"), AText);
}

inline void writeFile(const QString &APath, const TBytes &AData)
{
    QFile f(APath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(reinterpret_cast<const char *>(AData.data()), qint64(AData.size())), qint64(AData.size()));
}

inline TBytes readBytes(const QString &APath)
{
    return TPictureIO::ReadWholeFile(APath);
}

inline void writePicture(const QString &APath, const QImage &AImage, const char *AFormat = "png")
{
    QImageWriter writer(APath, AFormat);
    ASSERT_TRUE(writer.write(AImage)) << writer.errorString().toStdString();
}

// A picture of colour noise, fully opaque.
inline QImage noisePicture(int AWidth, int AHeight, quint32 ASeed = 7)
{
    QImage image(AWidth, AHeight, QImage::Format_ARGB32);
    QRandomGenerator rng(ASeed);
    for (int y = 0; y < AHeight; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < AWidth; ++x)
            row[x] = rng.generate() | 0xFF000000u;
    }
    return image;
}

// Opens a file through the Open command of a clean document.
inline void openFile(TWindowFixture &F, const QString &APath)
{
    F.Dialogs.QueueOpen(APath);
    F.ClickDrawer("btnOpen");
}

// The picture a saved file holds: a PNG or a container.
inline QImage pictureOfFile(const QString &APath)
{
    const TBytes data = readBytes(APath);
    if (TPictureIO::IsContainerPath(APath)) {
        TContainerFile::TReadResult r = TContainerFile::Read(data);
        return r.Status == TContainerFile::TReadStatus::Ok ? r.Picture : QImage();
    }
    return TPictureIO::Decode(data);
}

// The sealed payload hidden in a saved file under AKey; empty when none fits.
inline TBytes payloadOfFile(const QString &APath, const QString &AKey)
{
    const QImage picture = pictureOfFile(APath);
    TBytes payload;
    if (picture.isNull()
        || !TSealWork::ExtractPayload(picture, AKey, TfrmMain::CalculateCapacity(picture.width(), picture.height()),
                                      payload))
        return {};
    return payload;
}

// Holds the window's background tasks (those named ATask, or all) before
// their work starts, so the window sits in its "task running" state for as
// long as a test needs. Started() tells when one is being held.
class TTaskHold
{
public:
    explicit TTaskHold(TfrmMain &AWindow, const QString &ATask = QString())
    {
        auto gate = FGate;
        auto started = FStarted;
        AWindow.SetTaskStartHook([gate, started, ATask](const QString &AName) {
            if (!ATask.isEmpty() && AName != ATask)
                return;
            started->store(true);
            gate->acquire();
            gate->release();
        });
    }
    bool Started() const { return FStarted->load(); }
    void Release()
    {
        if (FReleased)
            return;
        FReleased = true;
        FGate->release();
    }
    ~TTaskHold() { Release(); }

private:
    std::shared_ptr<QSemaphore> FGate = std::make_shared<QSemaphore>(0);
    std::shared_ptr<std::atomic<bool>> FStarted = std::make_shared<std::atomic<bool>>(false);
    bool FReleased = false;
};

inline QString messagesText(const QString &AKey)
{
    return TUIStringRepository::Instance()->GetString(QStringLiteral("Messages"), AKey, QStringLiteral("<none>"));
}

} // namespace seal
