#include "volumeview/VolumeModel.h"

#include "mesh/MaskVolume.h"
#include "mesh/MeshKernel.h"
#include "mesh/ShellMesh.h"
#include "presets/BuiltinPresets.h"
#include "presets/WindowLevel.h"
#include "tests/support/IndexedMeshChecks.h"
#include "tests/volumeview/ModelTestSeries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// Bright voxels in the block x 2..5, y 1..3 of every slice, the rest dark. Real values -1024 and
// 1976: the grey-level preset's window from 400 to 600 shows only the bright block.
class VisibleVoxelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(zxtest::ensureFrameCache());
        zxtest::VolumeSeriesPlan plan = zxtest::planAt({0.0, -1.0, -2.0, -3.0});
        plan.value = [](int x, int y, int) { return x >= 2 && x <= 5 && y >= 1 && y <= 3 ? 3000 : 0; };
        series = std::make_unique<zxtest::ModelSeries>(plan);
        ASSERT_TRUE(series->ok);
        model = std::make_unique<VolumeModel>(series->get(), 0, 1);
        ASSERT_TRUE(model->hasVolume());
        ASSERT_TRUE(zxtest::fillVolume(*model, series->get()));
        model->size(x, y, z);
    }

    std::unique_ptr<zxtest::ModelSeries> series;
    std::unique_ptr<VolumeModel> model;
    int x = 0, y = 0, z = 0;
    const RenderConfig preset = createGreyLevelConfig();
    const WindowLevel shown{500.0f, 200.0f, 0.0f};
};

TEST_F(VisibleVoxelsTest, MaskHoldsWhatThePresetShows)
{
    MaskVolume *mask = model->visibleVoxelsMask(nullptr, preset, shown, 0, 0.01f);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->x1, 31) << "rows of whole 32-bit words";
    EXPECT_EQ(countMaskVoxels(mask), int64_t(4) * 3 * z);
    int32_t box[6];
    ASSERT_EQ(computeMaskBounds(mask, box), 1);
    EXPECT_EQ(box[0], 2);
    EXPECT_EQ(box[3], 5);
    EXPECT_EQ(box[1], 1);
    EXPECT_EQ(box[4], 3);
    EXPECT_DOUBLE_EQ(VolumeModel::maskVolumeMm3(mask, QVector3D(1, 2, 0.5f)), 4.0 * 3 * z);
    freeMask(mask);
    EXPECT_DOUBLE_EQ(VolumeModel::maskVolumeMm3(nullptr, QVector3D(1, 1, 1)), 0.0);
}

// The same block as a closed shell, placed at the volume's origin with its voxel size.
TEST_F(VisibleVoxelsTest, ShellMeshEnclosesTheShownVoxels)
{
    const double spacing = model->voxelSize(), *origin = model->origin();

    // Centre vertices run one voxel outside the block: x 1 to 6, y 0 to 4, z -1 to z.
    const zxtest::MeshPtr centre(model->visibleShellMesh(nullptr, preset, shown, 0.01f, 1, 0));
    ASSERT_NE(centre, nullptr);
    ASSERT_EQ(centre->isDouble, 1);
    EXPECT_TRUE(zxtest::closedManifold(centre.get()));
    double box[6] = {1e30, 1e30, 1e30, -1e30, -1e30, -1e30};
    for (int v = 0; v < centre->vertexCount; ++v) {
        double p[3];
        indexedVertex(centre.get(), v, p);
        for (int a = 0; a < 3; ++a) {
            box[a] = std::min(box[a], p[a]);
            box[a + 3] = std::max(box[a + 3], p[a]);
        }
    }
    const double expected[6] = {1, 0, -1, 6, 4, double(z)};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(box[i], expected[i] * spacing + origin[i % 3], 1e-6) << i;

    // Edge vertices: float positions and an enclosed volume near that of the block's voxels.
    const zxtest::MeshPtr edges(model->visibleShellMesh(nullptr, preset, shown, 0.01f, 0, ShellEdgeVertices));
    ASSERT_NE(edges, nullptr);
    EXPECT_EQ(edges->isDouble, 0);
    const double blockVolume = 4.0 * 3 * z * spacing * spacing * spacing;
    EXPECT_NEAR(zxtest::signedVolume(edges.get()), blockVolume, 0.25 * blockVolume);

    // A window above every value shows nothing: an empty shell.
    const zxtest::MeshPtr none(model->visibleShellMesh(nullptr, preset, WindowLevel(4050.0f, 100.0f, 0.0f), 0.01f));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->triangleCount, 0);
}

} // namespace
