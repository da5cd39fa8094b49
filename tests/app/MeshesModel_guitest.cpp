/*
 * Tests MeshesModel, the item model that presents a Scene's models as rows, and the row height of
 * its delegate. The fixture fills a scene with four models and puts a MeshesModel on top; tests
 * then act through the model interface and check the scene, or change the scene and read the rows.
 * Rows name their models by scene id, not by position, so several tests compare ids before and
 * after a change.
 */
#include "app/MeshItemDelegate.h"
#include "app/MeshesModel.h"

#include "tests/app/SceneTestModels.h"

#include <QMimeData>
#include <QSignalSpy>
#include <QStyleOptionViewItem>

#include <memory>

using apptest::SceneFixture;

namespace {

// Wraps raw bytes under the model's own MIME type, so that tests can feed dropMimeData() both
// encoded ids and broken payloads.
std::unique_ptr<QMimeData> payload(const QByteArray &bytes)
{
    auto data = std::make_unique<QMimeData>();
    data->setData(QString::fromLatin1(MeshesModel::mimeType), bytes);
    return data;
}

class MeshesModelTest : public SceneFixture {
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        for (const char *name : {"Liver", "Kidney", "Spleen", "Aorta"})
            addModel(scene, QString::fromLatin1(name));
        // Built after the models are added, so its rows exist from the start without a reload().
        model = std::make_unique<MeshesModel>(&scene);
    }
    Scene scene;
    // Declared after the scene it points to, so it is destroyed first.
    std::unique_ptr<MeshesModel> model;
};

} // namespace

TEST(MeshesModelPayload, IdsAreABigEndianCountFollowedByBigEndianIds)
{
    // Four bytes of count, then four per id: {3, 17} gives 00000002 00000003 00000011, 17 being
    // hex 11.
    EXPECT_EQ(MeshesModel::encodeIds({3, 17}), QByteArray::fromHex("000000020000000300000011"));
    EXPECT_EQ(MeshesModel::encodeIds({}), QByteArray::fromHex("00000000"));
    // Ids are signed: -2 travels as its two's complement, fffffffe.
    EXPECT_EQ(MeshesModel::encodeIds({-2}), QByteArray::fromHex("00000001fffffffe"));
    EXPECT_EQ(MeshesModel::decodeIds(QByteArray::fromHex("000000020000000300000011")), (QVector<int>{3, 17}));
    EXPECT_EQ(MeshesModel::decodeIds(QByteArray::fromHex("00000001fffffffe")), (QVector<int>{-2}));
    // Trailing bytes beyond the count are not read.
    EXPECT_EQ(MeshesModel::decodeIds(QByteArray::fromHex("00000001000000050000")), (QVector<int>{5}));
    // Empty, shorter than a count, one id short of its count of 2, a huge count with no ids, and a
    // count whose sign bit is set: each decodes to no ids at all.
    const QByteArray bad[] = {QByteArray(), QByteArray::fromHex("000000"), QByteArray::fromHex("0000000200000003"),
                              QByteArray::fromHex("7fffffff"), QByteArray::fromHex("ffffffff00000001")};
    for (const QByteArray &bytes : bad)
        EXPECT_TRUE(MeshesModel::decodeIds(bytes).isEmpty()) << bytes.toHex().constData();
}

TEST_F(MeshesModelTest, RowsFollowTheScenesOrderWithNameVolumeAndColour)
{
    ASSERT_EQ(model->rowCount(), 4);
    EXPECT_EQ(model->columnCount(), 3);
    EXPECT_EQ(model->index(1, 0).data().toString(), QStringLiteral("Kidney"));
    EXPECT_EQ(model->index(1, 0).data(Qt::UserRole).toInt(), scene.modelId(1));
    EXPECT_EQ(model->index(1, 2).data(Qt::UserRole).toInt(), scene.modelId(1));
    EXPECT_EQ(model->index(0, 1).data().toString(), QStringLiteral("1.00 ml"));
    EXPECT_EQ(model->index(0, 2).data(Qt::DecorationRole).value<QColor>(), QColor(200, 100, 50));
    EXPECT_EQ(model->index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    EXPECT_FALSE(model->index(0, 1).data(Qt::CheckStateRole).isValid());
    // The list is flat: a row has neither a parent nor children.
    EXPECT_FALSE(model->parent(model->index(2, 0)).isValid());
    EXPECT_EQ(model->rowCount(model->index(2, 0)), 0);
    // The volume cell carries the id as well, so a cell in any of the three columns leads to its
    // model.
    EXPECT_EQ(model->itemData(model->index(3, 1)).value(Qt::UserRole).toInt(), scene.modelId(3));

    EXPECT_TRUE(model->flags(model->index(0, 0)) & Qt::ItemIsUserCheckable);
    EXPECT_TRUE(model->flags(model->index(0, 1)) & Qt::ItemIsDragEnabled);
    // A cell refuses drops while the invalid root index takes them, so a drop lands between rows
    // or in the empty area, not on a row.
    EXPECT_FALSE(model->flags(model->index(0, 1)) & Qt::ItemIsDropEnabled);
    EXPECT_TRUE(model->flags(QModelIndex()) & Qt::ItemIsDropEnabled);
    EXPECT_EQ(model->supportedDragActions(), Qt::MoveAction);
    EXPECT_EQ(model->supportedDropActions(), Qt::MoveAction);
}

TEST_F(MeshesModelTest, ASmallVolumeShowsTwoDecimalsRightAligned)
{
    // 1 x 1 x 4 mm: 0.004 ml.
    addModel(scene, QStringLiteral("Node"), QColor(10, 20, 30), true, {0, 0, 0}, {1, 1, 4});
    // The scene was changed without the model being told, so the rows are rebuilt before row 4 is
    // read.
    model->reload();
    const QModelIndex volume = model->index(4, 1);
    EXPECT_EQ(volume.data().toString(), QStringLiteral("0.00 ml"));
    EXPECT_EQ(volume.data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
}

TEST_F(MeshesModelTest, TheHeaderLeavesTheNameColumnToItsCheckBoxAndRowsAre30High)
{
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QString());
    EXPECT_FALSE(model->headerData(1, Qt::Horizontal).toString().isEmpty());
    EXPECT_FALSE(model->headerData(2, Qt::Horizontal).toString().isEmpty());
    EXPECT_FALSE(model->headerData(0, Qt::Vertical).isValid());
    MeshItemDelegate delegate;
    EXPECT_EQ(delegate.sizeHint(QStyleOptionViewItem(), model->index(0, 0)).height(), 30);
}

TEST_F(MeshesModelTest, DraggedRowsCarryEachIdOnceInSelectionOrder)
{
    // Two rows of three cells each, the later row first.
    QModelIndexList indexes;
    for (int column = 0; column < 3; ++column)
        indexes << model->index(2, column);
    for (int column = 0; column < 3; ++column)
        indexes << model->index(0, column);
    std::unique_ptr<QMimeData> data(model->mimeData(indexes));
    ASSERT_TRUE(data->hasFormat(QStringLiteral("Halcyte/scene/ModelId")));
    EXPECT_EQ(model->mimeTypes(), QStringList{QStringLiteral("Halcyte/scene/ModelId")});
    // Six indexes come down to two ids, in the order in which their rows first appear: row 2
    // before row 0.
    EXPECT_EQ(data->data(QStringLiteral("Halcyte/scene/ModelId")),
              MeshesModel::encodeIds({scene.modelId(2), scene.modelId(0)}));
}

TEST_F(MeshesModelTest, DropsMoveTheCarriedModelsToTheTargetRow)
{
    const QVector<int> before = ids(scene); // 1 2 3 4
    auto data = payload(MeshesModel::encodeIds({before[0], before[2]}));
    ASSERT_TRUE(model->canDropMimeData(data.get(), Qt::MoveAction, -1, -1, QModelIndex()));
    // Row and column -1 with an invalid parent is how Qt reports a drop on the empty area, and the
    // carried models go to the end: taking ids 1 and 3 out of 1 2 3 4 and appending them gives 2 4
    // 1 3.
    ASSERT_TRUE(model->dropMimeData(data.get(), Qt::MoveAction, -1, -1, QModelIndex()));
    EXPECT_EQ(ids(scene), (QVector<int>{before[1], before[3], before[0], before[2]}));
    EXPECT_EQ(model->index(2, 0).data().toString(), QStringLiteral("Liver"));

    // Between the first two rows.
    auto second = payload(MeshesModel::encodeIds({before[0]}));
    // Row 1 means the gap before the second row: from 2 4 1 3, id 1 leaves and returns at position
    // 1, giving 2 1 4 3.
    ASSERT_TRUE(model->dropMimeData(second.get(), Qt::MoveAction, 1, 0, QModelIndex()));
    EXPECT_EQ(ids(scene), (QVector<int>{before[1], before[0], before[3], before[2]}));
    EXPECT_EQ(model->index(1, 0).data().toString(), QStringLiteral("Liver"));

    // The ignore action accepts and moves nothing; other formats are refused.
    EXPECT_TRUE(model->dropMimeData(second.get(), Qt::IgnoreAction, 0, 0, QModelIndex()));
    EXPECT_EQ(ids(scene), (QVector<int>{before[1], before[0], before[3], before[2]}));
    QMimeData text;
    text.setText(QStringLiteral("1"));
    EXPECT_FALSE(model->canDropMimeData(&text, Qt::MoveAction, 0, 0, QModelIndex()));
    EXPECT_FALSE(model->dropMimeData(&text, Qt::MoveAction, 0, 0, QModelIndex()));
}

TEST_F(MeshesModelTest, DamagedOrForeignPayloadsMoveNothingAndRebuildTheList)
{
    const QVector<int> before = ids(scene);
    // The last payload is well formed, but its ids 99 and -5 belong to no model of the scene.
    const QByteArray payloads[] = {QByteArray::fromHex("000000"), QByteArray::fromHex("0000000200000001"),
                                   QByteArray::fromHex("7fffffff"), MeshesModel::encodeIds({99, -5})};
    for (const QByteArray &bytes : payloads) {
        QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
        auto data = payload(bytes);
        // Even a drop that moves nothing is reported as taken. The spy is new for each payload, so
        // a count of one means one rebuild per drop.
        EXPECT_TRUE(model->dropMimeData(data.get(), Qt::MoveAction, 0, 0, QModelIndex())) << bytes.toHex().constData();
        EXPECT_EQ(ids(scene), before);
        EXPECT_EQ(resets.count(), 1);
        EXPECT_EQ(model->rowCount(), 4);
    }
}

TEST_F(MeshesModelTest, EditsGoIntoTheScene)
{
    const int kidney = scene.modelId(1);
    QSignalSpy visibility(model.get(), &MeshesModel::meshVisibilityChanged);
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    ASSERT_TRUE(model->setData(model->index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(scene.modelInfo(1).visible);
    EXPECT_EQ(visibility.count(), 1);
    // One tick is announced by two dataChanged signals, while the visibility signal comes once.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(scene.modelInfo(1).name, QStringLiteral("Kidney"));
    EXPECT_EQ(colorOf(scene, kidney), QColor(200, 100, 50));
    EXPECT_EQ(model->index(1, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));

    // A new colour keeps the model's opacity.
    scene.setModelColor(1, QColor(200, 100, 50, 128));
    ASSERT_TRUE(model->setData(model->index(1, 2), QColor(0, 0, 255), Qt::DecorationRole));
    EXPECT_EQ(colorOf(scene, kidney), QColor(0, 0, 255, 128));

    ASSERT_TRUE(model->setData(model->index(1, 0), QStringLiteral("Left kidney"), Qt::EditRole));
    EXPECT_EQ(scene.modelInfo(1).name, QStringLiteral("Left kidney"));
    // The volume column and an invalid index refuse edits.
    EXPECT_FALSE(model->setData(model->index(1, 1), QStringLiteral("x"), Qt::EditRole));
    EXPECT_FALSE(model->setData(QModelIndex(), Qt::Unchecked, Qt::CheckStateRole));

    // The unused subtree setter: hidden, then each toggled.
    model->setVisibility(QModelIndex(), MeshesModel::Hide);
    for (int i = 0; i < scene.count(); ++i)
        EXPECT_FALSE(scene.modelInfo(i).visible);
    model->setVisibility(QModelIndex(), MeshesModel::Toggle);
    for (int i = 0; i < scene.count(); ++i)
        EXPECT_TRUE(scene.modelInfo(i).visible);
}

TEST_F(MeshesModelTest, ARowWhoseModelTheSceneDroppedReadsAndChangesNothing)
{
    // Read before the removal, which shifts the scene's positions: Spleen goes from 2 to 1 there,
    // while its list row stays 2.
    const int spleen = scene.modelId(2);
    // The scene drops the first model; the list has not been rebuilt yet.
    scene.removeModel(0);
    // Row 0 still holds the dropped model's id, which no longer finds a model, so reads are
    // invalid and edits are refused. Going by position would reach Kidney instead.
    EXPECT_FALSE(model->index(0, 0).data().isValid());
    EXPECT_FALSE(model->index(0, 1).data().isValid());
    EXPECT_FALSE(model->index(0, 2).data(Qt::DecorationRole).isValid());
    EXPECT_FALSE(model->index(0, 0).data(Qt::CheckStateRole).isValid());
    EXPECT_FALSE(model->setData(model->index(0, 0), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(model->setData(model->index(0, 2), QColor(Qt::green), Qt::DecorationRole));
    EXPECT_FALSE(model->setData(model->index(0, 0), QStringLiteral("Renamed"), Qt::EditRole));
    for (int i = 0; i < scene.count(); ++i) {
        EXPECT_TRUE(scene.modelInfo(i).visible);
        EXPECT_NE(scene.modelInfo(i).name, QStringLiteral("Renamed"));
        EXPECT_EQ(scene.model(i)->material().diffuse, QColor(200, 100, 50));
    }
    // Rows of models still there keep naming them by id.
    EXPECT_EQ(model->index(2, 0).data().toString(), QStringLiteral("Spleen"));
    EXPECT_EQ(model->index(2, 0).data(Qt::UserRole).toInt(), spleen);
}
