/*
 * Loads a project into memory or saves one to disk on a worker thread, as m_mode says. Loading
 * reads the project record, resolves and checks the mesh paths, reads the meshes on several
 * threads and finally attaches the DICOM study; a faulty single file is listed as left out, while
 * a path that leads outside the project ends the whole load. Saving prepares the target, writes
 * records, meshes and DICOM files, and commits a container only when all of that worked. Both poll
 * m_cancelRequested, and a cancelled job ends without setting an error text.
 */
#include "project/thread/ProjectThread.h"

#include "container/PackedFile.h"
#include "container/PackedFileSystem.h"
#include "container/PackedSaveFile.h"
#include "project/records/ProjectFiles.h"
#include "project/records/ProjectPaths.h"
#include "project/records/StructureMeshWriter.h"
#include "dicom/DicomObject.h"
#include "dicom/DicomUtils.h"
#include "dicom/MethodController.h"
#include "foundation/SharedConstants.h"
#include "mesh/MeshKernel.h"
#include "mesh/MeshReaders.h"
#include "series/DicomUtilsSeries.h"
#include "series/Series.h"
#include "series/Study.h"
#include "series/StudyCollection.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QXmlStreamReader>

#include <thread>
#include <vector>

// The copy controller exists from the start, so requestCancel can use it even when no copy is
// running.
ProjectThread::ProjectThread() : BaseThread(nullptr), m_copyController(std::make_unique<MethodController>()) {}

ProjectThread::~ProjectThread()
{
    // Cancelling first keeps the wait short. The wait itself is needed because run() uses the
    // members, which are destroyed right after this body.
    requestCancel();
    wait();
}

void ProjectThread::setSaveProject(const ProjectRecord &project)
{
    m_saveProject = project;
    // Tells a project that was handed over from the default empty record; save() refuses to run
    // without it.
    m_hasSaveProject = true;
}

float ProjectThread::progress()
{
    // The value is polled by other threads while the mesh readers update it.
    QMutexLocker hold(&m_progressLock);
    return m_progressValue;
}

void ProjectThread::setProgress(float value)
{
    QMutexLocker hold(&m_progressLock);
    m_progressValue = value;
}

bool ProjectThread::requestCancel()
{
    // The flag is set before the copy is stopped, so when the copy comes back unsuccessful, save()
    // already sees a cancel and does not report an error. run() does not clear the flag, so a
    // cancel made before the start still counts.
    m_cancelRequested.store(true);
    // The DICOM copy polls its own controller.
    m_copyController->stopMethod();
    return true;
}

// Answers false so that a caller can record the reason and leave in one statement.
bool ProjectThread::fail(const QString &text)
{
    m_errorText = text;
    return false;
}

void ProjectThread::run()
{
    if (m_mode == Load) {
        load(m_path, m_readDicomIndex);
        return;
    }
    if (m_mode != Save)
        return;
    bool saved = false;
    if (prepareTarget()) {
        // Inside a container the project file is an entry at the top level; on disk it lies in the
        // folder that prepareTarget has just made.
        const QString target = m_request.useContainer
                                   ? projectFileName()
                                   : projectFolder() + QLatin1Char('/') + projectFileName();
        saved = save(target);
    }
    // Runs after a failure too, because an opened save file must then be given up. If
    // prepareTarget failed, there is no container yet and nothing happens.
    finishContainer(saved);
}

void ProjectThread::loadSynchronously(const QString &path, bool readDicomIndex)
{
    load(path, readDicomIndex);
}

// Falls back to the given path when there is no container or when its device is not a file, such
// as a memory buffer.
QString ProjectThread::shownProjectPath(const QString &path) const
{
    // Inside a container the user knows the container's file, not its entry.
    if (auto *file = m_container ? qobject_cast<QFile *>(m_container->device()) : nullptr)
        return file->fileName();
    return path;
}

void ProjectThread::leaveOut(const QString &file, const QString &reason)
{
    // The list has no lock. The mesh readers therefore note failures in their own jobs, and the
    // loading thread adds them here after the readers have ended.
    m_leftOut.append({file, reason});
}

// Problems come out in three ways: m_errorText with an emptied record when the project is refused,
// m_leftOut for single files while the rest loads, and a plain return on cancel, which leaves a
// partly filled record.
void ProjectThread::load(const QString &path, bool readDicomIndex)
{
    setProgress(0.0f);
    // Clears what an earlier load left, so its meshes and messages cannot mix with the new ones.
    m_project = ProjectRecord();
    m_leftOut.clear();
    m_unreadStructures.clear();

    // Anything but a project file (an image, a lone DICOM file, other XML) is refused as a
    // whole rather than opened as an empty project.
    bool isProject = false;
    // Only the root element is looked at. isProject stays false if there is none, and the return
    // value then decides whether the user reads of an invalid file or of one that cannot be
    // opened.
    const bool readable = readProjectXml(m_container, path, [&isProject](QXmlStreamReader &reader) {
        while (!reader.atEnd() && !reader.isStartElement())
            reader.readNext();
        isProject = reader.isStartElement() && reader.name() == QLatin1String("project");
    });
    if (!isProject) {
        m_errorText = readable ? tr("Invalid project file: %1").arg(shownProjectPath(path))
                                : tr("Unable to open file '%1' for reading").arg(shownProjectPath(path));
        return;
    }

    // A segmentation's own file opens as a project of one segmentation.
    ProjectSegmentationEntry alone;
    alone.path = QStringLiteral(".");
    const bool segmentationFile = readSegmentationProject(m_container, path, alone.segmentation);
    // Only a failure that fills in this reason ends the load. A failed read without a reason goes
    // on with what m_project holds.
    QString refused;
    if (segmentationFile) {
        m_project.segmentations.append(alone);
        // readProjectFile reports a refusal through its own argument; this branch does not call it
        // and has to check the paths itself.
        const QString escaping = ProjectPaths::firstEscapingPath(m_project);
        if (!escaping.isEmpty()) {
            refuseLoad(outsideFileText(escaping));
            return;
        }
    } else if (!readProjectFile(m_container, path, m_project, readDicomIndex, &refused, &m_leftOut)
               && !refused.isEmpty()) {
        refuseLoad(refused);
        return;
    }
    setProgress(0.1f);

    int total = 0;
    // Counts every structure, including those that get no job below. Progress can therefore end
    // short of 1: with 10 structures and 8 readable files it stops at 0.1 + 0.9 * 8 / 10 = 0.82.
    for (const ProjectSegmentationEntry &entry : m_project.segmentations)
        total += entry.segmentation.structures.size();
    // Runs parallel to the segmentations: meshes[d][i] belongs to structure i of segmentation d.
    m_project.meshes.resize(m_project.segmentations.size());

    // The base keeps the path as the caller gave it and is used to build file names. The canonical
    // folder below serves only for the comparison in leadsOutside.
    const QString base = m_container ? QString() : QFileInfo(path).path();
    // On disk, every file the project opens must resolve into its folder, links followed.
    const QString folder = m_container ? QString() : ProjectPaths::canonicalFolderOf(path);
    const auto leadsOutside = [this, &folder](const QString &file) {
        return !m_container && ProjectPaths::leadsOutside(folder, file);
    };
    QList<DicomIndexSeries> indexSeries;
    // Only the first study of the first patient supplies series for the fallback by position
    // below.
    if (!m_project.patients.isEmpty() && !m_project.patients.first().studies.isEmpty())
        indexSeries = m_project.patients.first().studies.first().series;

    struct MeshJob {
        QString path;
        // Points into m_project.meshes and owns nothing, so those lists must not be resized until
        // the readers have been joined.
        MeshData *target;
        // The mesh's path inside the project and the structure's name, for the left-out list.
        QString shownPath;
        QString structure;
        // For the models panel: the segmentation's series and the structure's folder.
        QString seriesUid;
        QString structurePath;
        // Set by the reader that took the job when the mesh could not be read.
        QString failure;
        // Separates a file that opened but could not be parsed from one that could not be opened;
        // the two get different messages.
        bool opened = false;
    };
    QVector<MeshJob> jobs;
    jobs.reserve(total);
    for (int d = 0; d < m_project.segmentations.size(); ++d) {
        ProjectSegmentationEntry &entry = m_project.segmentations[d];
        // A segmentation that names no series takes the one at its own position, so the third
        // takes the third series. With fewer series than that its UID stays empty.
        if (entry.seriesUid.isEmpty() && d < indexSeries.size())
            entry.seriesUid = indexSeries.at(d).uid;
        const QList<ProjectStructureEntry> &structures = entry.segmentation.structures;
        // Sized for all structures, also those skipped below, so that positions keep matching; a
        // skipped one keeps its empty mesh.
        m_project.meshes[d].resize(structures.size());
        MeshData *targets = m_project.meshes[d].data();
        const QString segmentationFolder = ProjectPaths::folderOf(entry.path);
        for (int i = 0; i < structures.size(); ++i) {
            const ProjectStructureEntry &structure = structures.at(i);
            // A structure without a mesh file has nothing to read.
            if (structure.second.mesh.file.isEmpty())
                continue;
            // An absolute path costs only this one mesh, whereas a relative path that resolves
            // outside the folder refuses the whole project further down.
            if (ProjectPaths::isAbsolute(structure.first, m_container != nullptr)
                || ProjectPaths::isAbsolute(structure.second.mesh.file, m_container != nullptr)) {
                leaveOut(structure.first + QLatin1Char('/') + structure.second.mesh.file, absolutePathReason());
                m_unreadStructures.append({entry.seriesUid, structure.first, absolutePathReason()});
                continue;
            }
            const QString meshPath = m_container
                ? ProjectPaths::joinContainerPath({segmentationFolder, structure.first, structure.second.mesh.file})
                : base + QLatin1Char('/') + segmentationFolder + QLatin1Char('/') + structure.first
                    + QLatin1Char('/') + structure.second.mesh.file;
            if (leadsOutside(meshPath)) {
                refuseLoad(outsideFileText(meshPath));
                return;
            }
            // Built the same way for disk and container, so the left-out list shows paths inside
            // the project and not the user's full path.
            const QString shownPath =
                ProjectPaths::joinContainerPath({segmentationFolder, structure.first, structure.second.mesh.file});
            jobs.append({meshPath, targets + i, shownPath, structure.second.name, entry.seriesUid, structure.first,
                         QString(), false});
        }
    }

    // Mesh files are read on several threads, each taking the next file in order; a cancel lets
    // every reader finish its current file and take no further one.
    std::atomic<int> next{0};
    std::atomic<int> loaded{0};
    const auto readMeshes = [&]() {
        // The atomic increment hands each index to exactly one reader. The cancel flag is tested
        // after an index is taken; that job then stays unread, which does no harm because load()
        // returns on a cancel.
        for (int job = next++; job < jobs.size() && !m_cancelRequested.load(); job = next++) {
            // Each reader changes only its own element. The vector must not be copied while
            // readers run, since this access would then detach it in the middle of their work.
            MeshJob &meshJob = jobs[job];
            if (std::unique_ptr<QIODevice> device = openProjectFile(m_container, meshJob.path, QIODevice::ReadOnly)) {
                // A damaged file loads as an empty structure, like a missing one.
                meshJob.opened = true;
                QString reason;
                if (!readPlyMesh(device.get(), meshJob.target, &reason))
                    meshJob.failure = reason;
                device->close();
                const int done = ++loaded;
                QMutexLocker hold(&m_progressLock);
                // Readers can reach the lock in another order than they counted, say 6 before 5,
                // and the maximum keeps the value from going back. Comparing and storing need one
                // hold of the lock, which setProgress could not give.
                m_progressValue = qMax(m_progressValue, float(done) / float(total) * 0.9f + 0.1f);
            } else {
                meshJob.failure = tr("The mesh file cannot be opened.");
            }
        }
    };
    // At most 8 readers, however many cores there are.
    const int readers = qBound(1, QThread::idealThreadCount(), 8);
    std::vector<std::thread> helpers;
    // Starts at 1 because the loading thread reads as well: 3 jobs on 8 cores make two helpers.
    // Without jobs no helper starts and readMeshes returns at once.
    for (int r = 1; r < qMin(readers, jobs.size()); ++r)
        helpers.emplace_back(readMeshes);
    readMeshes();
    // The helpers use jobs and the counters of this function by reference, so they must have ended
    // before any return.
    for (std::thread &helper : helpers)
        helper.join();
    if (m_cancelRequested.load())
        return;
    // Walking the jobs in order gives the messages the order of the project, whichever reader
    // finished first.
    for (const MeshJob &job : jobs) {
        if (job.failure.isEmpty())
            continue;
        const QString reason =
            job.opened ? tr("The mesh file of the structure \"%1\" is damaged: %2").arg(job.structure, job.failure)
                       : tr("The structure \"%1\" could not be read. %2").arg(job.structure, job.failure);
        leaveOut(job.shownPath, reason);
        m_unreadStructures.append({job.seriesUid, job.structurePath, reason});
    }

    // A project without an index (or whose index path was refused) has no study.
    if (m_project.dicomIndexPath.isEmpty())
        return;
    const QString indexPath = m_container ? ProjectPaths::joinContainerPath({m_project.dicomIndexPath})
                                          : base + QLatin1Char('/') + m_project.dicomIndexPath;
    const QString indexFolder =
        m_container ? QFileInfo(indexPath).path() : QFileInfo(indexPath).absolutePath();
    if (leadsOutside(indexPath)) {
        refuseLoad(outsideFileText(indexPath));
        return;
    }
    // An index that cannot be opened only means that there is no study; the segmentations and
    // meshes stay loaded.
    std::unique_ptr<QIODevice> index = openProjectFile(m_container, indexPath, QIODevice::ReadOnly);
    if (!index)
        return;
    m_studies = std::make_unique<StudyCollection>();
    // The reader refuses an index that names files outside its folder, or that is damaged, as a
    // whole; its controller keeps the reason for the user.
    MethodController indexReading;
    const bool indexRead =
        DicomUtils::readStorageIndex(index.get(), m_container, indexFolder, m_studies.get(), &indexReading);
    if (!indexRead && !indexReading.errorMessage().isEmpty())
        leaveOut(ProjectPaths::joinContainerPath({m_project.dicomIndexPath}), indexReading.errorMessage());
    if (indexRead && m_studies->count() > 0) {
        // The first study is the only one the project uses.
        m_project.study = m_studies->studyAt(0);
        if (m_project.study) {
            // Runs before the search for missing files, so that no path is looked up on disk
            // before it is known to stay in the folder. Container entries have no links to follow
            // and need no such check.
            const QString escaping = m_container ? QString() : firstFileOutside(*m_project.study, folder);
            if (!escaping.isEmpty()) {
                refuseLoad(outsideFileText(escaping));
                return;
            }
            // Has to happen before the study is moved to the GUI thread, after which this thread
            // should no longer change it.
            leaveOutMissingDicomFiles(*m_project.study);
        }
        // The study is used on the GUI thread once the load is over.
        if (m_project.study && QCoreApplication::instance())
            m_project.study->moveAllToThread(QCoreApplication::instance()->thread());
    }
}

// Throws away everything gathered so far, so that a refused project shows as empty with one
// reason. The caller must return straight after it, because its references into m_project are no
// longer good.
void ProjectThread::refuseLoad(const QString &text)
{
    m_project = ProjectRecord();
    m_studies.reset();
    m_leftOut.clear();
    m_unreadStructures.clear();
    m_errorText = text;
}

// Answers the first offending path, or an empty string when there is none.
QString ProjectThread::firstFileOutside(const Study &study, const QString &canonicalFolder) const
{
    // The series read their files later, on other threads: a file that leads outside is found
    // now, before anything of it is read.
    for (int s = 0; s < study.seriesCount(); ++s) {
        const QSharedPointer<Series> series = study.seriesAt(s);
        for (int i = 0; series && i < series->objectCount(); ++i) {
            const DicomObject *object = series->objectAt(i);
            if (object && ProjectPaths::leadsOutside(canonicalFolder, object->filePath()))
                return object->filePath();
        }
    }
    return QString();
}

void ProjectThread::leaveOutMissingDicomFiles(Study &study)
{
    // The index is trusted for what it says about each image, but not for the files being
    // there. An image whose file is gone leaves its series, which then shows the images it has;
    // a series left without images leaves the study. The user is told of each file.
    const QDir projectFolder = QFileInfo(m_path).absoluteDir();
    // Series are removed only after the loop, as removing one inside it would shift the positions
    // that s runs over.
    QStringList emptied;
    for (int s = 0; s < study.seriesCount() && !m_cancelRequested.load(); ++s) {
        const QSharedPointer<Series> series = study.seriesAt(s);
        if (!series)
            continue;
        // Holds copies, because the messages are put together after the images have been taken out
        // of the series.
        struct Missing {
            QString uid;
            QString shownPath;
            QString imageNumber;
        };
        // Missing images are gathered first and removed afterwards, so the index i stays right
        // while the objects are being walked.
        QVector<Missing> missing;
        for (int i = 0; i < series->objectCount() && !m_cancelRequested.load(); ++i) {
            const DicomObject *object = series->objectAt(i);
            const QString file = object ? object->filePath() : QString();
            if (file.isEmpty())
                continue;
            const QString inContainer = ProjectPaths::joinContainerPath({file});
            // On disk only a regular file counts as present; a folder of that name does not.
            if (m_container ? m_container->exists(inContainer) : QFileInfo(file).isFile())
                continue;
            missing.append({object->sopInstanceUid(), m_container ? inContainer : projectFolder.relativeFilePath(file),
                            object->imageNumber().trimmed()});
        }
        if (missing.isEmpty())
            continue;
        for (const Missing &image : missing)
            series->removeObject(image.uid);
        const QString name = series->description().isEmpty() ? series->uid() : series->description();
        // Asked after the removal, and of the images rather than all objects: a series that keeps
        // only other objects is dropped as well.
        const bool leftEmpty = series->imageObjectCount() == 0;
        for (const Missing &image : missing) {
            QString reason;
            if (leftEmpty)
                reason = tr("The DICOM file does not exist: no image of the series \"%1\" is left, so the series is not listed.")
                             .arg(name);
            else if (image.imageNumber.isEmpty())
                reason = tr("The DICOM file does not exist: the series \"%1\" is shown without this image.").arg(name);
            else
                reason = tr("The DICOM file does not exist: the series \"%1\" is shown without its image %2.")
                             .arg(name, image.imageNumber);
            leaveOut(image.shownPath, reason);
        }
        if (leftEmpty)
            emptied << series->uid();
    }
    for (const QString &uid : qAsConst(emptied))
        study.removeSeries(uid);
}

QString ProjectThread::projectFolder() const
{
    return m_request.parentFolder + QLatin1Char('/') + m_request.projectName;
}

// Makes the place to save into. A container replaces an existing file of that name only on commit,
// while an existing project folder is refused, since its files would be written directly.
bool ProjectThread::prepareTarget()
{
    const QDir parent(m_request.parentFolder);
    if (m_request.parentFolder.isEmpty() || !parent.exists())
        return fail(tr("Parent project directory does not exists"));
    if (m_request.useContainer) {
        const QString path = parent.absoluteFilePath(m_request.projectName);
        auto file = std::make_unique<PackedSaveFile>(path);
        if (!file->open(QIODevice::ReadWrite))
            return fail(tr("Unable to create project file: %1").arg(path));
        // The container works on the file through a plain pointer, so the file must outlive it.
        // Declared in this order, an early return destroys the container first.
        auto container = std::make_unique<PackedFileSystem>(file.get());
        if (!container->format())
            return fail(tr("Unable to write into project file: %1").arg(path));
        // The members are set only once both steps have worked, so finishContainer never finds a
        // half-prepared target.
        m_saveFile = std::move(file);
        m_saveContainer = std::move(container);
        return true;
    }
    if (parent.exists(m_request.projectName))
        return fail(tr("Project already exists"));
    if (!parent.mkdir(m_request.projectName))
        return fail(tr("Unable to create a directory for the project"));
    return true;
}

bool ProjectThread::save(const QString &targetPath)
{
    if (!m_hasSaveProject)
        return fail(tr("Failed to save segmentation project"));
    // Works on a copy, so the name, date and folders set for this save do not reach m_saveProject.
    ProjectRecord record = m_saveProject;
    record.name = m_request.projectName;
    record.date = QDateTime::currentDateTime();
    ProjectPaths::assignSaveFolders(record);

    PackedFileSystem *container = m_saveContainer.get();
    QString reason;
    // Comes after the folders are assigned, because the project files and the meshes below must
    // use the same paths. It also comes before the meshes, which on disk expect their
    // segmentation's folder to exist.
    if (!writeProjectFiles(container, targetPath, record, &reason))
        return fail(tr("Unable to write the project files: %1").arg(reason));

    for (const ProjectSegmentationEntry &entry : record.segmentations) {
        for (const ProjectStructureEntry &structure : entry.segmentation.structures) {
            if (!saveStructureMesh(entry, structure))
                return false;
            if (m_cancelRequested.load())
                return false;
        }
    }

    if (m_request.study) {
        const QString indexPath = container ? ::dicomIndexPath
                                            : projectFolder() + QLatin1Char('/') + ::dicomIndexPath;
        if (!DicomUtils::copyStudyToStorage(m_request.study, indexPath, m_request.sourceContainer, container,
                                            m_copyController.get())) {
            // A stopped copy also counts as unsuccessful, so the cancel is ruled out before an
            // error is reported.
            if (m_cancelRequested.load())
                return false;
            const QString message = m_copyController->errorMessage();
            return fail(message.isEmpty() ? tr("Unable to copy the DICOM files into the project") : message);
        }
    }
    // A cancel that arrives during the last step still keeps a container from being committed.
    return !m_cancelRequested.load();
}

bool ProjectThread::saveStructureMesh(const ProjectSegmentationEntry &entry, const ProjectStructureEntry &structure)
{
    const QString segmentationFolder = ProjectPaths::folderOf(entry.path);
    const QString &file = structure.second.mesh.file;
    QString meshPath;
    if (m_saveContainer) {
        const QString folder = ProjectPaths::joinContainerPath({segmentationFolder, structure.first});
        if (!m_saveContainer->mkpath(folder))
            return fail(tr("Unable to create the folder %1 in the project").arg(folder));
        meshPath = folder + QLatin1Char('/') + file;
    } else {
        QDir folder(projectFolder() + QLatin1Char('/') + segmentationFolder);
        // mkpath makes the structure's folder, however deep, but the segmentation's folder must
        // already be there. cd then moves into it, so that filePath below gives the mesh file's
        // path.
        if (!folder.exists() || !folder.mkpath(structure.first) || !folder.cd(structure.first))
            return fail(tr("Unable to create the folder %1").arg(folder.filePath(structure.first)));
        meshPath = folder.filePath(file);
    }
    std::unique_ptr<QIODevice> device = openProjectFile(m_saveContainer.get(), meshPath, QIODevice::WriteOnly);
    if (!device)
        return fail(tr("Unable to create the mesh file %1").arg(meshPath));
    const QSharedPointer<IndexedMesh> &mesh = structure.second.mesh.data;
    // The structure's one colour is repeated for each vertex, as the writer wants the counts to
    // match: 4 vertices in pure red give four times 0xFFFF0000. Without a mesh the list is empty
    // and the file gets no colour properties.
    const QVector<quint32> colors(mesh ? mesh->vertexCount : 0, structure.second.color.rgba());
    QString failure;
    const bool written = writePly(device.get(), mesh, colors, Matrix4x4d(), true, failure);
    QString closeReason;
    // Closed before the result is judged, even after a failed write. Closing can itself fail, so a
    // complete write alone does not yet mean success.
    const bool closed = closeProjectFile(device.get(), &closeReason);
    if (!written) {
        // An empty failure text means that the writer stopped for the cancel. A real write error
        // is still reported, even if a cancel came at the same time.
        if (m_cancelRequested.load() && failure.isEmpty())
            return false;
        return fail(tr("Unable to write the mesh file %1: %2").arg(meshPath, failure));
    }
    if (!closed)
        return fail(tr("Unable to write the mesh file %1: %2").arg(meshPath, closeReason));
    return true;
}

// A null mesh is written as a PLY file with no vertices and no triangles. The writer borrows the
// mesh's arrays, so the mesh must stay alive during the call.
bool ProjectThread::writePly(QIODevice *device, const QSharedPointer<IndexedMesh> &mesh,
                             const QVector<quint32> &colors, const Matrix4x4d &matrix, bool binary,
                             QString &failureText)
{
    const int vertexCount = mesh ? mesh->vertexCount : 0;
    const int triangleCount = mesh ? mesh->triangleCount : 0;
    const int *triangles = mesh ? mesh->triangles : nullptr;
    std::unique_ptr<StructureMeshWriter> writer;
    // isDouble decides how the untyped vertex array is read; the wrong cast would misread every
    // coordinate.
    if (mesh && mesh->isDouble)
        writer = std::make_unique<StructureMeshWriter>(static_cast<const double *>(mesh->vertices), vertexCount,
                                                       triangles, triangleCount);
    else
        writer = std::make_unique<StructureMeshWriter>(mesh ? static_cast<const float *>(mesh->vertices) : nullptr,
                                                       vertexCount, triangles, triangleCount);
    writer->setColors(colors);
    writer->setMatrix(matrix);
    writer->setBinary(binary);
    writer->setCancelCheck([this]() { return m_cancelRequested.load(); });
    switch (writer->write(device)) {
    case StructureMeshWriter::Written:
        failureText.clear();
        return true;
    case StructureMeshWriter::Cancelled:
        // Leaves failureText as the caller passed it, and saveStructureMesh recognises a cancel by
        // finding it empty.
        return false;
    case StructureMeshWriter::Failed:
        break;
    }
    failureText = writer->errorString();
    return false;
}

// Ends a container save in one of two ways, by committing the new file or by dropping it. A folder
// save has nothing to commit and simply passes its result through.
bool ProjectThread::finishContainer(bool saved)
{
    if (!m_saveContainer)
        return saved;
    bool committed = false;
    if (saved) {
        // Flushed explicitly while the container still exists, because its error text is gone once
        // it is destroyed.
        if (!m_saveContainer->flush()) {
            fail(tr("Unable to write into project file: %1").arg(m_saveFile->targetPath()) + QLatin1Char('\n')
                 + m_saveContainer->errorString());
        } else {
            // The container lets go of the file before the commit, so nothing can write through it
            // afterwards.
            m_saveContainer.reset();
            committed = m_saveFile->commit();
            if (!committed)
                fail(m_saveFile->errorString());
        }
    }
    // Without a commit the new file is removed and the previous one stays as it was.
    m_saveContainer.reset();
    // The file goes after the container, which still points to it until its own reset.
    m_saveFile.reset();
    return committed;
}
