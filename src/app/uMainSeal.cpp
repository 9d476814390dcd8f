// Sealing in the background, Save, Save As and Share, and opening a sealed
// picture.
#include "uMain.h"

#include "uContainer.h"
#include "uExceptions.h"
#include "uFileNames.h"
#include "uPictureIO.h"
#include "uSealWork.h"
#include "uUIStringRepository.h"
#include "uWidgets.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

namespace {

const QString KSaveFilter = QStringLiteral("Varnquistellor (*.qmr)|*.qmr|PNG Images (*.png)|*.png|All Files|*.*");

// An empty prefix matches every text.
bool StartsWithText(const QString &AText, const QString &APrefix)
{
    return APrefix.isEmpty() || AText.startsWith(APrefix);
}

} // namespace

// Inputs of a seal, captured on the GUI thread before the task starts.
struct TfrmMain::TSealInput
{
    QString TextContent;
    QString KeyText;
    TAttachmentMap AttachCopy; // shares the window's byte arrays
    qint64 Capacity = 0;
};

struct TfrmMain::TSealResult
{
    std::shared_ptr<TSealInput> Input;
    TBytes NewPayload;
    TBytes PixelSeed; // adopted with the payload, wiped otherwise
    bool TooBig = false;
    bool Failed = false;
    QString ErrMsg;

    ~TSealResult() { TCryptoManager::WipeBytes(PixelSeed); }
};

struct TfrmMain::TOpenResult
{
    quint64 Document = 0; // the document the picture came from
    bool NoPayload = false; // no payload under the key fits the picture
    int GoTab = 1;
    QString DecText;
    TAttachmentMap NewAttach;
    TBytes PlainCopy; // adopted on success, wiped otherwise
    TSealWork::TPayloadTrace Trace; // where the opened payload lies
    bool Failed = false;
    QString ErrMsg;

    ~TOpenResult() { TCryptoManager::WipeBytes(PlainCopy); }
};

// Counts the window's background tasks and receives their completions. The
// window destroys it before anything else of its own; it then lets every
// task still running finish without running its completion.
class TfrmMain::TTaskGate
{
public:
    QObject Relay;                  // the completions' context, GUI thread
    std::atomic<int> Alive{0};      // tasks that may still post a completion
    int Active = 0;                 // GUI thread: started, completion not yet run
    bool Closing = false;
    std::vector<QEventLoop *> Waiters;

    void Finished()
    {
        if (--Active == 0)
            for (QEventLoop *loop : Waiters)
                loop->quit();
    }

    ~TTaskGate()
    {
        Closing = true;
        for (QEventLoop *loop : Waiters)
            loop->quit();
        // A task blocks on its completion; deliver it here (it does nothing
        // now) so the task can end before the window's state goes.
        while (Alive.load(std::memory_order_acquire) > 0) {
            QCoreApplication::sendPostedEvents(&Relay, QEvent::MetaCall);
            QThread::msleep(1);
        }
    }
};

void TfrmMain::TTaskGateDeleter::operator()(TTaskGate *AGate) const
{
    delete AGate;
}

TfrmMain::TTaskGate &TfrmMain::Gate()
{
    if (!FTaskGate)
        FTaskGate.reset(new TTaskGate);
    return *FTaskGate;
}

bool TfrmMain::BackgroundBusy() const
{
    return FTaskGate && FTaskGate->Active > 0;
}

void TfrmMain::StartTask(const QString &AName, std::function<TCompletion()> AWork)
{
    TTaskGate *gate = &Gate();
    ++gate->Active;
    gate->Alive.fetch_add(1, std::memory_order_acq_rel);
    QThreadPool::globalInstance()->start([this, gate, AName, work = std::move(AWork), hook = FTaskStartHook] {
        TCompletion done;
        try {
            if (hook)
                hook(AName);
            done = work();
        } catch (...) {
            // Each work catches its own failures; this is the last resort
            // that still gives the window back to the user.
            const QString why = FailureText(std::current_exception());
            done = [this, why] {
                HideBusy();
                ClearPendingFlags();
                btnOpen->setEnabled(true);
                UpdateKeyButtonStates();
                UpdateSaveButtonStates();
                FDialogs->ShowMessage(Msg(QStringLiteral("Error"), sError()) + why);
            };
        }
        QMetaObject::invokeMethod(
            &gate->Relay,
            [this, gate, &done] {
                if (!gate->Closing && done) {
                    try {
                        done();
                    } catch (...) {
                        FDialogs->ShowMessage(FailureText(std::current_exception()));
                    }
                }
                gate->Finished();
                // After the last task: what waited for it (a close, a download).
                if (!gate->Closing && gate->Active == 0)
                    SettleLater();
            },
            Qt::BlockingQueuedConnection);
        done = nullptr;
        gate->Alive.fetch_sub(1, std::memory_order_acq_rel);
    });
}

bool TfrmMain::SaveAndWait()
{
    FLastSaveWritten = false;
    btnSaveClick(nullptr);
    WaitForTasks();
    // Edits made while it was written are not in the file.
    return FLastSaveWritten && !HasUnsavedChanges();
}

void TfrmMain::WaitForTasks()
{
    if (!BackgroundBusy())
        return;
    QEventLoop loop;
    TTaskGate &gate = Gate();
    gate.Waiters.push_back(&loop);
    loop.exec();
    std::erase(gate.Waiters, &loop);
}

void TfrmMain::RunOffGuiThread(std::function<void()> AWork)
{
    // Shared with the task: the caller's frame may be gone before it ends.
    struct TOutcome
    {
        bool Done = false;
        bool Abandoned = false;
        std::exception_ptr Failure;
    };
    auto outcome = std::make_shared<TOutcome>();
    ShowBusy(QString());
    StartTask(QStringLiteral("work"), [this, work = std::move(AWork), outcome]() -> TCompletion {
        std::exception_ptr failure;
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        return [this, outcome, failure] {
            outcome->Failure = failure;
            outcome->Done = true;
            if (outcome->Abandoned)
                HideBusy();
        };
    });
    WaitForTasks();
    // The program is ending (its event loops were told to stop): the work
    // may still run, and whatever it makes is not used.
    if (!outcome->Done) {
        outcome->Abandoned = true;
        throw EWorkCancelled();
    }
    HideBusy();
    if (outcome->Failure)
        std::rethrow_exception(outcome->Failure);
}

bool TfrmMain::Settled() const
{
    return FOccupied == 0 && !BackgroundBusy();
}

void TfrmMain::SettleLater()
{
    // RunSettled checks again when it runs, so a second post does nothing.
    if (Settled() && (FCloseRequested || FDeferredDownload || FDeferredCheck))
        QTimer::singleShot(0, this, [this] { RunSettled(); });
}

void TfrmMain::RunSettled()
{
    if (!Settled())
        return;
    if (FDeferredDownload) {
        const TDeferredDownload done = *std::exchange(FDeferredDownload, std::nullopt);
        FinishDownload(done.InstallerPath, done.Error);
        return;
    }
    if (FDeferredCheck) {
        const std::shared_ptr<TUpdateCheckResult> check = std::move(FDeferredCheck);
        // A window on its way to closing shows nothing of it and starts nothing.
        if (!FCloseRequested) {
            UpdateCheckCompleted(*check);
            return;
        }
        DropUpdateCheck();
    }
    if (FCloseRequested)
        close();
}

void TfrmMain::closeEvent(QCloseEvent *AEvent)
{
    if (!Settled()) {
        // A save under way finishes writing first, an open question is
        // answered first; then the window closes, asking about edits the
        // save did not keep.
        FCloseRequested = true;
        AEvent->ignore();
        return;
    }
    FCloseRequested = false;
    if (!SettleUnsavedChanges()) {
        AEvent->ignore();
        return;
    }
    // The program ends: update work still running stops now, and a check
    // that ended meanwhile shows nothing.
    const std::optional<TDeferredDownload> finished = std::exchange(FDeferredDownload, std::nullopt);
    CancelUpdateWork();
    DropUpdateCheck();
    HideBusy(TBusyHolder::Download);
    // A download that ended while the question was open still says where
    // its package is.
    if (finished)
        ReportDownload(finished->InstallerPath, finished->Error);
    // Closes asked for while that message was up are this one.
    FCloseRequested = false;
    QWidget::closeEvent(AEvent);
}

// The message of whatever a piece of work threw; never empty, so a failure is
// never taken for success.
QString TfrmMain::FailureText(std::exception_ptr AError)
{
    QString text;
    try {
        std::rethrow_exception(AError);
    } catch (const Exception &e) {
        text = e.Message();
    } catch (const std::bad_alloc &) {
        text = QStringLiteral("Out of memory");
    } catch (const std::exception &e) {
        text = QString::fromLocal8Bit(e.what());
    } catch (...) {
        text = QStringLiteral("Unknown error");
    }
    return text.isEmpty() ? QStringLiteral("Unknown error") : text;
}

QString TfrmMain::Msg(const QString &AKey, const QString &ADefault) const
{
    return TUIStringRepository::Instance()->GetString(QStringLiteral("Messages"), AKey, ADefault);
}

QString TfrmMain::DocumentReplacedText() const
{
    return Msg(QStringLiteral("DocumentReplaced"), QStringLiteral("the document was replaced while it was being sealed"));
}

void TfrmMain::ClearPendingFlags()
{
    FPendingSave = false;
    FPendingSaveAs = false;
    FPendingShareClick = false;
}

void TfrmMain::MarkEdited()
{
    FDirty = true;
    FUnsavedEdits = true;
}

void TfrmMain::MarkWrittenEditsSaved()
{
    // A write starts only from a document without edits since its seal, so
    // FDirty set now means the document was changed while the file was being
    // written (the overlay keeps the user out; code is not): those changes
    // are not in the file and stay unsaved.
    if (!FDirty)
        FUnsavedEdits = false;
}

void TfrmMain::DropPayload()
{
    TCryptoManager::WipeBytes(FPayload);
    TCryptoManager::WipeBytes(FPayloadSeed);
}

bool TfrmMain::SealFirst(bool &APendingFlag)
{
    // Without a current payload the command marks itself pending and seals;
    // the seal completion calls it again.
    if (!NeedsSeal())
        return false;
    FDirty = false;
    APendingFlag = true;
    btnEncryptClick(nullptr);
    return true;
}

bool TfrmMain::NeedsSeal() const
{
    // A payload is written only under the pixel order of the key it was
    // sealed with; after a key change it is sealed again.
    if (FDirty || FNeedsReEncrypt || FPayload.empty())
        return true;
    TBytes seed = TCryptoManager::DerivePixelSeed(Trimmed(FRealKeyText));
    const bool sameKey = seed == FPayloadSeed;
    TCryptoManager::WipeBytes(seed);
    return !sameKey;
}

// --- Sealing ----------------------------------------------------------------

void TfrmMain::btnEncryptClick(QObject *Sender)
{
    Q_UNUSED(Sender);
    TabControl1->setCurrentWidget(TabItem1);
    if (!PicturePresent()) {
        FDialogs->ShowMessage(Msg(QStringLiteral("NoImage"), noImage()));
        ClearPendingFlags();
        return;
    }
    if (Trimmed(mTekst->Text()).isEmpty() && FAttachments->isEmpty()) {
        FDialogs->ShowMessage(Msg(QStringLiteral("NoContent"), NoContent()));
        ClearPendingFlags();
        return;
    }
    if (Trimmed(FRealKeyText).isEmpty()) {
        FDialogs->ShowMessage(Msg(QStringLiteral("NoKey"), NoKey()));
        ClearPendingFlags();
        return;
    }
    StartSeal(false);
}

void TfrmMain::PerformNewWithSave()
{
    const bool noKey = Trimmed(FRealKeyText).isEmpty();
    if (!PicturePresent() || noKey) {
        if (noKey)
            FDialogs->ShowMessage(Msg(QStringLiteral("NoKey"), NoKey()));
        return;
    }
    StartSeal(true);
}

void TfrmMain::StartSeal(bool AForNew)
{
    // What no open would accept is not sealed: the sizes are known now, before
    // the long work. The document still needs its seal.
    if (TCryptoManager::UnbundledSize(mTekst->Text(), *FAttachments) > FMaxBundleBytes) {
        FDirty = true;
        ClearPendingFlags();
        FDialogs->ShowMessage(Msg(QStringLiteral("BundleTooLarge"),
                                  QStringLiteral("The text and the attachments together are larger than 2 GiB, more "
                                                 "than Quillmarsh can open again; nothing was written.")));
        return;
    }
    auto input = std::make_shared<TSealInput>();
    input->TextContent = mTekst->Text();
    input->KeyText = Trimmed(FRealKeyText);
    input->AttachCopy = *FAttachments;
    input->Capacity = AForNew ? CalculateCapacity(FPicture.width(), FPicture.height()) : FMaxCapacity;
    // The completion writes only into the document this seal was made from.
    FSealDocument = FDocumentSerial;

    ShowBusy(sEncrypting());
    if (!AForNew) {
        btnDecrypt->setEnabled(false);
        btnOpen->setEnabled(false);
        btnSave->setEnabled(false);
    }

    StartTask(QStringLiteral("seal"), [this, input, AForNew]() -> TCompletion {
        auto result = std::make_shared<TSealResult>();
        result->Input = input;
        try {
            TSealWork::TSealOutcome outcome = TSealWork::Seal(input->TextContent, input->KeyText,
                                                              input->AttachCopy, input->Capacity);
            result->NewPayload = std::move(outcome.Payload);
            result->PixelSeed = std::move(outcome.PixelSeed);
            result->TooBig = outcome.TooBig;
        } catch (...) {
            result->Failed = true;
            result->ErrMsg = FailureText(std::current_exception());
            result->NewPayload.clear();
        }
        input->AttachCopy.clear();
        if (AForNew)
            return [this, result] { NewWithSaveCompleted(result); };
        return [this, result] { SealCompleted(result); };
    });
}

void TfrmMain::SealCompleted(const std::shared_ptr<TSealResult> &AResult)
{
    try {
        HideBusy();
        btnOpen->setEnabled(true);
        btnDecrypt->setEnabled(true);
        if (AResult->Failed) {
            ClearPendingFlags();
            FDialogs->ShowMessage(Msg(QStringLiteral("Error"), sError()) + AResult->ErrMsg);
            return;
        }
        if (AResult->TooBig) {
            DropPayload();
            FNeedsReEncrypt = false;
            btnSave->setEnabled(false);
            ClearPendingFlags();
            FDialogs->ShowMessage(Msg(QStringLiteral("TooMuchData"), TooMuchData()));
            return;
        }
        if (FDocumentSerial != FSealDocument) {
            ClearPendingFlags();
            FDialogs->ShowMessage(Msg(QStringLiteral("sErrorSaving"), QStringLiteral("Error saving: "))
                                  + DocumentReplacedText());
            return;
        }
        DropPayload(); // after an open it held the plain bundle
        FPayload = std::move(AResult->NewPayload);
        FPayloadSeed = std::move(AResult->PixelSeed);
        FNeedsReEncrypt = false;
        btnSave->setEnabled(true);
    } catch (...) {
        ClearPendingFlags();
        FDialogs->ShowMessage(FailureText(std::current_exception()));
        return;
    }
    // Each command reports its own failures.
    if (FPendingSave) {
        FPendingSave = false;
        btnSaveClick(nullptr);
    } else if (FPendingSaveAs) {
        FPendingSaveAs = false;
        btnSaveASClick(nullptr);
    } else if (FPendingShareClick) {
        FPendingShareClick = false;
        btnShareClick(nullptr);
    }
}

void TfrmMain::NewWithSaveCompleted(const std::shared_ptr<TSealResult> &AResult)
{
    const QString errorSaving = Msg(QStringLiteral("sErrorSaving"), QStringLiteral("Error saving: "));
    try {
        if (AResult->Failed) {
            HideBusy();
            FDialogs->ShowMessage(errorSaving + AResult->ErrMsg);
            return;
        }
        if (AResult->TooBig) {
            HideBusy();
            FDialogs->ShowMessage(Msg(QStringLiteral("TooMuchData"), TooMuchData()));
            return;
        }
        if (FDocumentSerial != FSealDocument) {
            HideBusy();
            FDialogs->ShowMessage(errorSaving + DocumentReplacedText());
            return;
        }
        DropPayload();
        FPayload = std::move(AResult->NewPayload);
        FPayloadSeed = std::move(AResult->PixelSeed);
        FMaxCapacity = CalculateCapacity(FPicture.width(), FPicture.height());
        // The embedding's and the write's completions take the overlay down.
        EmbedStep([this, errorSaving] {
            QString path = FOpenedImagePath;
            if (path.isEmpty() || TSealWork::KindOfPath(path) == TSealWork::TWriteKind::Lossy) {
                PrepareSaveDialog();
                if (!FDialogs->ExecuteSave(SaveDialog1))
                    return;
                path = SaveDialog1.FileName;
            }
            WriteDocument(path, [this, errorSaving](bool AWritten, const QString &AError) {
                if (!AWritten) {
                    if (!AError.isEmpty())
                        FDialogs->ShowMessage(errorSaving + AError);
                    return;
                }
                // Written: New goes on. A failed or cancelled write keeps
                // the old document.
                NewDocument();
            });
        });
    } catch (...) {
        HideBusy();
        FDialogs->ShowMessage(errorSaving + FailureText(std::current_exception()));
    }
}

// --- Writing ----------------------------------------------------------------

void TfrmMain::WriteDocument(const QString &APath, std::function<void(bool, const QString &)> ADone)
{
    const TSealWork::TWriteKind kind = TSealWork::KindOfPath(APath);
    if (kind == TSealWork::TWriteKind::Lossy) {
        FDialogs->ShowMessage(Msg(QStringLiteral("LossyFormatRefused"),
                                  QStringLiteral("This file type does not keep the hidden data. Save as .qmr or "
                                                 ".png instead; nothing was written.")));
        ADone(false, QString());
        return;
    }
    if (kind == TSealWork::TWriteKind::Unsupported) {
        const QString ext = TPictureIO::LowerExtension(APath);
        ADone(false, ext.isEmpty() ? Msg(QStringLiteral("NoFileExtension"),
                                         QStringLiteral("The file name has no extension, so no picture format "
                                                        "can be chosen."))
                                   : Msg(QStringLiteral("NoPictureWriter"),
                                         QStringLiteral("Pictures of this file type cannot be written: "))
                                         + ext);
        return;
    }

    // Encoding and writing run on the pool. The copy shares the picture's
    // pixels; should the window change its picture meanwhile, it gets its own.
    const QImage picture = FPicture;
    const quint64 document = FDocumentSerial;
    const bool openEnabled = btnOpen->isEnabled();
    const bool saveEnabled = btnSave->isEnabled();
    const bool decryptEnabled = btnDecrypt->isEnabled();
    ShowBusy(sEncrypting());
    btnDecrypt->setEnabled(false);
    btnOpen->setEnabled(false);
    btnSave->setEnabled(false);

    StartTask(QStringLiteral("write"), [this, picture, kind, APath, ADone, document, openEnabled, saveEnabled,
                                        decryptEnabled]() -> TCompletion {
        QString error;
        try {
            const TBytes bytes = kind == TSealWork::TWriteKind::Container ? TContainerFile::BuildFile(picture, APath)
                                                                           : TSealWork::EncodePicture(picture, kind);
            try {
                TPictureIO::WriteWholeFile(APath, bytes);
            } catch (...) {
                error = QDir::toNativeSeparators(APath) + QStringLiteral(": ") + FailureText(std::current_exception());
            }
        } catch (...) {
            error = FailureText(std::current_exception());
        }
        return [this, error, ADone, document, openEnabled, saveEnabled, decryptEnabled] {
            HideBusy();
            btnOpen->setEnabled(openEnabled);
            btnSave->setEnabled(saveEnabled);
            btnDecrypt->setEnabled(decryptEnabled);
            // The file is what it is; a document that replaced this one
            // takes nothing from its write.
            if (FDocumentSerial == document)
                ADone(error.isEmpty(), error);
        };
    });
}

void TfrmMain::EmbedStep(std::function<void()> AThen)
{
    // The task embeds into its own copy (the write detaches it): the window
    // never shows a half-embedded picture and keeps its own if this fails.
    // The payload hidden before goes first: under another key or longer than
    // the new one, its bits would still open the old text. The trace is
    // move-only and the task must be copyable, so the task holds it here.
    struct TEmbedWork
    {
        QImage Picture;
        TBytes Payload;
        TBytes PixelSeed;
        TSealWork::TPayloadTrace OldTrace;
        TSealWork::TPayloadTrace NewTrace;
        ~TEmbedWork() { TCryptoManager::WipeBytes(PixelSeed); }
    };
    auto work = std::make_shared<TEmbedWork>();
    work->Picture = FPicture;
    work->Payload = FPayload;
    work->PixelSeed = FPayloadSeed;
    work->OldTrace = std::move(FHiddenTrace);
    const quint64 document = FDocumentSerial;
    // Texts are looked up here: the repository is not read off the GUI thread.
    const QString cannotWrite = Msg(QStringLiteral("sWritingErrorBitmap"), QString());
    ShowBusy(sEncrypting());
    StartTask(QStringLiteral("embed"), [this, work, document, AThen, cannotWrite]() -> TCompletion {
        QString error;
        try {
            TSealWork::ScrubPayload(work->Picture, work->OldTrace, cannotWrite);
            TCryptoManager::EmbedBitsInBitmap(work->Picture, work->Payload, work->PixelSeed, cannotWrite);
            // Copies share the pixels, so this is also the key of the
            // picture the window adopts.
            work->NewTrace = TSealWork::TPayloadTrace(work->Picture.cacheKey(), TBytes(work->PixelSeed),
                                                      std::int64_t(work->Payload.size()));
        } catch (...) {
            error = FailureText(std::current_exception());
            work->Picture = QImage();
        }
        return [this, work, error, document, AThen] {
            HideBusy();
            const QString errorSaving = Msg(QStringLiteral("sErrorSaving"), QStringLiteral("Error saving: "));
            if (FDocumentSerial != document) {
                ClearPendingFlags();
                FDialogs->ShowMessage(errorSaving + DocumentReplacedText());
                return;
            }
            if (!error.isEmpty()) {
                // The picture is unchanged: its old payload is still there.
                FHiddenTrace = std::move(work->OldTrace);
                FDialogs->ShowMessage(errorSaving + error);
                return;
            }
            FPicture = std::move(work->Picture);
            FHiddenTrace = std::move(work->NewTrace);
            PictureChanged();
            AThen();
        };
    });
}

// --- Save, Save As, Share -----------------------------------------------------

void TfrmMain::btnSaveClick(QObject *Sender)
{
    Q_UNUSED(Sender);
    try {
        DoSave();
    } catch (...) {
        FDialogs->ShowMessage(FailureText(std::current_exception()));
    }
}

void TfrmMain::DoSave()
{
    MultiView1->HideMaster();
    TabControl1->setCurrentWidget(TabItem1);
    if (!PicturePresent()) {
        FDialogs->ShowMessage(Msg(QStringLiteral("NoImage"), noImage()));
        return;
    }
    // A JPEG would lose the hidden bits: such a document is saved through the
    // dialog, which offers the formats that keep them.
    if (Trimmed(FOpenedFileName).isEmpty()
        || TSealWork::KindOfPath(FOpenedImagePath) == TSealWork::TWriteKind::Lossy) {
        btnSaveASClick(nullptr);
        return;
    }
    if (SealFirst(FPendingSave))
        return;
    if (qint64(FPayload.size()) > FMaxCapacity) {
        FDialogs->ShowMessage(Msg(QStringLiteral("DataTooLarge"), DataTooLarge()));
        return;
    }
    EmbedStep([this] {
        WriteDocument(FOpenedImagePath, [this](bool AWritten, const QString &AError) {
            if (!AWritten) {
                if (!AError.isEmpty())
                    FDialogs->ShowMessage(AError);
                return;
            }
            FLastSaveWritten = true;
            MarkWrittenEditsSaved();
            DropPayload();
            UpdateSaveButtonStates();
        });
    });
}

void TfrmMain::btnSaveASClick(QObject *Sender)
{
    Q_UNUSED(Sender);
    try {
        DoSaveAs();
    } catch (...) {
        FDialogs->ShowMessage(FailureText(std::current_exception()));
    }
}

void TfrmMain::DoSaveAs()
{
    MultiView1->HideMaster();
    TabControl1->setCurrentWidget(TabItem1);
    if (!PicturePresent()) {
        FDialogs->ShowMessage(Msg(QStringLiteral("NoImage"), noImage()));
        return;
    }
    if (SealFirst(FPendingSaveAs))
        return;
    if (qint64(FPayload.size()) > FMaxCapacity) {
        FDialogs->ShowMessage(Msg(QStringLiteral("DataTooLarge"), DataTooLarge()));
        return;
    }
    EmbedStep([this] { SaveAsAfterEmbedding(); });
}

void TfrmMain::SaveAsAfterEmbedding()
{
    SaveDialog1.Filter = KSaveFilter;
    PrepareSaveDialog();
    if (!FDialogs->ExecuteSave(SaveDialog1)) {
        FDialogs->ShowMessage(Msg(QStringLiteral("sCancelORFail"), QStringLiteral("Saving cancelled or failed")));
        return;
    }
    const QString errorSaving = Msg(QStringLiteral("sErrorSaving"), QStringLiteral("Error saving: "));
    try {
        const QString chosen = SaveDialog1.FileName;
        QString name = chosen;
        if (TPictureIO::LowerExtension(name).isEmpty()) {
            if (SaveDialog1.FilterIndex == 0)
                name += QStringLiteral(".qmr");
            else if (SaveDialog1.FilterIndex == 1)
                name += QStringLiteral(".png");
        }
        WriteDocument(name, [this, name, chosen, errorSaving](bool AWritten, const QString &AError) {
            if (!AWritten) {
                if (!AError.isEmpty())
                    FDialogs->ShowMessage(errorSaving + AError);
                return;
            }
            FLastSaveWritten = true;
            try {
                FOpenedImagePath = name;
                FOpenedFileName = FileNamePart(name);
                lblBestandsNaam->setText(
                    TUIStringRepository::Instance()->GetString(QStringLiteral("uMain"), QStringLiteral("strBestand"),
                                                               QStringLiteral("File - "))
                    + FOpenedFileName);
                UpdateWindowTitle();
                FDialogs->ShowMessage(Msg(QStringLiteral("sFileSaved"), QStringLiteral("File Saved ")) + chosen);
                MarkWrittenEditsSaved();
                DropPayload();
                UpdateSaveButtonStates();
            } catch (...) {
                FDialogs->ShowMessage(errorSaving + FailureText(std::current_exception()));
            }
        });
    } catch (...) {
        FDialogs->ShowMessage(errorSaving + FailureText(std::current_exception()));
    }
}

void TfrmMain::PrepareSaveDialog()
{
    // The dialog starts from this document's own name, never from the one an
    // earlier Save As left; a JPEG's name without the extension that would
    // lose the hidden bits.
    QString name = FOpenedImagePath;
    if (TSealWork::KindOfPath(name) == TSealWork::TWriteKind::Lossy)
        name.truncate(name.lastIndexOf(QLatin1Char('.')));
    SaveDialog1.FileName = name;
}

void TfrmMain::btnShareClick(QObject *Sender)
{
    Q_UNUSED(Sender);
    try {
        DoShare();
    } catch (...) {
        FDialogs->ShowMessage(FailureText(std::current_exception()));
    }
}

void TfrmMain::DoShare()
{
    if (!PicturePresent()) {
        FDialogs->ShowMessage(Msg(QStringLiteral("NoImage"), noImage()));
        return;
    }
    if (FOpenedFileName.isEmpty())
        return;
    if (SealFirst(FPendingShareClick))
        return;
    EmbedStep([] {});
}

// --- Opening a sealed picture -------------------------------------------------

void TfrmMain::btnDecryptClick(QObject *Sender)
{
    Q_UNUSED(Sender);
    try {
        DoDecrypt();
    } catch (...) {
        FDialogs->ShowMessage(FailureText(std::current_exception()));
    }
}

void TfrmMain::DoDecrypt()
{
    TabControl1->setCurrentWidget(TabItem1);
    if (!PicturePresent()) {
        FDialogs->ShowMessage(Msg(QStringLiteral("NoImage"), noImage()));
        return;
    }
    if (Trimmed(FRealKeyText).isEmpty()) {
        FDialogs->ShowMessage(Msg(QStringLiteral("NoKey"), NoKey()));
        return;
    }
    // What the picture hides replaces the text and the attachments.
    if (!SettleUnsavedChanges())
        return;
    const QString key = Trimmed(FRealKeyText);
    // The extraction walks the pixel order of a picture of any size: it runs
    // on the pool too, reading a copy that shares the picture's pixels.
    const QImage picture = FPicture;
    const qint64 capacity = FMaxCapacity;
    const quint64 document = FDocumentSerial;

    ShowBusy(sDecrypting());
    btnDecrypt->setEnabled(false);
    btnOpen->setEnabled(false);
    btnSave->setEnabled(false);

    const QString wrongKeyText = WrongKeyOrNoData();
    const QString decryptErrorText = sDecryptingError();
    const QString cannotRead = Msg(QStringLiteral("sReadingErrorBitmap"), QString());
    const QString overCeilingText =
        Msg(QStringLiteral("HiddenDataTooLarge"),
            QStringLiteral("The hidden data in this picture unpacks to more than 2 GiB, more than Quillmarsh can "
                           "open. The key is right; nothing was changed."));
    const std::size_t ceiling = FMaxBundleBytes;
    StartTask(QStringLiteral("decrypt"), [this, picture, key, capacity, document, wrongKeyText, decryptErrorText,
                                          cannotRead, overCeilingText, ceiling]() -> TCompletion {
        auto result = std::make_shared<TOpenResult>();
        result->Document = document;
        try {
            TBytes payload;
            if (!TSealWork::ExtractPayload(picture, key, capacity, payload, cannotRead)) {
                result->Failed = true;
                result->NoPayload = true;
            } else {
                TOpenedPayload opened = TCryptoManager::OpenPayload(payload, key, ceiling);
                result->DecText = std::move(opened.Text);
                result->NewAttach = std::move(opened.Attachments);
                result->PlainCopy = std::move(opened.Bundle);
                result->Trace = TSealWork::TPayloadTrace(picture.cacheKey(), TCryptoManager::DerivePixelSeed(key),
                                                         std::int64_t(payload.size()));
            }
        } catch (const ETagMismatchException &) {
            result->Failed = true;
            result->ErrMsg = wrongKeyText;
        } catch (const EBundleOverCeilingException &) {
            // The key is right: the data is more than this program opens.
            result->Failed = true;
            result->ErrMsg = overCeilingText;
        } catch (const EDecryptionException &) {
            result->Failed = true;
            result->ErrMsg = decryptErrorText;
        } catch (...) {
            result->Failed = true;
            result->ErrMsg = FailureText(std::current_exception());
        }
        if (result->Failed) {
            result->DecText.clear();
            result->NewAttach.clear();
        }
        return [this, result] { OpenCompleted(result); };
    });
}

void TfrmMain::OpenCompleted(const std::shared_ptr<TOpenResult> &AResult)
{
    try {
        HideBusy();
        btnOpen->setEnabled(true);
        btnDecrypt->setEnabled(!Trimmed(FRealKeyText).isEmpty());
        // A picture that was replaced meanwhile gives nothing to the new one.
        if (FDocumentSerial != AResult->Document)
            return;
        if (AResult->NoPayload) {
            FDialogs->ShowMessage(Msg(QStringLiteral("WrongKeyOrNoData"), WrongKeyOrNoData()));
            return;
        }
        if (AResult->Failed) {
            if (StartsWithText(AResult->ErrMsg, sDecryptFailed()) || StartsWithText(AResult->ErrMsg, sWrongKey()))
                FDialogs->ShowMessage(Msg(QStringLiteral("WrongKeyOrNoData"), WrongKeyOrNoData()));
            else
                FDialogs->ShowMessage(AResult->ErrMsg);
            return;
        }
        {
            // The decrypted text is the document as saved: not an edit.
            const QSignalBlocker blocker(mTekst);
            mTekst->SetText(AResult->DecText);
        }
        *FAttachments = std::move(AResult->NewAttach);
        DropPayload();
        FPayload = std::move(AResult->PlainCopy);
        FHiddenTrace = std::move(AResult->Trace);
        FNeedsReEncrypt = true;
        FDirty = false;
        FUnsavedEdits = false;
        RefreshAttachmentList();
        lblTotaalKarakters->setVisible(true);
        lblMaxText->setVisible(true);
        UpdateCapacityLabel();
        TabControl1->setCurrentIndex(AResult->GoTab);
        UpdateSaveButtonStates();
    } catch (...) {
        FDialogs->ShowMessage(FailureText(std::current_exception()));
    }
}
