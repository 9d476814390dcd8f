#include "uUIStringRepository.h"
#include "uMemIniFile.h"
// Placeholder until the repository is written.
TUIStringRepository *TUIStringRepository::Instance() { static TUIStringRepository r; return &r; }
void TUIStringRepository::FreeInstance() {}
TUIStringRepository::TUIStringRepository() = default;
TUIStringRepository::~TUIStringRepository() = default;
void TUIStringRepository::Reload() {}
QString TUIStringRepository::GetString(const QString &, const QString &, const QString &ADefault) const { return ADefault; }
void TUIStringRepository::ApplyStringsToComponent(QObject *, const QString &) {}
void TUIStringRepository::ApplyStringsToForm(QWidget *, const QString &) {}
void TUIStringRepository::SetString(const QString &, const QString &, const QString &) {}
void TUIStringRepository::SaveToFile() {}
void TUIStringRepository::LoadLanguageFile() {}
