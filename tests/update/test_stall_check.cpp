// A server that accepts and never answers: the check gives up after its
// response time-out instead of blocking the window for good.
#include "UpdateTestUtil.h"

#include <QElapsedTimer>

TEST_F(UpdateTest, CheckGivesUpOnAServerThatNeverAnswers)
{
    TTestHttpsServer::TOptions silent;
    silent.NeverAnswer = true;
    TTestHttpsServer server(silent);
    QString v, u, c;
    bool failed = false;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(ClientOf(server)->CheckForUpdate("V.1.1.2", v, u, c, &failed));
    EXPECT_TRUE(failed);
    EXPECT_LT(clock.elapsed(), 15000);
    EXPECT_EQ(server.RequestedTargets().size(), 1);
}
