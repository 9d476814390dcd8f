// Sealing in the background, Save, Save As and Share, and opening a sealed
// picture.
#include "uMain.h"

#include "uExceptions.h"
#include "uPictureIO.h"
#include "uSealWork.h"
#include "uUIStringRepository.h"
#include "uWidgets.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QThread>
#include <QThreadPool>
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

void TfrmMain::StartTask(std::function<TCompletion()> AWork)
{
    TTaskGate *gate = &Gate();
    ++gate->Active;
    gate->Alive.fetch_add(1, std::memory_order_acq_rel);
    QThreadPool::globalInstance()->start([this, gate, work = std::move(AWork), hook = FTaskStartHook] {
        TCompletion done;
        try {
            if (hook)
                hook();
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
            [gate, &done] {
                if (!gate->Closing && done)
                    done();
                gate->Finished();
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
    // Edits typed while it was written are not in the file.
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

void TfrmMain::RunOffGuiThread(const std::function<void()> &AWork)
{
    auto failure = std::make_shared<std::exception_ptr>();
    QPointer<QWidget> focus = QApplication::focusWidget();
    // The overlay stops the mouse; the disabled controls stop the keyboard,
    // so no command can start while the caller waits.
    RootLayout->setEnabled(false);
    ShowBusy(QString());
    StartTask([AWork, failure]() -> TCompletion {
        try {
            AWork();
        } catch (...) {
            *failure = std::current_exception();
        }
        return [] {};
    });
    WaitForTasks();
    HideBusy();
    RootLayout->setEnabled(true);
    if (focus)
        focus->setFocus();
    if (*failure)
        std::rethrow_exception(*failure);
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
    // FDirty set now means keystrokes reached the text behind the overlay
    // while the file was being written: they are not in it and stay unsaved.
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
    auto input = std::make_shared<TSealInput>();
    input->TextContent = mTekst->Text();
    input->KeyText = Trimmed(FRealKeyText);
    input->AttachCopy = *FAttachments;
    input->Capacity = AForNew ? CalculateCapacity(FPicture.width(), FPicture.height()) : FMaxCapacity;
    // The completion writes only into the document this seal was made from.
    FSealPictureKey = FPicture.cacheKey();
    FSealPath = FOpenedImagePath;

    ShowBusy(sEncrypting());
    if (!AForNew) {
        btnDecrypt->setEnabled(false);
        btnOpen->setEnabled(false);
        btnSave->setEnabled(false);
    }

    StartTask([this, input, AForNew]() -> TCompletion {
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
        if (FPicture.cacheKey() != FSealPictureKey || FOpenedImagePath != FSealPath) {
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
        if (FPicture.cacheKey() != FSealPictureKey || FOpenedImagePath != FSealPath) {
            HideBusy();
            FDialogs->ShowMessage(errorSaving + DocumentReplacedText());
            return;
        }
        DropPayload();
        FPayload = std::move(AResult->NewPayload);
        FPayloadSeed = std::move(AResult->PixelSeed);
        FMaxCapacity = CalculateCapacity(FPicture.width(), FPicture.height());
        EmbedStep();

        QString path = FOpenedImagePath;
        if (path.isEmpty() || TSealWork::KindOfPath(path) == TSealWork::TWriteKind::Lossy) {
            if (!FDialogs->ExecuteSave(SaveDialog1)) {
                HideBusy();
                return;
            }
            path = SaveDialog1.FileName;
        }
        WriteDocument(path, [this, errorSaving](bool AWritten, const QString &AError) {
            HideBusy();
            if (!AWritten && !AError.isEmpty())
                FDialogs->ShowMessage(errorSaving + AError);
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

    // The encoding runs on the pool; nothing changes the picture meanwhile,
    // and this copy shares its pixels without copying them.
    const QImage picture = FPicture;
    const bool openEnabled = btnOpen->isEnabled();
    const bool saveEnabled = btnSave->isEnabled();
    const bool decryptEnabled = btnDecrypt->isEnabled();
    const QString notBuilt = Msg(QStringLiteral("ContainerNotBuilt"),
                                 QStringLiteral("The container file could not be built."));
    ShowBusy(sEncrypting());
    btnDecrypt->setEnabled(false);
    btnOpen->setEnabled(false);
    btnSave->setEnabled(false);

    StartTask([this, picture, kind, APath, ADone, openEnabled, saveEnabled, decryptEnabled,
               notBuilt]() -> TCompletion {
        auto bytes = std::make_shared<TBytes>();
        QString error;
        try {
            if (kind == TSealWork::TWriteKind::Container) {
                // The path is never empty here, so the writer reads nothing
                // of the window.
                *bytes = BuildContainerBytes(picture, APath);
                if (bytes->empty())
                    error = notBuilt;
            } else {
                *bytes = TSealWork::EncodePicture(picture, kind);
            }
        } catch (...) {
            error = FailureText(std::current_exception());
        }
        return [this, bytes, error, APath, ADone, openEnabled, saveEnabled, decryptEnabled] {
            QString why = error;
            try {
                HideBusy();
                btnOpen->setEnabled(openEnabled);
                btnSave->setEnabled(saveEnabled);
                btnDecrypt->setEnabled(decryptEnabled);
                if (why.isEmpty())
                    TPictureIO::WriteWholeFile(APath, *bytes);
            } catch (...) {
                why = QDir::toNativeSeparators(APath) + QStringLiteral(": ")
                      + FailureText(std::current_exception());
            }
            ADone(why.isEmpty(), why);
        };
    });
}

void TfrmMain::EmbedStep()
{
    struct TRepaint
    {
        TfrmMain *W;
        ~TRepaint() { W->PictureChanged(); }
    } repaint{this};
    // The payload hidden before goes first: under another key or longer than
    // the new one, its bits would still open the old text.
    TSealWork::ScrubPayload(FPicture, FHiddenTrace);
    TCryptoManager::EmbedBitsInBitmap(FPicture, FPayload, FPayloadSeed);
    FHiddenTrace = TSealWork::TPayloadTrace(FPicture.cacheKey(), TBytes(FPayloadSeed), std::int64_t(FPayload.size()));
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
    EmbedStep();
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
    EmbedStep();

    SaveDialog1.Filter = KSaveFilter;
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
                FOpenedFileName = TPictureIO::FileNamePart(name);
                lblBestandsNaam->setText(
                    TUIStringRepository::Instance()->GetString(QStringLiteral("uMain"), QStringLiteral("strBestand"),
                                                               QStringLiteral("File - "))
                    + FOpenedFileName);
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
    EmbedStep();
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
    const QString key = Trimmed(FRealKeyText);
    if (key.isEmpty()) {
        FDialogs->ShowMessage(Msg(QStringLiteral("NoKey"), NoKey()));
        return;
    }
    auto payload = std::make_shared<TBytes>();
    if (!TSealWork::ExtractPayload(FPicture, key, FMaxCapacity, *payload)) {
        FDialogs->ShowMessage(Msg(QStringLiteral("WrongKeyOrNoData"), WrongKeyOrNoData()));
        return;
    }

    ShowBusy(sDecrypting());
    btnDecrypt->setEnabled(false);
    btnOpen->setEnabled(false);
    btnSave->setEnabled(false);

    const QString wrongKeyText = WrongKeyOrNoData();
    const QString decryptErrorText = sDecryptingError();
    const qint64 pictureKey = FPicture.cacheKey();
    StartTask([this, payload, key, wrongKeyText, decryptErrorText, pictureKey]() -> TCompletion {
        auto result = std::make_shared<TOpenResult>();
        try {
            TOpenedPayload opened = TCryptoManager::OpenPayload(*payload, key);
            result->DecText = std::move(opened.Text);
            result->NewAttach = std::move(opened.Attachments);
            result->PlainCopy = std::move(opened.Bundle);
            result->Trace = TSealWork::TPayloadTrace(pictureKey, TCryptoManager::DerivePixelSeed(key),
                                                     std::int64_t(payload->size()));
        } catch (const ETagMismatchException &) {
            result->Failed = true;
            result->ErrMsg = wrongKeyText;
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
        payload->clear();
        return [this, result] { OpenCompleted(result); };
    });
}

void TfrmMain::OpenCompleted(const std::shared_ptr<TOpenResult> &AResult)
{
    try {
        HideBusy();
        btnOpen->setEnabled(true);
        btnDecrypt->setEnabled(!Trimmed(FRealKeyText).isEmpty());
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
