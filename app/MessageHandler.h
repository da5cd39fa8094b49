#pragma once

#include <QString>
#include <QtGlobal>

// The program's only sink of diagnostics: every toolkit message goes to standard output as
// "Tarnwick error: <text>" (no line break is added), except messages naming "libpng", which the
// image plug-ins emit for harmless chunks. Safe from any thread; keeps no state.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
