#pragma once

#include "uUpdateManager.h"

// Lets a test trust the CA of its own HTTPS server (TTestHttpsServer::CaFile)
// in place of the system's store. Verification itself stays on.
struct TUpdateManagerProbe
{
    static void TrustTestCa(TUpdateManager &AManager, const QString &ACaFile) { AManager.FTestCaFile = ACaFile; }
};
