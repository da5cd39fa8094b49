/*
 * Checks the shared GL state from outside: what the shader loaders report on failure, how
 * makeCurrent and doneCurrent nest, how pending GL errors are logged, and which values hold after
 * start-up. GLFixture opens one section before a test and closes one after it, so a test that
 * closes that section itself must open another before it ends. Two helpers feed the tests, one
 * writing shader sources into a temporary directory and one collecting Qt messages. The last test
 * leaves GL aside and drives a modal message box from a timer.
 */
#include "gl/GLSLShaderLoader.h"
#include "gl/GLSLState.h"
#include "tests/gl/GLTestFixture.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QOffscreenSurface>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

namespace {

// A Qt message handler is a plain function pointer and cannot capture, so the collected text lives
// at file level. Clear it before installing the handler.
QStringList s_messages;

void collectMessages(QtMsgType, const QMessageLogContext &, const QString &message)
{
    s_messages.append(message);
}

class GLSLStateTest : public gltest::GLFixture {};

// The file object is destroyed on return, which flushes and closes it, so a loader opening the
// returned path finds the complete text.
QString writeSource(const zxtest::TempDir &dir, const QString &name, const QByteArray &text)
{
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return file.fileName();
}

// A widget whose paint handler brackets a section as code called from it would.
class SectionWidget : public QOpenGLWidget {
public:
    bool stillCurrent = false;
    bool painted = false;

protected:
    void paintGL() override
    {
        // QOpenGLWidget has already made its own context current here. Two nested sections are
        // closed by two calls, and the third close has no partner; none of this may take the
        // widget's context away.
        GLSL::makeCurrent();
        GLSL::makeCurrent();
        GLSL::doneCurrent();
        GLSL::doneCurrent();
        GLSL::doneCurrent(); // unpaired
        stillCurrent = QOpenGLContext::currentContext() == context();
        painted = true;
    }
};

} // namespace

TEST_F(GLSLStateTest, LoadersReportWhatFailed)
{
    zxtest::TempDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing.txt"));
    GLSLResult result;
    EXPECT_EQ(GLSL::loadShader(QOpenGLShader::Vertex, missing, &result), nullptr);
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.message, QStringLiteral("Shader '") + missing + QStringLiteral("' parsing was failed."));

    // The undeclared name makes compilation fail, so unlike the missing file this message carries
    // a log after the line break. The size check below proves that the log is not empty.
    const QString broken = writeSource(dir, QStringLiteral("broken.txt"), "#version 430\nvoid main() { oops }\n");
    EXPECT_EQ(GLSL::loadShader(QOpenGLShader::Fragment, broken, &result), nullptr);
    EXPECT_EQ(result.code, 2);
    EXPECT_TRUE(result.message.startsWith(QStringLiteral("Shader '") + broken + QStringLiteral("' parsing was failed:\n")));
    EXPECT_GT(result.message.size(), (QStringLiteral("Shader '") + broken + QStringLiteral("' parsing was failed:\n")).size());

    const QString vertex = QStringLiteral(":/resources/shaders/system/vert_color.txt");
    // A fragment shader without main compiles on its own and fails at linking, which is what
    // brings out the program message naming both sources.
    const QString noMain = writeSource(dir, QStringLiteral("nomain.txt"),
                                       "#version 430\nout vec4 outColor;\nvoid helper() { outColor = vec4(1.0); }\n");
    EXPECT_EQ(GLSL::loadProgram(vertex, noMain, &result), nullptr);
    EXPECT_EQ(result.code, 2);
    EXPECT_TRUE(result.message.startsWith(QStringLiteral("Shader program '") + vertex + QStringLiteral("', '") + noMain +
                                          QStringLiteral("' linking was failed:\n")))
        << qPrintable(result.message);

    // Without a result record only the null return tells.
    EXPECT_EQ(GLSL::loadProgram(vertex, noMain), nullptr);

    // The caller owns the returned program. The record still holds the linking failure, so the
    // zero code and empty message show that success overwrites an old result.
    std::unique_ptr<QOpenGLShaderProgram> program(
        GLSL::loadProgram(vertex, QStringLiteral(":/resources/shaders/system/frag_nontrans.txt"), &result));
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(result.message.isEmpty());
    EXPECT_EQ(program->attributeLocation("atrVertex"), 0);
}

TEST_F(GLSLStateTest, SectionsNestAndAnUnpairedDoneChangesNothing)
{
    // The fixture's section made the share context current.
    QOpenGLContext *share = QOpenGLContext::globalShareContext();
    ASSERT_EQ(QOpenGLContext::currentContext(), share);
    // The fixture's section counts as 1, so this makes 2. The first close leaves 1 and keeps the
    // context, the second reaches 0 and releases it.
    GLSL::makeCurrent();
    GLSL::doneCurrent();
    EXPECT_EQ(QOpenGLContext::currentContext(), share);
    GLSL::doneCurrent();
    EXPECT_EQ(QOpenGLContext::currentContext(), nullptr);
    EXPECT_EQ(GLSL::state()->nesting, 0);

    // Unpaired: nothing to release, and the count does not go below zero.
    ASSERT_TRUE(share->makeCurrent(GLSL::state()->surface));
    GLSL::doneCurrent();
    EXPECT_EQ(QOpenGLContext::currentContext(), share);
    EXPECT_EQ(GLSL::state()->nesting, 0);
    share->doneCurrent();
    // Reopens a section for the fixture's TearDown to close.
    GLSL::makeCurrent();
    EXPECT_EQ(QOpenGLContext::currentContext(), share);
    EXPECT_EQ(GLSL::state()->nesting, 1);
}

TEST_F(GLSLStateTest, SectionInsideAPaintHandlerLeavesItsContextCurrent)
{
    // With the fixture's section still open, the handler's third doneCurrent would pair with it
    // instead of being unpaired.
    GLSL::doneCurrent();
    SectionWidget widget;
    widget.resize(32, 32);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    // Runs paintGL before returning, so both flags are set when they are read.
    widget.grabFramebuffer();
    EXPECT_TRUE(widget.painted);
    EXPECT_TRUE(widget.stillCurrent);
    GLSL::makeCurrent();
}

TEST_F(GLSLStateTest, CheckErrorsLogsEachError)
{
    s_messages.clear();
    QtMessageHandler previous = qInstallMessageHandler(collectMessages);
    // An unknown capability raises GL_INVALID_ENUM, which is 1280 in decimal.
    f->glEnable(0x7FFF);
    EXPECT_EQ(GLSL::checkErrors(), 0);
    // The first call has drained the error queue, so this one must add no second message.
    GLSL::checkErrors();
    // Restore the handler before checking, or later messages of the process would still land in
    // the list.
    qInstallMessageHandler(previous);
    EXPECT_EQ(s_messages, QStringList{QStringLiteral("OpenGL error: 1280")});
}

// The state is started once per suite, so a test here that changes one of these values has to put
// it back.
TEST_F(GLSLStateTest, DefaultStateAfterStartUp)
{
    GLSLState *s = GLSL::state();
    EXPECT_EQ(s->lightDirection, QVector3D(0, 0, 1));
    EXPECT_EQ(s->lightColor, QColor(255, 255, 255, 255));
    EXPECT_EQ(s->font.pixelSize(), 15);
    EXPECT_EQ(s->messageCursor, QVector2D(5, 5));
    EXPECT_EQ(s->litMaterial.culling, 2);
    EXPECT_EQ(s->currentExternal, nullptr);
    EXPECT_EQ(s->currentPassProgram, nullptr);
    EXPECT_TRUE(f->glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(f->glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(f->glIsEnabled(GL_BLEND));
    EXPECT_FALSE(f->glIsEnabled(GL_CLIP_DISTANCE0 + 5));
}

TEST(ExecMessageBox, ReturnsTheClickedButton)
{
    QTimer timer;
    // execMessageBox blocks in its own event loop, so the click has to come from a timer started
    // beforehand. A tick that finds no message box does nothing and the next one tries again.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            timer.stop();
            EXPECT_EQ(box->text(), QStringLiteral("Body"));
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Critical error"));
            // Cancel rather than Ok, so that a function returning the first button whatever was
            // clicked would fail.
            QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
        }
    });
    timer.start(20);
    EXPECT_EQ(execMessageBox(QMessageBox::Critical, QStringLiteral("Critical error"), QStringLiteral("Body"),
                             QMessageBox::Ok | QMessageBox::Cancel),
              QMessageBox::Cancel);
}
