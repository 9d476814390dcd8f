#pragma once

// The process's resident memory as the kernel counts it, for tests that bound
// what a piece of work holds at once.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when it cannot
// be read.
inline long StatusKiB(const char *AField)
{
    std::FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long value = -1;
    const std::size_t len = std::strlen(AField);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, AField, len) == 0 && line[len] == ':') {
            value = std::strtol(line + len + 1, nullptr, 10);
            break;
        }
    std::fclose(f);
    return value;
}

// Restarts the peak resident size (VmHWM) at the current one.
inline bool ResetPeak()
{
    std::FILE *f = std::fopen("/proc/self/clear_refs", "w");
    if (!f)
        return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// How far the resident memory rose above its size before AWork while AWork
// ran, in KiB; -1 when the kernel cannot tell.
inline long PeakGrowthKiB(const std::function<void()> &AWork)
{
    const bool measured = ResetPeak();
    const long before = StatusKiB("VmRSS");
    AWork();
    const long peak = StatusKiB("VmHWM");
    return measured && before >= 0 && peak >= 0 ? peak - before : -1;
}
