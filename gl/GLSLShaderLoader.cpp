/*
 * Turns shader source files into compiled shaders and linked programs. loadProgram loads the
 * vertex and then the fragment shader through loadShader, which has the text expanded by
 * preprocess before Qt compiles it. One define table is shared by a file and everything it
 * includes, so text order matters: a name counts from its #define onward, also in the including
 * file after the #include. Failures return null and are described in the optional GLSLResult,
 * while problems with an include are logged and the text goes on without it.
 */
#include "gl/GLSLShaderLoader.h"

#include "gl/GLSLState.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QRegularExpression>
#include <QStringList>
#include <QtDebug>

#include <memory>

namespace {

// Includes nest only a few levels in the built-in sources; a file that includes itself must
// not exhaust the stack.
constexpr int maxIncludeDepth = 32;

struct Condition {
    QString name;
    bool active;
};

QString currentVendor()
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context)
        return QString();
    const GLubyte *vendor = context->functions()->glGetString(GL_VENDOR);
    return vendor ? QString::fromUtf8(reinterpret_cast<const char *>(vendor)) : QString();
}

// The values are empty, so these names vanish from ordinary lines and serve the conditionals. One
// of GL4 and GL3 is set here, and one vendor name.
void predefine(GLSL::DefineTable &defines)
{
    defines.insert(GLSL::coreFunctions() ? QStringLiteral("GL4") : QStringLiteral("GL3"), QString());
    defines.insert(GLSL::vendorDefine(currentVendor()), QString());
}

bool preprocessFile(const QString &path, GLSL::DefineTable &defines, QByteArray &out, int depth)
{
    out.clear();
    predefine(defines);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const QString folder = QFileInfo(path).path();
    // Local to this file, so a block left open in an include ends with that include.
    QList<Condition> conditions;
    do {
        QString line = QString::fromUtf8(file.readLine());
        line.remove(QLatin1Char('\n'));
        line.remove(QLatin1Char('\r'));
        // A directive must start in the first column with single spaces between its parts: an
        // indented #ifdef has an empty first part and passes through as an ordinary line. In
        // "#define N 4 + 1" the value is just 4.
        const QStringList parts = line.split(QLatin1Char(' '), Qt::KeepEmptyParts);
        const QString &word = parts.first();
        const QString argument = parts.size() > 1 ? parts.at(1) : QString();

        // Conditions are tracked in inactive blocks too; only the innermost decides.
        if (word == QLatin1String("#ifdef")) {
            conditions.append({argument, defines.contains(argument)});
            continue;
        }
        if (word == QLatin1String("#ifndef")) {
            conditions.append({argument, !defines.contains(argument)});
            continue;
        }
        if (word == QLatin1String("#endif")) {
            if (!conditions.isEmpty())
                conditions.removeLast();
            continue;
        }
        if (word == QLatin1String("#else")) {
            if (!conditions.isEmpty())
                conditions.last().active = !conditions.last().active;
            continue;
        }
        if (word == QLatin1String("#elif")) {
            // Tests its own name only, whatever an earlier branch did.
            if (!conditions.isEmpty()) {
                conditions.removeLast();
                conditions.append({argument, defines.contains(argument)});
            }
            continue;
        }
        if (!conditions.isEmpty() && !conditions.last().active)
            continue;

        if (word == QLatin1String("#define")) {
            // An empty name would match everywhere; such a line defines nothing.
            if (!argument.isEmpty())
                defines.insert(argument, parts.size() > 2 ? parts.at(2) : QString());
            continue;
        }
        if (word == QLatin1String("#include")) {
            // Strips one delimiter at either end, quotes or angle brackets alike: <a.glsl> is 8
            // characters and leaves the middle 6.
            const QString name = argument.size() > 2 ? argument.mid(1, argument.size() - 2) : QString();
            if (name.isEmpty()) {
                qWarning("Shader '%s': #include without a file name ignored", qPrintable(path));
                continue;
            }
            // Relative names start from the including file's folder: ../common/a.glsl included
            // from a file in shaders gives common/a.glsl.
            const QString includePath =
                name.startsWith(QLatin1Char(':')) ? name : QDir::cleanPath(folder + QLatin1Char('/') + name);
            // The top file has depth 0, so a chain reaches depth 32 at most.
            if (depth >= maxIncludeDepth) {
                qWarning("Shader '%s': includes nested too deeply at '%s'", qPrintable(path),
                         qPrintable(includePath));
                continue;
            }
            QByteArray included;
            // The included text comes back fully expanded and is appended as it is; names defined
            // later do not touch it.
            if (preprocessFile(includePath, defines, included, depth + 1)) {
                out.append(included);
                out.append('\n');
            } else {
                // Left out; the compiler then names what is missing.
                qWarning("Shader '%s': included file '%s' cannot be read", qPrintable(path),
                         qPrintable(includePath));
            }
            continue;
        }
        // Replacement is a plain, case-sensitive text search in name order, each name working on
        // the result of the one before. With A as B and B as 1, an A ends as 1; with N as 4, the
        // word Nx turns into 4x.
        for (auto it = defines.cbegin(); it != defines.cend(); ++it) {
            if (!it.key().isEmpty())
                line.replace(it.key(), it.value());
        }
        out.append(line.toUtf8());
        out.append('\n');
    } while (!file.atEnd());
    return true;
}

} // namespace

namespace GLSL {

QString vendorDefine(const QString &vendor)
{
    const QString lower = vendor.toLower();
    if (lower.contains(QLatin1String("nvidia")))
        return QStringLiteral("NVIDIA");
    // A whole word only: "corporation" holds the letters too.
    static const QRegularExpression ati(QStringLiteral("\\bati\\b"));
    if (lower.contains(ati))
        return QStringLiteral("RADEON");
    return QStringLiteral("NVIDIA");
}

bool preprocess(const QString &path, DefineTable &defines, QByteArray &out)
{
    return preprocessFile(path, defines, out, 0);
}

// result is reset first, so one left over from an earlier failure does not look like an error.
// unique_ptr frees the shader on the failing paths and release hands it to the caller.
QOpenGLShader *loadShader(QOpenGLShader::ShaderType type, const QString &path, GLSLResult *result)
{
    if (result)
        *result = GLSLResult();
    auto shader = std::make_unique<QOpenGLShader>(type);
    DefineTable defines;
    QByteArray source;
    if (!preprocess(path, defines, source)) {
        if (result) {
            result->code = GLSLResult::ShaderError;
            result->message = QStringLiteral("Shader '") + path + QStringLiteral("' parsing was failed.");
        }
        return nullptr;
    }
    if (!shader->compileSourceCode(source)) {
        if (result) {
            result->code = GLSLResult::ShaderError;
            result->message = QStringLiteral("Shader '") + path + QStringLiteral("' parsing was failed:\n") + shader->log();
        }
        return nullptr;
    }
    return shader.release();
}

QOpenGLShaderProgram *loadProgram(const QString &vertexPath, const QString &fragmentPath, GLSLResult *result)
{
    std::unique_ptr<QOpenGLShader> vertex(loadShader(QOpenGLShader::Vertex, vertexPath, result));
    if (!vertex)
        return nullptr;
    std::unique_ptr<QOpenGLShader> fragment(loadShader(QOpenGLShader::Fragment, fragmentPath, result));
    if (!fragment)
        return nullptr;
    auto program = std::make_unique<QOpenGLShaderProgram>();
    program->addShader(vertex.get());
    program->addShader(fragment.get());
    // A location binding counts at the next link, so this must come before link().
    program->bindAttributeLocation("atrVertex", 0);
    const bool linked = program->link();
    // The linked program keeps working without its shader objects.
    vertex.reset();
    fragment.reset();
    if (!linked) {
        if (result) {
            result->code = GLSLResult::ShaderError;
            result->message = QStringLiteral("Shader program '") + vertexPath + QStringLiteral("', '") + fragmentPath +
                              QStringLiteral("' linking was failed:\n") + program->log();
        }
        return nullptr;
    }
    return program.release();
}

} // namespace GLSL
