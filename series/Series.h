#pragma once

#include "dicom/DicomTagsHierarchy.h"
#include "foundation/CacheManager.h"
#include "image2d/Image2D.h"
#include "series/SeriesFrame.h"
#include "series/SeriesFrameGroup.h"
#include "series/SeriesImageFormat.h"

#include <QBitmap>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointF>
#include <QRecursiveMutex>
#include <QSharedPointer>
#include <QString>
#include <QVector3D>
#include <QVector>
#include <QWeakPointer>

#include <functional>
#include <memory>

class DicomObject;
class Matrix4x4d;
class MethodController;
class Study;
class WindowLevel;

// The file and the reason of an image that could not be loaded.
struct SeriesLoadFailure {
    QString uid;
    QString filePath;
    QString reason;
};

// One DICOM series: its attributes, its objects (owned), the series-level tags that the
// objects' own tables fall back to, the frame groups through which its frames are addressed
// (0 as added, 1 flat, 2 the volume stacks), loading and the thumbnail. Operations on the
// series' members take its recursive mutex; operations that take a frame entry work on the
// entry's object alone, so several threads read and decode one series' frames at once. No file
// is read while the series' mutex is held: reading takes the study's mutex first.
class Series : public QObject {
    Q_OBJECT
public:
    Series(const QString &uid, const QWeakPointer<Study> &study);
    ~Series() override;

    // A copy with a new UID and owner: attributes, the shared series tags and clones of every
    // object, in order.
    QSharedPointer<Series> clone(const QString &newUid, const QWeakPointer<Study> &owner) const;
    virtual void copyAttributesTo(Series &target) const;
    void mergeObjectsFrom(const Series &source);
    void setStudy(const QWeakPointer<Study> &study);
    QSharedPointer<Study> study() const;

    virtual int seriesType() const;
    virtual QString modality() const;
    // Takes ownership; nothing happens for null. Returns the object as kept.
    virtual DicomObject *addObject(std::unique_ptr<DicomObject> object);
    virtual DicomObject *findOrCreateObject(const QString &sopInstanceUid, int kind);
    // Takes the object out of the series and its frame groups and deletes it; false when the
    // series holds no object of that UID. Only for a series nothing reads yet.
    bool removeObject(const QString &sopInstanceUid);
    virtual DicomObject *objectByUid(const QString &sopInstanceUid) const;
    DicomObject *imageObjectByUid(const QString &sopInstanceUid) const;
    virtual int objectCount() const;
    virtual int imageObjectCount() const;
    virtual DicomObject *objectAt(int index) const;
    int flaggedObjectCount() const;
    int knownObjectCount() const;
    void setKnownObjectCount(int count);

    QString uid() const;
    QString description() const;
    QString seriesDate() const;
    QString seriesTime() const;
    QString seriesNumber() const;
    QString bodyPart() const;
    QString formattedSeriesDate();
    QString formattedSeriesTime(bool withFraction);
    void setDescription(const QString &text);
    void setSeriesDate(const QString &text);
    void setSeriesTime(const QString &text);
    void setSeriesNumber(const QString &text);
    void setModality(const QString &text);
    void setBodyPart(const QString &text);
    int sourceKind() const;
    void setSourceKind(int kind);
    bool isStoredLocally() const;
    void setStoredLocally(bool stored);

    void readAttributes(const DicomTagsPointer &tags);
    DicomTagsPointer tags() const;
    bool addTag(const DcmTagKey &tag, const QVariant &value);
    bool tagValue(const DcmTagKey &tag, QVariant &value) const;

    // The frame group of that number; group 0 always exists.
    SeriesFrameGroup frameGroup(int group) const;

    // --- Frame groups ---
    virtual int frameCount(int group, int stack) const;
    virtual int stackCount(int group) const;
    // 0 exists already; 1 sorts the image objects by image number; 2 arranges the frames of the
    // longest run of one orientation into stacks along the normal. False when it cannot be built.
    virtual bool buildFrameGroup(int group);
    // With complete set: every image of the series is in the group.
    virtual bool hasFrameGroup(int group, bool complete) const;
    // The entry at that place, or the empty entry.
    virtual SeriesSortEntry frameRef(int group, int index, int stack) const;
    virtual bool locateImage(int group, const SeriesImageRef &ref, int &index, int &stack,
                             int &frameInObject) const;
    virtual int nearestFrameToLocation(int group, double position) const;
    virtual int nearestFrameToPoint(int group, const QVector3D &point) const;
    // Signed distance along the normal from entry 0 to entry 1 of the stack.
    double sliceSpacing(int group, int stack);
    // "<uid>#<entries>[#<stack>]<suffix>" for a stack of group 2; empty when empty is set.
    virtual QString stackCacheKey(bool empty, int stack, const QString &suffix) const;
    bool isMultiFrameSeries() const;
    // The object that stands for the series' geometry and window; null without image objects.
    virtual DicomObject *representativeObject() const;
    bool isParallelTo(Series &other);
    QVector3D frameGroupCentre(int group);
    QPair<double, double> frameGroupPositionRange(int group) const;
    void removeDerivedFrameGroups();

    // Every series is a single layer.
    virtual int layerCount() const;
    virtual Series *layerSeries(int layer);
    virtual int layerFrameIndex(int layer, int group, int frameIndex) const;
    virtual QPointF layerOffset(int layer) const;
    virtual double layerScale(int layer) const;
    virtual bool hasLayerTransform(int layer) const;
    virtual int referenceLayer() const;
    virtual void notifyLayerTransformationMatrixChanged(int layer);
    virtual void layerTransformationMatrix(int layer, Matrix4x4d &matrix) const;
    double mapLayerPosition(int layer, int group, double position);

    // --- Frames, images and pixel data ---
    // The entry-based operations take no series lock. For an entry naming a frame only
    // frameInObject 0 is accepted; for a whole-object entry it selects the frame.
    virtual SeriesFrame frame(const SeriesSortEntry &entry, int group, int stack, int frameInObject);
    SeriesFrame frameAt(int group, int index, int stack, int frameInObject);
    virtual DicomTagsPointer frameTags(const SeriesSortEntry &entry, int group, int stack,
                                       int frameInObject) const;
    virtual DicomTagsPointer frameTagsAt(int group, int index, int stack, int frameInObject) const;
    // The decoded block, decoded in the calling thread when it is not cached.
    virtual CacheHandle framePixelData(const SeriesSortEntry &entry, int group, int stack,
                                       int frameInObject) const;
    virtual QList<CacheHandle> framePixelDataList(int group, int index, int stack, int frameInObject) const;
    virtual Image2D frameImage(const SeriesSortEntry &entry, int group, int stack, int frameInObject);
    virtual Image2D frameImageAt(int group, int index, int stack, int frameInObject);
    // The overlay bit plane that follows the pixels in the decoded block; null without one.
    virtual QBitmap frameOverlay(const SeriesSortEntry &entry, int group, int stack, int frameInObject);
    virtual QBitmap frameOverlayAt(int group, int index, int stack, int frameInObject);
    // A negative entry frame is replaced by defaultFrame.
    virtual SeriesImageRef frameImageRef(int group, int index, int stack, int defaultFrame = -1) const;
    SeriesImageFormat imageFormat() const;
    bool defaultWindowLevel(WindowLevel &windowLevel) const;
    virtual bool orientationMatrix(Matrix4x4d &matrix) const;
    virtual bool storedValueRange(int &smallest, int &largest) const;
    // Counts the stored values of frame 0 of the object with that UID into bins[0 .. last - first],
    // each value clamped into first .. last. Without fromObject the installed provider answers.
    virtual bool histogram(int *bins, int first, int last, bool fromObject, const QString &uid) const;
    using HistogramProvider = std::function<bool(const Series *, int *, int, int)>;
    static void setHistogramProvider(const HistogramProvider &provider);

    // --- Loading and thumbnails ---
    virtual int imageRefCount() const;
    virtual SeriesImageRef imageRefAt(int index) const;
    virtual SeriesImageRef firstImageRef() const;
    bool setLoadList(const QVector<SeriesImageRef> &refs);
    // Reads the referenced images (headers, and with withPixels their frames into the cache).
    // False when stopped or when an image fails. Without a failure list the first failed image
    // ends the call; with one, each failed image is added to it (its file and the reason) and
    // the rest are read all the same.
    virtual bool loadImages(const QVector<SeriesImageRef> &refs, bool withPixels,
                            MethodController *controller, QVector<SeriesLoadFailure> *failures = nullptr);
    int loadState() const;
    virtual bool createThumbnail(const SeriesImageRef &ref, int width, int height);
    bool renderThumbnail(const SeriesImageRef &ref, int width, int height, int group);
    QImage thumbnail() const;
    void setThumbnail(const QImage &thumbnail);
    bool isThumbnailValid() const;
    void setThumbnailValid(bool valid);
    // Locks the series' mutex and appends it to the list, for the caller to unlock later.
    virtual void lock(QList<QRecursiveMutex *> &locked);

    QRecursiveMutex *mutex() const { return &m_mutex; }

signals:
    void seriesModifyed();
    void dcmObjectAdded(const QString &sopInstanceUid);
    void layerTransformationMatrixChanged(int layer);

private:
    QVector<SeriesSortEntry> collectFrames() const;
    bool buildFlatFrameGroup();
    bool buildVolumeFrameGroup();
    static QPair<int, int> longestOrientationRun(const QVector<SeriesSortEntry> &entries);
    bool isMultiFrameSeriesLocked() const;

    QWeakPointer<Study> m_owner;
    QVector<DicomObject *> m_objects;
    QHash<QString, DicomObject *> m_objectsByUid;
    QVector<DicomObject *> m_imageObjects;
    QVector<SeriesSortEntry> m_loadList;
    bool m_storedLocally = false;
    int m_sourceKind = 0;
    QHash<int, SeriesFrameGroup> m_frameGroups;
    const QString m_uid;
    QString m_description;
    QString m_date;
    QString m_time;
    QString m_number;
    QString m_modality;
    QString m_bodyPart;
    QString m_formattedDate;
    QString m_formattedTime;
    QImage m_thumbnail;
    bool m_thumbnailValid = false;
    int m_loadState = 0;
    int m_knownObjectCount = 0;
    DicomTagsPointer m_tags;
    mutable QRecursiveMutex m_mutex;
};
