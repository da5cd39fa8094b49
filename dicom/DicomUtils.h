#pragma once

#include "dicom/DicomTagsHierarchy.h"

#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/ofstd/ofcond.h>

#include <QCoreApplication>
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

// The DICOM operations of the system, and the translation context of their texts. The operations
// that fill series and studies are declared in series/DicomUtilsSeries.h and built with the
// series records.
namespace DicomUtils {

inline QString tr(const char *sourceText, const char *disambiguation = nullptr, int n = -1)
{
    return QCoreApplication::translate("DicomUtils", sourceText, disambiguation, n);
}

// The tag's value as T (int, float or double): the default when the tag is absent or its
// value cannot convert, 0 when a conversion is tried and fails.
template <typename T>
T tagValueOr(const DicomTagsPointer &tags, const DcmTagKey &tag, T defaultValue);

// First window of (0028,1050)/(0028,1051); true when its width is positive.
bool readWindow(const DicomTagsPointer &tags, float &center, float &width);

QString formatDate(const QString &text);
QString formatTime(const QString &text, bool withFraction);
QString formatPersonName(const QString &text);

int objectKindFromSopClass(const QString &sopClassUid);
int objectKindFromModality(const QString &modality);
int codecKind(const QString &transferSyntax);
QString transferSyntaxName(E_TransferSyntax transferSyntax);
QString generateStudyUid();
QString generateSeriesUid();
QString generateInstanceUid();

// An image object from a parsed file's identity tags; null without SOP instance or class UID.
std::unique_ptr<DicomObject> objectFromFileFormat(DcmFileFormat &fileFormat);

// Image information from the object's tags, published with the loaded flag; false when a
// required tag is missing or a value is out of range (the object is left as it was).
bool loadImageInfo(DicomObject *object);
bool loadFrameInfos(DicomObject *object, DcmImageInfo &info);

// Reading files. Values longer than 4096 bytes stay in the file until first accessed, which
// keeps the device open for as long as the file format holds them.
OFCondition readFileFormat(DcmFileFormat &fileFormat, PackedFileSystem *container,
                           const QString &path, E_TransferSyntax transferSyntax);
OFCondition readFileFormat(DcmFileFormat &fileFormat, const QSharedPointer<QIODevice> &device,
                           E_TransferSyntax transferSyntax);
DcmFileFormat *ensureFileFormat(DicomObject *object, DcmFileFormat *fileFormat,
                                DcmFileFormat &fallback, QString *errorText = nullptr);
bool readObjectTags(DcmElement *element, QVariant &value, QTextCodec *codec);
// The main tags of a data set; the enhanced functional groups go flattened into the shared
// list and one list per frame (never more lists than the file has per-frame items).
DicomTagList readDatasetTags(DcmItem *dataset, QVector<DicomTagList> &perFrame,
                             DicomTagList &shared, QTextCodec *codec);
void readItemTags(DcmItem *item, DicomTagList &tags, QTextCodec *codec);
void readSequenceTags(DcmSequenceOfItems *sequence, DicomTagList &tags, QTextCodec *codec);
QTextCodec *codecForCharset(const char *characterSet);
QString utf8CharacterSet();
void objectWindow(DicomObject *object, float &center, float &width);

// --- Decoding frames into the block cache ---
// Fills the entry of one frame; reads the object's file when no file format is given. On
// failure errorText, when given, names the file, the frame and the reason.
bool loadObjectPixdata(const CacheHandle &handle, int frame, DicomObject *object,
                       DcmFileFormat *fileFormat, QString *errorText = nullptr);
// Fills the listed frames (every frame for an empty list) that are not cached yet; stops at
// the first failure or stop request, keeping what was filled. The reason of a failure goes
// to errorText and to the controller's error message.
bool loadObjectFrames(DicomObject *object, const QVector<int> &frames,
                      DcmFileFormat *fileFormat, MethodController *controller,
                      QString *errorText = nullptr);
// Decodes one frame of the data set into a new block at its square-pixel display size,
// followed by the frame's overlay bitmap, and stores it in the entry. On failure reason,
// when given, says which check refused the frame or what the codec reported; colorModel
// receives the colour model of the decoded block.
bool decodeFrame(const CacheHandle &handle, int frame, int codecKind, DcmItem *dataset,
                 const DcmImageInfo &info, QString *reason = nullptr,
                 QString *colorModel = nullptr);
// --- end of decoding frames ---

template <typename T>
T tagValueOr(const DicomTagsPointer &tags, const DcmTagKey &tag, T defaultValue)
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

} // namespace DicomUtils
