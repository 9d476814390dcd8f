/*
 * Builds a private, throwaway home for one test inside a temporary directory. The constructor
 * creates home/Documents, home/.config, tmp and exe, points HOME and XDG_CONFIG_HOME there, and
 * sends the program's temp and executable folders through TPaths overrides. The destructor clears
 * those overrides and puts back the saved variables. Every path getter derives from Root(), so all
 * the folders vanish with the temporary directory.
 */
#include "TestEnv.h"

#include "uPaths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

TTestEnv::TTestEnv()
    : FDir(std::make_unique<QTemporaryDir>()),
      FOldHome(qgetenv("HOME")), FOldConfig(qgetenv("XDG_CONFIG_HOME"))
{
    QDir root(Root());
    root.mkpath(QStringLiteral("home/Documents"));
    root.mkpath(QStringLiteral("home/.config"));
    root.mkpath(QStringLiteral("tmp"));
    root.mkpath(QStringLiteral("exe"));
    // The user-dirs.dirs entry makes the desktop documents folder resolve to home/Documents, which
    // PerUserFolder() builds on.
    QFile dirs(Home() + QStringLiteral("/.config/user-dirs.dirs"));
    if (dirs.open(QIODevice::WriteOnly))
        dirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
    qputenv("HOME", Home().toUtf8());
    qputenv("XDG_CONFIG_HOME", (Home() + QStringLiteral("/.config")).toUtf8());
    TPaths::TOverrides o;
    o.TempPath = Temp();
    o.ExecutableDir = ExecutableDir();
    TPaths::SetOverrides(o);
}

TTestEnv::~TTestEnv()
{
    TPaths::ClearOverrides();
    qputenv("HOME", FOldHome);
    qputenv("XDG_CONFIG_HOME", FOldConfig);
}

QString TTestEnv::Home() const { return Root() + QStringLiteral("/home"); }
QString TTestEnv::Documents() const { return Home() + QStringLiteral("/Documents"); }
QString TTestEnv::Temp() const { return Root() + QStringLiteral("/tmp"); }
QString TTestEnv::ExecutableDir() const { return Root() + QStringLiteral("/exe"); }
QString TTestEnv::PerUserFolder() const { return Documents() + QStringLiteral("/.Quillmarsh"); }

void TTestEnv::InstallShippedFolder() const
{
    const QString from = QStringLiteral(QM_SHIPPED_SOURCE_DIR);
    const QString to = ExecutableDir() + QStringLiteral("/StartUp/.Quillmarsh");
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::Hidden);
    while (it.hasNext()) {
        it.next();
        // Copies files only, hidden ones included, not subfolders. QFile::copy does not overwrite
        // a file that already exists.
        QFile::copy(it.filePath(), to + QLatin1Char('/') + it.fileName());
    }
}
