// An OBJ mesh read as the orientation figure reads its file: a text device from its start.
#include "fuzz/MeshCheck.h"

#include <QBuffer>
#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    QBuffer device;
    device.setData(bytes);
    if (!device.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    MeshData mesh;
    QString error;
    const bool read = readObjMesh(&device, &mesh, &error);
    zxfuzz::checkMeshResult(read, mesh, error);
    return 0;
}
