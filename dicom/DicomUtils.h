#pragma once

#include "dicom/DicomTagsHierarchy.h"

#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/ofstd/ofcond.h>

#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <memory>
#include <type_traits>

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
    static bool writeStorageIndex(QIODevice *device, const QString &storageFolder,
                                  StudyCollection *collection, QString *errorText = nullptr);
    static bool readStorageIndex(QIODevice *device, PackedFileSystem *container,
                                 const QString &storageFolder, StudyCollection *collection,
                                 MethodController *controller);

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
