#pragma once

#include <QString>

// The folders the program reads and writes, in one place so that tests can
// point them at a temporary directory. Without an override each answers what
// the platform says.
namespace TPaths {

// The user's documents folder (XDG_DOCUMENTS_DIR of user-dirs.dirs); the home
// folder when none is configured; empty only when there is no home folder.
QString DocumentsPath();
// The temporary folder.
QString TempPath();
// The folder that holds the running executable.
QString ExecutableDir();

// Joins a folder and a name; an empty folder gives the name alone.
QString Combine(const QString &AFolder, const QString &AName);

struct TOverrides
{
    QString DocumentsPath; // used when Active
    QString TempPath;      // used when not empty
    QString ExecutableDir; // used when not empty
    bool DocumentsActive = false;
};

// Replaces the platform's answers until ClearOverrides. For tests.
void SetOverrides(const TOverrides &AOverrides);
void ClearOverrides();

} // namespace TPaths
