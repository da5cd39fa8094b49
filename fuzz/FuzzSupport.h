#pragma once

// Shared set-up of the fuzz harnesses: a private folder for the files the readers open by path
// (FuzzInputFile.h), and the process-wide services the program creates at start-up.

#include "fuzz/FuzzInputFile.h"

#include "dicom/DicomDecoderRegistration.h"
#include "dicom/DicomObject.h"
#include "foundation/CacheManager.h"

#include <cstdint>
#include <cstdlib>

namespace zxfuzz {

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
