#pragma once

#include <QString>
#include <QStringList>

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

// A fault cannot show a box: the dump writer leaves a note at this path (its folder must exist)
// with the log lines and whether the dump was saved, for the next start to tell the user.
// Without a path, or with one too long to keep, no note is written.
void setCrashNotePath(const QString &path);

// What the last run's fault left: the log lines and the dump's state. present is false when
// there is no note.
struct CrashNote {
    enum Status { Saved, Failed, NoDump };
    bool present = false;
    Status status = NoDump;
    QString dumpPath; // the whole path when saved
    QStringList logLines;
};
// Reads the note and removes it, so that each dump is told once.
CrashNote takeCrashNote(const QString &path);
