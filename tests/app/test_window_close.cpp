// Ending the program: Exit and the close box ask about unsaved edits, a save
// under way is written before the window goes, and work on the pool never
// outlives the data it reads and writes.

#include "PictureFixtures.h"
#include "SealTestUtil.h"

#include <QGuiApplication>
#include <QTimer>

using namespace seal;

// These tests look at stack frames that a background task must not touch
// after they are gone.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char *__asan_default_options()
{
    return "detect_stack_use_after_return=1";
}
#endif

namespace {

// Closing the window here must not end the test program's event loop.
class TNoQuitOnClose
{
public:
    TNoQuitOnClose() { QGuiApplication::setQuitOnLastWindowClosed(false); }
    ~TNoQuitOnClose() { QGuiApplication::setQuitOnLastWindowClosed(true); }
};

QString NoisePng(TWindowFixture &F, const QString &AName, int AWidth, int AHeight, quint32 ASeed)
{
    const QString path = F.Env.Root() + QLatin1Char('/') + AName;
    writePicture(path, noisePicture(AWidth, AHeight, ASeed));
    return path;
}

// Runs the program's own event loop until AStep says it is done (it is
// polled every few milliseconds); false when it never was.
bool RunMainLoop(const std::function<bool()> &AStep)
{
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (AStep())
            QCoreApplication::exit(0);
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    poll.start();
    watchdog.start(60000);
    return QCoreApplication::exec() == 0;
}

// How a command that ends the document meets unsaved edits.
struct TUnsavedCase
{
    const char *Name;
    bool Edited;
    int Answer;    // to the unsaved-changes question
    bool Writable; // Yes: the file the save writes can be written
    bool GoesOn;   // the command (or the close) goes on
};
// clang-format off
const TUnsavedCase UnsavedCases[] = {
    {"Clean",         false, 0,        true,  true},
    {"YesWritten",    true,  mrYes,    true,  true},
    {"YesWriteFails", true,  mrYes,    false, false},
    {"No",            true,  mrNo,     true,  true},
    {"Escape",        true,  mrCancel, true,  false},
};
// clang-format on

} // namespace

// The program's event loops end (the last window went, or the session ends)
// while a picture is being decoded on the pool. The open must then leave the
// document as it was; the decode, still running, writes only into data it
// owns. A close asked for meanwhile waits for the open, which completes.
TEST(WindowClose, EndingWhileAPictureDecodesNeverHalfOpensIt)
{
    TNoQuitOnClose noQuit;
    for (const bool viaClose : {false, true}) {
        TWindowFixture f;
        const QString oldPath = NoisePng(f, QStringLiteral("old.png"), 64, 48, 1);
        const QString newPath = NoisePng(f, QStringLiteral("new.png"), 80, 30, 2);
        openFile(f, oldPath);
        ASSERT_EQ(TfrmMainProbe::OpenedImagePath(f.W()), oldPath);
        const QImage oldPicture = f.W().Picture();

        TTaskHold hold(f.W(), QStringLiteral("work"));
        QTimer::singleShot(0, [&] { openFile(f, newPath); });
        bool ended = false;
        ASSERT_TRUE(RunMainLoop([&] {
            if (!hold.Started())
                return false;
            if (!ended) {
                ended = true;
                if (viaClose)
                    f.W().close();
                else
                    QCoreApplication::exit(0); // every event loop ends, as at the end of a session
                hold.Release();
            }
            return viaClose ? !f.W().isVisible() : false;
        })) << viaClose;
        // The decode, released after the wait gave up, still hands back.
        ASSERT_TRUE(waitIdle(f));

        if (viaClose) {
            EXPECT_FALSE(f.W().isVisible());
            EXPECT_EQ(TfrmMainProbe::OpenedImagePath(f.W()), newPath);
            EXPECT_EQ(f.W().Picture().size(), QSize(80, 30));
        } else {
            EXPECT_EQ(TfrmMainProbe::OpenedImagePath(f.W()), oldPath);
            EXPECT_TRUE(fixtures::SamePixels(f.W().Picture(), oldPicture));
        }
        EXPECT_TRUE(f.Dialogs.Messages().isEmpty()) << f.Dialogs.Messages().join(QLatin1Char('|')).toStdString();
    }
}

// A save whose file is being written when the window is closed, or even
// destroyed, is written whole; a close waits for it and then closes.
TEST(WindowClose, ASaveUnderWayIsWrittenBeforeTheWindowGoes)
{
    TNoQuitOnClose noQuit;
    for (const bool viaClose : {true, false}) {
        TWindowFixture f;
        const QString path = NoisePng(f, QStringLiteral("doc.png"), 200, 100, 3);
        openFile(f, path);
        typeKey(f, QStringLiteral("k"));
        typeText(f, QStringLiteral("kept on disk"));

        TTaskHold hold(f.W(), QStringLiteral("write"));
        f.ClickDrawer("btnSave");
        ASSERT_TRUE(waitUntil([&] { return hold.Started(); }));
        if (viaClose) {
            f.W().close();
            EXPECT_TRUE(f.W().isVisible());
            hold.Release();
            EXPECT_TRUE(waitUntil([&] { return !f.W().isVisible(); }));
            EXPECT_FALSE(f.W().BackgroundBusy());
        } else {
            hold.Release();
            f.Window.reset();
        }
        EXPECT_EQ(TCryptoManager::OpenPayload(payloadOfFile(path, QStringLiteral("k")), QStringLiteral("k")).Text,
                  QStringLiteral("kept on disk"))
            << viaClose;
        EXPECT_TRUE(f.Dialogs.Messages().isEmpty()) << f.Dialogs.Messages().join(QLatin1Char('|')).toStdString();
    }
}

// Exit and the close box (and a close() by code, as after an update download)
// ask the question of Open: Yes saves and ends once the file is written, No
// ends, closing the question box stays; a clean document ends at once.
TEST(WindowClose, UnsavedEditsAreAskedAboutBeforeTheWindowCloses)
{
    TNoQuitOnClose noQuit;
    for (const bool viaExit : {true, false})
        for (const TUnsavedCase &c : UnsavedCases) {
            SCOPED_TRACE(std::string(c.Name) + (viaExit ? " via Exit" : " via close()"));
            TWindowFixture f;
            writeFile(f.Env.Root() + QStringLiteral("/plainfile"), TBytes{1});
            const QString target = f.Env.Root() + (c.Writable ? QStringLiteral("/out.png")
                                                              : QStringLiteral("/plainfile/out.png"));
            f.ClickDrawer("btnNew");
            if (c.Edited) {
                typeKey(f, QStringLiteral("k"));
                typeText(f, QStringLiteral("unsaved"));
                f.Dialogs.QueueAnswer(c.Answer);
                if (c.Answer == mrYes)
                    f.Dialogs.QueueSave(target, 1);
            }
            if (viaExit)
                f.ClickDrawer("btnExit");
            else
                f.W().close();
            ASSERT_TRUE(waitIdle(f));
            pumpEvents();

            EXPECT_EQ(f.W().isVisible(), !c.GoesOn);
            EXPECT_EQ(f.Dialogs.Count(TFakeDialogs::TKind::Question), c.Edited ? 1 : 0);
            const bool written = c.Answer == mrYes && c.Writable;
            EXPECT_EQ(QFile::exists(f.Env.Root() + QStringLiteral("/out.png")), written);
            if (written) {
                EXPECT_EQ(TCryptoManager::OpenPayload(payloadOfFile(target, QStringLiteral("k")), QStringLiteral("k")).Text,
                          QStringLiteral("unsaved"));
            }
            if (c.Answer == mrYes && !c.Writable) {
                ASSERT_EQ(f.Dialogs.Messages().size(), 1);
                EXPECT_TRUE(f.Dialogs.Messages()[0].startsWith(messagesText(QStringLiteral("sErrorSaving"))));
            }
            if (!c.GoesOn) {
                EXPECT_EQ(f.Get<QPlainTextEdit>("mTekst")->toPlainText(), QStringLiteral("unsaved"));
            }
        }
}

// Close and Decrypt replace the document's text, so with unsaved edits they
// ask the question of Open first: Yes saves and goes on once the file is
// written, a save that fails keeps everything, No goes on and drops the edits,
// closing the question box changes nothing. A clean document asks nothing.
// Before Close the user also cancels a Save As: the edits are still unsaved.
// (Not before Decrypt: that Save As puts them into the picture on screen.)
TEST(WindowClose, CloseAndDecryptAskAboutUnsavedEdits)
{
    const QString key = QStringLiteral("k");
    for (const bool viaDecrypt : {false, true})
        for (const TUnsavedCase &c : UnsavedCases) {
            SCOPED_TRACE(std::string(c.Name) + (viaDecrypt ? " via Decrypt" : " via Close"));
            TWindowFixture f;
            const QString path = NoisePng(f, QStringLiteral("doc.png"), 200, 100, 4);
            openFile(f, path);
            typeKey(f, key);
            typeText(f, QStringLiteral("sealed"));
            f.ClickDrawer("btnSave");
            ASSERT_TRUE(waitIdle(f));
            if (c.Edited) {
                typeText(f, QStringLiteral("edited"));
                if (!viaDecrypt) {
                    f.Dialogs.QueueSaveCancel();
                    f.ClickDrawer("btnSaveAS");
                    ASSERT_TRUE(waitIdle(f));
                }
                f.Dialogs.QueueAnswer(c.Answer);
            }
            if (!c.Writable) {
                // A folder took the file's place: the save cannot replace it.
                ASSERT_TRUE(QFile::remove(path));
                ASSERT_TRUE(QDir().mkdir(path));
            }
            f.Dialogs.ClearShown();
            if (viaDecrypt)
                f.Get<QPushButton>("btnDecrypt")->click();
            else
                f.ClickDrawer("btnCloseFile");
            ASSERT_TRUE(waitIdle(f));

            EXPECT_EQ(f.Dialogs.Count(TFakeDialogs::TKind::Question), c.Edited ? 1 : 0);
            const bool written = c.Answer == mrYes && c.Writable;
            if (c.Writable) {
                EXPECT_EQ(TCryptoManager::OpenPayload(payloadOfFile(path, key), key).Text,
                          written ? QStringLiteral("edited") : QStringLiteral("sealed"));
            }
            if (!c.Writable) {
                ASSERT_EQ(f.Dialogs.Messages().size(), 1);
                EXPECT_TRUE(f.Dialogs.Messages()[0].startsWith(path)) << f.Dialogs.Messages()[0].toStdString();
            } else {
                EXPECT_TRUE(f.Dialogs.Messages().isEmpty()) << f.Dialogs.Messages().join(QLatin1Char('|')).toStdString();
            }
            const QString text = f.Get<QPlainTextEdit>("mTekst")->toPlainText();
            if (!c.GoesOn) {
                EXPECT_TRUE(f.W().PicturePresent());
                EXPECT_EQ(text, QStringLiteral("edited"));
                EXPECT_TRUE(TfrmMainProbe::UnsavedEdits(f.W()));
            } else if (viaDecrypt) {
                // The picture's own text, as it was last written.
                EXPECT_EQ(text, written ? QStringLiteral("edited") : QStringLiteral("sealed"));
                EXPECT_FALSE(TfrmMainProbe::UnsavedEdits(f.W()));
            } else {
                EXPECT_FALSE(f.W().PicturePresent());
                EXPECT_TRUE(text.isEmpty());
            }
        }
}
