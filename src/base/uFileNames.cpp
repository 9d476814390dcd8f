/*
 * Takes the text after a path's last slash.
 */
#include "uFileNames.h"

QString FileNamePart(const QString &APath)
{
    // Without a slash, index -1 gives mid(0), the whole text.
    return APath.mid(APath.lastIndexOf(QLatin1Char('/')) + 1);
}
