#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

// The window's pictures, drawn in code so that they look the same on every
// desktop.

// A flag of 48 x 48 pixels (the flag itself 48 x 32, centred on a transparent
// square) for the language code "UK", "NL", "FR", "IT", "DE" or "ES"; a null
// pixmap for any other code.
QPixmap DrawFlag(const QString &ACode);

// A 48 x 48 line icon: "New Document", "Open", "Save", "Close Window", "About",
// "Available Updates", "Share", "Exit", "Menu", "Add", "Compose", "Camera".
// Null for any other name.
QPixmap DrawIcon(const QString &AName, const QColor &AColor, int ASize = 48);
