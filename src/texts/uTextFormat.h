#pragma once

#include <QString>

// AFormat with its first "%s" replaced by AArg and "%%" by "%". Any other "%"
// sequence stays as written, so a damaged language text still shows; a text
// without a placeholder comes back unchanged.
QString FormatWithName(const QString &AFormat, const QString &AArg);
