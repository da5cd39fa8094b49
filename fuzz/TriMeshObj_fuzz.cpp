// The mesh kernel's OBJ readers on a file of the input: the TriMesh reader strict and lenient,
// and the IndexedMesh reader in both precisions.
#include "fuzz/FuzzInputFile.h"
#include "fuzz/MeshCheck.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    zxfuzz::silenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray path = QFile::encodeName(zxfuzz::writeInput(QStringLiteral("input.obj"), data, size));
    for (int strict = 0; strict < 2; ++strict) {
        if (TriMesh *mesh = loadTriMeshObj(path.constData(), strict)) {
            zxfuzz::checkTriMesh(mesh);
            freeMesh(mesh);
        }
        if (IndexedMesh *mesh = loadIndexedMeshObj(path.constData(), strict)) {
            zxfuzz::checkIndexedMesh(mesh);
            freeIndexedMesh(mesh);
        }
    }
    return 0;
}
