/*
 * Scans the pattern once, left to right; a "%" takes its next character with it, so in "%%s" the
 * "%%" wins and gives "%s".
 */
#include "uTextFormat.h"

QString FormatWithName(const QString &AFormat, const QString &AArg)
{
    QString result;
    bool used = false;
    for (qsizetype i = 0; i < AFormat.size(); ++i) {
        const QChar c = AFormat.at(i);
        // A "%" as the very last character has no partner and is copied as it stands.
        if (c == QLatin1Char('%') && i + 1 < AFormat.size()) {
            const QChar next = AFormat.at(i + 1);
            if (next == QLatin1Char('%')) {
                result += QLatin1Char('%');
                ++i;
                continue;
            }
            if (next == QLatin1Char('s') && !used) {
                result += AArg;
                used = true;
                ++i;
                continue;
            }
        }
        result += c;
    }
    return result;
}
