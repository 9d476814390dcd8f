#pragma once

#include <QString>
#include <memory>

class QObject;
class QWidget;
class TMemIniFile;

// The process-wide store of interface texts: the chosen language file, held
// in memory. Nothing here ever throws; every failure yields the caller's
// default text.
class TUIStringRepository
{
public:
    static TUIStringRepository *Instance();
    static void FreeInstance();

    ~TUIStringRepository();

    // Reads "lang.ini" afresh and replaces the store.
    void Reload();
    QString IniPath() const { return FIniPath; }

    QString GetString(const QString &ASection, const QString &AKey, const QString &ADefault) const;
    void ApplyStringsToComponent(QObject *AComponent, const QString &ASection);
    void ApplyStringsToForm(QWidget *AForm, const QString &ASection);

    void SetString(const QString &ASection, const QString &AKey, const QString &AValue);
    void SaveToFile();

private:
    TUIStringRepository();
    void LoadLanguageFile();

    std::unique_ptr<TMemIniFile> FIniFile;
    QString FIniPath;
};
