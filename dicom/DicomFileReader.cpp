// Reading DICOM files through the toolkit into tag lists.
#include "container/PackedFile.h"
#include "container/PackedFileSystem.h"
#include "dicom/DcmQIODeviceInputStream.h"
#include "dicom/DicomObject.h"
#include "dicom/DicomUtils.h"

#include <dcmtk/dcmdata/dcbytstr.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmdata/dcvrat.h>
#include <dcmtk/dcmdata/dcvrfd.h>
#include <dcmtk/dcmdata/dcvrfl.h>
#include <dcmtk/dcmdata/dcvrobow.h>
#include <dcmtk/dcmdata/dcvrsl.h>
#include <dcmtk/dcmdata/dcvrss.h>
#include <dcmtk/dcmdata/dcvrul.h>
#include <dcmtk/dcmdata/dcvrus.h>

#include <QDebug>
#include <QFile>
#include <QTextCodec>

#include <cstring>


namespace {

// Passed to the toolkit as its read limit: a value longer than this many bytes stays in the file
// and is loaded when first asked for, through a factory that shares the device.
constexpr Uint32 lazyValueLength = 4096;

bool isBulkBinary(DcmEVR vr)
{
    switch (vr) {
    case EVR_OB:
    case EVR_OW:
    case EVR_OF:
    case EVR_OD:
    case EVR_OL:
    case EVR_OV:
    case EVR_ox:
    case EVR_px:
    case EVR_pixelSQ:
    case EVR_PixelData:
    case EVR_OverlayData:
        return true;
    default:
        return false;
    }
}

// The texts this thread already had the toolkit make of text elements, by the element's tag
// and type, the codec and the stored bytes. The toolkit reads a process-wide flag under one
// mutex the first time each text value is asked for, which every reading thread would wait for
// in turn; the headers of one series repeat most of their texts, which this table answers.
// Stored bytes with a zero byte are never looked up: once the toolkit has trimmed a value it
// pads it with zero bytes, so bytes without one are the same whether or not the value was
// asked for before, and give the same text.
class TextValueCache {
public:
    // Sizes the key buffer below, so makeKey must refuse longer values before it copies any bytes.
    static constexpr Uint32 longestValue = 128;

    // Answers whether the element's text can be looked up; then fills the key.
    bool makeKey(DcmByteString *text, QTextCodec *codec)
    {
        // A value still left in the file is refused too, since fetching its bytes for the key
        // would load it.
        const Uint32 length = text->getLengthField();
        if (length > longestValue || !text->valueLoaded())
            return false;
        const DcmTagKey tag = text->getTag();
        // The tag is packed into one number, (0010,0020) becoming 0x00100020. Tag, type and codec
        // have fixed sizes, so the value's bytes can follow without a separator and two different
        // elements cannot produce the same key.
        const Uint32 header[] = {Uint32(tag.getGroup()) << 16 | tag.getElement(), Uint32(text->ident())};
        std::memcpy(m_key, header, sizeof(header));
        // The same bytes give different text under different codecs, so the codec's address is
        // part of the key; a null codec has a key of its own.
        const quintptr codecKey = quintptr(codec);
        std::memcpy(m_key + sizeof(header), &codecKey, sizeof(codecKey));
        m_keySize = int(sizeof(header) + sizeof(codecKey));
        if (length > 0) {
            char *bytes = m_key + m_keySize;
            if (text->getPartialValue(bytes, 0, length).bad() || std::memchr(bytes, 0, length))
                return false;
            m_keySize += int(length);
        }
        return true;
    }

    // Looks up the key left by the last successful makeKey. fromRawData wraps the buffer without
    // copying it, which is enough for a lookup. The returned pointer holds until the next insert,
    // so the caller copies the value at once.
    const QVariant *find() const
    {
        const auto found = m_values.constFind(QByteArray::fromRawData(m_key, m_keySize));
        return found == m_values.constEnd() ? nullptr : &found.value();
    }

    // Stores under the key that makeKey built, so no other makeKey may come in between. Here the
    // key is copied, because the buffer is reused for the next element.
    void insert(const QVariant &value)
    {
        // A full table is emptied as a whole, which bounds the memory of each reading thread
        // without tracking the age of entries.
        if (m_values.size() >= maximumCount)
            m_values.clear();
        m_values.insert(QByteArray(m_key, m_keySize), value);
    }

private:
    static constexpr int maximumCount = 2048;

    char m_key[2 * sizeof(Uint32) + sizeof(quintptr) + longestValue];
    int m_keySize = 0;
    QHash<QByteArray, QVariant> m_values;
};

// A candidate for the shared level while the frames are compared. For a value first seen in frame
// 0, count is the number of matches so far, starting at 1; for one from the shared groups it ends
// at 0 and is no longer raised.
struct SharedEntry {
    QVariant value;
    int count;
    bool fromSharedGroups;
};

} // namespace

// Reads from the device's current position. The stream is local, but values left in the file keep
// the device alive through their factories, so the device must stay open and readable as long as
// such values may still be asked for.
OFCondition DicomUtils::readFileFormat(DcmFileFormat &fileFormat, const QSharedPointer<QIODevice> &device,
                                       E_TransferSyntax transferSyntax)
{
    if (!device || !device->isOpen())
        return EC_InvalidFilename;
    // Some converters store every element with VR UN; read by their dictionary VR, such files
    // read like their explicit twins instead of losing every tag.
    static const bool unknownVrByDictionary = [] {
        // The flag is process-wide; the static initialiser sets it once, before the first read,
        // even when several threads arrive together.
        dcmEnableUnknownVRConversion.set(OFTrue);
        return true;
    }();
    Q_UNUSED(unknownVrByDictionary);
    DcmQIODeviceInputStream stream(device);
    if (stream.status().bad())
        return stream.status();
    // Drops what an earlier read left, so that a reused object does not mix two files.
    OFCondition result = fileFormat.clear();
    if (result.bad())
        return result;
    // The toolkit's read keeps its progress in the object: transferInit resets that state and
    // transferEnd closes it, on a failed read as well, because the result is returned only
    // afterwards.
    fileFormat.transferInit();
    result = fileFormat.read(stream, transferSyntax, EGL_noChange, lazyValueLength);
    fileFormat.transferEnd();
    return result;
}

// Opens the path inside the container, or on disk when the container is null. An entry or file
// that cannot be opened gives EC_InvalidFilename.
OFCondition DicomUtils::readFileFormat(DcmFileFormat &fileFormat, PackedFileSystem *container,
                                       const QString &path, E_TransferSyntax transferSyntax)
{
    QSharedPointer<QIODevice> device;
    if (container) {
        std::unique_ptr<PackedFile> entry = container->open(path, QIODevice::ReadOnly);
        if (entry)
            device.reset(entry.release());
    } else {
        QSharedPointer<QFile> file(new QFile(path));
        // The stream's producer buffers the small reads itself.
        if (file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            device = file;
    }
    if (!device)
        return EC_InvalidFilename;
    return readFileFormat(fileFormat, device, transferSyntax);
}

// Returns the caller's file if there is one, without reading anything. Otherwise the object's file
// is read into fallback and the result points to it, so fallback must outlive the returned
// pointer. A null object returns null and leaves errorText untouched; callers that need a message
// must supply one.
DcmFileFormat *DicomUtils::ensureFileFormat(DicomObject *object, DcmFileFormat *fileFormat,
                                            DcmFileFormat &fallback, QString *errorText)
{
    if (fileFormat)
        return fileFormat;
    if (!object)
        return nullptr;
    const QString path = object->filePath();
    // EXS_Unknown leaves it to the toolkit to work out the transfer syntax.
    const OFCondition result = readFileFormat(fallback, object->source(), path, EXS_Unknown);
    if (result.good())
        return &fallback;
    if (errorText)
        *errorText = tr("The DICOM file \"%1\" cannot be read: %2").arg(path, QString::fromLatin1(result.text()));
    return nullptr;
}

// The result says whether the tag belongs in the list, not whether a value was read: when a getter
// fails, value stays as the caller passed it and the answer is still true. Callers therefore pass
// a fresh QVariant, and an unreadable or empty element is listed with an invalid value.
bool DicomUtils::readObjectTags(DcmElement *element, QVariant &value, QTextCodec *codec)
{
    if (!element)
        return false;
    // This must come before the casts below: the toolkit's OF and OD classes derive from those for
    // FL and FD, so a bulk array would otherwise be listed by its first number.
    if (isBulkBinary(element->ident()) || dynamic_cast<DcmOtherByteOtherWord *>(element))
        return false;
    if (auto *text = dynamic_cast<DcmByteString *>(element)) {
        // One table per thread, so lookups need no lock.
        static thread_local TextValueCache cache;
        const bool cacheable = cache.makeKey(text, codec);
        if (cacheable) {
            if (const QVariant *known = cache.find()) {
                value = *known;
                return true;
            }
        }
        OFString s;
        // Multiple values arrive as one string joined by backslashes, and numbers stored as text
        // stay text. A failed call is not cached.
        if (text->getOFStringArray(s).good()) {
            if (s.empty())
                value = QVariant();
            else if (codec)
                value = codec->toUnicode(s.c_str(), int(s.size()));
            else
                value = QString::fromLocal8Bit(s.c_str(), int(s.size()));
            if (cacheable)
                cache.insert(value);
        }
        return true;
    }
    if (auto *ss = dynamic_cast<DcmSignedShort *>(element)) {
        const unsigned long count = ss->getVM();
        // Two or more values become a list, so 3\-5 gives (3, -5). One that cannot be read becomes
        // 0, which keeps the later ones at their index. A single value is a plain int.
        if (count >= 2) {
            QVariantList list;
            for (unsigned long i = 0; i < count; ++i) {
                Sint16 v = 0;
                list.append(ss->getSint16(v, i).good() ? int(v) : 0);
            }
            value = list;
        } else {
            Sint16 v = 0;
            if (ss->getSint16(v).good())
                value = int(v);
        }
        return true;
    }
    if (auto *sl = dynamic_cast<DcmSignedLong *>(element)) {
        Sint32 v = 0;
        if (sl->getSint32(v).good())
            value = int(v);
        return true;
    }
    if (auto *us = dynamic_cast<DcmUnsignedShort *>(element)) {
        Uint16 v = 0;
        if (us->getUint16(v).good())
            value = int(v);
        return true;
    }
    if (auto *ul = dynamic_cast<DcmUnsignedLong *>(element)) {
        Uint32 v = 0;
        if (ul->getUint32(v).good())
            value = uint(v);
        return true;
    }
    if (auto *fl = dynamic_cast<DcmFloatingPointSingle *>(element)) {
        Float32 v = 0;
        if (fl->getFloat32(v).good())
            value = float(v);
        return true;
    }
    if (auto *fd = dynamic_cast<DcmFloatingPointDouble *>(element)) {
        Float64 v = 0;
        if (fd->getFloat64(v).good())
            value = double(v);
        return true;
    }
    if (auto *at = dynamic_cast<DcmAttributeTag *>(element)) {
        DcmTagKey v;
        // Same packing as in the text key: a reference to (0028,0010) becomes 0x00280010.
        if (at->getTagVal(v).good())
            value = uint(v.getGroup()) << 16 | uint(v.getElement());
        return true;
    }
    qDebug() << "DicomUtils::readObjectTags(): unknown tag type!";
    return false;
}

// Does not return null for an unknown or missing character set but falls back to the locale's
// codec. ISO_IR 192 is the DICOM name for UTF-8 and is translated by hand; other names go to Qt
// unchanged.
QTextCodec *DicomUtils::codecForCharset(const char *characterSet)
{
    if (!characterSet)
        return QTextCodec::codecForLocale();
    if (qstrcmp(characterSet, "ISO_IR 192") == 0)
        return QTextCodec::codecForName("UTF-8");
    QTextCodec *codec = QTextCodec::codecForName(characterSet);
    return codec ? codec : QTextCodec::codecForLocale();
}

QString DicomUtils::utf8CharacterSet()
{
    return QStringLiteral("ISO_IR 192");
}

// Appends the tags of all items to one flat list, in file order, by mutual recursion with
// readItemTags. The nesting is lost, so a tag may occur several times in the result.
void DicomUtils::readSequenceTags(DcmSequenceOfItems *sequence, DicomTagList &tags, QTextCodec *codec)
{
    if (!sequence)
        return;
    // The toolkit's lists find an element by its index from the front: walk them instead.
    for (DcmObject *item = sequence->nextInContainer(nullptr); item; item = sequence->nextInContainer(item))
        readItemTags(static_cast<DcmItem *>(item), tags, codec);
}

void DicomUtils::readItemTags(DcmItem *item, DicomTagList &tags, QTextCodec *codec)
{
    if (!item)
        return;
    for (DcmObject *next = item->nextInContainer(nullptr); next; next = item->nextInContainer(next)) {
        DcmElement *element = static_cast<DcmElement *>(next);
        // A sequence adds no entry of its own, just the elements found inside it.
        if (element->ident() == EVR_SQ) {
            // Private groups of one maker carry per-frame data of their own.
            if (element->getGTag() != 0x2005)
                readSequenceTags(static_cast<DcmSequenceOfItems *>(element), tags, codec);
            continue;
        }
        QVariant value;
        if (readObjectTags(element, value, codec))
            tags.append(DicomTagValue(element->getTag(), value));
    }
}

// Returns the top-level elements and splits the functional groups of an enhanced image into shared
// and perFrame. Both are cleared first, even for a null dataset. Other top-level sequences are
// left out. With a null codec the dataset's own character set decides.
DicomTagList DicomUtils::readDatasetTags(DcmItem *dataset, QVector<DicomTagList> &perFrame,
                                         DicomTagList &shared, QTextCodec *codec)
{
    perFrame.clear();
    shared.clear();
    DicomTagList main;
    if (!dataset)
        return main;
    Sint32 frameCount = 1;
    if (dataset->findAndGetSint32(DCM_NumberOfFrames, frameCount).bad() || frameCount < 1)
        frameCount = 1;
    if (!codec) {
        const char *characterSet = nullptr;
        if (dataset->findAndGetString(DCM_SpecificCharacterSet, characterSet).bad())
            characterSet = nullptr;
        codec = codecForCharset(characterSet);
    }

    DcmSequenceOfItems *sharedGroups = nullptr;
    DcmSequenceOfItems *perFrameGroups = nullptr;
    // The toolkit's lists find an element by its index from the front: walk them instead.
    for (DcmObject *next = dataset->nextInContainer(nullptr); next; next = dataset->nextInContainer(next)) {
        DcmElement *element = static_cast<DcmElement *>(next);
        if (element->ident() == EVR_SQ) {
            if (element->getTag() == DCM_SharedFunctionalGroupsSequence)
                sharedGroups = static_cast<DcmSequenceOfItems *>(element);
            else if (element->getTag() == DCM_PerFrameFunctionalGroupsSequence)
                perFrameGroups = static_cast<DcmSequenceOfItems *>(element);
            // The groups are only remembered here: the shared ones must be in the table before the
            // first frame is compared with it, whatever else the dataset holds.
            continue;
        }
        QVariant value;
        if (readObjectTags(element, value, codec))
            main.append(DicomTagValue(element->getTag(), value));
    }

    // Values shared by every frame (and unambiguous shared-group values) end at the shared
    // level; each frame keeps what differs from it.
    QHash<DcmTagKey, SharedEntry> table;
    // The hash has no stable order; this list lets the output follow the order of insertion. It
    // may name tags since erased from the table.
    QVector<DcmTagKey> order;
    if (sharedGroups) {
        DicomTagList flat;
        readSequenceTags(sharedGroups, flat, codec);
        for (const DicomTagValue &pair : flat) {
            auto it = table.find(pair.first);
            if (it == table.end()) {
                table.insert(pair.first, SharedEntry{pair.second, 1, true});
                order.append(pair.first);
            } else {
                ++it->count;
            }
        }
        // A tag met more than once in the flattened shared groups, such as a code value under
        // several sequences, cannot be assigned to one meaning and is dropped. The others get
        // count 0, which sets them apart from values counted over frames.
        for (auto it = table.begin(); it != table.end();) {
            if (it->count == 1) {
                it->count = 0;
                ++it;
            } else {
                it = table.erase(it);
            }
        }
    }
    if (perFrameGroups) {
        const int items = int(std::min<unsigned long>(perFrameGroups->card(), 0x7fffffffUL));
        // Never more lists than frames, nor than items: a lying frame count neither overruns
        // the lists nor makes room for frames the file does not describe.
        const int frames = std::min(int(frameCount), items);
        if (items != frameCount)
            qDebug() << "DicomUtils::readDatasetTags(): per-frame items" << items << "for" << frameCount << "frames";
        perFrame.resize(frames);
        DcmObject *frameItem = nullptr;
        for (int d = 0; d < frames; ++d) {
            // Cannot run past the end, since frames is at most the number of items; null on the
            // first pass yields the first item.
            frameItem = perFrameGroups->nextInContainer(frameItem);
            DicomTagList flat;
            readItemTags(static_cast<DcmItem *>(frameItem), flat, codec);
            for (const DicomTagValue &pair : flat) {
                auto it = table.find(pair.first);
                // Frame 0 enters its values as candidates, keeping for itself those that differ
                // from an existing entry. Later frames raise the count of a candidate they match
                // and keep the rest. A value equal to one from the shared groups is stored nowhere
                // else.
                if (d == 0) {
                    if (it == table.end()) {
                        table.insert(pair.first, SharedEntry{pair.second, 1, false});
                        order.append(pair.first);
                    } else if (it->value != pair.second) {
                        perFrame[0].append(pair);
                    }
                } else if (it != table.end() && it->value == pair.second) {
                    if (!it->fromSharedGroups)
                        ++it->count;
                } else {
                    perFrame[d].append(pair);
                }
            }
        }
    }
    for (const DcmTagKey &tag : order) {
        auto it = table.constFind(tag);
        if (it == table.constEnd())
            continue;
        // A candidate that no later frame matched belongs to frame 0 alone. With values 5, 5, 7
        // the count is 2: 5 goes to shared and the third frame keeps 7. With 5, 7, 7 the count
        // stays 1: 5 goes to frame 0, and the other two each keep their 7.
        if (it->count == 1 && !it->fromSharedGroups && !perFrame.isEmpty())
            perFrame[0].append(DicomTagValue(tag, it->value));
        else
            shared.append(DicomTagValue(tag, it->value));
    }
    return main;
}

// Tries the window held in the object's image information, then, if that is not loaded yet, the
// tags of its file, and otherwise the default computed from the image information. Without an
// object or a readable window, center 127 and width 256 remain.
void DicomUtils::objectWindow(DicomObject *object, float &center, float &width)
{
    center = 127.0f;
    width = 256.0f;
    if (!object)
        return;
    const DcmImageInfo info = object->imageInfo();
    // A width of zero or less counts as no window.
    if (info.windowWidth > 0.0f) {
        center = info.windowCenter;
        width = info.windowWidth;
        return;
    }
    if (!object->isImageInfoLoaded()) {
        // The object's own tables are not filled yet: the window comes from its file.
        DcmFileFormat fileFormat;
        if (readFileFormat(fileFormat, object->source(), object->filePath(), EXS_Unknown).good()) {
            QVector<DicomTagList> perFrame;
            DicomTagList shared;
            // Only the top-level tags are used further; the per-frame and shared lists are filled
            // because the call requires them.
            const DicomTagList main = readDatasetTags(fileFormat.getDataset(), perFrame, shared, nullptr);
            DicomTagsPointer tags;
            replaceHierarchyTags(tags, main, object->tags());
            float c = 0.0f;
            float w = 0.0f;
            // Read into locals first, so that a failed read cannot disturb the values set at the
            // top.
            if (readWindow(tags, c, w)) {
                center = c;
                width = w;
            }
        }
        return;
    }
    info.defaultWindow(center, width);
}
