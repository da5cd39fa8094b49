#pragma once

// The DICOM operations that read objects into series and studies and keep the storage index:
// the series half of DicomUtils, built with the series records they fill.

#include "dicom/DicomUtils.h"

namespace DicomUtils {

// Reading an object into its series (the first object's tags become the series' tags,
                                      // later objects keep their differences) and the storage index. errorText, when given,
// receives a translated reason on failure.
bool readObjectFile(DicomObject *object, DcmFileFormat &fileFormat, bool readFirst,
                    Series *series, QString *errorText = nullptr);
// Reads every object of the series into it, then builds the frame group. False when any
// object failed (the others are read all the same); errorText names the first failure.
bool readSeriesObjects(Series *series, int frameGroup, QString *errorText = nullptr);
bool writeStorageIndex(QIODevice *device, const QString &storageFolder,
                       StudyCollection *collection, QString *errorText = nullptr);
bool readStorageIndex(QIODevice *device, PackedFileSystem *container,
                      const QString &storageFolder, StudyCollection *collection,
                      MethodController *controller);
// Copies the study's files into the storage folder of indexPath (one folder per series,
// one "<SOP instance UID>.dcm" per object) and writes the index there; source and target
// are containers, or null for disk. The study itself keeps its paths. On failure the
// controller holds the reason; copies made so far stay.
bool copyStudyToStorage(const QSharedPointer<Study> &study, const QString &indexPath,
                        PackedFileSystem *source, PackedFileSystem *target,
                        MethodController *controller);
// Makes a copied file an ordinary file its owner can read and replace.
bool clearFileAttributes(const QString &path);

// Reads the object (into the series when one is given) unless its image information is
// loaded, then fills frame 0 or every frame.
bool loadObject(DicomObject *object, Series *series, bool loadPixels, bool allFrames,
                DcmFileFormat *fileFormat, MethodController *controller);

} // namespace DicomUtils
