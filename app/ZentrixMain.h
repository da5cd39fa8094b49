#pragma once

// The start-up steps after OpenGL's that report a failure, in their order.
enum class StartupStep { None, Cache, DicomObjects, Presets, VolumeModel };

// The program: brings the process-wide services up in their order, shows the main window
// maximised, runs the event loop and takes everything down again. Returns the process exit
// code: the event loop's result, or 1 after a start-up failure, which a "Critical error" box has
// reported. The arguments go unchanged to the application object. A fault of the last run that
// left a note is told first, in a "Critical" box.
//
// failedStep is for the tests of the failure paths, which cannot make the real services fail:
// that step is taken as failed without being run. The program passes None.
int zentrixMain(int argc, char **argv, StartupStep failedStep = StartupStep::None);

// Exported for dual-graphics notebook drivers, which run a program that exports it on the
// discrete GPU; harmless elsewhere.
extern "C" int NvOptimusEnablementCuda;
