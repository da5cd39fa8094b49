/*
 * Runs the program from the crash handler to the exit code. Process-wide hooks come first, then
 * the application object with its catalogues, the last run's crash note, OpenGL and the services,
 * and finally the main window. A step that fails returns through startupFailure(), while the
 * ServiceGuard objects release the cache and the presets if they were already created. After a
 * normal run the guards are dismissed and explicit calls take the services down, ending with the
 * catalogues and the application object.
 */
#include "app/ZentrixMain.h"

#include "app/MainWindow.h"
#include "app/MessageHandler.h"
#include "app/StyleSheet.h"
#include "dicom/DicomDecoderRegistration.h"
#include "dicom/DicomObject.h"
#include "engine/VolumeEngine.h"
#include "foundation/CacheManager.h"
#include "foundation/CrashDumpFilter.h"
#include "foundation/ThreadPool.h"
#include "gl/GLSLState.h"
#include "presets/RenderConfigManager.h"
#include "resources/BuiltInResources.h"
#include "scene/video/VideoRecorder.h"
#include "volumeview/VolumeModel.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QStandardPaths>
#include <QTranslator>

#include <memory>

// Default visibility keeps the symbol exported even when the build hides symbols.
__attribute__((visibility("default"))) int NvOptimusEnablementCuda = 1;

namespace {

QString tr(const char *text)
{
    // Free functions have no class context, so their texts are looked up under "main"; the
    // catalogue must use the same name.
    return QCoreApplication::translate("main", text);
}

int startupFailure(const QString &text)
{
    execMessageBox(QMessageBox::Critical, tr("Critical error"), text);
    return 1;
}

// Releases a service when start-up fails or throws after it was created; dismissed once the
// normal shut-down takes over.
class ServiceGuard {
public:
    // Guards are locals, so on an early return they run in reverse order of creation: the presets
    // are released before the cache.
    explicit ServiceGuard(void (*release)()) : m_release(release) {}
    ~ServiceGuard()
    {
        if (m_release)
            m_release();
    }
    void dismiss() { m_release = nullptr; }

private:
    void (*m_release)();
};

// The application keeps a bare pointer to an installed translator, so the caller owns it and must
// keep it alive. A catalogue that does not load is not installed, and the source texts show.
void installTranslator(std::unique_ptr<QTranslator> &translator, const QString &path)
{
    translator = std::make_unique<QTranslator>();
    if (translator->load(path, QString(), QString(), QString()))
        QCoreApplication::installTranslator(translator.get());
}

// A fault's handler can neither log through the toolkit nor show a box: it leaves a note in the
// data folder, and the next start logs its lines and tells the user, once per note.
void reportLastCrash(const QString &notePath)
{
    const CrashNote note = takeCrashNote(notePath);
    if (!note.present)
        return;
    // The line is passed as an argument, not as the format, so percent signs in it are printed as
    // they are.
    for (const QString &line : note.logLines)
        qCritical("%s", qUtf8Printable(line));
    if (note.status == CrashNote::Saved)
        execMessageBox(QMessageBox::NoIcon, tr("Critical"),
                       tr("Unhandled exeption has occured. Dump saved to file: %1").arg(note.dumpPath),
                       QMessageBox::Ok);
    else if (note.status == CrashNote::Failed)
        execMessageBox(QMessageBox::NoIcon, tr("Critical"),
                       tr("Unhandled exeption has occured. Dump has not been saved due to error (see log for "
                          "details)."),
                       QMessageBox::Ok);
}

} // namespace

int zentrixMain(int argc, char **argv, StartupStep failedStep)
{
    installCrashHandler();
    registerDicomDecoders();
    initBuiltInResources();
    qInstallMessageHandler(messageHandler);
    // Qt reads this attribute when the application object is built, so it has to be set before
    // that.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    // Destroyed in reverse order: the toolkit's catalogue first, then the program's, then the
    // application object.
    auto application = std::make_unique<QApplication>(argc, argv);
    std::unique_ptr<QTranslator> ownCatalogue;
    std::unique_ptr<QTranslator> toolkitCatalogue;
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/resources/Zentrix_icon")));
    installTranslator(ownCatalogue, QStringLiteral(":/resources/Zentrix_zh_CN.qm"));
    installTranslator(toolkitCatalogue, QStringLiteral(":/resources/qt_zh_CN.qm"));

    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString crashNote = dataFolder + QStringLiteral("/crash-note");
    // The old note is dealt with before the path is given to the crash handler for this run.
    // Without a data folder no path is set.
    reportLastCrash(crashNote);
    if (QDir().mkpath(dataFolder))
        setCrashNotePath(crashNote);

    const GLSLResult gl = GLSL::initialize();
    if (gl.code == GLSLResult::NoFunctions)
        return startupFailure(tr("OpenGL initialization was ended with error."));
    if (gl.code == GLSLResult::ShaderError)
        return startupFailure(tr("Shaders initialization was ended with error:\n%1").arg(gl.message));
    if (gl.code != GLSLResult::Success)
        return startupFailure(tr("Unknown error."));

    applyStyleSheetFile(QStringLiteral(":/resources/style.css"));
    Utils::Multiprocessing::ThreadPoolManager::create();

    // The test on the left of || comes first, so a step named by failedStep is reported as failed
    // without its real call being made.
    if (failedStep == StartupStep::Cache || !CacheManager::create())
        return startupFailure(tr("Cashe manager initialization failure."));
    ServiceGuard cacheGuard(&CacheManager::destroy);
    if (failedStep == StartupStep::DicomObjects || !DicomObject::initPixelDataCache())
        return startupFailure(tr("DICOM object initialization failure."));
    if (failedStep == StartupStep::Presets || !RenderConfigManager::create())
        return startupFailure(tr("Render config manager initialization failure."));
    ServiceGuard presetGuard(&RenderConfigManager::destroy);
    if (failedStep == StartupStep::VolumeModel || !VolumeModel::initialize())
        return startupFailure(tr("Volume model initialization failure."));
    VideoRecorder::initialize();

    int result = 0;
    {
        // The inner block destroys the window, and what it owns, while the services it may use are
        // still up.
        auto window = std::make_unique<MainWindow>();
        window->showMaximized();
        result = QApplication::exec();
    }
    // From here the calls below release both services. Guards left armed would release them again
    // on return, after the application object has gone.
    presetGuard.dismiss();
    cacheGuard.dismiss();

    GLSL::shutdown();
    // The event loop has ended, so objects waiting for deleteLater() are deleted by hand, before
    // the services below go down.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    CacheManager::destroy();
    deviceShutdown();
    cleanupDicomDecoders();
    Utils::Multiprocessing::ThreadPoolManager::destroy();
    RenderConfigManager::destroy();
    CacheManager::destroy();

    toolkitCatalogue.reset();
    ownCatalogue.reset();
    application.reset();
    return result;
}
