// Decoded frames of a DicomObject in the block cache: the cache type, the key of a frame and
// access to one frame.
#include "dicom/DicomObject.h"
#include "dicom/DicomUtils.h"
#include "dicom/FrameBlockPool.h"
#include "container/PackedFileSystem.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstdlib>

namespace {

int s_pixelDataType = 0;
CacheManager *s_pixelDataCache = nullptr;

// Containers are told apart by their serial number; a path alone would let the same path inside
// two projects share cached frames.
QString sourceMark(const PackedFileSystem *container)
{
    if (!container)
        return QString();
    // No file path holds a NUL character, so a marked name never equals a plain path.
    return QChar(0) + QString::number(container->serial()) + QChar(0);
}

} // namespace

bool DicomObject::initPixelDataCache()
{
    CacheManager *cache = CacheManager::instance();
    if (!cache)
        return false;
    if (s_pixelDataType != 0 && s_pixelDataCache == cache)
        return true;
    s_pixelDataType = cache->registerType(QStringLiteral("DicomObjectPixdata"));
    s_pixelDataCache = cache;
    return cache->setDeleter(0, s_pixelDataType, FrameBlockPool::release);
}

int DicomObject::pixelDataCacheType()
{
    return s_pixelDataType;
}

CacheKey DicomObject::pixelDataKey(int frame) const
{
    QMutexLocker locker(&m_mutex);
    return CacheKey(sourceMark(m_source) + m_filePath + QLatin1Char('#') + QString::number(frame),
                    s_pixelDataType, 0);
}

QString DicomObject::decodedColorModel(int frame) const
{
    QMutexLocker locker(&m_mutex);
    return m_decodedColorModels.value(frame);
}

void DicomObject::setDecodedColorModel(int frame, const QString &model)
{
    QMutexLocker locker(&m_mutex);
    m_decodedColorModels.insert(frame, model);
}

CacheHandle DicomObject::pixelData(int frame, QString *errorText)
{
    // The key is built under the object's lock, which is released before the cache is entered:
    // threads waiting for this frame wait inside the cache, not on the object.
    const CacheKey key = pixelDataKey(frame);
    CacheManager *cache = CacheManager::instance();
    if (!cache || s_pixelDataType == 0)
        return CacheHandle();
    CacheHandle handle = cache->acquire(key);
    if (handle.isNull())
        return CacheHandle();
    if (handle.data()) {
        cache->finishLoading(handle.entry());
        return handle;
    }
    const bool loaded = DicomUtils::loadObjectPixdata(handle, frame, this, nullptr, errorText);
    cache->finishLoading(handle.entry());
    return loaded ? handle : CacheHandle();
}
