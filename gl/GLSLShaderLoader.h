#pragma once

#include "gl/GLSLResult.h"

#include <QByteArray>
#include <QMap>
#include <QOpenGLShader>
#include <QString>

class QOpenGLShaderProgram;

namespace GLSL {

// Names defined for one preprocessing run and every file it includes, in name order.
using DefineTable = QMap<QString, QString>;

// The vendor define for a GL vendor string: "RADEON" for the word "ati", else "NVIDIA".
QString vendorDefine(const QString &vendor);

// Expands the shader source at path (a ":" resource or a file) into out: #include, #define and
// the conditional directives are resolved, the defined names replaced in every other line.
// False only when the file itself cannot be opened.
bool preprocess(const QString &path, DefineTable &defines, QByteArray &out);

// A compiled shader of the given kind, owned by the caller, or null with the reason in result.
QOpenGLShader *loadShader(QOpenGLShader::ShaderType type, const QString &path, GLSLResult *result = nullptr);

// A linked program with "atrVertex" at location 0, owned by the caller, or null with the reason
// in result. Needs a current context.
QOpenGLShaderProgram *loadProgram(const QString &vertexPath, const QString &fragmentPath,
                                  GLSLResult *result = nullptr);

} // namespace GLSL
