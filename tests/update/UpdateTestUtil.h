#pragma once

#include "TestEnv.h"
#include "TestHttpsServer.h"
#include "UpdateManagerProbe.h"
#include "uExceptions.h"
#include "uUIStringRepository.h"
#include "uUpdateManager.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

// Each update test runs in a private home and temporary folder, with no
// proxy between the client and 127.0.0.1.
class UpdateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char *name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
    }
    // The repository loaded inside this test's home.
    void TearDown() override { TUIStringRepository::FreeInstance(); }

    // A client of AServer's service that trusts AServer's CA.
    static std::unique_ptr<TUpdateManager> ClientOf(const TTestHttpsServer &AServer,
                                                    const QString &AAppName = QStringLiteral("linux"))
    {
        auto m = std::make_unique<TUpdateManager>(AServer.BaseURL(), AAppName);
        TUpdateManagerProbe::TrustTestCa(*m, AServer.CaFile());
        return m;
    }

    QString DownloadPath() const { return Env.Temp() + QStringLiteral("/Quillmarsh-update.tar.gz"); }
    // Everything in the temporary folder, hidden files included.
    QStringList TempEntries() const
    {
        return QDir(Env.Temp()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    TTestEnv Env;
};

// Message of the Exception that ACall throws; empty when it throws none.
template <typename F>
QString ErrorOf(F ACall)
{
    try {
        ACall();
    } catch (const Exception &e) {
        return e.Message();
    }
    return {};
}

inline QByteArray ReadAll(const QString &APath)
{
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void PrintTo(const QString &AText, std::ostream *AOut) { *AOut << '"' << AText.toStdString() << '"'; }
