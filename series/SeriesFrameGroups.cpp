// Frame groups of a series: group 0 as added, group 1 sorted by image number, group 2 the stacks
// along the plane normal that volumes are built from; and the geometry that works on groups.
#include "series/Series.h"

#include "dicom/DicomObject.h"
#include "dicom/DicomUtils.h"
#include "foundation/Matrix4x4d.h"
#include "series/DicomUtilsSeries.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Two entries closer than this along the normal lie at one slice position.
constexpr double slicePositionTolerance = 0.001;

// A null object, an empty number and text that is no integer all give 0, so callers that must tell
// a missing number from a real 0 have to test the text themselves, as collectFrames does.
int imageNumberValue(const DicomObject *object)
{
    bool ok = false;
    const int value = object ? object->imageNumber().toInt(&ok) : 0;
    return ok ? value : 0;
}

// The normal is scaled to length 1 in double precision and narrowed to float only at the end. An
// orientation whose normal has length zero gives the null vector, which keeps the division from
// producing NaN; its dot product with anything is 0.
QVector3D unitNormal(const DcmImageFrameInfo &record)
{
    double n[3];
    record.orientation.normal(n);
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (length == 0.0)
        return QVector3D();
    return QVector3D(float(n[0] / length), float(n[1] / length), float(n[2] / length));
}

} // namespace

// The caller must hold m_mutex. The answer is true only for a lone image object with a read header
// and more than one frame, and only while the load list is empty. The frames must also be
// describable: either frame 0 has a positive slice thickness, or there is one frame record per
// frame.
bool Series::isMultiFrameSeriesLocked() const
{
    if (!m_loadList.isEmpty() || m_imageObjects.size() != 1)
        return false;
    const DicomObject *object = m_imageObjects.first();
    if (!object->isImageInfoLoaded())
        return false;
    const DcmImageInfo info = object->imageInfo();
    if (info.numberOfFrames <= 1)
        return false;
    return (info.isFrameValid(0) && object->getImageFrameInfo(0).sliceThickness > 0.0f)
           || info.frames.size() == info.numberOfFrames;
}

bool Series::isMultiFrameSeries() const
{
    QMutexLocker locker(&m_mutex);
    return isMultiFrameSeriesLocked();
}

// The caller must hold m_mutex. The load list has priority, then the frames of a multi-frame
// object, then one whole-object entry with frame -1 per image object. An empty result means that
// there is nothing to group or that some header has not been read yet.
QVector<SeriesSortEntry> Series::collectFrames() const
{
    QVector<SeriesSortEntry> entries;
    if (!m_loadList.isEmpty()) {
        entries = m_loadList;
    } else if (isMultiFrameSeriesLocked()) {
        DicomObject *object = m_imageObjects.first();
        const int frames = object->imageInfo().numberOfFrames;
        const QString uid = object->sopInstanceUid();
        entries.reserve(frames);
        for (int i = 0; i < frames; ++i)
            entries.append(SeriesSortEntry{uid, i, object});
        // These entries are already in frame order and share one object whose header is known to
        // be read, so neither the check nor the sort below is needed.
        return entries;
    } else {
        entries.reserve(m_imageObjects.size());
        for (DicomObject *object : m_imageObjects)
            entries.append(SeriesSortEntry{object->sopInstanceUid(), -1, object});
    }
    // One entry without a read header rejects the whole list, because the grouping that follows
    // needs the geometry of every entry.
    for (const SeriesSortEntry &entry : entries) {
        if (!entry.object || !entry.object->isImageInfoLoaded())
            return {};
    }

    // The keys are read once: the comparison would otherwise lock each object per step.
    struct Keyed {
        SeriesSortEntry entry;
        bool hasNumber;
        int number;
    };
    QVector<Keyed> keyed;
    keyed.reserve(entries.size());
    for (const SeriesSortEntry &entry : entries) {
        const QString text = entry.object->imageNumber();
        // A number that is present but not an integer keeps hasNumber true and sorts as 0; only an
        // empty one counts as missing.
        keyed.append(Keyed{entry, !text.isEmpty(), imageNumberValue(entry.object)});
    }
    // A merge sort: it stays within bounds even where the mixed frame and image-number rule is
    // not a strict ordering.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        if (a.entry.frame > 0 && b.entry.frame > 0)
            return a.entry.frame < b.entry.frame;
        // Entries without an image number go behind those with one: the numbers "5", "", "2" come
        // out as "2", "5", "". Two entries that both lack a number compare equal and keep their
        // collected order.
        if (!a.hasNumber || !b.hasNumber)
            return a.hasNumber && !b.hasNumber;
        return a.number < b.number;
    });
    for (int i = 0; i < keyed.size(); ++i)
        entries[i] = keyed.at(i).entry;
    return entries;
}

// Group 1 has a single stack and leaves both end positions at 0.0. It is built again on each call
// and replaces the earlier group, unlike group 2, which is kept once it exists.
bool Series::buildFlatFrameGroup()
{
    const QVector<SeriesSortEntry> entries = collectFrames();
    if (entries.isEmpty())
        return false;
    SeriesFrameGroup flat;
    flat.stacks.append(entries);
    m_frameGroups.insert(1, flat);
    return true;
}

// Returns the start and length of the longest stretch of neighbouring entries with one
// orientation, or (-1, 0) for an empty list. Orientations A A B B B A give (2, 3): the run of A
// closes at 2 with length 2, the run of B closes at 5 with length 3, and the last A has length 1.
QPair<int, int> Series::longestOrientationRun(const QVector<SeriesSortEntry> &entries)
{
    int bestStart = -1;
    int bestLength = 0;
    int runStart = -1;
    DcmImageFrameInfo reference;
    auto close = [&](int at) {
        // The comparison is strict, so of two equally long runs the earlier one is kept.
        if (runStart >= 0 && at - runStart > bestLength) {
            bestStart = runStart;
            bestLength = at - runStart;
        }
    };
    for (int i = 0; i < entries.size(); ++i) {
        const SeriesSortEntry &entry = entries.at(i);
        const DcmImageFrameInfo record = entry.object->getImageFrameInfo(entry.frameOrZero());
        if (!record.isValid()) {
            if (runStart < 0)
                continue;
            close(i);
            runStart = i;
            reference = record;
        } else if (runStart < 0) {
            runStart = i;
            reference = record;
        } else if (!record.hasSameOrientation(reference)) {
            close(i);
            runStart = i;
            reference = record;
        }
    }
    // The last run has no following change of orientation to end it, so it is closed here at the
    // end of the list.
    close(entries.size());
    return qMakePair(bestStart, bestLength);
}

// Takes the longest run of one orientation, sorts it along the normal, cuts it into slice
// positions and deals the entries of each position out to parallel stacks. Positions 10, 10, 5, 5
// become two slices of two entries, hence two stacks of two. Nothing is stored until every check
// has passed, so a failure leaves m_frameGroups as it was. The caller must hold m_mutex.
bool Series::buildVolumeFrameGroup()
{
    // An existing group 2 is reused even if the images have changed since;
    // removeDerivedFrameGroups has to run before it can be rebuilt.
    if (m_frameGroups.contains(2))
        return true;
    const QVector<SeriesSortEntry> collected = collectFrames();
    const QPair<int, int> run = longestOrientationRun(collected);
    if (run.first < 0 || run.second <= 0)
        return false;

    struct Placed {
        SeriesSortEntry entry;
        DcmImageFrameInfo record;
        double sortValue;
    };
    QVector<Placed> placed;
    placed.reserve(run.second);
    for (int i = run.first; i < run.first + run.second; ++i) {
        const SeriesSortEntry &entry = collected.at(i);
        const DcmImageFrameInfo record = entry.object->getImageFrameInfo(entry.frameOrZero());
        // Entries naming a frame are placed by that frame's own position, while whole-object
        // entries use the sort value of their object.
        const double value = entry.frame >= 0 ? record.positionAlongNormal() : entry.object->sliceSortValue();
        placed.append(Placed{entry, record, value});
    }
    // The order is descending, so stacks begin at the highest sort value. Equal values stay in
    // image-number order because the sort is stable.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed &a, const Placed &b) { return a.sortValue > b.sortValue; });

    const DcmImageFrameInfo &reference = placed.first().record;
    if (!reference.isValid())
        return false;
    double current = reference.positionAlongNormal();
    QVector<QVector<SeriesSortEntry>> sliceGroups;
    sliceGroups.append(QVector<SeriesSortEntry>{placed.first().entry});
    for (int i = 1; i < placed.size(); ++i) {
        const DcmImageFrameInfo &record = placed.at(i).record;
        if (!record.isValid() || !record.hasSameOrientation(reference))
            return false;
        const double position = record.positionAlongNormal();
        // The distance is measured from the first entry of the current slice, not from the
        // previous entry, so small steps cannot add up. With positions 10.0, 9.9995 and 9.9985,
        // the second joins the first (0.0005 away) and the third starts a new slice (0.0015 away).
        if (std::fabs(current - position) > slicePositionTolerance) {
            sliceGroups.append(QVector<SeriesSortEntry>());
            current = position;
        }
        sliceGroups.last().append(placed.at(i).entry);
    }

    // Every slice position must hold the same number of entries, since each stack takes exactly
    // one from each. Slices of 2, 2 and 1 entries therefore give no volume.
    const int perSlice = sliceGroups.first().size();
    for (const QVector<SeriesSortEntry> &slice : sliceGroups) {
        if (slice.size() != perSlice)
            return false;
    }
    for (QVector<SeriesSortEntry> &slice : sliceGroups) {
        // Within a slice the order follows the frame index or the image number, so that place k
        // means the same rank at every position. Without it, one stack could mix entries of
        // different passes.
        std::stable_sort(slice.begin(), slice.end(), [](const SeriesSortEntry &a, const SeriesSortEntry &b) {
            const int ka = a.frame >= 0 ? a.frame : imageNumberValue(a.object);
            const int kb = b.frame >= 0 ? b.frame : imageNumberValue(b.object);
            return ka < kb;
        });
    }

    SeriesFrameGroup volume;
    volume.stacks.resize(perSlice);
    // This turns the table around: sliceGroups is indexed by position and then rank, the stacks by
    // rank and then position. All stacks end up equally long.
    for (int k = 0; k < perSlice; ++k) {
        volume.stacks[k].reserve(sliceGroups.size());
        for (const QVector<SeriesSortEntry> &slice : sliceGroups)
            volume.stacks[k].append(slice.at(k));
    }
    const SeriesSortEntry &first = volume.stacks.first().first();
    const SeriesSortEntry &last = volume.stacks.first().last();
    // The end positions are read from the geometry of the entries and not from the sort values,
    // which may come from sliceSortValue instead.
    volume.firstPosition = first.object->getImageFrameInfo(first.frameOrZero()).positionAlongNormal();
    volume.lastPosition = last.object->getImageFrameInfo(last.frameOrZero()).positionAlongNormal();
    m_frameGroups.insert(2, volume);
    return true;
}

// Takes the lock that the two build helpers rely on but do not take themselves. Group 0 needs no
// building here and reports success; an unknown group number fails.
bool Series::buildFrameGroup(int group)
{
    QMutexLocker locker(&m_mutex);
    switch (group) {
    case 0:
        return true;
    case 1:
        return buildFlatFrameGroup();
    case 2:
        return buildVolumeFrameGroup();
    default:
        return false;
    }
}

// With complete set, the group must also account for every image reference of the series, so a
// volume built from only part of the images answers false.
bool Series::hasFrameGroup(int group, bool complete) const
{
    QMutexLocker locker(&m_mutex);
    const auto found = m_frameGroups.constFind(group);
    if (found == m_frameGroups.constEnd())
        return false;
    if (!complete || found->stacks.isEmpty())
        return true;
    // Multiplying by the length of the first stack gives the total because the stacks of a built
    // group are equally long.
    return found->stacks.size() * found->stacks.first().size() == imageRefCount();
}

int Series::stackCount(int group) const
{
    QMutexLocker locker(&m_mutex);
    const auto found = m_frameGroups.constFind(group);
    return found == m_frameGroups.constEnd() ? 0 : found->stacks.size();
}

// An unknown group or a stack out of range gives 0, so loops over the result simply do not run.
// The mutex is taken here although several callers already hold it, which requires it to be
// recursive.
int Series::frameCount(int group, int stack) const
{
    QMutexLocker locker(&m_mutex);
    const auto found = m_frameGroups.constFind(group);
    if (found == m_frameGroups.constEnd() || stack < 0 || stack >= found->stacks.size())
        return 0;
    // In a multi-frame series, group 0 counts the frames of the object and not the stored entries,
    // matching frameRef, which answers one entry per frame there.
    if (group == 0 && isMultiFrameSeriesLocked())
        return m_imageObjects.first()->imageInfo().numberOfFrames;
    return found->stacks.at(stack).size();
}

// Any index, stack or group out of range gives a default-constructed entry, which frame() and the
// other readers turn into an empty result.
SeriesSortEntry Series::frameRef(int group, int index, int stack) const
{
    QMutexLocker locker(&m_mutex);
    // Group 0 is answered from the load list and the object lists directly, so it has only stack 0
    // and does not depend on the stored stacks.
    if (group == 0) {
        if (stack != 0)
            return {};
        if (!m_loadList.isEmpty())
            return index >= 0 && index < m_loadList.size() ? m_loadList.at(index) : SeriesSortEntry();
        if (isMultiFrameSeriesLocked()) {
            // Only frames the object has: a negative index would become a whole-object entry.
            DicomObject *object = m_objects.first();
            if (index < 0 || index >= m_imageObjects.first()->imageInfo().numberOfFrames)
                return {};
            return SeriesSortEntry{object->sopInstanceUid(), index, object};
        }
        if (index < 0 || index >= m_objects.size())
            return {};
        DicomObject *object = m_objects.at(index);
        return SeriesSortEntry{object->sopInstanceUid(), -1, object};
    }
    const auto found = m_frameGroups.constFind(group);
    if (found == m_frameGroups.constEnd() || stack < 0 || stack >= found->stacks.size())
        return {};
    const QVector<SeriesSortEntry> &entries = found->stacks.at(stack);
    return index >= 0 && index < entries.size() ? entries.at(index) : SeriesSortEntry();
}

// Finds where an image reference is shown. The three outputs are written only when the result is
// true; together they can be passed to frameAt.
bool Series::locateImage(int group, const SeriesImageRef &ref, int &index, int &stack,
                         int &frameInObject) const
{
    QMutexLocker locker(&m_mutex);
    const auto found = m_frameGroups.constFind(group);
    if (found == m_frameGroups.constEnd())
        return false;
    const bool multiFrame = isMultiFrameSeriesLocked();
    for (int s = 0; s < found->stacks.size(); ++s) {
        const QVector<SeriesSortEntry> &entries = found->stacks.at(s);
        for (int i = 0; i < entries.size(); ++i) {
            const SeriesSortEntry &entry = entries.at(i);
            if (entry.frame == -1) {
                if (!entry.object || entry.object->sopInstanceUid() != ref.uid)
                    continue;
                // The object has been found but lacks the requested frame, so the search ends
                // instead of moving on.
                if (ref.frame >= entry.object->imageInfo().numberOfFrames)
                    return false;
                stack = s;
                // A multi-frame series is addressed by frame, so the frame becomes the index and
                // frameInObject must be 0: frame 7 gives index 7. Otherwise the index names the
                // object, and the frame is passed on in frameInObject.
                if (multiFrame && ref.frame >= 0) {
                    index = ref.frame;
                    frameInObject = 0;
                } else {
                    index = i;
                    frameInObject = ref.frame;
                }
                return true;
            }
            if (entry.uid == ref.uid && entry.frame == ref.frame) {
                index = i;
                stack = s;
                frameInObject = 0;
                return true;
            }
        }
    }
    return false;
}

namespace {

// The first index whose examined frame has the smallest distance; a later frame replaces it only
// when strictly nearer, and a NaN distance never wins. -1 when no frame qualifies.
template <typename Distance>
int nearestFrame(const Series &series, int group, Distance distance)
{
    int best = -1;
    double bestDistance = std::numeric_limits<double>::infinity();
    const int count = series.frameCount(group, 0);
    for (int i = 0; i < count; ++i) {
        const SeriesSortEntry entry = series.frameRef(group, i, 0);
        if (!entry.isValid() || !entry.object)
            continue;
        // All frames of a whole-object entry are examined, but the result is still the index of
        // the entry, not of the frame inside it.
        const bool wholeObject = entry.frame < 0;
        const int first = wholeObject ? 0 : entry.frame;
        const int last = wholeObject ? entry.object->imageInfo().numberOfFrames - 1 : entry.frame;
        for (int f = first; f <= last; ++f) {
            double d = 0.0;
            if (distance(entry.object->getImageFrameInfo(f), wholeObject, d) && d < bestDistance) {
                best = i;
                bestDistance = d;
            }
        }
    }
    return best;
}

} // namespace

// The position is a coordinate along the normal, as positionAlongNormal gives it, so it only makes
// sense for frames parallel to the plane it was taken from. The lock stays held across the search
// so that the group cannot change between the count and the lookups.
int Series::nearestFrameToLocation(int group, double position) const
{
    QMutexLocker locker(&m_mutex);
    if (!m_frameGroups.contains(group))
        return -1;
    return nearestFrame(*this, group, [position](const DcmImageFrameInfo &record, bool, double &d) {
        if (!record.isValid())
            return false;
        d = std::fabs(record.positionAlongNormal() - position);
        return true;
    });
}

int Series::nearestFrameToPoint(int group, const QVector3D &point) const
{
    QMutexLocker locker(&m_mutex);
    if (!m_frameGroups.contains(group))
        return -1;
    return nearestFrame(*this, group, [point](const DcmImageFrameInfo &record, bool wholeObject, double &d) {
        if (!record.isValid()) {
            if (!wholeObject)
                return false;
            d = std::numeric_limits<double>::quiet_NaN();
            return true;
        }
        double spacing = record.minPixelSpacing();
        // Written as a negation so that a NaN spacing also falls back to 1.0, not just zero and
        // negative ones.
        if (!(spacing > 0.0))
            spacing = 1.0;
        // The z coordinate in the image system is scaled by the smaller pixel spacing: z = 4 with
        // a spacing of 0.5 gives a distance of 2.0. The sign is dropped, so both sides of the
        // plane count alike.
        d = std::fabs(double(record.patientToImage(point).z()) * spacing);
        return true;
    });
}

// The result is signed. Group 2 runs from high to low sort values, so slices at 10 and 7.5 give
// -2.5; callers needing a length must take the absolute value. NaN means unknown, while 0.0 means
// that there is no common spacing, such as with a single frame or tilted neighbours.
double Series::sliceSpacing(int group, int stack)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    bool exists = false;
    int count = 0;
    {
        QMutexLocker locker(&m_mutex);
        exists = m_frameGroups.contains(group);
        if (exists)
            count = frameCount(group, stack);
        else if (!m_loadList.isEmpty() || !isMultiFrameSeriesLocked())
            return nan;
    }
    if (!exists) {
        // Without a built group, a multi-frame series still has its header values: the frame
        // spacing if it is finite, else the slice thickness.
        const SeriesImageFormat format = imageFormat();
        return std::isfinite(format.frameSpacing) ? double(format.frameSpacing) : double(format.sliceThickness);
    }
    if (count < 2)
        return 0.0;
    // Outside the series' lock: a frame record may read its object's file.
    const SeriesFrame a = frameAt(group, 0, stack, 0);
    const SeriesFrame b = frameAt(group, 1, stack, 0);
    // The lock was released after counting, so the group may have been removed meanwhile; frameAt
    // then answers empty records, which end here.
    if (a.isEmpty() || b.isEmpty())
        return nan;
    if (!a.frameInfo.isValid() || !b.frameInfo.isValid())
        return 0.0;
    const QVector3D na = unitNormal(a.frameInfo);
    const QVector3D nb = unitNormal(b.frameInfo);
    // Normals must agree to within about 0.08 degrees. A null normal gives a dot product of 0 and
    // opposite normals give -1, so both are refused as well.
    if (std::fabs(1.0 - double(QVector3D::dotProduct(na, nb))) > 1e-6)
        return 0.0;
    return b.frameInfo.positionAlongNormal() - a.frameInfo.positionAlongNormal();
}

// The frame count is part of the key, so a volume that grows gets a new one. The stack number is
// added only when there are several: stack 1 of 2 with 40 frames gives the uid followed by
// "#40#1".
QString Series::stackCacheKey(bool empty, int stack, const QString &suffix) const
{
    if (empty)
        return QString();
    QMutexLocker locker(&m_mutex);
    QString key = m_uid + QLatin1Char('#') + QString::number(frameCount(2, stack));
    if (stackCount(2) > 1)
        key += QLatin1Char('#') + QString::number(stack);
    return key + suffix;
}

// Prefers the first object of the volume, then the first image object whose image type does not
// contain LOCALIZER, and finally the first image object of all. An object without an image type is
// passed over in the second step. Null is returned only when there are no images.
DicomObject *Series::representativeObject() const
{
    QMutexLocker locker(&m_mutex);
    const auto volume = m_frameGroups.constFind(2);
    if (volume != m_frameGroups.constEnd() && !volume->stacks.isEmpty() && !volume->stacks.first().isEmpty())
        return volume->stacks.first().first().object;
    for (DicomObject *object : m_imageObjects) {
        QVariant imageType;
        if (::tagValue(object->tags(), DCM_ImageType, imageType)
            && !imageType.toString().contains(QLatin1String("LOCALIZER")))
            return object;
    }
    return m_imageObjects.isEmpty() ? nullptr : m_imageObjects.first();
}

// Both headers are loaded on demand, and no series lock is held here while that happens. Only
// frame 0 of each representative object is compared.
bool Series::isParallelTo(Series &other)
{
    DicomObject *mine = representativeObject();
    DicomObject *theirs = other.representativeObject();
    if (!mine || !theirs)
        return false;
    if (!mine->isImageInfoLoaded())
        DicomUtils::loadObject(mine, this, false, false, nullptr, nullptr);
    if (!theirs->isImageInfoLoaded())
        DicomUtils::loadObject(theirs, &other, false, false, nullptr, nullptr);
    return mine->isParallelTo(*theirs, 0, 0);
}

// Averages the patient positions of the middle pixel of the first and last frames. The halves are
// whole numbers, so a width of 511 gives column 255. The size of the first frame is used for both,
// and no lock is held because frame() may read a file.
QVector3D Series::frameGroupCentre(int group)
{
    const int n = frameCount(group, 0);
    const SeriesFrame first = frame(frameRef(group, 0, 0), group, 0, 0);
    const SeriesFrame last = frame(frameRef(group, n - 1, 0), group, 0, 0);
    const QVector3D centre(float(first.displaySize.width() / 2), float(first.displaySize.height() / 2), 0.0f);
    return (first.frameInfo.imageToPatient(centre) + last.frameInfo.imageToPatient(centre)) / 2.0f;
}

// The pair follows the stack order, so the first value may be the larger. A missing group and
// group 1, which sets no positions, both give (0.0, 0.0).
QPair<double, double> Series::frameGroupPositionRange(int group) const
{
    QMutexLocker locker(&m_mutex);
    const auto found = m_frameGroups.constFind(group);
    if (found == m_frameGroups.constEnd())
        return qMakePair(0.0, 0.0);
    return qMakePair(found->firstPosition, found->lastPosition);
}

// Group 0 stays; the others must be built again before use. The iterator continues from the result
// of erase, since the erased one is no longer valid.
void Series::removeDerivedFrameGroups()
{
    QMutexLocker locker(&m_mutex);
    for (auto it = m_frameGroups.begin(); it != m_frameGroups.end();) {
        if (it.key() != 0)
            it = m_frameGroups.erase(it);
        else
            ++it;
    }
}

int Series::layerCount() const
{
    return 1;
}

// The series itself is layer 0, and any other number gives null, so callers must test the result.
// The pointer passes no ownership.
Series *Series::layerSeries(int layer)
{
    return layer == 0 ? this : nullptr;
}

int Series::layerFrameIndex(int, int, int frameIndex) const
{
    return frameIndex;
}

QPointF Series::layerOffset(int) const
{
    return QPointF(0.0, 0.0);
}

double Series::layerScale(int) const
{
    return 1.0;
}

bool Series::hasLayerTransform(int) const
{
    return false;
}

int Series::referenceLayer() const
{
    return -1;
}

void Series::notifyLayerTransformationMatrixChanged(int layer)
{
    emit layerTransformationMatrixChanged(layer);
}

void Series::layerTransformationMatrix(int, Matrix4x4d &matrix) const
{
    matrixIdentity(&matrix);
}

// Converts a position along the normal of layer 0 into one along the normal of another layer. When
// a layer or its geometry is missing, the position comes back unchanged.
double Series::mapLayerPosition(int layer, int group, double position)
{
    Series *base = layerSeries(0);
    Series *target = layerSeries(layer);
    if (!base || !target)
        return position;
    const SeriesFrame baseFrame = base->frameAt(group, 0, 0, 0);
    const SeriesFrame targetFrame = target->frameAt(group, 0, 0, 0);
    if (!baseFrame.frameInfo.isValid() || !targetFrame.frameInfo.isValid())
        return position;
    const QVector3D u = unitNormal(baseFrame.frameInfo);
    const QVector3D c = base->frameGroupCentre(group);
    // The component of the centre along u is replaced by the position. With u = (0, 0, 1), c =
    // (10, 20, 30) and position 50, p becomes (10, 20, 50).
    const QVector3D p = c - u * QVector3D::dotProduct(u, c) + u * float(position);
    Matrix4x4d transform;
    layerTransformationMatrix(layer, transform);
    // The inverse carries the point from the base series into the layer, whose own normal then
    // gives the coordinate. With the identity matrix and equal normals the position is unchanged.
    const QVector3D mapped = transform.inverted().mapPoint(p);
    return double(QVector3D::dotProduct(mapped, unitNormal(targetFrame.frameInfo)));
}
