#pragma once

// Projects made in code for the project thread's tests and benchmark: meshes as the scene holds
// them (shared CPU copies) and a small study whose DICOM files are plain bytes.

#include "container/PackedFile.h"
#include "container/PackedFileSystem.h"
#include "project/records/ProjectRecord.h"
#include "dicom/DicomObject.h"
#include "mesh/MeshKernel.h"
#include "series/Series.h"
#include "series/Study.h"

#include <QFile>
#include <QSharedPointer>

#include <cstdlib>

namespace projecttest {

// A grid of (n + 1) x (n + 1) vertices in the plane z = seed, 2 n^2 triangles.
inline QSharedPointer<IndexedMesh> gridMesh(int n, float seed)
{
    const int vertices = (n + 1) * (n + 1);
    const int triangles = 2 * n * n;
    auto *positions = static_cast<float *>(std::malloc(sizeof(float) * 3 * size_t(vertices)));
    auto *indices = static_cast<int *>(std::malloc(sizeof(int) * 3 * size_t(triangles)));
    for (int y = 0; y <= n; ++y) {
        for (int x = 0; x <= n; ++x) {
            float *p = positions + 3 * (y * (n + 1) + x);
            p[0] = float(x) * 0.5f + seed;
            p[1] = float(y) * 0.25f - seed;
            p[2] = seed;
        }
    }
    int *t = indices;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const int a = y * (n + 1) + x;
            const int b = a + 1;
            const int c = a + n + 1;
            const int d = c + 1;
            const int corners[6] = {a, b, d, a, d, c};
            for (int k = 0; k < 6; ++k)
                *t++ = corners[k];
        }
    }
    IndexedMesh *mesh = createIndexedMesh(0, 0, positions, vertices, indices, triangles, nullptr);
    return QSharedPointer<IndexedMesh>(mesh, freeIndexedMesh);
}

inline ProjectStructure structureOf(const QString &name, const QColor &color, int alpha,
                                    const QSharedPointer<IndexedMesh> &mesh)
{
    ProjectStructure s;
    s.name = name;
    s.color = color;
    s.alpha = alpha;
    s.mesh.file = QStringLiteral("mesh.ply");
    s.mesh.data = mesh;
    return s;
}

inline QString seriesUid(int series)
{
    return QStringLiteral("1.2.826.0.1.3680043.9.7001.%1").arg(series + 1);
}

// What the scene gives for two segmentations: the first series with one structure, the second
// with two in the same folder (as edited files give).
inline ProjectRecord sceneRecord(int gridSize = 3)
{
    ProjectRecord record;
    ProjectSegmentationEntry a;
    a.seriesUid = seriesUid(0);
    a.path = QStringLiteral("segmentation/") + a.seriesUid + QStringLiteral("/project.xml");
    a.segmentation.name = a.seriesUid;
    a.segmentation.structures.append(
        {QStringLiteral("aorta"), structureOf("Aorta", QColor(200, 0, 0), 255, gridMesh(gridSize, 1.0f))});
    ProjectSegmentationEntry b;
    b.seriesUid = seriesUid(1);
    b.path = QStringLiteral("segmentation/") + b.seriesUid + QStringLiteral("/project.xml");
    b.segmentation.name = b.seriesUid;
    b.segmentation.structures.append(
        {QStringLiteral("liver"), structureOf("Liver", QColor(10, 160, 192), 128, gridMesh(gridSize, 2.0f))});
    b.segmentation.structures.append(
        {QStringLiteral("liver"), structureOf("Tumour", QColor(1, 2, 3), 255, gridMesh(gridSize + 1, 3.0f))});
    record.segmentations = {a, b};
    record.displayOrder = {{b.seriesUid, 0}, {a.seriesUid, 0}, {b.seriesUid, 1}};
    ProjectMarker marker;
    marker.position = QVector3D(1, 2, 3);
    marker.text = QStringLiteral("Here");
    record.markers = {marker};
    return record;
}

inline QString sopUid(int series, int image)
{
    return QStringLiteral("1.2.826.0.1.3680043.9.7001.%1.%2").arg(series + 1).arg(image + 1);
}

inline QByteArray dicomBytes(int series, int image)
{
    return QByteArray("DICM-bytes-of-") + sopUid(series, image).toLatin1();
}

// A study of two series with two objects each, their files under folder on disk or in the
// container when one is given. With leaveOneOut the last file is missing, so a copy fails.
inline QSharedPointer<Study> makeStudy(const QString &folder, PackedFileSystem *container = nullptr,
                                       bool leaveOneOut = false)
{
    auto study = QSharedPointer<Study>::create(QStringLiteral("1.2.826.0.1.3680043.9.7001"), nullptr);
    for (int s = 0; s < 2; ++s) {
        QSharedPointer<Series> series = Study::findOrCreateSeries(study, seriesUid(s));
        for (int i = 0; i < 2; ++i) {
            DicomObject *object = series->findOrCreateObject(sopUid(s, i), DicomObjectImage);
            const QString path = folder + QStringLiteral("/file%1%2").arg(s).arg(i);
            if (!(leaveOneOut && s == 1 && i == 1)) {
                if (container) {
                    std::unique_ptr<PackedFile> out = container->open(path, QIODevice::WriteOnly);
                    out->write(dicomBytes(s, i));
                    out->close();
                } else {
                    QFile f(path);
                    f.open(QIODevice::WriteOnly);
                    f.write(dicomBytes(s, i));
                }
            }
            object->setSource(container, path);
        }
    }
    return study;
}

} // namespace projecttest
