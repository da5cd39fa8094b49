// A DICOM file read into its series and its first frame decoded, as the series loading does.
#include "fuzz/FuzzSupport.h"

#include "dicom/DicomUtils.h"
#include "series/DicomUtilsSeries.h"
#include "series/Series.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <QSharedPointer>

#include <memory>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    zxfuzz::startDicomServices();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Every input gets its own path: decoded frames are cached under the path.
    static quint64 serial = 0;
    const QString path = zxfuzz::writeInput(QStringLiteral("input-%1.dcm").arg(++serial), data, size);
    {
        DcmFileFormat file;
        if (DicomUtils::readFileFormat(file, nullptr, path, EXS_Unknown).good()) {
            std::unique_ptr<DicomObject> identity = DicomUtils::objectFromFileFormat(file);
            if (identity) {
                auto series = QSharedPointer<Series>::create(QStringLiteral("1.2.3"), QWeakPointer<Study>());
                DicomObject *object = series->findOrCreateObject(identity->sopInstanceUid(), identity->objectKind());
                if (object) {
                    object->setSource(nullptr, path);
                    DicomUtils::loadObject(object, series.data(), true, false, nullptr, nullptr);
                }
            }
        }
    }
    QFile::remove(path);
    return 0;
}
