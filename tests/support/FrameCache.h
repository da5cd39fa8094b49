#pragma once

#include "dicom/DicomDecoderRegistration.h"
#include "dicom/DicomObject.h"
#include "foundation/CacheManager.h"

namespace zxtest {

// The process-wide cache of the test process with the decoded-frame type, made once and kept
// for the whole run (as the application keeps its one cache), and the decoders registered.
inline bool ensureFrameCache()
{
    if (!CacheManager::instance() && !CacheManager::create())
        return false;
    registerDicomDecoders();
    return DicomObject::pixelDataCacheType() != 0 || DicomObject::initPixelDataCache();
}

} // namespace zxtest
