#pragma once

#include "dicom/DicomTagsHierarchy.h"

#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/ofstd/ofcond.h>

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <memory>
#include <type_traits>

class CacheHandle;
class DcmElement;
class DcmFileFormat;
class DcmImageInfo;
class DcmItem;
class DcmSequenceOfItems;
class DicomObject;
class MethodController;
class PackedFileSystem;
class QIODevice;
class QTextCodec;
class Series;
class Study;
class StudyCollection;

// The integer decoding path of a transfer syntax.
enum CodecKind : int {
    CodecUnsupported = 0,
    CodecNative = 1,
    CodecJpeg = 2,
    CodecJpeg2000 = 3,
    CodecRle = 4,
};

// The DICOM operations of the system, as static members; also the translation context.
class DicomUtils : public QObject {
    Q_OBJECT
public:
    // The tag's value as T (int, float or double): the default when the tag is absent or its
    // value cannot convert, 0 when a conversion is tried and fails.
    template <typename T>
    static T tagValueOr(const DicomTagsPointer &tags, const DcmTagKey &tag, T defaultValue);

    // First window of (0028,1050)/(0028,1051); true when its width is positive.
    static bool readWindow(const DicomTagsPointer &tags, float &center, float &width);

    static QString formatDate(const QString &text);
    static QString formatTime(const QString &text, bool withFraction);
    static QString formatPersonName(const QString &text);

    static int objectKindFromSopClass(const QString &sopClassUid);
    static int objectKindFromModality(const QString &modality);
    static int codecKind(const QString &transferSyntax);
    static QString transferSyntaxName(E_TransferSyntax transferSyntax);
    static QString generateStudyUid();
    static QString generateSeriesUid();
    static QString generateInstanceUid();

    // An image object from a parsed file's identity tags; null without SOP instance or class UID.
    static std::unique_ptr<DicomObject> objectFromFileFormat(DcmFileFormat &fileFormat);

    // Image information from the object's tags, published with the loaded flag; false when a
    // required tag is missing or a value is out of range (the object is left as it was).
    static bool loadImageInfo(DicomObject *object);
    static bool loadFrameInfos(DicomObject *object, DcmImageInfo &info);

    // Reading files. Values longer than 4096 bytes stay in the file until first accessed, which
    // keeps the device open for as long as the file format holds them.
    static OFCondition readFileFormat(DcmFileFormat &fileFormat, PackedFileSystem *container,
                                      const QString &path, E_TransferSyntax transferSyntax);
    static OFCondition readFileFormat(DcmFileFormat &fileFormat, const QSharedPointer<QIODevice> &device,
                                      E_TransferSyntax transferSyntax);
    static DcmFileFormat *ensureFileFormat(DicomObject *object, DcmFileFormat *fileFormat,
                                           DcmFileFormat &fallback, QString *errorText = nullptr);
    static bool readObjectTags(DcmElement *element, QVariant &value, QTextCodec *codec);
    // The main tags of a data set; the enhanced functional groups go flattened into the shared
    // list and one list per frame (never more lists than the file has per-frame items).
    static DicomTagList readDatasetTags(DcmItem *dataset, QVector<DicomTagList> &perFrame,
                                        DicomTagList &shared, QTextCodec *codec);
    static void readItemTags(DcmItem *item, DicomTagList &tags, QTextCodec *codec);
    static void readSequenceTags(DcmSequenceOfItems *sequence, DicomTagList &tags, QTextCodec *codec);
    static QTextCodec *codecForCharset(const char *characterSet);
    static QString utf8CharacterSet();
    static void objectWindow(DicomObject *object, float &center, float &width);

    // Reading an object into its series (the first object's tags become the series' tags,
    // later objects keep their differences) and the storage index; these fill series records
    // and are built with them, in the series library. errorText, when given, receives a
    // translated reason on failure.
    static bool readObjectFile(DicomObject *object, DcmFileFormat &fileFormat, bool readFirst,
                               Series *series, QString *errorText = nullptr);
    // Reads every object of the series into it, then builds the frame group. False when any
    // object failed (the others are read all the same); errorText names the first failure.
    static bool readSeriesObjects(Series *series, int frameGroup, QString *errorText = nullptr);
    static bool writeStorageIndex(QIODevice *device, const QString &storageFolder,
                                  StudyCollection *collection, QString *errorText = nullptr);
    static bool readStorageIndex(QIODevice *device, PackedFileSystem *container,
                                 const QString &storageFolder, StudyCollection *collection,
                                 MethodController *controller);
    // Copies the study's files into the storage folder of indexPath (one folder per series,
    // one "<SOP instance UID>.dcm" per object) and writes the index there; source and target
    // are containers, or null for disk. The study itself keeps its paths. On failure the
    // controller holds the reason; copies made so far stay.
    static bool copyStudyToStorage(const QSharedPointer<Study> &study, const QString &indexPath,
                                   PackedFileSystem *source, PackedFileSystem *target,
                                   MethodController *controller);
    // Makes a copied file an ordinary file its owner can read and replace.
    static bool clearFileAttributes(const QString &path);

    // --- Decoding frames into the block cache ---
    // Reads the object (into the series when one is given) unless its image information is
    // loaded, then fills frame 0 or every frame; built with the series reading, in the series
    // library.
    static bool loadObject(DicomObject *object, Series *series, bool loadPixels, bool allFrames,
                           DcmFileFormat *fileFormat, MethodController *controller);
    // Fills the entry of one frame; reads the object's file when no file format is given. On
    // failure errorText, when given, names the file, the frame and the reason.
    static bool loadObjectPixdata(const CacheHandle &handle, int frame, DicomObject *object,
                                  DcmFileFormat *fileFormat, QString *errorText = nullptr);
    // Fills the listed frames (every frame for an empty list) that are not cached yet; stops at
    // the first failure or stop request, keeping what was filled. The reason of a failure goes
    // to errorText and to the controller's error message.
    static bool loadObjectFrames(DicomObject *object, const QVector<int> &frames,
                                 DcmFileFormat *fileFormat, MethodController *controller,
                                 QString *errorText = nullptr);
    // Decodes one frame of the data set into a new block at its square-pixel display size,
    // followed by the frame's overlay bitmap, and stores it in the entry. On failure reason,
    // when given, says which check refused the frame or what the codec reported; colorModel
    // receives the colour model of the decoded block.
    static bool decodeFrame(const CacheHandle &handle, int frame, int codecKind, DcmItem *dataset,
                            const DcmImageInfo &info, QString *reason = nullptr,
                            QString *colorModel = nullptr);
    // --- end of decoding frames ---

private:
    explicit DicomUtils(QObject *parent = nullptr) : QObject(parent) {}
};

template <typename T>
T DicomUtils::tagValueOr(const DicomTagsPointer &tags, const DcmTagKey &tag, T defaultValue)
{
    static_assert(std::is_same<T, int>::value || std::is_same<T, float>::value
                      || std::is_same<T, double>::value,
                  "tagValueOr reads int, float or double");
    QVariant value;
    if (!tagValue(tags, tag, value) || !value.canConvert<T>())
        return defaultValue;
    if (value.userType() == qMetaTypeId<T>())
        return value.value<T>();
    bool ok = false;
    T converted;
    if constexpr (std::is_same<T, int>::value)
        converted = value.toInt(&ok);
    else if constexpr (std::is_same<T, float>::value)
        converted = value.toFloat(&ok);
    else
        converted = value.toDouble(&ok);
    return ok ? converted : T(0);
}
