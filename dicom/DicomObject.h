#pragma once

#include "dicom/DcmImageInfo.h"
#include "dicom/DicomTagsHierarchy.h"
#include "foundation/CacheManager.h"

#include <QHash>
#include <QRecursiveMutex>
#include <QString>

#include <memory>

class PackedFileSystem;

// The integer kind of a DicomObject.
enum DicomObjectKind : int {
    DicomObjectUnknown = 0,
    DicomObjectImage = 1,
    DicomObjectKeyObjectSelection = 2,
    DicomObjectPresentationState = 3,
    DicomObjectReportOrRt = 4,
    DicomObjectWaveform = 5,
};

// One DICOM file (SOP instance): identity, location, image information and its tags in three
// levels (main table whose parent is the series' table, shared functional groups, one table per
// frame). Every accessor takes the object's recursive mutex. Lock order: study, series, object,
// the object's tables, their parents; pixel access leaves the object's mutex before it enters
// the block cache.
class DicomObject {
public:
    DicomObject(const QString &sopInstanceUid, int kind);
    ~DicomObject();
    DicomObject(const DicomObject &) = delete;
    DicomObject &operator=(const DicomObject &) = delete;

    // Same UID and kind, then copyFrom; the user flag is not copied, the tables are shared.
    std::unique_ptr<DicomObject> clone() const;
    void copyFrom(const DicomObject &other);

    int objectKind() const;
    void setObjectKind(int kind);
    bool userFlag() const;
    void setUserFlag(bool flag);
    PackedFileSystem *source() const;
    void setSource(PackedFileSystem *container, const QString &path);
    QString filePath() const;
    void setFilePath(const QString &path);
    QString sopInstanceUid() const;
    QString sopClassUid() const;
    void setSopClassUid(const QString &uid);
    QString transferSyntax() const;
    void setTransferSyntax(const QString &uid);
    QString imageDate() const;
    void setImageDate(const QString &date);
    QString imageTime() const;
    void setImageTime(const QString &time);
    QString imageNumber() const;
    void setImageNumber(const QString &number);
    bool isImageInfoLoaded() const;
    void setImageInfoLoaded(bool loaded);

    // A copy taken under the mutex: the reader may publish a new record from another thread.
    DcmImageInfo imageInfo() const;
    // Publishes a finished record and the loaded flag together.
    void setImageInfo(const DcmImageInfo &info, bool loaded);

    DicomTagsPointer tags() const;
    // The frame's own table, else the shared-groups table, else the main table (may be null).
    DicomTagsPointer frameTags(int frame) const;
    int frameTagsCount() const;
    bool hasTags() const;
    bool tagsInSeries() const;
    void setTagsInSeries(bool inSeries);

    void addTag(const DcmTagKey &tag, const QVariant &value);
    void maskParentTag(const DcmTagKey &tag, const QVariant &value);
    void setTagsParent(const DicomTagsPointer &parent);
    void setSharedFrameTags(int frameCount, const DicomTagList &tags);
    void setFrameTags(int frame, const DicomTagList &tags);

    DcmImageFrameInfo getImageFrameInfo(int frame) const;
    double sliceSortValue() const;
    bool storedValueRange(qint32 &minimum, qint32 &maximum) const;
    bool isParallelTo(const DicomObject &other, int frame, int otherFrame) const;

    QRecursiveMutex *mutex() const { return &m_mutex; }

    // --- Decoded frames in the block cache (type "DicomObjectPixdata", pool 0) ---
    // Registers the cache type with free as its deleter; false without a CacheManager.
    static bool initPixelDataCache();
    // The registered type id, 0 before registration.
    static int pixelDataCacheType();
    // Frame f of this object's file: the path and "#f", behind a mark of the container the
    // file lies in, so that equal paths in two containers never share entries.
    CacheKey pixelDataKey(int frame) const;
    // The decoded frame, decoded by this thread unless it is cached or another thread is at it;
    // a null handle when it cannot be decoded, with the reason in errorText when given.
    CacheHandle pixelData(int frame, QString *errorText = nullptr);
    // The colour model of a frame's decoded block ("RGB" for colour blocks, which always hold
    // interleaved R, G, B; the photometric interpretation otherwise); empty before it is decoded.
    QString decodedColorModel(int frame) const;
    void setDecodedColorModel(int frame, const QString &model);
    // --- end of decoded frames ---

private:
    mutable QRecursiveMutex m_mutex;
    int m_kind;
    bool m_userFlag = false;
    PackedFileSystem *m_source = nullptr;
    QString m_filePath;
    const QString m_sopInstanceUid;
    QString m_sopClassUid;
    QString m_transferSyntax;
    QString m_imageDate;
    QString m_imageTime;
    QString m_imageNumber;
    DcmImageInfo m_imageInfo;
    bool m_imageInfoLoaded = false;
    DicomTagsPointer m_tags;
    DicomTagsPointer m_sharedFrameTags;
    QVector<DicomTagsPointer> m_frameTags;
    bool m_tagsInSeries = false;
    QHash<int, QString> m_decodedColorModels;
};
