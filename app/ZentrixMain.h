#pragma once

// The program: brings the process-wide services up in their order, shows the main window
// maximised, runs the event loop and takes everything down again. Returns the process exit
// code: the event loop's result, or 1 after a start-up failure, which a "Critical error" box has
// reported. The arguments go unchanged to the application object.
int zentrixMain(int argc, char **argv);

// Exported for dual-graphics notebook drivers, which run a program that exports it on the
// discrete GPU; harmless elsewhere.
extern "C" int NvOptimusEnablementCuda;
