#pragma once

#include <QString>

// The text after the last "/"; the whole text without one.
QString FileNamePart(const QString &APath);
