#pragma once

#include <QString>

class QByteArray;

// The application style sheet from the bytes of a style-sheet file: the bytes before the first
// zero byte (all of them when there is none), read as Latin-1.
QString styleSheetFromBytes(const QByteArray &bytes);

// Reads the style-sheet file at path (a resource) and applies it to the application. A file
// that does not open changes nothing and answers false.
bool applyStyleSheetFile(const QString &path);
