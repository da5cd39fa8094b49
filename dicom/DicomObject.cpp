/*
 * Keeps the state of one DICOM instance behind a recursive mutex and answers questions about its
 * frames from it. Tags sit in a chain of tables: a frame's table falls back to the shared one,
 * that to the main one, and that to the parent given by setTagsParent. setSharedFrameTags must run
 * before setFrameTags, because it makes the slots for the frames. The geometry and value queries
 * need an image record published through setImageInfo with its loaded flag set; without it they
 * return defaults, false or the bare frame record.
 */
#include "dicom/DicomObject.h"

#include <QDebug>
#include <QMutexLocker>

#include <cmath>

DicomObject::DicomObject(const QString &sopInstanceUid, int kind)
    : m_kind(kind), m_sopInstanceUid(sopInstanceUid)
{
}

DicomObject::~DicomObject()
{
    // Wait for a thread that still holds the object before it goes.
    m_mutex.lock();
    m_mutex.unlock();
}

std::unique_ptr<DicomObject> DicomObject::clone() const
{
    // The UID is a const member and copyFrom leaves the kind alone, so both have to go in through
    // the constructor.
    auto copy = std::make_unique<DicomObject>(sopInstanceUid(), objectKind());
    copy->copyFrom(*this);
    return copy;
}

void DicomObject::copyFrom(const DicomObject &other)
{
    if (&other == this)
        return;
    // Both mutexes are held for the whole copy, so a setter on the source cannot slip in between
    // the image record and its loaded flag.
    QMutexLocker locker(&m_mutex);
    QMutexLocker otherLocker(&other.m_mutex);
    m_sopClassUid = other.m_sopClassUid;
    m_transferSyntax = other.m_transferSyntax;
    m_imageDate = other.m_imageDate;
    m_imageTime = other.m_imageTime;
    m_imageNumber = other.m_imageNumber;
    m_source = other.m_source;
    m_filePath = other.m_filePath;
    // Only the pointers are copied: a tag added later to an existing table through one object is
    // seen through the other as well.
    m_tags = other.m_tags;
    m_sharedFrameTags = other.m_sharedFrameTags;
    m_frameTags = other.m_frameTags;
    m_tagsInSeries = other.m_tagsInSeries;
    m_imageInfo = other.m_imageInfo;
    m_imageInfoLoaded = other.m_imageInfoLoaded;
}

// The return value is built before the locker is destroyed, so the caller gets a copy made under
// the mutex. Two getter calls in a row are two separate locks, though; values that must match need
// one method that holds the mutex across both.
#define ZX_LOCKED_GET(type, name, field)                                                            \
    type DicomObject::name() const                                                                 \
    {                                                                                              \
        QMutexLocker locker(&m_mutex);                                                             \
        return field;                                                                              \
    }
#define ZX_LOCKED_SET(type, name, field)                                                            \
    void DicomObject::name(type value)                                                             \
    {                                                                                              \
        QMutexLocker locker(&m_mutex);                                                             \
        field = value;                                                                             \
    }

ZX_LOCKED_GET(int, objectKind, m_kind)
ZX_LOCKED_SET(int, setObjectKind, m_kind)
ZX_LOCKED_GET(bool, userFlag, m_userFlag)
ZX_LOCKED_SET(bool, setUserFlag, m_userFlag)
ZX_LOCKED_GET(PackedFileSystem *, source, m_source)
ZX_LOCKED_GET(QString, filePath, m_filePath)
ZX_LOCKED_SET(const QString &, setFilePath, m_filePath)
ZX_LOCKED_GET(QString, sopInstanceUid, m_sopInstanceUid)
ZX_LOCKED_GET(QString, sopClassUid, m_sopClassUid)
ZX_LOCKED_SET(const QString &, setSopClassUid, m_sopClassUid)
ZX_LOCKED_GET(QString, transferSyntax, m_transferSyntax)
ZX_LOCKED_SET(const QString &, setTransferSyntax, m_transferSyntax)
ZX_LOCKED_GET(QString, imageDate, m_imageDate)
ZX_LOCKED_SET(const QString &, setImageDate, m_imageDate)
ZX_LOCKED_GET(QString, imageTime, m_imageTime)
ZX_LOCKED_SET(const QString &, setImageTime, m_imageTime)
ZX_LOCKED_GET(QString, imageNumber, m_imageNumber)
ZX_LOCKED_SET(const QString &, setImageNumber, m_imageNumber)
ZX_LOCKED_GET(bool, isImageInfoLoaded, m_imageInfoLoaded)
ZX_LOCKED_SET(bool, setImageInfoLoaded, m_imageInfoLoaded)
ZX_LOCKED_GET(DcmImageInfo, imageInfo, m_imageInfo)
ZX_LOCKED_GET(DicomTagsPointer, tags, m_tags)
ZX_LOCKED_GET(int, frameTagsCount, m_frameTags.size())
ZX_LOCKED_GET(bool, tagsInSeries, m_tagsInSeries)
ZX_LOCKED_SET(bool, setTagsInSeries, m_tagsInSeries)

#undef ZX_LOCKED_GET
#undef ZX_LOCKED_SET

void DicomObject::setSource(PackedFileSystem *container, const QString &path)
{
    // Container and path change under one lock because pixelDataKey combines them; a key built
    // between two separate setters would name a file that neither state describes.
    QMutexLocker locker(&m_mutex);
    m_source = container;
    m_filePath = path;
}

void DicomObject::setImageInfo(const DcmImageInfo &info, bool loaded)
{
    QMutexLocker locker(&m_mutex);
    m_imageInfo = info;
    m_imageInfoLoaded = loaded;
}

DicomTagsPointer DicomObject::frameTags(int frame) const
{
    QMutexLocker locker(&m_mutex);
    // A frame out of range, or one whose slot was never filled, falls through to the shared table
    // and then to the main one.
    if (frame >= 0 && frame < m_frameTags.size() && m_frameTags.at(frame))
        return m_frameTags.at(frame);
    if (m_sharedFrameTags)
        return m_sharedFrameTags;
    return m_tags;
}

bool DicomObject::hasTags() const
{
    QMutexLocker locker(&m_mutex);
    return m_tagsInSeries || m_tags;
}

void DicomObject::addTag(const DcmTagKey &tag, const QVariant &value)
{
    QMutexLocker locker(&m_mutex);
    // A conflicting value is refused by the table: the first value read wins.
    addTagToHierarchy(m_tags, tag, value);
}

void DicomObject::maskParentTag(const DcmTagKey &tag, const QVariant &)
{
    QMutexLocker locker(&m_mutex);
    // The table is created if needed, so a mask can be set before the first tag is read. It hides
    // only the parent's value; a value in the main table itself still answers.
    createHierarchyIfNull(m_tags);
    m_tags->maskTag(tag);
}

void DicomObject::setTagsParent(const DicomTagsPointer &parent)
{
    QMutexLocker locker(&m_mutex);
    setHierarchyParent(m_tags, parent);
}

void DicomObject::setSharedFrameTags(int frameCount, const DicomTagList &tags)
{
    QMutexLocker locker(&m_mutex);
    // The main table must exist before it is handed on as parent. With a null parent the shared
    // table would be cut off from the main tags, and a main table created later would not be
    // linked to it.
    createHierarchyIfNull(m_tags);
    replaceHierarchyTags(m_sharedFrameTags, tags, m_tags);
    // Resizing keeps the frame tables below the new count and drops those above it; new slots are
    // null. A negative count becomes 0.
    m_frameTags.resize(std::max(0, frameCount));
}

void DicomObject::setFrameTags(int frame, const DicomTagList &tags)
{
    QMutexLocker locker(&m_mutex);
    // Until setSharedFrameTags has made room the vector is empty, so every frame is dropped here
    // without a message.
    if (frame < 0 || frame >= m_frameTags.size())
        return;
    replaceHierarchyTags(m_frameTags[frame], tags, m_sharedFrameTags);
}

DcmImageFrameInfo DicomObject::getImageFrameInfo(int frame) const
{
    QMutexLocker locker(&m_mutex);
    const DcmImageInfo &info = m_imageInfo;
    DcmImageFrameInfo record;
    if (frame >= 0 && frame < info.frames.size())
        record = info.frames.at(frame);
    // Without a loaded record there is nothing to fill gaps from, so the caller gets the frame's
    // own values or the defaults.
    if (!m_imageInfoLoaded) {
        qDebug() << "DicomObject::getImageFrameInfo() - DcmImageInfo is not loaded";
        return record;
    }
    if (!record.isValid()) {
        record.orientation = info.orientation;
        info.framePosition(frame, record.position);
    }
    // The qualified name selects the member of the base class part of the record, which is the one
    // a frame record also has.
    if (record.pixelSpacing.isNull())
        record.pixelSpacing = info.DcmImageFrameInfo::pixelSpacing;
    if (record.sliceThickness <= 0.0f)
        record.sliceThickness = info.sliceThickness;
    // A slope of 0 means that the frame has no rescale, and slope and intercept are replaced as a
    // pair. With 2 and -1024 in the image record the frame gets both; if that slope is 0 too, 1
    // and 0 leave stored values unchanged.
    if (record.slope == 0.0f) {
        if (info.slope == 0.0f)
            record.setRescale(1.0f, 0.0f);
        else
            record.setRescale(info.slope, info.intercept);
    }
    // Centre and width also move together, since a centre is meaningless with another source's
    // width.
    if (record.windowWidth <= 0.0f) {
        record.windowCenter = info.windowCenter;
        record.windowWidth = info.windowWidth;
    }
    return record;
}

double DicomObject::sliceSortValue() const
{
    QMutexLocker locker(&m_mutex);
    if (!m_imageInfoLoaded)
        return 0.0;
    // The position along the normal is preferred, then the slice location, then the image number,
    // which gives 0 when its text is not a number.
    if (m_imageInfo.hasNormalPosition)
        return m_imageInfo.normalPosition;
    if (m_imageInfo.hasSliceLocation)
        return double(m_imageInfo.sliceLocation);
    return m_imageNumber.toDouble();
}

bool DicomObject::storedValueRange(qint32 &minimum, qint32 &maximum) const
{
    QMutexLocker locker(&m_mutex);
    if (!m_imageInfoLoaded || m_imageInfo.bitsStored == 0)
        return false;
    // In DICOM a pixel representation of 0 means unsigned and 1 two's complement, hence the
    // comparison that yields the signed flag.
    return DcmImageInfo::storedRange(m_imageInfo.bitsStored, m_imageInfo.pixelRepresentation != 0,
                                     minimum, maximum);
}

bool DicomObject::isParallelTo(const DicomObject &other, int frame, int otherFrame) const
{
    if (!isImageInfoLoaded() || !other.isImageInfoLoaded())
        return false;
    // Each record is copied under its own object's mutex, so the two mutexes are never held
    // together here and the arithmetic runs unlocked.
    const DcmImageInfo a = imageInfo();
    const DcmImageInfo b = other.imageInfo();
    if (!a.isFrameValid(frame) || !b.isFrameValid(otherFrame))
        return false;
    double n[3];
    double m[3];
    a.frameOrientation(frame).normal(n);
    b.frameOrientation(otherFrame).normal(m);
    const double dot = n[0] * m[0] + n[1] * m[1] + n[2] * m[2];
    // The inner fabs makes opposite normals count as parallel: a dot product of -0.995 leaves
    // 0.005 and passes. For unit normals the limit is an angle of about 8 degrees.
    return std::fabs(1.0 - std::fabs(dot)) < 0.01;
}
