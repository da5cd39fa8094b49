// A structure's "mesh.ply" read as a project load reads it: the whole file from a device.
#include "fuzz/MeshCheck.h"

#include <QBuffer>
#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    QBuffer device;
    device.setData(bytes);
    if (!device.open(QIODevice::ReadOnly))
        return 0;
    MeshData mesh;
    QString error;
    const bool read = readPlyMesh(&device, &mesh, &error);
    zxfuzz::checkMeshResult(read, mesh, error);
    return 0;
}
