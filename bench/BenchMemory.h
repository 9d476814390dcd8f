#pragma once

// The process's memory as the kernel counts it, for benchmarks that report
// their peak.

#include <QByteArray>
#include <QFile>

// The process's memory from /proc/self/status, in MiB: "VmHWM" (peak
// resident since the start or the last ResetPeakMemory) or "VmRSS".
inline double ProcessMemoryMiB(const char *AField)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    const QByteArray field = QByteArray(AField) + ':';
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine())
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// Starts a new peak: the kernel sets VmHWM back to the current VmRSS.
inline bool ResetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}
