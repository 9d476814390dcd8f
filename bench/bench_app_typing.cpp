// One key press in the message memo holding a message at the capacity of a
// 24-megapixel picture (6000 x 4000 pixels, 2,999,000 bytes): the memo's
// own bookkeeping (its UTF-8 and code-unit lengths, kept edit by edit)
// beside the whole-text count a key press would cost without it, and the
// whole key press in the memo and in a bare QPlainTextEdit. Prints
// microseconds per key, mean of many presses.

#include "uCryptography.h"
#include "uWidgets.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextCursor>

#include <chrono>
#include <cstdio>
#include <functional>

namespace
{
constexpr qint64 KCapacity = 6000LL * 4000 / 8 - 1000;

// About KCapacity UTF-8 bytes in lines of 80 characters, with a two-byte
// and a four-byte character in each; without the line breaks when
// AOneParagraph.
QString Message(bool AOneParagraph)
{
    const QString line = QString(76, QLatin1Char('x')) + QStringLiteral("ü🙂") + QLatin1Char('\n');
    const qint64 lineBytes = qint64(TCryptoManager::TextToUtf8Bytes(line).size());
    QString text;
    for (qint64 i = 0; i < (KCapacity - 8) / lineBytes; ++i)
        text += line;
    if (AOneParagraph)
        text.replace(QLatin1Char('\n'), QLatin1Char('y'));
    return text;
}

double MeanMicroseconds(int ACount, const std::function<void()> &AWork)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < ACount; ++i)
        AWork();
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::micro>(t1 - t0).count() / ACount;
}

void PressKey(QWidget &AWidget)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(&AWidget, &press);
    QCoreApplication::sendEvent(&AWidget, &release);
}

// The caret in the middle of the text.
void CaretToMiddle(QPlainTextEdit &AEdit)
{
    QTextCursor c = AEdit.textCursor();
    c.setPosition(AEdit.document()->characterCount() / 2);
    AEdit.setTextCursor(c);
}

void Run(const char *ATitle, bool AOneParagraph)
{
    const QString message = Message(AOneParagraph);
    std::printf("%s: %lld code units, %zu UTF-8 bytes\n", ATitle, static_cast<long long>(message.size()),
                TCryptoManager::TextToUtf8Bytes(message).size());

    TMemo memo;
    memo.resize(800, 600);
    memo.show();
    memo.SetMaxLength(KCapacity);
    memo.setPlainText(message);
    CaretToMiddle(memo);
    memo.setFocus();
    QCoreApplication::processEvents();
    if (memo.Utf8Length() != qint64(TCryptoManager::TextToUtf8Bytes(memo.Text()).size())) {
        std::printf("  the kept count is wrong\n");
        return;
    }

    qint64 sink = 0;
    std::printf("  kept counts (Utf8Length + TextLength)    %10.3f us\n",
                MeanMicroseconds(100000, [&] { sink += memo.Utf8Length() + memo.TextLength(); }));
    std::printf("  whole-text counts (UTF-8 + plain text)   %10.3f us\n", MeanMicroseconds(20, [&] {
                    sink += qint64(TCryptoManager::TextToUtf8Bytes(memo.Text()).size());
                    sink += memo.toPlainText().size();
                }));
    // Qt lays out the whole paragraph a key lands in: few presses suffice
    // when that is the whole text.
    const int presses = AOneParagraph ? 3 : 300;
    std::printf("  key press + release, TMemo               %10.3f us\n", MeanMicroseconds(presses, [&] {
                    PressKey(memo);
                    sink += memo.Utf8Length();
                }));

    QPlainTextEdit plain;
    plain.resize(800, 600);
    plain.show();
    plain.setPlainText(message);
    CaretToMiddle(plain);
    QCoreApplication::processEvents();
    std::printf("  key press + release, plain QPlainTextEdit %9.3f us\n",
                MeanMicroseconds(presses, [&] { PressKey(plain); }));
    if (memo.Utf8Length() != qint64(TCryptoManager::TextToUtf8Bytes(memo.Text()).size()))
        std::printf("  the kept count went wrong while typing\n");
    if (sink == 42)
        std::printf(" ");
}
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Run("lines of 80 characters", false);
    Run("one paragraph", true);
    return 0;
}
