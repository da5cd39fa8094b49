// Loading an object for the series code: its file read into the series when needed, then its
// first frame or all of its frames decoded into the block cache with the same parse.
#include "dicom/DicomObject.h"
#include "dicom/DicomUtils.h"
#include "dicom/MethodController.h"
#include "series/DicomUtilsSeries.h"
#include "series/Series.h"

#include <dcmtk/dcmdata/dcfilefo.h>

bool DicomUtils::loadObject(DicomObject *object, Series *series, bool loadPixels, bool allFrames,
                            DcmFileFormat *fileFormat, MethodController *controller)
{
    if (!object)
        return false;
    DcmFileFormat local;
    DcmFileFormat *file = fileFormat;
    if (!object->isImageInfoLoaded() || series) {
        DcmFileFormat &target = fileFormat ? *fileFormat : local;
        QString reason;
        if (!readObjectFile(object, target, fileFormat == nullptr, series, &reason)) {
            // The same path as a failed decode: the caller's message names the file and why.
            if (controller)
                controller->setErrorMessage(reason);
            return false;
        }
        file = &target;
    }
    if (!loadPixels)
        return true;
    return loadObjectFrames(object, allFrames ? QVector<int>() : QVector<int>{0}, file, controller);
}
