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

    // The per-user text folder and its "lang.ini".
    static QString PerUserFolder();
    static QString LangIniPath();
    // The language code "lang.ini" names: "UK" when the file, section or key
    // is missing or the file cannot be read; trimmed, one pair of single
    // quotes removed.
    static QString ReadLanguageCode(const QString &ALangIniPath);

    ~TUIStringRepository();

    // Reads "lang.ini" afresh and replaces the store.
    void Reload();
    QString IniPath() const { return FIniPath; }

    QString GetString(const QString &ASection, const QString &AKey, const QString &ADefault) const;
    // Sets every QString property of the object's class (inherited ones
    // included) from ASection: the bare key "Property" wins over the
    // qualified key "objectName.Property".
    void ApplyStringsToComponent(QObject *AComponent, const QString &ASection);
    // ApplyStringsToComponent on the form, then on each component the form
    // owns: its named descendants (objectName not empty and not one of Qt's
    // internal "qt_"/"_q_" names), parents before children, siblings in the
    // order they joined their parent. A descendant that is a window of its own
    // is skipped with everything below it; a descendant that carries the
    // dynamic property ComponentOwnerProperty set to true is visited, but what
    // lies below it belongs to it (it applies its own section) and is not.
    void ApplyStringsToForm(QWidget *AForm, const QString &ASection);

    // Dynamic property that marks a widget as the owner of its descendants
    // (a frame or panel that fills its own texts).
    static constexpr const char *ComponentOwnerProperty = "qmComponentOwner";

    void SetString(const QString &ASection, const QString &AKey, const QString &AValue);
    void SaveToFile();

private:
    TUIStringRepository();
    void LoadLanguageFile();
    void LoadSteps();
    void ResetStore() noexcept;

    std::unique_ptr<TMemIniFile> FIniFile;
    QString FIniPath;
};
