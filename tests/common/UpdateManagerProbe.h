#pragma once

#include "uUpdateManager.h"

// Lets a test trust the CA of its own HTTPS server (TTestHttpsServer::CaFile)
// in place of the system's store (verification itself stays on), and lower
// the download's ceiling.
struct TUpdateManagerProbe
{
    static void TrustTestCa(TUpdateManager &AManager, const QString &ACaFile) { AManager.FTestCaFile = ACaFile; }
    static void SetMaxDownloadBytes(TUpdateManager &AManager, qint64 ABytes) { AManager.FMaxDownloadBytes = ABytes; }
};
