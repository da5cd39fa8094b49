/*
 * Writes toolkit messages to standard output as UTF-8, flushing after each so that piped output
 * appears at once.
 */
#include "app/MessageHandler.h"

#include <cstdio>

void messageHandler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (message.contains(QLatin1String("libpng")))
        return;
    const QByteArray text = message.toUtf8();
    std::printf("Tarnwick error: %s", text.constData());
    std::fflush(stdout);
}
