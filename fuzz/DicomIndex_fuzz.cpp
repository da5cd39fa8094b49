// A project's DICOM index read into its patient, study, series and image records, from a file
// of a project folder as a project without container has it.
#include "fuzz/FuzzSupport.h"

#include "project/records/DicomIndexRecords.h"

#include <QList>

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = zxfuzz::writeInput(QStringLiteral("DICOM.xml"), data, size);
    QList<DicomIndexPatient> patients;
    if (!readDicomIndex(nullptr, path, patients)) {
        std::fprintf(stderr, "an index file that exists could not be read\n");
        std::abort();
    }
    return 0;
}
