// Loading a series' images (headers, and frames into the block cache) and its thumbnail.
#include "series/Series.h"

#include "dicom/DicomObject.h"
#include "dicom/DicomUtils.h"
#include "dicom/MethodController.h"
#include "presets/BuiltinPresets.h"
#include "presets/WindowLevel.h"
#include "series/DicomUtilsSeries.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QFileInfo>
#include <QMutexLocker>
#include <QPainter>
#include <QTransform>

#include <algorithm>

// The load list takes precedence, then the frames of a multi-frame object, then the objects
// themselves. Without a load list, a multi-frame series of 40 frames counts 40, and three separate
// images count 3.
int Series::imageRefCount() const
{
    QMutexLocker locker(&m_mutex);
    if (!m_loadList.isEmpty())
        return m_loadList.size();
    if (isMultiFrameSeriesLocked())
        return m_imageObjects.first()->imageInfo().numberOfFrames;
    return m_imageObjects.size();
}

SeriesImageRef Series::imageRefAt(int index) const
{
    // Held from the range check to the read, so the index cannot go stale; imageRefCount() locks
    // again, which the recursive mutex permits.
    QMutexLocker locker(&m_mutex);
    if (index < 0 || index >= imageRefCount())
        return SeriesImageRef::empty();
    if (!m_loadList.isEmpty())
        return SeriesImageRef{m_loadList.at(index).uid, m_loadList.at(index).frame};
    // In a multi-frame series the index is itself the frame number; otherwise each object is one
    // image and frame -1 stands for the whole of it.
    if (isMultiFrameSeriesLocked())
        return SeriesImageRef{m_imageObjects.first()->sopInstanceUid(), index};
    return SeriesImageRef{m_imageObjects.at(index)->sopInstanceUid(), -1};
}

SeriesImageRef Series::firstImageRef() const
{
    QMutexLocker locker(&m_mutex);
    if (!m_loadList.isEmpty())
        return SeriesImageRef{m_loadList.first().uid, m_loadList.first().frame};
    if (m_imageObjects.isEmpty())
        return SeriesImageRef::empty();
    // Frame 0 here, where imageRefAt(0) gives -1 for a single-frame object, so the two references
    // do not compare equal.
    return SeriesImageRef{m_imageObjects.first()->sopInstanceUid(), 0};
}

// Resolves each reference to its object and makes the result both the load list and the first
// stack of group 0. An unknown UID returns false with the old load list already cleared but that
// stack unchanged. An empty list succeeds, and imageRefCount() then falls back to the objects.
bool Series::setLoadList(const QVector<SeriesImageRef> &refs)
{
    QMutexLocker locker(&m_mutex);
    removeDerivedFrameGroups();
    m_loadList.clear();
    // Built aside, so that a partly resolved list is not stored.
    QVector<SeriesSortEntry> list;
    list.reserve(refs.size());
    for (const SeriesImageRef &ref : refs) {
        DicomObject *object = m_objectsByUid.value(ref.uid);
        if (!object)
            return false;
        list.append(SeriesSortEntry{ref.uid, ref.frame, object});
    }
    m_loadList = list;
    m_frameGroups[0].stacks[0] = list;
    return true;
}

// Handles each object once, at its first reference, with all the frames asked of it. For A/2, B/0,
// A/0 the map holds A: 0, 2 and B: 0; A is loaded first with both frames, and the third reference
// finds no entry and is skipped. Returns true only when nothing failed and no stop was seen.
bool Series::loadImages(const QVector<SeriesImageRef> &refs, bool withPixels,
                        MethodController *controller, QVector<SeriesLoadFailure> *failures)
{
    QHash<QString, QVector<int>> framesByUid;
    for (const SeriesImageRef &ref : refs)
        framesByUid[ref.uid].append(ref.frame);
    // Ascending order also puts -1, the whole object, in front.
    for (QVector<int> &frames : framesByUid)
        std::sort(frames.begin(), frames.end());

    bool anyFailed = false;
    // Answers whether the walk goes on past the failed image.
    auto fail = [&](const QString &uid, const DicomObject *object, const QString &reason) {
        // A stop request is no failure of the image.
        if (controller && controller->isStopped())
            return false;
        anyFailed = true;
        // Without a list to collect failures the first one ends the walk; with one, the remaining
        // images are still tried.
        if (!failures)
            return false;
        failures->append(SeriesLoadFailure{uid, object ? object->filePath() : QString(), reason});
        return true;
    };

    // Counts objects, whereas loadedFrames counts frames; each drives the progress of one mode.
    int handled = 0;
    int loadedFrames = 0;
    int total = refs.size();
    for (const SeriesImageRef &ref : refs) {
        const auto found = framesByUid.find(ref.uid);
        if (found == framesByUid.end())
            continue;
        if (controller && controller->isStopped())
            return false;
        DicomObject *object = objectByUid(ref.uid);
        if (!object) {
            if (!fail(ref.uid, nullptr, tr("The series holds no image \"%1\".").arg(ref.uid)))
                return false;
            ++handled;
            framesByUid.erase(found);
            continue;
        }

        // Lives outside the block below so that a file read for its header can be passed on to the
        // frame loader instead of being read twice.
        DcmFileFormat file;
        bool fileRead = false;
        if (!object->isImageInfoLoaded()) {
            QString reason;
            // A file gone from the disk is named as such, not by the reader's own words.
            const bool gone =
                !object->source() && !object->filePath().isEmpty() && !QFileInfo(object->filePath()).isFile();
            if (gone)
                reason = tr("The DICOM file \"%1\" does not exist.").arg(object->filePath());
            if (gone || !DicomUtils::readObjectFile(object, file, true, this, &reason)) {
                // Covers a reader that fails without giving a reason.
                if (reason.isEmpty())
                    reason = tr("The DICOM file \"%1\" cannot be read.").arg(object->filePath());
                if (!fail(ref.uid, object, reason))
                    return false;
                ++handled;
                framesByUid.erase(found);
                continue;
            }
            fileRead = true;
        }

        if (withPixels) {
            // Refers into the map, so the entry may be erased only after its last use.
            const QVector<int> &frames = found.value();
            // One whole-object reference outweighs single frames: with -1 and 3 asked of a
            // 10-frame object, the loader gets an empty frame list and the count is 10.
            const bool wholeObject = frames.contains(-1);
            const int count = wholeObject ? object->imageInfo().numberOfFrames : frames.size();
            if (controller) {
                // Progress within this object starts after the frames of the objects before it.
                controller->setStepOffset(loadedFrames);
                if (wholeObject && count > 1) {
                    // The reference was already counted as one step, so a 10-frame object adds 9:
                    // three references become a total of 12.
                    total += count - 1;
                    controller->setTotalCount(total, QString());
                }
            }
            if (!DicomUtils::loadObjectFrames(object, wholeObject ? QVector<int>() : frames,
                                              fileRead ? &file : nullptr, controller)
                && !fail(ref.uid, object,
                         tr("The pixel data of the DICOM file \"%1\" cannot be decoded.").arg(object->filePath())))
                return false;
            // Also reached after a recorded failure, so the next object's offset still moves on.
            loadedFrames += count;
        } else if (controller) {
            controller->setCurrentStep(handled);
        }
        ++handled;
        framesByUid.erase(found);
    }

    // The load state stays as it was when any image failed.
    if (anyFailed)
        return false;
    QMutexLocker locker(&m_mutex);
    // State 2 means loaded with pixels, 1 headers only; a later header-only pass does not lower 2
    // to 1.
    if (withPixels)
        m_loadState = 2;
    else if (m_loadState != 2)
        m_loadState = 1;
    return true;
}

int Series::loadState() const
{
    QMutexLocker locker(&m_mutex);
    return m_loadState;
}

bool Series::createThumbnail(const SeriesImageRef &ref, int width, int height)
{
    return renderThumbnail(ref, width, height, 0);
}

bool Series::renderThumbnail(const SeriesImageRef &ref, int width, int height, int group)
{
    if (width <= 0 || height <= 0)
        return false;
    int index = 0;
    int stack = 0;
    int frameInObject = 0;
    SeriesSortEntry entry;
    {
        // The lock covers finding the image and copying its entry; rendering then works from the
        // copies.
        QMutexLocker locker(&m_mutex);
        if (!locateImage(group, ref, index, stack, frameInObject))
            return false;
        entry = frameRef(group, index, stack);
    }
    // From here on the series is not held while the picture is made.
    const SeriesFrame record = frame(entry, group, stack, frameInObject);
    if (record.isEmpty())
        return false;
    QVariant photometric;
    // MONOCHROME1 shows its lowest values as white, so the grey scale must be inverted.
    const bool inverse = ::tagValue(frameTags(entry, group, stack, frameInObject),
                                    DCM_PhotometricInterpretation, photometric)
                         && photometric.toString().trimmed() == QLatin1String("MONOCHROME1");
    const RenderConfig preset = createGreyLevelConfig(inverse);
    const Image2D image = frameImage(entry, group, stack, frameInObject);
    // An invalid window: the image's own default window applies.
    const QImage rendered = renderTransformedImage(image, QSize(), QTransform(), 1,
                                                   WindowLevel(0.0f, 0.0f, 0.0f), preset);
    if (rendered.isNull())
        return false;

    // The thumbnail has exactly the requested size; whatever the scaled image does not cover stays
    // opaque black.
    QImage picture(width, height, QImage::Format_ARGB32_Premultiplied);
    picture.fill(qRgba(0, 0, 0, 255));
    const QImage scaled = rendered.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Centres the image: 512x256 fitted into 96x96 becomes 96x48 at offset (0, 24).
    const QPoint offset((width - scaled.width()) / 2, (height - scaled.height()) / 2);
    QPainter painter(&picture);
    painter.drawImage(offset, scaled);
    if (record.overlaySize.isValid()) {
        const QBitmap overlay = frameOverlay(entry, group, stack, frameInObject);
        if (!overlay.isNull()) {
            // Maps rendered pixels to thumbnail pixels, 96 / 512 = 0.1875 in that example.
            // Translating before scaling keeps the offset in thumbnail pixels, so an overlay
            // origin of (100, 40) lands at (18.75, 31.5).
            const double s = double(scaled.width()) / rendered.width();
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.setPen(Qt::white);
            painter.translate(offset);
            painter.scale(s, s);
            // Set bits in the pen's colour; clear bits leave the picture as it is.
            painter.setBackgroundMode(Qt::TransparentMode);
            painter.drawPixmap(record.overlayOrigin, overlay);
        }
    }
    // Painting must be finished before the member shares the picture's data.
    painter.end();

    QMutexLocker locker(&m_mutex);
    m_thumbnail = picture;
    return true;
}

QImage Series::thumbnail() const
{
    QMutexLocker locker(&m_mutex);
    return m_thumbnail;
}

void Series::setThumbnail(const QImage &thumbnail)
{
    QMutexLocker locker(&m_mutex);
    m_thumbnail = thumbnail;
}

bool Series::isThumbnailValid() const
{
    QMutexLocker locker(&m_mutex);
    // A flag of its own: neither setThumbnail() nor renderThumbnail() changes it.
    return m_thumbnailValid;
}

void Series::setThumbnailValid(bool valid)
{
    QMutexLocker locker(&m_mutex);
    m_thumbnailValid = valid;
}

void Series::lock(QList<QRecursiveMutex *> &locked)
{
    // The mutex stays locked on return; the caller must unlock each list entry once, and from the
    // same thread.
    m_mutex.lock();
    locked.append(&m_mutex);
}
