#include "tests/support/TestSupport.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    // As at start-up: every GL context shares with the global one.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return zxtest::runAllTests(argc, argv, true);
}
