// Opening and saving projects: the "Open" and "Save as" actions and the result of the project
// thread.

#include "app/MainWindow.h"

#include "app/MeshesModel.h"
#include "app/ModelsPanel.h"
#include "container/PackedFileSystem.h"
#include "project/records/ProjectFiles.h"
#include "project/records/ProjectRecord.h"
#include "project/thread/ProjectThread.h"
#include "foundation/ApplicationSettings.h"
#include "foundation/CacheManager.h"
#include "foundation/Loading.h"
#include "gl/GLSLState.h"
#include "mesh/MeshKernel.h"
#include "mesh/gl/MeshGeometry.h"
#include "presets/RenderConfigManager.h"
#include "scene/Model3D.h"
#include "scene/Render.h"
#include "scene/Scene.h"
#include "scene/tools/Point3DTool.h"
#include "scene/tools/Ruler.h"
#include "series/QuickSeriesListWidget.h"
#include "series/Study.h"
#include "volumeview/Point3DVrTool.h"
#include "volumeview/RulerTool.h"
#include "volumeview/panel/VoxelRenderPanel.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QSplitter>

namespace {

const QString lastProjectPathKey = QStringLiteral("General/Last_project_path");

QString projectFilter()
{
    return MainWindow::tr("Kelvora project file (*.drc)");
}

// Whether target names the file at openPath: the same native path in any letter case, or the
// same file reached through another name (a link, "..").
bool isSameFile(const QString &openPath, const QString &target)
{
    if (QDir::toNativeSeparators(openPath).compare(QDir::toNativeSeparators(target), Qt::CaseInsensitive) == 0)
        return true;
    const QString open = QFileInfo(openPath).canonicalFilePath();
    const QString chosen = QFileInfo(target).canonicalFilePath();
    return !open.isEmpty() && open == chosen;
}

// Lengths and points taken on one patient would read as the next one's: the slice rulers and
// tapes, the mesh rulers and the picked points go with the project.
void forgetMeasurements(VoxelRenderPanel *panel, Render *render)
{
    for (int index : {4, 5})
        if (auto *ruler = qobject_cast<RulerTool *>(panel->tool(index)))
            ruler->clearWays();
    if (auto *point = qobject_cast<Point3DVrTool *>(panel->tool(3)))
        point->clearPoint();
    for (int id : {2, 3})
        if (auto *ruler = dynamic_cast<Ruler *>(render->toolById(id)))
            ruler->clearWays();
    if (auto *point = dynamic_cast<Point3DTool *>(render->toolById(5)))
        point->clearPoint();
}

} // namespace

void MainWindow::closeContainer(Container &container)
{
    if (container.container)
        container.container->flush();
    container.container.reset();
    container.file.reset();
}

void MainWindow::releaseRetiredContainers()
{
    for (Container &container : m_retired)
        closeContainer(container);
    m_retired.clear();
}

void MainWindow::openProject()
{
    if (m_loading)
        return;
    ApplicationSettings &settings = ApplicationSettings::instance();
    QFileDialog dialog(this, QString(), QString(), QString());
    dialog.setObjectName(QStringLiteral("MainWindow_openDialog"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(projectFilter());
    dialog.setDirectory(QFileInfo(settings.value(lastProjectPathKey).toString()).absolutePath());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().first();
    settings.setValue(lastProjectPathKey, path);

    // The previous container stays open until the new project has replaced what reads through
    // it; a failed open leaves it as it was.
    Container next;
    QString projectPath = path;
    if (path.endsWith(QLatin1String(".drc"), Qt::CaseInsensitive)) {
        next.file = std::make_unique<QFile>(path);
        if (!next.file->open(QIODevice::ReadOnly)) {
            QMessageBox::critical(this, tr("Error"), tr("Unable to open file '%1' for reading").arg(path));
            return;
        }
        next.container = std::make_unique<PackedFileSystem>(next.file.get());
        if (!next.container->load()) {
            QMessageBox::critical(this, tr("Error"), tr("Invalid project file: %1").arg(path));
            return;
        }
        projectPath = projectFileName();
    }
    m_pending = std::move(next);

    m_loading = new Loading(this);
    m_loading->setObjectName(QStringLiteral("MainWindow_loading"));
    auto *thread = new ProjectThread;
    thread->setMode(ProjectThread::Load);
    thread->setPath(projectPath);
    thread->setContainer(m_pending.container.get());
    thread->setReadDicomIndex(true);
    connect(m_loading, &Loading::signalLoaded, this, &MainWindow::slotProjectLoaded);
    m_loading->start(thread);
}

void MainWindow::saveProjectAs()
{
    if (m_loading)
        return;
    auto *openFile = m_container ? qobject_cast<QFile *>(m_container->device()) : nullptr;
    const QString proposed = openFile ? openFile->fileName() : tr("Project");
    QFileDialog dialog(this, tr("Save as"), QString(), QString());
    dialog.setObjectName(QStringLiteral("MainWindow_saveDialog"));
    dialog.setNameFilter(projectFilter());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Without a suffix the saved container could not be opened again as one.
    dialog.setDefaultSuffix(QStringLiteral("drc"));
    dialog.selectFile(QFileInfo(proposed).fileName());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString target = dialog.selectedFiles().first();
    ApplicationSettings::instance().setValue(lastProjectPathKey, target);

    if (m_container) {
        if (!openFile) {
            QMessageBox::critical(this, tr("Error"), tr("Unexpected file container device type"));
            return;
        }
        if (isSameFile(openFile->fileName(), target)) {
            QMessageBox::critical(this, tr("Error"),
                                  tr("Can't overwrite current opened project.                                  "
                                     "                  \nPlease choose another file"));
            return;
        }
    }

    m_loading = new Loading(this);
    m_loading->setObjectName(QStringLiteral("MainWindow_loading"));
    auto *thread = new ProjectThread;
    thread->setMode(ProjectThread::Save);
    ProjectSaveRequest request;
    request.useContainer = true;
    request.projectName = QFileInfo(target).fileName();
    request.parentFolder = QFileInfo(target).absolutePath();
    request.sourceContainer = m_container;
    request.study = m_voxelPanel->currentStudy();
    thread->setRequest(request);
    // The record is taken now, so that edits made while the thread writes are not half saved.
    ProjectRecord record;
    m_render->scene()->toProject(&record);
    thread->setSaveProject(record);
    connect(m_loading, &Loading::signalLoaded, this, &MainWindow::slotProjectLoaded);
    m_loading->start(thread);
}

void MainWindow::slotProjectLoaded()
{
    if (!m_loading)
        return;
    auto *thread = qobject_cast<ProjectThread *>(m_loading->workerThread());
    if (!thread)
        return;
    const auto releaseOverlay = [this]() {
        m_loading->deleteLater();
        m_loading = nullptr;
    };
    if (!thread->errorText().isEmpty()) {
        QMessageBox::critical(this, tr("Error"), thread->errorText());
        if (thread->mode() == ProjectThread::Load)
            closeContainer(m_pending);
        releaseOverlay();
        return;
    }
    if (thread->mode() == ProjectThread::Save) {
        releaseOverlay();
        return;
    }

    // The new container becomes the open one; the old one is kept until the shown study no
    // longer reads through it.
    if (m_open.container)
        m_retired.push_back(std::move(m_open));
    m_open = std::move(m_pending);
    m_pending = Container();
    m_container = m_open.container.get();

    const ProjectRecord &project = thread->project();
    Scene *scene = m_render->scene();
    GLSL::makeCurrent();
    m_render->resetTools();
    scene->loadProject(project, project.meshes);
    m_modelsPanel->meshesModel()->setUnreadModels(unreadModels(*scene, thread->unreadStructures()));
    scene->notifyModelsChanged();
    m_actions[ActionView]->setIcon(m_actions[ActionFrontView]->icon());
    GLSL::doneCurrent();

    setCellSize(m_modelsPanel, 1);
    m_actions[ActionList]->setChecked(true);

    m_voxelPanel->clearSeriesSettings();
    // Nothing of the previous project stays in the views while the new one's series loads.
    m_voxelPanel->clearVolumes();
    forgetMeasurements(m_voxelPanel, m_render);
    // The replaced project's frames and volumes, which nothing holds any more, go now rather
    // than when the cache's budget runs out.
    if (CacheManager *cache = CacheManager::instance())
        cache->evictUnused();
    RenderConfigManager *presets = RenderConfigManager::instance();
    for (const ProjectSegmentationEntry &entry : project.segmentations) {
        const ProjectSegmentation &segmentation = entry.segmentation;
        if (!segmentation.config.isNull() && presets) {
            int id = presets->findConfig(segmentation.config, 1);
            if (id < 0)
                id = presets->addConfig(segmentation.config);
            m_voxelPanel->setSeriesConfigIndex(1, entry.seriesUid, id);
        }
        if (segmentation.windowLevel.isValid())
            m_voxelPanel->setSeriesWindowLevel(1, entry.seriesUid, segmentation.windowLevel);
    }

    m_seriesList->clearStudies();
    m_listedStudy = project.study;
    if (project.study) {
        m_seriesList->addStudy(project.study);
        if (project.study->seriesCount() > 0)
            m_seriesList->selectSeries(project.study, project.study->seriesUidAt(0));
    }
    m_voxelPanel->setProjectLoaded(true);
    // With the new study shown, nothing reads through the replaced containers any more.
    if (project.study && project.study->seriesCount() > 0)
        releaseRetiredContainers();

    releaseOverlay();
    m_actions[ActionSaveAs]->setEnabled(true);
    showLeftOut(thread->leftOut());
}

QHash<int, QString> MainWindow::unreadModels(const Scene &scene, const QVector<ProjectUnreadStructure> &unread)
{
    QHash<int, QString> reasons;
    for (int i = 0; i < scene.count() && !unread.isEmpty(); ++i) {
        const SceneModel &info = scene.modelInfo(i);
        const MeshGeometry *geometry = info.model ? info.model->geometry() : nullptr;
        const QSharedPointer<IndexedMesh> mesh = geometry ? geometry->cpuMesh() : QSharedPointer<IndexedMesh>();
        // A model with triangles was read, whatever another structure of the same folder did.
        if (mesh && mesh->triangleCount > 0)
            continue;
        for (const ProjectUnreadStructure &structure : unread) {
            if (structure.seriesUid == info.seriesUid && structure.structurePath == info.structurePath) {
                reasons.insert(info.id, structure.reason);
                break;
            }
        }
    }
    return reasons;
}

void MainWindow::showCurrentSeriesInList()
{
    // Highlighting must not ask the panel to load what it already shows.
    const QSignalBlocker quiet(m_seriesList);
    const QSharedPointer<Study> shown = m_voxelPanel->currentStudy();
    if (shown && !m_voxelPanel->currentSeriesUid().isEmpty())
        m_seriesList->selectSeries(shown, m_voxelPanel->currentSeriesUid());
    else if (const Study *listed = m_listedStudy.data())
        m_seriesList->clearSelection(listed);
}

void MainWindow::showLeftOut(const QVector<ProjectLeftOut> &leftOut)
{
    if (leftOut.isEmpty())
        return;
    QStringList lines;
    for (const ProjectLeftOut &entry : leftOut)
        lines << tr("%1: %2").arg(entry.file, entry.reason);
    // A damaged project lists every file once; a very long list is cut so the box fits.
    const int shown = 20;
    if (lines.size() > shown) {
        const int more = lines.size() - shown;
        lines = lines.mid(0, shown);
        lines << tr("... and %n more file(s)", nullptr, more);
    }
    QMessageBox::warning(this, tr("Warning"),
                         tr("The project was opened, but these of its files could not be used:") + QLatin1Char('\n') + lines.join(QLatin1Char('\n')));
}
