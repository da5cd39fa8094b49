#pragma once

#include <cstddef>
#include <ctime>

// The process's last word on a fatal fault: once per process, the first fatal signal (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT) or std::terminate writes a dump named after the UTC time
// ("ddMMyyhhmmssUTC.dmp") into the current folder, logs what happened on stderr and lets the
// process die of the original signal. The dump holds the signal, its code and address, the
// registers, a backtrace and the executable mappings; no other memory contents.

// Runs first thing in main, before anything else is set up.
void preInitialize();

// Installs the handlers (once; later calls do nothing) and an alternate signal stack for the
// calling thread.
void installCrashHandler();

// Gives the calling thread an alternate signal stack, so that a stack overflow in it still
// produces a dump. Threads without one handle their faults on their own stack.
void installCrashStackForCurrentThread();

// "ddMMyyhhmmssUTC.dmp" for the given UTC time, with the terminating zero. Async-signal-safe.
constexpr std::size_t crashDumpFileNameSize = 20;
void formatCrashDumpFileName(std::time_t utcSeconds, char (&name)[crashDumpFileNameSize]);
