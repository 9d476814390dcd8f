#include <QApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

// Threads of this process besides the calling one.
int OtherThreads()
{
    int count = -1;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error))
        ++count;
    return count;
}

// The application's end stops the pool threads, but each still frees its
// per-thread library state (OpenSSL's random generators among it) after
// that; a leak check running meanwhile would take that state for leaked.
void WaitForOtherThreadsToEnd()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (OtherThreads() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

// Every test executable runs headless with one QApplication.
int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    WaitForOtherThreadsToEnd();
    return result;
}
