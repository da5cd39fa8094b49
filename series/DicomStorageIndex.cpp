// The storage index "DICOM/DICOM.xml": patient, studies, series and images of a project's copied
// DICOM files, so that a project's records are rebuilt without opening any DICOM file.
#include "dicom/DicomObject.h"
#include "dicom/DicomUtils.h"
#include "dicom/MethodController.h"
#include "series/DicomUtilsSeries.h"
#include "series/Series.h"
#include "series/Study.h"
#include "series/StudyCollection.h"

#include <QDebug>
#include <QDomDocument>
#include <QFileDevice>
#include <QStringList>
#include <QXmlStreamWriter>

namespace {

// Text of the first element of that name among all descendants, in document order.
QString descendantText(const QDomElement &element, const QString &name)
{
    // A missing element gives a null node and so an empty string, the same as an element without
    // text. Because the search covers all levels, an element's own "Date" or "Description" must
    // stand before nested elements that use the same name; writeStorageIndex keeps that order.
    return element.elementsByTagName(name).item(0).toElement().text();
}

// The matches are copied into a plain list that range-based loops can walk. A document is not an
// element, and toElement() on it would give a null element with no matches, hence the two
// branches.
QList<QDomElement> descendants(const QDomNode &node, const QString &name)
{
    QList<QDomElement> result;
    const QDomNodeList list = node.isDocument() ? node.toDocument().elementsByTagName(name)
                                                : node.toElement().elementsByTagName(name);
    for (int i = 0; i < list.size(); ++i)
        result.append(list.item(i).toElement());
    return result;
}

// A "Path" must stay inside the storage folder: relative (one leading separator joins it to
// the folder), and no component may climb out.
bool isContainedPath(const QString &text)
{
    // "/1.2/3.dcm" and "1.2/3.dcm" are both accepted, since one leading slash is dropped. An empty
    // text, "/" alone, "//x", "C:/x" and anything with a backslash are refused.
    QString rest = text;
    if (rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    if (rest.isEmpty() || rest.startsWith(QLatin1Char('/')) || rest.contains(QLatin1Char('\\'))
        || rest.contains(QLatin1Char(':')))
        return false;
    // Whole components are compared, so "a/../b" is refused while a name such as "a..b" is
    // allowed.
    const QStringList parts = rest.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part == QLatin1String(".."))
            return false;
    }
    return true;
}

} // namespace

// The XML is streamed straight to the device, so a failure halfway leaves a partial document
// there. The element names and their nesting are a contract with readStorageIndex, and a change
// here needs the same change there.
bool DicomUtils::writeStorageIndex(QIODevice *device, const QString &storageFolder,
                                   StudyCollection *collection, QString *errorText)
{
    // The reason goes to the log as well as to errorText, so it is not lost when the caller passes
    // no string.
    auto fail = [errorText](const QString &text) {
        qWarning().noquote() << text;
        if (errorText)
            *errorText = text;
        return false;
    };
    if (!device || !device->isWritable())
        return fail(tr("The DICOM index cannot be written: the file is not open for writing."));
    if (!collection)
        return fail(tr("The DICOM index cannot be written: there are no studies."));

    QXmlStreamWriter xml(device);
    // The codec is set before the document starts, so that the XML declaration names the encoding
    // really used.
    xml.setCodec("UTF-8");
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("DicomInfo"));
    xml.writeStartElement(QStringLiteral("PatientInfo"));
    // The patient's data come from the first study, and all studies are nested in this single
    // PatientInfo element. Without a first study the four fields are still written, but empty.
    const QSharedPointer<Study> first = collection->studyAt(0);
    xml.writeTextElement(QStringLiteral("FullName"), first ? first->patientName() : QString());
    xml.writeTextElement(QStringLiteral("PID"), first ? first->patientId() : QString());
    xml.writeTextElement(QStringLiteral("Sex"), first ? first->patientSex() : QString());
    xml.writeTextElement(QStringLiteral("Birthday"), first ? first->patientBirthDate() : QString());
    const int studyCount = collection->count();
    for (int s = 0; s < studyCount; ++s) {
        const QSharedPointer<Study> study = collection->studyAt(s);
        if (!study)
            continue;
        xml.writeStartElement(QStringLiteral("Study"));
        xml.writeAttribute(QStringLiteral("UID"), study->uid());
        // The study's own fields are written before its series. The reader takes the first "Date"
        // it meets below the study, which would be a series' date if the order were reversed.
        xml.writeTextElement(QStringLiteral("Date"), study->studyDate());
        xml.writeTextElement(QStringLiteral("Time"), study->studyTime());
        xml.writeTextElement(QStringLiteral("Description"), study->studyDescription());
        for (int r = 0; r < study->seriesCount(); ++r) {
            const QSharedPointer<Series> series = study->seriesAt(r);
            if (!series)
                continue;
            xml.writeStartElement(QStringLiteral("Series"));
            xml.writeAttribute(QStringLiteral("UID"), series->uid());
            // The same rule holds here: the fields of the series come before its images.
            xml.writeTextElement(QStringLiteral("Description"), series->description());
            xml.writeTextElement(QStringLiteral("Date"), series->seriesDate());
            xml.writeTextElement(QStringLiteral("Time"), series->seriesTime());
            xml.writeTextElement(QStringLiteral("Modality"), series->modality());
            for (int o = 0; o < series->objectCount(); ++o) {
                const DicomObject *object = series->objectAt(o);
                if (!object)
                    continue;
                const QString path = object->filePath();
                // Only files inside the folder can be named relative to it.
                if (!path.startsWith(storageFolder))
                    return fail(tr("The DICOM index cannot be written: \"%1\" lies outside \"%2\".")
                                    .arg(path, storageFolder));
                xml.writeStartElement(QStringLiteral("Image"));
                xml.writeAttribute(QStringLiteral("UID"), object->sopInstanceUid());
                // The leading slash stays in the text: with the folder "/p/DICOM", the file
                // "/p/DICOM/1.2/3.dcm" is stored as "/1.2/3.dcm". The index thus holds no absolute
                // path, and the reader can join it to wherever the folder is then.
                xml.writeTextElement(QStringLiteral("Path"), path.mid(storageFolder.size()));
                xml.writeTextElement(QStringLiteral("SopClassUID"), object->sopClassUid());
                xml.writeTextElement(QStringLiteral("TransferSyntax"), object->transferSyntax());
                xml.writeTextElement(QStringLiteral("ImageDate"), object->imageDate());
                xml.writeTextElement(QStringLiteral("ImageTime"), object->imageTime());
                xml.writeTextElement(QStringLiteral("ImageNumber"), object->imageNumber());
                xml.writeEndElement();
            }
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    // A file keeps small writes in its buffer: only a flush shows whether they reached the disk.
    auto *file = qobject_cast<QFileDevice *>(device);
    // Devices that are not files skip the flush and are judged by the XML writer's error state
    // alone.
    if (xml.hasError() || (file && !file->flush()))
        return fail(tr("The DICOM index cannot be written: %1").arg(device->errorString()));
    return true;
}

// The whole document is parsed, all image paths are checked, and only then are patients, studies,
// series and images built from the outside in. The DICOM files themselves are not opened; each
// object merely receives the container and the path of its file. If the run ends early, studies
// already completed stay in the collection.
bool DicomUtils::readStorageIndex(QIODevice *device, PackedFileSystem *container,
                                  const QString &storageFolder, StudyCollection *collection,
                                  MethodController *controller)
{
    auto fail = [controller](const QString &text) {
        qWarning().noquote() << text;
        if (controller)
            controller->setErrorMessage(text);
        return false;
    };
    if (!collection || !device)
        return false;
    QDomDocument document;
    QString parseError;
    int line = 0;
    // The false argument turns namespace processing off, so tags are matched by their plain names.
    // The parser's message and line number go into the reported error.
    if (!document.setContent(device, false, &parseError, &line))
        return fail(tr("The DICOM index cannot be read: %1 (line %2).").arg(parseError).arg(line));

    // The images of the entire document are gathered at once, which serves both the path check and
    // the progress total.
    const QList<QDomElement> images = descendants(document, QStringLiteral("Image"));
    // Every path is checked before anything is built: a hostile index adds nothing.
    for (const QDomElement &image : images) {
        // An image without a Path gives an empty text, which isContainedPath refuses, so a single
        // such image rejects the whole index.
        const QString path = descendantText(image, QStringLiteral("Path"));
        if (!isContainedPath(path))
            return fail(tr("The DICOM index names a file outside its folder: \"%1\".").arg(path));
    }
    if (controller)
        controller->setTotalCount(images.size(), QObject::tr("Searching DICOM files..."));

    // This counter runs across all studies and series, to match the total set above.
    int step = 0;
    for (const QDomElement &patient : descendants(document, QStringLiteral("PatientInfo"))) {
        const QString fullName = descendantText(patient, QStringLiteral("FullName"));
        const QString birthday = descendantText(patient, QStringLiteral("Birthday"));
        const QString pid = descendantText(patient, QStringLiteral("PID"));
        const QString sex = descendantText(patient, QStringLiteral("Sex"));
        // The search starts at the patient element, so a study has to be nested in its PatientInfo
        // to be found. Each study receives its own copy of the patient's fields.
        for (const QDomElement &studyElement : descendants(patient, QStringLiteral("Study"))) {
            // The study is given the collection here but is added to it only after all its series
            // are complete.
            QSharedPointer<Study> study(new Study(studyElement.attribute(QStringLiteral("UID")), collection));
            study->setPatientName(fullName);
            study->setPatientId(pid);
            study->setPatientSex(sex);
            study->setPatientBirthDate(birthday);
            study->setStudyDate(descendantText(studyElement, QStringLiteral("Date")));
            study->setStudyTime(descendantText(studyElement, QStringLiteral("Time")));
            study->setStudyDescription(descendantText(studyElement, QStringLiteral("Description")));
            study->setInstitutionName(descendantText(studyElement, QStringLiteral("Institution")));
            for (const QDomElement &seriesElement : descendants(studyElement, QStringLiteral("Series"))) {
                QSharedPointer<Series> series(new Series(seriesElement.attribute(QStringLiteral("UID")), study));
                const QString modality = descendantText(seriesElement, QStringLiteral("Modality"));
                const QString region = descendantText(seriesElement, QStringLiteral("Region"));
                series->setSourceKind(2);
                series->setSeriesDate(descendantText(seriesElement, QStringLiteral("Date")));
                series->setDescription(descendantText(seriesElement, QStringLiteral("Description")));
                series->setModality(modality);
                series->setSeriesTime(descendantText(seriesElement, QStringLiteral("Time")));
                series->setBodyPart(region);
                // Every series overwrites the study's modality and body part, so the last one in
                // document order decides: a CT series followed by an MR series leaves the study
                // with MR.
                study->setModality(modality);
                study->setBodyPart(region);
                // This position restarts at zero for each series and serves only as a fallback for
                // the image number.
                int k = 0;
                for (const QDomElement &image : descendants(seriesElement, QStringLiteral("Image"))) {
                    // The stop request is checked for every image. The study being built is then
                    // dropped, because it has not yet been added to the collection.
                    if (controller && controller->isStopped())
                        return false;
                    const QString path = descendantText(image, QStringLiteral("Path"));
                    // Both accepted forms are brought to one with a leading slash, since the
                    // storage folder is joined without a separator: "/p/DICOM" and "1.2/3.dcm"
                    // give "/p/DICOM/1.2/3.dcm".
                    const QString relative = path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
                    const QString sopClass = descendantText(image, QStringLiteral("SopClassUID"));
                    // The SOP class decides the kind of object when it is recorded; the modality
                    // of the series is only the substitute.
                    const int kind = sopClass.isEmpty() ? objectKindFromModality(modality)
                                                        : objectKindFromSopClass(sopClass);
                    DicomObject *object = series->findOrCreateObject(image.attribute(QStringLiteral("UID")), kind);
                    if (!object)
                        return false;
                    object->setSource(container, storageFolder + relative);
                    object->setSopClassUid(sopClass);
                    object->setTransferSyntax(descendantText(image, QStringLiteral("TransferSyntax")));
                    object->setImageDate(descendantText(image, QStringLiteral("ImageDate")));
                    object->setImageTime(descendantText(image, QStringLiteral("ImageTime")));
                    const QString number = descendantText(image, QStringLiteral("ImageNumber"));
                    // The fallback counts from one: the third image of a series has k = 2 and gets
                    // "3" when its number is missing.
                    object->setImageNumber(number.isEmpty() ? QString::number(k + 1) : number);
                    ++k;
                    // The step is raised before it is reported, so the first image reports 1 and
                    // the last can reach the total.
                    if (controller)
                        controller->setCurrentStep(++step);
                }
                // The series joins its study only after all its images have been filled in.
                Study::addSeries(study, series);
            }
            collection->addStudy(study);
        }
    }
    return true;
}
