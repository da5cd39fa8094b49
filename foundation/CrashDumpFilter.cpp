/*
 * Writes a text dump and a short note when the process dies from a fatal signal or std::terminate,
 * then lets the default signal action end it. Both handlers fill a CrashReport and pass it to
 * handleCrash, which admits one writer, so the static buffers used on the way have a single user.
 * Installation runs beforehand, in normal context, and prepares what must not be allocated later.
 * setCrashNotePath stores where the note goes, and takeCrashNote reads and removes it at the next
 * start. Threads other than the installing one need their own call to
 * installCrashStackForCurrentThread to get an alternate stack.
 */
#include "foundation/CrashDumpFilter.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <typeinfo>

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

// Everything below that runs after a fault uses only async-signal-safe calls (write, open, read,
// close, clock_gettime, sigaction, raise, nanosleep) plus backtrace(), which is made safe by
// calling it once at install time so that its unwinder is already loaded.

namespace {

constexpr int crashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t alternateStackSize = 128 * 1024;
constexpr int maxFrames = 64;

enum DumpState { NoDump = 0, Writing = 1, Finished = 2 };
std::atomic<int> dumpState{NoDump};

sigset_t fatalSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : crashSignals)
        sigaddset(&set, sig);
    return set;
}

// A small formatter over a file descriptor; no allocation, no locale, no stdio.
class SafeWriter {
public:
    // Everything written goes to fd and, when tee is open, to tee as well; errors count for fd
    // alone.
    explicit SafeWriter(int fd, int tee = -1) : m_fd(fd), m_tee(tee) {}

    bool ok() const { return m_error == 0; }
    int error() const { return m_error; }

    SafeWriter &str(const char *text)
    {
        return raw(text, std::strlen(text));
    }

    // Loops because write() may take only part of the data or be interrupted. The tee goes first,
    // so a failing fd, such as a closed stderr, doesn't cost the note its log lines. Only the
    // first error number is kept, and error() still reports it if later writes succeed.
    SafeWriter &raw(const char *data, std::size_t size)
    {
        if (m_tee >= 0)
            writeAll(m_tee, data, size);
        while (size > 0) {
            const ssize_t written = ::write(m_fd, data, size);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                if (m_error == 0)
                    m_error = errno;
                return *this;
            }
            data += written;
            size -= std::size_t(written);
        }
        return *this;
    }

    SafeWriter &hex(std::uint64_t value, int minDigits)
    {
        char buffer[24];
        int n = 0;
        // Digits come out lowest first and are reversed below; the loop runs until the value is
        // used up and minDigits is reached. hex(11, 8) collects b and seven zeros and prints
        // 0x0000000b. minDigits must not exceed the 24 bytes of the buffers.
        do {
            buffer[n++] = "0123456789abcdef"[value & 0xf];
            value >>= 4;
        } while (value != 0 || n < minDigits);
        str("0x");
        char out[24];
        for (int i = 0; i < n; ++i)
            out[i] = buffer[n - 1 - i];
        return raw(out, std::size_t(n));
    }

    SafeWriter &dec(std::int64_t value)
    {
        char buffer[24];
        int n = 0;
        const bool negative = value < 0;
        // Negating in unsigned arithmetic also works for the lowest int64_t, whose magnitude
        // doesn't fit the signed type. For -6 the buffer holds 6 and then the minus sign, which
        // the reversal puts in front.
        std::uint64_t magnitude = negative ? std::uint64_t(0) - std::uint64_t(value)
                                           : std::uint64_t(value);
        do {
            buffer[n++] = char('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (negative)
            buffer[n++] = '-';
        char out[24];
        for (int i = 0; i < n; ++i)
            out[i] = buffer[n - 1 - i];
        return raw(out, std::size_t(n));
    }

    SafeWriter &two(int value)
    {
        const char digits[2] = {char('0' + value / 10 % 10), char('0' + value % 10)};
        return raw(digits, 2);
    }

    static void writeAll(int fd, const char *data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t written = ::write(fd, data, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return;
            data += written;
            size -= std::size_t(written);
        }
    }

private:
    int m_fd;
    int m_tee;
    int m_error = 0;
};

// Where the note for the next start goes; empty until the program names it.
constexpr std::size_t notePathSize = 4096;
char notePath[notePathSize];
// Set only after notePath holds a complete, terminated path, so a handler that reads true can pass
// the buffer to open().
std::atomic<bool> notePathSet{false};

struct CivilTime {
    int year, month, day, hour, minute, second;
};

// Days since 1970-01-01 to a proleptic Gregorian date.
CivilTime civilFromSeconds(std::time_t seconds)
{
    std::int64_t days = std::int64_t(seconds) / 86400;
    std::int64_t rest = std::int64_t(seconds) % 86400;
    // Division truncates toward zero, so times before 1970 need a step back: -1 second gives day 0
    // and rest -1, corrected to day -1 and rest 86399, which is 23:59:59 on 1969-12-31.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Moves day 0 to 1 March of year 0. With years starting in March the leap day comes last, and
    // each 400-year era has exactly 146097 days. For 1970-01-01 the sum is 719468: era 4, day
    // 135080 of the era, year 369, day 306 of that year.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March as 0, and five months from there take 153 days. Day 306 gives mp 10,
    // so day 1 of month 1; January and February belong to the next calendar year, hence 369 + 1600
    // + 1 = 1970.
    const std::int64_t mp = (5 * dayOfYear + 2) / 153;
    CivilTime t;
    t.day = int(dayOfYear - (153 * mp + 2) / 5 + 1);
    t.month = int(mp < 10 ? mp + 3 : mp - 9);
    t.year = int(yearOfEra + era * 400 + (t.month <= 2 ? 1 : 0));
    t.hour = int(rest / 3600);
    t.minute = int(rest / 60 % 60);
    t.second = int(rest % 60);
    return t;
}

void putTwo(char *out, int value)
{
    out[0] = char('0' + value / 10 % 10);
    out[1] = char('0' + value % 10);
}

const char *signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "unknown";
    }
}

// The generic SI_ codes are tested first, as they can come with any signal. The small positive
// codes are reused between signals, SEGV_MAPERR and BUS_ADRALN both being 1, so they can be named
// only together with the signal.
const char *signalCodeName(int sig, int code)
{
    switch (code) {
    case SI_USER: return "SI_USER";
    case SI_KERNEL: return "SI_KERNEL";
    case SI_QUEUE: return "SI_QUEUE";
    case SI_TKILL: return "SI_TKILL";
    default: break;
    }
    if (sig == SIGSEGV) {
        switch (code) {
        case SEGV_MAPERR: return "SEGV_MAPERR";
        case SEGV_ACCERR: return "SEGV_ACCERR";
        default: break;
        }
    } else if (sig == SIGBUS) {
        switch (code) {
        case BUS_ADRALN: return "BUS_ADRALN";
        case BUS_ADRERR: return "BUS_ADRERR";
        case BUS_OBJERR: return "BUS_OBJERR";
        default: break;
        }
    } else if (sig == SIGFPE) {
        switch (code) {
        case FPE_INTDIV: return "FPE_INTDIV";
        case FPE_INTOVF: return "FPE_INTOVF";
        case FPE_FLTDIV: return "FPE_FLTDIV";
        case FPE_FLTOVF: return "FPE_FLTOVF";
        case FPE_FLTUND: return "FPE_FLTUND";
        case FPE_FLTRES: return "FPE_FLTRES";
        case FPE_FLTINV: return "FPE_FLTINV";
        case FPE_FLTSUB: return "FPE_FLTSUB";
        default: break;
        }
    } else if (sig == SIGILL) {
        switch (code) {
        case ILL_ILLOPC: return "ILL_ILLOPC";
        case ILL_ILLOPN: return "ILL_ILLOPN";
        case ILL_ILLADR: return "ILL_ILLADR";
        case ILL_ILLTRP: return "ILL_ILLTRP";
        case ILL_PRVOPC: return "ILL_PRVOPC";
        case ILL_PRVREG: return "ILL_PRVREG";
        case ILL_COPROC: return "ILL_COPROC";
        case ILL_BADSTK: return "ILL_BADSTK";
        default: break;
        }
    }
    return "unknown";
}

void writeRegisters(SafeWriter &out, const void *context)
{
    out.str("registers:\n");
    if (!context) {
        out.str("  none (not a processor fault)\n");
        return;
    }
    const auto *uc = static_cast<const ucontext_t *>(context);
#if defined(__x86_64__)
    // The order follows the indices of gregs on x86-64, so a name must stay at the position of its
    // register.
    static const char *const names[] = {"r8",  "r9",  "r10", "r11",    "r12", "r13",    "r14",
                                        "r15", "rdi", "rsi", "rbp",    "rbx", "rdx",    "rax",
                                        "rcx", "rsp", "rip", "eflags", "csgsfs", "err", "trapno",
                                        "oldmask", "cr2"};
    for (int i = 0; i < NGREG && i < int(sizeof names / sizeof names[0]); ++i) {
        out.str("  ").str(names[i]).str(" ").hex(std::uint64_t(uc->uc_mcontext.gregs[i]), 16).str("\n");
    }
#elif defined(__aarch64__)
    for (int i = 0; i < 31; ++i)
        out.str("  x").dec(i).str(" ").hex(uc->uc_mcontext.regs[i], 16).str("\n");
    out.str("  sp ").hex(uc->uc_mcontext.sp, 16).str("\n");
    out.str("  pc ").hex(uc->uc_mcontext.pc, 16).str("\n");
    out.str("  pstate ").hex(uc->uc_mcontext.pstate, 16).str("\n");
#else
    (void)uc;
    out.str("  not available on this processor\n");
#endif
}

// Copies the executable mappings of /proc/self/maps: enough to place every backtrace address in
// its binary, and no data files.
void writeExecutableMappings(SafeWriter &out)
{
    out.str("executable mappings:\n");
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out.str("  unavailable\n");
        return;
    }
    // Static, so the long buffer takes no room on the handler's stack; handleCrash lets only one
    // thread get here.
    static char line[4352];
    std::size_t length = 0;
    bool truncated = false;
    char chunk[1024];
    auto flush = [&]() {
        // "start-end perms offset dev inode path": the third perms character marks execution.
        const char *space = static_cast<const char *>(std::memchr(line, ' ', length));
        if (space && std::size_t(space - line) + 4 < length && space[3] == 'x')
            out.str("  ").raw(line, length).str(truncated ? "...\n" : "\n");
        length = 0;
        truncated = false;
    };
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Lines are collected byte by byte since one may span two reads. Bytes past the buffer are
        // dropped and only mark the line as truncated, so the address range at its start survives.
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] == '\n')
                flush();
            else if (length < sizeof line)
                line[length++] = chunk[i];
            else
                truncated = true;
        }
    }
    if (length > 0)
        flush();
    ::close(fd);
}

struct CrashReport {
    int signal = 0;
    int code = 0;
    std::uint64_t address = 0;
    const void *context = nullptr;
    const char *exceptionType = nullptr; // set for std::terminate
    bool terminate = false;
};

void writeDump(const CrashReport &report)
{
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char fileName[crashDumpFileNameSize];
    formatCrashDumpFileName(now.tv_sec, fileName);

    const int fd = ::open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The next start tells the user from this note what could not be shown from here: the log
    // lines, then one status line.
    const int note = notePathSet.load() ? ::open(notePath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
    // This writer and the tee of log share the note's descriptor and so its file offset: the
    // status line lands after the log lines already written, and stays out of stderr.
    SafeWriter noteStatus(note);

    SafeWriter log(STDERR_FILENO, note);
    log.str("unhandled exception caught.\n");
    log.str("CODE:    ").hex(std::uint32_t(report.signal), 8).str("\n");
    log.str("FLAGS:   ").hex(std::uint32_t(report.code), 8).str("\n");
    // The log line keeps its eight digits; the dump holds the whole address.
    log.str("ADDRESS: ").hex(report.address & 0xffffffffu, 8).str("\n");
    if (fd < 0) {
        log.str("can't create dump file.\n");
        if (note >= 0) {
            noteStatus.str("=none\n");
            ::close(note);
        }
        return;
    }
    log.str("writing dump...\n");

    SafeWriter out(fd);
    const CivilTime t = civilFromSeconds(now.tv_sec);
    out.str("Zentrix crash dump\n");
    out.str("time: ").dec(t.year).str("-").two(t.month).str("-").two(t.day).str(" ");
    out.two(t.hour).str(":").two(t.minute).str(":").two(t.second).str(" UTC\n");
    out.str("process: ").dec(::getpid()).str("\n");
    out.str("thread: ").dec(long(::syscall(SYS_gettid))).str("\n");
    if (report.terminate) {
        out.str("reason: std::terminate\n");
        out.str("exception type: ").str(report.exceptionType ? report.exceptionType : "none").str("\n");
    }
    out.str("signal: ").dec(report.signal).str(" ").str(signalName(report.signal)).str("\n");
    out.str("code: ").dec(report.code).str(" ").str(signalCodeName(report.signal, report.code)).str("\n");
    out.str("address: ").hex(report.address, 16).str("\n");
    writeRegisters(out, report.context);

    out.str("backtrace:\n");
    void *frames[maxFrames];
    const int frameCount = ::backtrace(frames, maxFrames);
    // Unlike backtrace_symbols, this variant writes straight to the descriptor and allocates
    // nothing. It is skipped once an earlier write has failed.
    if (out.ok())
        ::backtrace_symbols_fd(frames, frameCount, fd);
    writeExecutableMappings(out);
    out.str("end of dump\n");
    const int writeError = out.error();
    ::close(fd);

    SafeWriter err(STDERR_FILENO);
    if (writeError == 0) {
        log.str("done\n");
        err.str("Unhandled exeption has occured. Dump saved to file: ").str(fileName).str("\n");
        if (note >= 0) {
            // The dump's whole path: the next start may run in another folder.
            static char folder[notePathSize];
            // readlink adds no terminator, so the length is passed along. A result that fills the
            // buffer may be cut off; then, as on failure, the note gets the bare file name.
            const ssize_t length = ::readlink("/proc/self/cwd", folder, sizeof folder);
            noteStatus.str("=saved ");
            if (length > 0 && std::size_t(length) < sizeof folder)
                noteStatus.raw(folder, std::size_t(length)).str("/");
            noteStatus.str(fileName).str("\n");
        }
    } else {
        log.str("failed(code=").dec(writeError & 0xffff).str(")\n");
        err.str("Unhandled exeption has occured. Dump has not been saved due to error (see log for "
                "details).\n");
        if (note >= 0)
            noteStatus.str("=failed\n");
    }
    if (note >= 0)
        ::close(note);
}

// Lets exactly one crash write; a second faulting thread waits until the first has finished.
void handleCrash(const CrashReport &report)
{
    // The exchange succeeds for the first thread alone. The others must not return early: their
    // caller re-raises the signal, which would end the process in the middle of the dump. They
    // check every 10 ms and return once the writer has finished.
    int expected = NoDump;
    if (!dumpState.compare_exchange_strong(expected, Writing)) {
        const struct timespec pause {0, 10 * 1000 * 1000};
        while (dumpState.load() != Finished)
            ::nanosleep(&pause, nullptr);
        return;
    }
    writeDump(report);
    dumpState.store(Finished);
}

void reraise(int sig)
{
    // The default action has to be back in place before raise(), otherwise the signal would enter
    // crashSignalHandler again.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
    // The signal stays blocked until the handler returns; then it ends the process as usual.
    ::raise(sig);
}

void crashSignalHandler(int sig, siginfo_t *info, void *context)
{
    const int savedErrno = errno;
    CrashReport report;
    report.signal = sig;
    report.code = info ? info->si_code : 0;
    // Only a processor fault has an address and registers worth reading; for a sent signal the
    // address field holds the sender's ids and the registers are those of the sending call.
    if (info && info->si_code > 0) {
        report.address = std::uint64_t(reinterpret_cast<std::uintptr_t>(info->si_addr));
        report.context = context;
    }
    handleCrash(report);
    errno = savedErrno;
    reraise(sig);
}

[[noreturn]] void terminateHandler()
{
    // Blocked as in the signal handlers: a fault while this thread writes the dump must end the
    // process, not wait for this very dump to finish.
    const sigset_t fatal = fatalSignalSet();
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &fatal, &previous);
    // There is no siginfo here, so the report names SIGABRT, the signal raised below, and leaves
    // the context null, for which writeRegisters prints a line instead of registers.
    CrashReport report;
    report.signal = SIGABRT;
    report.terminate = true;
    // The type is null when terminate was called with no exception being handled, which the dump
    // shows as "none". name() returns the mangled name, St13runtime_error for std::runtime_error;
    // demangling it would allocate.
    if (const std::type_info *type = abi::__cxa_current_exception_type())
        report.exceptionType = type->name();
    handleCrash(report);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    reraise(SIGABRT);
    // Keeps the noreturn promise if raise() comes back, for instance because the thread had
    // SIGABRT blocked before; abort() unblocks it.
    std::abort();
}

} // namespace

// Builds day, month, two-digit year and time, then the suffix: 0 seconds gives
// 010170000000UTC.dmp. The eight bytes copied last include the terminator, so the name takes 20
// bytes in all.
void formatCrashDumpFileName(std::time_t utcSeconds, char (&name)[crashDumpFileNameSize])
{
    const CivilTime t = civilFromSeconds(utcSeconds);
    putTwo(name + 0, t.day);
    putTwo(name + 2, t.month);
    putTwo(name + 4, ((t.year % 100) + 100) % 100);
    putTwo(name + 6, t.hour);
    putTwo(name + 8, t.minute);
    putTwo(name + 10, t.second);
    std::memcpy(name + 12, "UTC.dmp", 8);
}

void preInitialize() {}

void setCrashNotePath(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    notePathSet.store(false);
    // An empty path, or one without room for the terminator, leaves the flag cleared, which turns
    // the note off.
    if (encoded.isEmpty() || std::size_t(encoded.size()) >= notePathSize)
        return;
    std::memcpy(notePath, encoded.constData(), std::size_t(encoded.size()) + 1);
    notePathSet.store(true);
}

CrashNote takeCrashNote(const QString &path)
{
    CrashNote result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    // A note is a few lines; anything larger did not come from the handler.
    const QByteArray content = file.read(64 * 1024);
    file.close();
    // Removed once read, so that a crash isn't reported again at the following start.
    QFile::remove(path);
    result.present = true;
    result.status = CrashNote::Failed; // a note the handler could not finish
    // Lines starting with "=" carry the status, the others are log text. "=saved " is seven
    // characters, so mid(7) leaves the path; an unknown "=" line is skipped. If the handler was
    // cut short before its status line, Failed stays.
    for (const QByteArray &line : content.split('\n')) {
        if (line.isEmpty())
            continue;
        if (line.startsWith("=saved ")) {
            result.status = CrashNote::Saved;
            result.dumpPath = QFile::decodeName(line.mid(7));
        } else if (line == "=failed") {
            result.status = CrashNote::Failed;
        } else if (line == "=none") {
            result.status = CrashNote::NoDump;
        } else if (!line.startsWith('=')) {
            result.logLines << QString::fromLocal8Bit(line);
        }
    }
    return result;
}

// Gives the calling thread its own signal stack, because after a stack overflow the handler has no
// room on the normal one. The thread_local object is built on the first call, and later calls on
// that thread change nothing.
void installCrashStackForCurrentThread()
{
    struct ThreadStack {
        ThreadStack() : memory(std::make_unique<char[]>(alternateStackSize))
        {
            stack_t stack {};
            stack.ss_sp = memory.get();
            stack.ss_size = alternateStackSize;
            stack.ss_flags = 0;
            installed = ::sigaltstack(&stack, nullptr) == 0;
        }
        ~ThreadStack()
        {
            // This runs before the memory member is destroyed, so the kernel doesn't keep the
            // address of a freed stack.
            if (installed) {
                stack_t disable {};
                disable.ss_flags = SS_DISABLE;
                ::sigaltstack(&disable, nullptr);
            }
        }
        std::unique_ptr<char[]> memory;
        bool installed = false;
    };
    thread_local ThreadStack stack;
    (void)stack;
}

// Repeated calls have no further effect. The handlers apply to the whole process, the alternate
// stack to the calling thread alone. Unwinder and stack are prepared before sigaction, so a fault
// right after it finds both ready.
void installCrashHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Loads the unwinder now, while allocating is still safe.
        void *frames[2];
        (void)::backtrace(frames, 2);

        installCrashStackForCurrentThread();

        struct sigaction action {};
        action.sa_sigaction = crashSignalHandler;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        // A second fault while the dump is written ends the process at once.
        action.sa_mask = fatalSignalSet();
        for (int sig : crashSignals)
            ::sigaction(sig, &action, nullptr);
        std::set_terminate(terminateHandler);
    });
}
