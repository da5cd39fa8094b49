/*
 * Crashes forked child processes in various ways and checks from the parent what the crash handler
 * leaves behind. crashIn prepares the child, installs the handler and runs the crash, so results
 * come back just through stderr, the exit status and files in a temporary folder. A table of cases
 * drives the main test, which compares the signal, the log lines and the one dump file with what
 * each crash should give. Further tests cover a folder that can't be written, a fault inside the
 * dump writer and the note kept for the next start. File names are checked without a crash,
 * against Qt's own date formatting.
 */
#include "foundation/CrashDumpFilter.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <ctime>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Text a crashing process holds on its heap and stack; no dump may contain it.
const char patientMarker[] = "DOE^JANE^PATIENT-4711";

// Qt serves as the reference; the final t of the format prints the time zone, which gives the
// letters UTC in the name.
QString expectedName(const QDateTime &utc)
{
    return utc.toString(QStringLiteral("ddMMyyhhmmsst")) + QStringLiteral(".dmp");
}

QString formattedName(std::time_t seconds)
{
    // The formatter fills a buffer owned by the caller and has to end it with a null, since it is
    // read back as a C string.
    char name[crashDumpFileNameSize];
    formatCrashDumpFileName(seconds, name);
    return QString::fromLatin1(name);
}

TEST(CrashDumpFileName, MatchesTheToolkitsUtcFormatting)
{
    const QDateTime sample(QDate(2026, 12, 20), QTime(14, 5, 9), Qt::UTC);
    EXPECT_EQ(formattedName(sample.toSecsSinceEpoch()), QStringLiteral("201226140509UTC.dmp"));
    EXPECT_EQ(expectedName(sample), QStringLiteral("201226140509UTC.dmp"));

    // These are dates where calendar arithmetic easily slips: the epoch itself, 29 February in a
    // century year that is a leap year, the day after a leap day, and 1 March 2100, whose February
    // has 28 days.
    const QDateTime moments[] = {
        QDateTime(QDate(1970, 1, 1), QTime(0, 0, 0), Qt::UTC),
        QDateTime(QDate(2000, 2, 29), QTime(23, 59, 59), Qt::UTC),
        QDateTime(QDate(2024, 3, 1), QTime(0, 0, 1), Qt::UTC),
        QDateTime(QDate(2099, 12, 31), QTime(12, 30, 45), Qt::UTC),
        QDateTime(QDate(2100, 3, 1), QTime(7, 8, 9), Qt::UTC),
    };
    for (const QDateTime &moment : moments)
        EXPECT_EQ(formattedName(moment.toSecsSinceEpoch()), expectedName(moment))
            << moment.toString(Qt::ISODate).toStdString();
    // Every day across a leap-year boundary, at a changing time of day.
    const QDateTime start(QDate(2027, 11, 1), QTime(0, 0, 0), Qt::UTC);
    // The 800 days pass 29 February 2028 and end in January 2030. The time moves on by 97 seconds
    // a day and reaches 21:31:43 on the last one.
    for (int day = 0; day < 800; ++day) {
        const QDateTime moment = start.addDays(day).addSecs(day * 97 % 86400);
        ASSERT_EQ(formattedName(moment.toSecsSinceEpoch()), expectedName(moment));
    }
}

// Runs in the forked child: makes the folder current, installs the filter and crashes.
void crashIn(const QString &folder, const std::function<void()> &crash, const QString &notePath = QString())
{
    if (!notePath.isEmpty())
        setCrashNotePath(notePath);
    // The child really dies of its signal, so without this limit the system might write a core
    // file as well.
    const struct rlimit noCore {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // The dump goes to the current folder. Status 3 tells that the folder could not be entered and
    // 4, below, that the crash returned; neither counts as death by a signal.
    if (chdir(QFile::encodeName(folder).constData()) != 0)
        std::_Exit(3);
    std::string onHeap(patientMarker);
    char onStack[sizeof patientMarker];
    std::memcpy(onStack, patientMarker, sizeof patientMarker);
    volatile const char *keep[] = {onHeap.c_str(), onStack};
    (void)keep;
    // Installed twice on purpose: a repeated call must still give one dump and one set of log
    // lines.
    installCrashHandler();
    installCrashHandler();
    crash();
    std::_Exit(4);
}

void segfault()
{
    // Address 16 is not mapped but differs from null, so log and dump can be checked for exactly
    // 0x10. The volatile target keeps the write from being dropped.
    volatile int *volatile address = reinterpret_cast<int *>(16);
    *address = 1;
}

// Each level keeps a page-sized frame alive until the stack runs out.
int recurseForever(int depth)
{
    if (depth < 0)
        return 0;
    volatile char frame[4096];
    frame[depth % sizeof frame] = char(depth);
    // Adding to the result after the call keeps it from being a tail call, which could become a
    // loop that uses no stack.
    return recurseForever(depth + 1) + frame[(depth * 7) % sizeof frame];
}

// Runs out of stack: only an alternate signal stack leaves room for the handler.
void stackOverflow() { (void)recurseForever(0); }

void divideByZero()
{
    // Both operands volatile: a constant numerator lets the compiler drop the division.
    volatile int numerator = 7;
    volatile int zero = 0;
    volatile int result = numerator / zero;
    (void)result;
}

void illegalInstruction() { __builtin_trap(); }

// Reading a mapped page beyond the end of its file is a bus error.
void busError()
{
    // O_TRUNC leaves the file empty, so the mapping succeeds but no byte of the file backs its
    // first page.
    const int fd = open("bus-error-file", O_RDWR | O_CREAT | O_TRUNC, 0600);
    void *page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    volatile char c = static_cast<volatile char *>(page)[0];
    (void)c;
}

// Recurses until the stack is used down to the given address, then terminates there.
void useStackDownTo(const char *floor, int depth = 0)
{
    // Small frames let the descent stop close to the floor. The comparison below relies on a stack
    // that grows downwards.
    volatile char frame[128];
    frame[0] = char(depth);
    if (const_cast<const char *>(&frame[0]) < floor)
        std::terminate();
    // Bounds the recursion should the floor not be reached.
    if (depth < 1000000)
        useStackDownTo(floor, depth + 1);
    // Work after the call keeps each frame alive, as in recurseForever.
    frame[1] = frame[0];
}

void uncaughtException()
{
    try {
        throw std::runtime_error(patientMarker);
    } catch (...) {
        // Called while the exception is still being handled, so the handler can find its type. The
        // message is the marker text, which must stay out of the dump.
        std::terminate();
    }
}

void segfaultInThread()
{
    std::thread thread(segfault);
    thread.join();
}

// Both threads fault at nearly the same moment; only one of them may write.
void segfaultInTwoThreadsAtOnce()
{
    std::atomic<int> ready{0};
    auto crash = [&ready] {
        ready.fetch_add(1);
        // Spinning instead of blocking keeps both threads running, so they leave the loop almost
        // together.
        while (ready.load() < 2) {
        }
        segfault();
    };
    std::thread first(crash);
    std::thread second(crash);
    first.join();
    second.join();
}

// std::terminate on a thread with only the given bytes of stack left, so that writing the dump
// may overflow the stack.
void terminateWithStackNearlyGone(std::size_t slack)
{
    alarm(10); // a dump that waits for itself would hang for good
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    pthread_create(
        &thread, &attributes,
        [](void *argument) -> void * {
            // An alternate signal stack belongs to one thread, so this one needs its own; without
            // it no handler could run once the normal stack is used up.
            installCrashStackForCurrentThread();
            pthread_attr_t own;
            pthread_getattr_np(pthread_self(), &own);
            void *low = nullptr;
            size_t size = 0;
            pthread_attr_getstack(&own, &low, &size);
            // low is the lowest address of this stack, so about the given number of bytes remain
            // when std::terminate is called.
            useStackDownTo(static_cast<char *>(low) + *static_cast<std::size_t *>(argument));
            return nullptr;
        },
        &slack);
    // The join also keeps slack alive, which the thread reads through a pointer.
    pthread_join(thread, nullptr);
}

struct CrashCase {
    const char *name;
    void (*crash)();
    int signal;
    const char *logLines;  // the lines of stderr, as a regular expression
    const char *dumpLines; // lines that the dump must hold, as regular expressions, "|"-separated
};

class CrashDumpFilterTest : public ::testing::TestWithParam<CrashCase> {
protected:
    // The fast style forks at the statement itself, so the child sees the folder and lambdas of
    // the running test instead of starting the test again.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

TEST_P(CrashDumpFilterTest, WritesOneDumpLogsAndDiesOfTheSignal)
{
    const CrashCase &c = GetParam();
    zxtest::TempDir folder;
    ASSERT_TRUE(folder.isValid());
    const QDateTime before = QDateTime::currentDateTimeUtc();
    EXPECT_EXIT(crashIn(folder.path(), c.crash), ::testing::KilledBySignal(c.signal), c.logLines);
    const QDateTime after = QDateTime::currentDateTimeUtc();

    const QStringList dumps = QDir(folder.path()).entryList({QStringLiteral("*.dmp")}, QDir::Files);
    ASSERT_EQ(dumps.size(), 1) << dumps.join(' ').toStdString();
    QStringList possible;
    // The name holds the second at which the child wrote, somewhere between the two times. All
    // names in that span are accepted, with a second to spare at both ends.
    for (QDateTime t = before.addSecs(-1); t <= after.addSecs(1); t = t.addSecs(1))
        possible << expectedName(t);
    EXPECT_TRUE(possible.contains(dumps.first())) << dumps.first().toStdString();

    QFile file(folder.filePath(dumps.first()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString dump = QString::fromLatin1(file.readAll());
    EXPECT_TRUE(dump.startsWith(QStringLiteral("Zentrix crash dump\n")));
    EXPECT_TRUE(dump.endsWith(QStringLiteral("end of dump\n")));
    // The bar separates the patterns, so none of them can use it for alternatives. The multiline
    // option lets ^ and $ match at each line of the dump.
    for (const QString &line : QString::fromLatin1(c.dumpLines).split('|'))
        EXPECT_TRUE(dump.contains(QRegularExpression(line, QRegularExpression::MultilineOption)))
            << "missing " << line.toStdString() << " in\n" << dump.toStdString();
    // The backtrace names this test binary, and every listed mapping is executable.
    EXPECT_TRUE(dump.contains(QStringLiteral("foundation_tests"))) << dump.toStdString();
    const QString mappings = dump.section(QStringLiteral("executable mappings:\n"), 1);
    ASSERT_FALSE(mappings.isEmpty());
    for (const QString &line : mappings.split('\n', Qt::SkipEmptyParts)) {
        if (line == QLatin1String("end of dump"))
            break;
        // The fourth field holds the permissions, as in r-xp, whose third character marks the
        // mapping as executable.
        EXPECT_EQ(line.section(' ', 3, 3).mid(2, 1), QStringLiteral("x")) << line.toStdString();
    }
    EXPECT_FALSE(dump.contains(QLatin1String(patientMarker)));
}

// With the ^ at the start of ZX_LOG, the final $ makes the pattern cover the whole output, so a
// second report from another thread would fail the match.
const char okLog[] = "writing dump\\.\\.\\.\ndone\nUnhandled exeption has occured\\. Dump saved to "
                     "file: [0-9]{12}UTC\\.dmp\n$";

// The pieces join as adjacent string literals, so the arguments have to be literals too. CODE is
// the signal number and FLAGS the signal's code as 32 bits: -6 from abort shows as 0xfffffffa.
#define ZX_LOG(code, flags, address)                                                               \
    "^unhandled exception caught\\.\nCODE:    " code "\nFLAGS:   " flags "\nADDRESS: " address "\n"

// These strings have to stand before crashCases, which keeps pointers into them, because objects
// in one file are initialised in order of definition.
const std::string segvLog = std::string(ZX_LOG("0x0000000b", "0x00000001", "0x00000010")) + okLog;
// An overflow may hit unmapped memory or a protected page, so code 1 or 2 is accepted, at an
// address not known beforehand.
const std::string overflowLog =
    std::string(ZX_LOG("0x0000000b", "0x0000000[12]", "0x[0-9a-f]{8}")) + okLog;
const std::string fpeLog = std::string(ZX_LOG("0x00000008", "0x00000001", "0x[0-9a-f]{8}")) + okLog;
const std::string illLog = std::string(ZX_LOG("0x00000004", "0x0000000[0-9]", "0x[0-9a-f]{8}")) + okLog;
const std::string busLog = std::string(ZX_LOG("0x00000007", "0x00000002", "0x[0-9a-f]{8}")) + okLog;
const std::string abortLog = std::string(ZX_LOG("0x00000006", "0xfffffffa", "0x00000000")) + okLog;
// This report is made by std::terminate and not by a signal, so the flags are 0 where a plain
// abort shows -6.
const std::string terminateLog = std::string(ZX_LOG("0x00000006", "0x00000000", "0x00000000")) + okLog;

// Exception types appear in their mangled form, such as St13runtime_error for std::runtime_error.
// A crash reported by abort has no registers to list.
const CrashCase crashCases[] = {
    {"Segfault", segfault, SIGSEGV, segvLog.c_str(),
     "^signal: 11 SIGSEGV$|^code: 1 SEGV_MAPERR$|^address: 0x0000000000000010$|^  rip "
     "0x[0-9a-f]{16}$|^backtrace:$"},
    {"SegfaultInAnotherThread", segfaultInThread, SIGSEGV, segvLog.c_str(),
     "^signal: 11 SIGSEGV$|^address: 0x0000000000000010$"},
    {"SegfaultInTwoThreadsAtOnce", segfaultInTwoThreadsAtOnce, SIGSEGV, segvLog.c_str(),
     "^signal: 11 SIGSEGV$"},
    {"StackOverflow", stackOverflow, SIGSEGV,
     overflowLog.c_str(),
     "^signal: 11 SIGSEGV$|^backtrace:$"},
    {"DivideByZero", divideByZero, SIGFPE, fpeLog.c_str(), "^signal: 8 SIGFPE$|^code: 1 FPE_INTDIV$"},
    {"IllegalInstruction", illegalInstruction, SIGILL, illLog.c_str(),
     "^signal: 4 SIGILL$|^code: [0-9] ILL_"},
    {"BusError", busError, SIGBUS, busLog.c_str(), "^signal: 7 SIGBUS$|^code: 2 BUS_ADRERR$"},
    {"Abort", [] { std::abort(); }, SIGABRT, abortLog.c_str(),
     "^signal: 6 SIGABRT$|^code: -6 SI_TKILL$|^registers:\n  none"},
    {"UncaughtException", uncaughtException, SIGABRT, terminateLog.c_str(),
     "^reason: std::terminate$|^exception type: St13runtime_error$|^signal: 6 SIGABRT$"},
};

// The case names become part of the test names, so they may hold just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Crashes, CrashDumpFilterTest, ::testing::ValuesIn(crashCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CrashDumpFilter, FolderWithoutWriteAccessGivesOnlyLogLines)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    // Nobody can create files in /proc, not even the superuser.
    EXPECT_EXIT(crashIn(QStringLiteral("/proc"), segfault), ::testing::KilledBySignal(SIGSEGV),
                ZX_LOG("0x0000000b", "0x00000001", "0x00000010") "can't create dump file\\.\n$");
}

TEST(CrashDumpFilter, FaultWhileWritingATerminateDumpEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    // A dump that fits in the stack ends in SIGABRT, an overflow in SIGSEGV. SIGALRM from the
    // alarm in terminateWithStackNearlyGone is not accepted, so a hang fails the test.
    const auto diedOfTheFault = [](int status) {
        return WIFSIGNALED(status) && (WTERMSIG(status) == SIGSEGV || WTERMSIG(status) == SIGABRT);
    };
    // Stepping the room left through a few kilobytes makes one of the runs overflow inside the
    // dump writer, wherever the compiler put its frames.
    for (std::size_t slack = 1024; slack <= 8192; slack += 256) {
        zxtest::TempDir folder;
        ASSERT_TRUE(folder.isValid());
        // The output is not compared, since it depends on how far the writer came before the stack
        // ran out.
        EXPECT_EXIT(crashIn(folder.path(), [slack] { terminateWithStackNearlyGone(slack); }),
                    diedOfTheFault, "")
            << slack;
    }
}

TEST(CrashDumpFilter, LeavesANoteForTheNextStartThatIsReadOnce)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    // Both cases share these four lines, which repeat what the handler prints to stderr; the tail
    // tells how the dump went.
    const QStringList head = {"unhandled exception caught.", "CODE:    0x0000000b", "FLAGS:   0x00000001",
                              "ADDRESS: 0x00000010"};
    zxtest::TempDir writable;
    ASSERT_TRUE(writable.isValid());
    const struct {
        const char *name;
        QString folder;
        CrashNote::Status status;
        QStringList tail;
    } cases[] = {
        {"dump saved", writable.path(), CrashNote::Saved, {"writing dump...", "done"}},
        {"no dump file", QStringLiteral("/proc"), CrashNote::NoDump, {"can't create dump file."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The note has a folder of its own, so it can be written even where the dump can't.
        zxtest::TempDir data;
        const QString notePath = data.filePath(QStringLiteral("crash-note"));
        EXPECT_EXIT(crashIn(c.folder, segfault, notePath), ::testing::KilledBySignal(SIGSEGV), "");
        // Taking the note reads the file and removes it, which is why the second call below finds
        // nothing.
        const CrashNote note = takeCrashNote(notePath);
        ASSERT_TRUE(note.present);
        EXPECT_EQ(note.status, c.status);
        EXPECT_EQ(note.logLines, head + c.tail);
        if (c.status == CrashNote::Saved) {
            const QStringList dumps = QDir(c.folder).entryList({QStringLiteral("*.dmp")}, QDir::Files);
            ASSERT_EQ(dumps.size(), 1);
            // The note gives the folder along with the name, since the next start may run in
            // another current folder.
            EXPECT_EQ(note.dumpPath, QDir(c.folder).filePath(dumps.first()));
        } else {
            EXPECT_TRUE(note.dumpPath.isEmpty());
        }
        EXPECT_FALSE(QFile::exists(notePath));
        EXPECT_FALSE(takeCrashNote(notePath).present) << "each note is told once";
    }

    // A note the writer could not finish tells of a dump that was not saved.
    zxtest::TempDir data;
    const QString cut = data.filePath(QStringLiteral("crash-note"));
    QFile file(cut);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The text stops as if the process had died during the dump: writing has begun but no "done"
    // follows, so the status is Failed and not NoDump.
    file.write("unhandled exception caught.\nwriting dump...\n");
    file.close();
    const CrashNote note = takeCrashNote(cut);
    EXPECT_TRUE(note.present);
    EXPECT_EQ(note.status, CrashNote::Failed);
    EXPECT_EQ(note.logLines, QStringList({"unhandled exception caught.", "writing dump..."}));
}

} // namespace
