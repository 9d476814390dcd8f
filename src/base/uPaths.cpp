#include "uPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace TPaths {
namespace {

QMutex GMutex;
TOverrides GOverrides;

QString HomeDir()
{
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        return home;
    // The reentrant call: getpwuid's one static record is shared by all threads.
    const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? std::size_t(hint) : std::size_t(16384));
    passwd entry{};
    passwd *found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return {};
    return QString::fromLocal8Bit(found->pw_dir);
}

// XDG_DOCUMENTS_DIR of user-dirs.dirs; empty when none is set there.
QString ReadXdgDocumentsDir(const QString &home)
{
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString dirsFile = configHome.isEmpty()
                                 ? home + QStringLiteral("/.config/user-dirs.dirs")
                                 : configHome + QStringLiteral("/user-dirs.dirs");
    // Only a plain, small file: a FIFO or a device there must not hang the start.
    const QFileInfo info(dirsFile);
    if (!info.isFile() || info.size() > 1024 * 1024)
        return {};
    QFile file(dirsFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0 || line.left(eq).trimmed() != QLatin1String("XDG_DOCUMENTS_DIR"))
            continue;
        QString value = line.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        value.replace(QStringLiteral("$HOME"), home);
        return value;
    }
    return {};
}

} // namespace

QString DocumentsPath()
{
    {
        QMutexLocker lock(&GMutex);
        if (GOverrides.DocumentsActive)
            return GOverrides.DocumentsPath;
    }
    // As the user-dirs rule has it: without a documents folder of its own,
    // documents go to the home folder, never to the working folder.
    const QString home = HomeDir();
    if (home.isEmpty())
        return {};
    const QString documents = ReadXdgDocumentsDir(home);
    return documents.isEmpty() ? home : documents;
}

QString TempPath()
{
    {
        QMutexLocker lock(&GMutex);
        if (!GOverrides.TempPath.isEmpty())
            return GOverrides.TempPath;
    }
    return QDir::tempPath();
}

QString ExecutableDir()
{
    {
        QMutexLocker lock(&GMutex);
        if (!GOverrides.ExecutableDir.isEmpty())
            return GOverrides.ExecutableDir;
    }
    // Works before any application object exists.
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return exe.isEmpty() ? QString() : QFileInfo(exe).absolutePath();
}

QString Combine(const QString &AFolder, const QString &AName)
{
    if (AFolder.isEmpty())
        return AName;
    if (AFolder.endsWith(QLatin1Char('/')))
        return AFolder + AName;
    return AFolder + QLatin1Char('/') + AName;
}

void SetOverrides(const TOverrides &AOverrides)
{
    QMutexLocker lock(&GMutex);
    GOverrides = AOverrides;
}

void ClearOverrides()
{
    QMutexLocker lock(&GMutex);
    GOverrides = TOverrides{};
}

} // namespace TPaths
