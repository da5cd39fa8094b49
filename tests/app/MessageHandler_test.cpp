/*
 * Checks what messageHandler() prints by catching the process's standard output at the descriptor
 * level. Each test runs its calls inside capturedStdout() and compares the exact bytes; one
 * installs the handler in Qt first and restores the previous one afterwards.
 */
#include "app/MessageHandler.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Everything the calls write to standard output, read through a pipe.
template <typename F>
QByteArray capturedStdout(F &&calls)
{
    // Text already buffered must leave now, or it would end up in the pipe.
    std::fflush(stdout);
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    const int saved = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    // Nothing reads the pipe until the calls have returned, so their output has to fit in the
    // pipe's buffer.
    calls();
    // Flushed before the descriptor is put back, or buffered text would miss the pipe.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    QByteArray out;
    char buffer[256];
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, int(n));
    close(fds[0]);
    return out;
}

} // namespace

TEST(MessageHandler, PrintsEveryMessageWithThePrefixAndNoLineBreak)
{
    const QMessageLogContext context;
    const QByteArray out = capturedStdout([&] {
        messageHandler(QtDebugMsg, context, QStringLiteral("first"));
        messageHandler(QtCriticalMsg, context, QStringLiteral("second \u00e9"));
    });
    EXPECT_EQ(out, QByteArray("Tarnwick error: firstTarnwick error: second \xc3\xa9"));
}

TEST(MessageHandler, DropsMessagesNamingLibpngAnywhere)
{
    const QMessageLogContext context;
    const QByteArray out = capturedStdout([&] {
        messageHandler(QtWarningMsg, context, QStringLiteral("libpng warning: iCCP: known incorrect sRGB profile"));
        messageHandler(QtWarningMsg, context, QStringLiteral("from libpng"));
        messageHandler(QtWarningMsg, context, QStringLiteral("LIBPNG is not libpng's case"));
        messageHandler(QtWarningMsg, context, QStringLiteral("LIBPNG upper case"));
    });
    // The match is case-sensitive: the third message is dropped just because it also contains the
    // lower-case name.
    EXPECT_EQ(out, QByteArray("Tarnwick error: LIBPNG upper case"));
}

TEST(MessageHandler, InstalledItReceivesTheToolkitsMessages)
{
    const QByteArray out = capturedStdout([] {
        const QtMessageHandler previous = qInstallMessageHandler(messageHandler);
        qWarning("value %d", 7);
        qInstallMessageHandler(previous);
    });
    EXPECT_EQ(out, QByteArray("Tarnwick error: value 7"));
}
