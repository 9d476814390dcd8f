#pragma once

// The process's memory as the kernel counts it, in MiB, for benchmarks that
// report their peak; read as the tests read it.

#include "ResidentMemory.h"

// "VmHWM" (peak resident since the start or the last ResetPeakMemory) or
// "VmRSS"; -1 when it cannot be read.
inline double ProcessMemoryMiB(const char *AField)
{
    const long kib = StatusKiB(AField);
    return kib < 0 ? -1 : double(kib) / 1024.0;
}

// Starts a new peak: the kernel sets VmHWM back to the current VmRSS.
inline bool ResetPeakMemory()
{
    return ResetPeak();
}
