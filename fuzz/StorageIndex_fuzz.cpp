// The storage index "DICOM/DICOM.xml" read into a study collection and written back.
#include "fuzz/FuzzSupport.h"

#include "dicom/DicomUtils.h"
#include "series/DicomUtilsSeries.h"
#include "series/StudyCollection.h"

#include <QBuffer>
#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The buffer reads from this array, which therefore has to outlive it.
    QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    QBuffer in(&bytes);
    if (!in.open(QIODevice::ReadOnly))
        return 0;
    StudyCollection collection;
    // The index is written back only after a successful read, under the same root, so that stored
    // paths are resolved and shortened alike.
    if (DicomUtils::readStorageIndex(&in, nullptr, QStringLiteral("/project/DICOM"), &collection, nullptr)) {
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        DicomUtils::writeStorageIndex(&out, QStringLiteral("/project/DICOM"), &collection);
    }
    return 0;
}
