#pragma once

// A private folder for the inputs of the harnesses whose readers open files by path.

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>

namespace zxfuzz {

inline QTemporaryDir &scratch()
{
    static QTemporaryDir dir;
    return dir;
}

// Writes the input to a file of the scratch folder and returns its path.
inline QString writeInput(const QString &name, const uint8_t *data, size_t size)
{
    const QString path = scratch().filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    if (size > 0 && file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        std::abort();
    return path;
}

// For readers that print their diagnostics on standard output: the fuzzer reports on standard
// error, and the logs stay readable.
inline void silenceStandardOutput()
{
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
}

} // namespace zxfuzz
