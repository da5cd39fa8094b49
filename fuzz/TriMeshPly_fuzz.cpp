// The mesh kernel's PLY reader on a file of the input, strict and lenient.
#include "fuzz/FuzzInputFile.h"
#include "fuzz/MeshCheck.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    zxfuzz::silenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray path = QFile::encodeName(zxfuzz::writeInput(QStringLiteral("input.ply"), data, size));
    for (int strict = 0; strict < 2; ++strict) {
        if (TriMesh *mesh = loadTriMeshPly(path.constData(), strict)) {
            zxfuzz::checkTriMesh(mesh);
            freeMesh(mesh);
        }
    }
    return 0;
}
