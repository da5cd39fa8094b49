// The program itself (its own main code) with the test driver started by a start-up function.

#include "app/ZentrixMain.h"
#include "tests/app/e2e/ZentrixDriver.h"

#include <QCoreApplication>

namespace {

void startDriver()
{
    const QString scenario = qEnvironmentVariable("ZX_DRIVER_SCENARIO");
    if (!scenario.isEmpty())
        (new ZentrixDriver(scenario))->setParent(QCoreApplication::instance());
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startDriver)

int main(int argc, char **argv)
{
    return zentrixMain(argc, argv);
}
