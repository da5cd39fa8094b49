#pragma once

// Shared set-up of the fuzz harnesses: a private folder for the files the readers open by path,
// and the process-wide services the program creates at start-up.

#include "dicom/DicomDecoderRegistration.h"
#include "dicom/DicomObject.h"
#include "foundation/CacheManager.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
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

// The frame cache with a budget like a small machine's, so that a header claiming a huge frame
// is refused by the cache instead of exhausting the fuzzer's memory.
inline void startDicomServices()
{
    if (!CacheManager::instance()) {
        CacheManager::create();
        CacheManager::instance()->setPoolLimits(0, uint64_t(128) << 20, uint64_t(256) << 20);
    }
    registerDicomDecoders();
    if (!DicomObject::initPixelDataCache())
        std::abort();
}

} // namespace zxfuzz
