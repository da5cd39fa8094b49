// A project container opened read-only: every folder listed, every entry opened and read.
#include "fuzz/FuzzSupport.h"

#include "container/PackedFile.h"
#include "container/PackedFileSystem.h"

#include <QFile>
#include <QStringList>

#include <memory>

namespace {

void walk(PackedFileSystem &fs, const QString &folder, int depth)
{
    if (depth > 64)
        return;
    const QString prefix = folder.isEmpty() ? QString() : folder + QLatin1Char('/');
    for (const QString &name : fs.fileNames(folder)) {
        std::unique_ptr<PackedFile> entry = fs.open(prefix + name, QIODevice::ReadOnly);
        if (!entry)
            continue;
        char buffer[4096];
        while (entry->read(buffer, sizeof buffer) > 0) {
        }
        // A second read after seeking back into the middle, as the DICOM reader does.
        if (entry->size() > 2 && entry->seek(entry->size() / 2))
            entry->read(buffer, sizeof buffer);
    }
    for (const QString &name : fs.directoryNames(folder))
        walk(fs, prefix + name, depth + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = zxfuzz::writeInput(QStringLiteral("project.drc"), data, size);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    PackedFileSystem fs(&file);
    if (fs.load())
        walk(fs, QString(), 0);
    return 0;
}
