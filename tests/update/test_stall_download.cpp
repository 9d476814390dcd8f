// A download from a server that never answers ends with the time-out's text.
#include "UpdateTestUtil.h"

#include <QElapsedTimer>

TEST_F(UpdateTest, DownloadGivesUpOnAServerThatNeverAnswers)
{
    TTestHttpsServer::TOptions silent;
    silent.NeverAnswer = true;
    TTestHttpsServer server(silent);
    QElapsedTimer clock;
    clock.start();
    const QString error = ErrorOf([&] { ClientOf(server)->DownloadUpdate(server.BaseURL() + "/pkg"); });
    EXPECT_LT(clock.elapsed(), 15000);
    EXPECT_EQ(error, "Download error: Timeout: no data received for 5 seconds");
    EXPECT_TRUE(TempEntries().isEmpty());
}
