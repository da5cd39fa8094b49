// Drag payloads from outside the program: whatever their bytes say, a drop moves only models the
// scene knows and never allocates from the count it reads.

#include "app/MeshesModel.h"
#include "scene/Scene.h"

#include <gtest/gtest.h>

#include <QMimeData>
#include <QSignalSpy>

TEST(MeshesModelDrop, DamagedPayloadsReadAsNoIdsAndMoveNothing)
{
    Scene scene;
    MeshesModel model(&scene);
    const QByteArray payloads[] = {
        QByteArray(),
        QByteArray::fromHex("00"),
        QByteArray::fromHex("000000"),
        QByteArray::fromHex("00000002000000"),
        QByteArray::fromHex("0000000200000003"),
        QByteArray::fromHex("7fffffff"),
        QByteArray::fromHex("ffffffff"),
        QByteArray::fromHex("ffffffff0000000100000002"),
        QByteArray::fromHex("00000003000000010000000200"),
    };
    for (const QByteArray &bytes : payloads) {
        EXPECT_TRUE(MeshesModel::decodeIds(bytes).isEmpty()) << bytes.toHex().constData();
        QMimeData data;
        data.setData(QStringLiteral("Halcyte/scene/ModelId"), bytes);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        EXPECT_TRUE(model.dropMimeData(&data, Qt::MoveAction, -1, -1, QModelIndex())) << bytes.toHex().constData();
        EXPECT_EQ(resets.count(), 1);
        EXPECT_EQ(scene.count(), 0);
        EXPECT_EQ(model.rowCount(), 0);
    }
    // Ids the scene does not know move nothing either.
    QMimeData unknown;
    unknown.setData(QStringLiteral("Halcyte/scene/ModelId"), MeshesModel::encodeIds({1, 2, -7}));
    EXPECT_TRUE(model.dropMimeData(&unknown, Qt::MoveAction, 5, 0, QModelIndex()));
    EXPECT_EQ(scene.count(), 0);
}

TEST(MeshesModelDrop, WholePayloadsReadBackTheirIds)
{
    const QVector<int> ids{0, 1, -1, 2147483647, -2147483647 - 1, 17};
    EXPECT_EQ(MeshesModel::decodeIds(MeshesModel::encodeIds(ids)), ids);
}
