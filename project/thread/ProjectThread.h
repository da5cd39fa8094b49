#pragma once

#include "project/records/ProjectFiles.h"
#include "project/records/ProjectRecord.h"
#include "foundation/BaseThread.h"
#include "foundation/Matrix4x4d.h"

#include <QMutex>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <atomic>
#include <memory>

class MethodController;
class PackedFileSystem;
class PackedSaveFile;
class QIODevice;
class Study;
class StudyCollection;
struct IndexedMesh;

// What a save needs besides the project record: where the new project goes and the study whose
// DICOM files are copied into it.
struct ProjectSaveRequest {
    // A new container file rather than a folder.
    bool useContainer = false;
    // The file or folder name of the new project, inside parentFolder.
    QString projectName;
    QString parentFolder;
    // The container the study's DICOM files are read from; null for plain files.
    PackedFileSystem *sourceContainer = nullptr;
    QSharedPointer<Study> study;
};

// A structure of a loaded project whose mesh could not be read: the series of its segmentation,
// the structure's folder and why.
struct ProjectUnreadStructure {
    QString seriesUid;
    QString structurePath;
    QString reason;
};

// Loads a project into memory or saves one, away from the GUI thread. One object serves one
// operation: the owner sets it up, starts it (through the Loading overlay), and reads the
// results once it has finished. errorText() empty means success or a cancel.
//
// A container save never touches the previous file before it is complete: the new container is
// written beside it and takes its place only when every file, mesh, the DICOM copy and the final
// flush succeeded.
class ProjectThread : public BaseThread {
    Q_OBJECT

public:
    enum Mode { Load = 0, Save = 1 };

    ProjectThread();
    // Waits for the thread: destroying a running QThread would abort the process.
    ~ProjectThread() override;

    void setMode(int mode) { m_mode = mode; }
    // The project file to load: "project.xml" inside the container, or a file path.
    void setPath(const QString &path) { m_path = path; }
    // For loading, the open container the project lies in (null for plain folders); it stays the
    // owner's.
    void setContainer(PackedFileSystem *container) { m_container = container; }
    void setReadDicomIndex(bool read) { m_readDicomIndex = read; }
    void setRequest(const ProjectSaveRequest &request) { m_request = request; }
    // The record to save. The owner fills it from the scene (Scene::toProject) on the GUI thread
    // when it sets the save up, so nothing the user does while the thread writes can change what
    // is written. Without it the save fails. Its name and date are set by the save.
    void setSaveProject(const ProjectRecord &project);

    int mode() const { return m_mode; }
    const ProjectRecord &project() const { return m_project; }
    QString errorText() const { return m_errorText; }
    // What the last successful load left out (damaged or missing meshes, DICOM files the index
    // names but the project lacks), in the project's order; empty when everything was read.
    const QVector<ProjectLeftOut> &leftOut() const { return m_leftOut; }
    // The structures of the last successful load that have no mesh because theirs could not be
    // read; they are loaded empty.
    const QVector<ProjectUnreadStructure> &unreadStructures() const { return m_unreadStructures; }

    float progress() override;
    bool requestCancel() override;

    // The load, run in the calling thread.
    void loadSynchronously(const QString &path, bool readDicomIndex);

    // Writes mesh as a PLY file into device (open for writing; not closed here): one colour per
    // vertex when colors is not empty, positions mapped by matrix. False when cancelled (with
    // failureText as it was) or when the device refused bytes (with the reason in failureText).
    bool writePly(QIODevice *device, const QSharedPointer<IndexedMesh> &mesh, const QVector<quint32> &colors,
                  const Matrix4x4d &matrix, bool binary, QString &failureText);

protected:
    void run() override;

private:
    void load(const QString &path, bool readDicomIndex);
    bool prepareTarget();
    bool save(const QString &targetPath);
    bool saveStructureMesh(const ProjectSegmentationEntry &entry, const ProjectStructureEntry &structure);
    bool finishContainer(bool saved);
    void setProgress(float value);
    bool fail(const QString &text);
    QString shownProjectPath(const QString &path) const;
    void leaveOut(const QString &file, const QString &reason);
    void leaveOutMissingDicomFiles(Study &study);
    // Ends a load with nothing loaded and text as its failure.
    void refuseLoad(const QString &text);
    // The first DICOM file of the study that resolves outside canonicalFolder, or empty.
    QString firstFileOutside(const Study &study, const QString &canonicalFolder) const;
    QString projectFolder() const;

    ProjectSaveRequest m_request;
    ProjectRecord m_project;
    ProjectRecord m_saveProject;
    bool m_hasSaveProject = false;
    QString m_path;
    PackedFileSystem *m_container = nullptr;
    int m_mode = -1;
    QString m_errorText;
    QVector<ProjectLeftOut> m_leftOut;
    QVector<ProjectUnreadStructure> m_unreadStructures;
    bool m_readDicomIndex = false;
    float m_progressValue = 0.0f;
    QMutex m_progressLock;
    std::atomic<bool> m_cancelRequested{false};

    // Saving: the new container file and the container on it, both the thread's own; the
    // controller of the DICOM copy, which a cancel stops too.
    std::unique_ptr<PackedSaveFile> m_saveFile;
    std::unique_ptr<PackedFileSystem> m_saveContainer;
    std::unique_ptr<MethodController> m_copyController;
    // The collection the loaded study belongs to; kept as long as the thread.
    std::unique_ptr<StudyCollection> m_studies;
};
