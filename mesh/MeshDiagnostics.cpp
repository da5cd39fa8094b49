/*
 * Writes printf-style text to standard output under one shared flag; when the flag is zero,
 * printMessage writes a flushed dot instead and printVerbose writes nothing.
 */
#include "mesh/MeshKernel.h"

#include <cstdarg>
#include <cstdio>

int meshVerboseFlag = 1;

int printMessage(const char *format, ...)
{
    if (!meshVerboseFlag) {
        std::fputc('.', stdout);
        std::fflush(stdout);
        return 1;
    }
    va_list args;
    va_start(args, format);
    const int written = std::vprintf(format, args);
    va_end(args);
    return written;
}

int printVerbose(const char *format, ...)
{
    if (!meshVerboseFlag)
        return 0;
    va_list args;
    va_start(args, format);
    const int written = std::vprintf(format, args);
    va_end(args);
    return written;
}
