// A package that keeps arriving is never cut off, however long it takes.
#include "UpdateTestUtil.h"

TEST_F(UpdateTest, SlowDownloadThatKeepsArrivingCompletes)
{
    TTestHttpsServer server;
    QByteArray body;
    for (int i = 0; i < 7; ++i)
        body += QByteArray(4096, static_cast<char>('a' + i));
    // Seven pieces a second apart: longer than the 5 s without data allowed.
    server.SetSlowRoute("/pkg", body, 4096, 1000);
    EXPECT_EQ(ClientOf(server)->DownloadUpdate(server.BaseURL() + "/pkg"), DownloadPath());
    EXPECT_EQ(ReadAll(DownloadPath()), body);
}
