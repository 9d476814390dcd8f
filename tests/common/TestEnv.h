#pragma once

#include <QString>
#include <QTemporaryDir>
#include <memory>

// A private home for one test: HOME, XDG_CONFIG_HOME and the program's
// folders all point into a fresh temporary directory that is removed after.
class TTestEnv
{
public:
    TTestEnv();
    ~TTestEnv();

    QString Root() const { return FDir->path(); }
    QString Home() const;          // Root()/home
    QString Documents() const;     // Root()/home/Documents
    QString Temp() const;          // Root()/tmp
    QString ExecutableDir() const; // Root()/exe (holds StartUp/.Quillmarsh when shipped)
    QString PerUserFolder() const; // Documents()/.Quillmarsh

    // Copies the repository's shipped language folder into ExecutableDir().
    void InstallShippedFolder() const;

private:
    std::unique_ptr<QTemporaryDir> FDir;
    QByteArray FOldHome, FOldConfig;
};
