#pragma once

#include <QString>

// Outcome of the GL start-up and of the shader loaders.
struct GLSLResult {
    enum Code : int {
        Success = 0,
        NoFunctions = 1, // neither GL function table initialises
        ShaderError = 2, // a shader cannot be read, compiled or linked
    };
    int code = Success;
    QString message;
};
