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
    // The start-up step a failure test takes as failed.
    const QString failed = qEnvironmentVariable("ZX_DRIVER_FAILED_STEP");
    const struct {
        const char *name;
        StartupStep step;
    } steps[] = {{"cache", StartupStep::Cache},
                 {"dicom", StartupStep::DicomObjects},
                 {"presets", StartupStep::Presets},
                 {"volumemodel", StartupStep::VolumeModel}};
    StartupStep failedStep = StartupStep::None;
    for (const auto &s : steps)
        if (failed == QLatin1String(s.name))
            failedStep = s.step;
    return zentrixMain(argc, argv, failedStep);
}
