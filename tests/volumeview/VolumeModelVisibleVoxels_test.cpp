#include "volumeview/VolumeModel.h"

#include "mesh/MaskVolume.h"
#include "presets/BuiltinPresets.h"
#include "presets/WindowLevel.h"
#include "tests/volumeview/ModelTestSeries.h"

#include <gtest/gtest.h>

namespace {

// Bright voxels in the block x 2..5, y 1..3 of every slice, the rest dark.
TEST(VolumeModel, VisibleVoxelsMaskHoldsWhatThePresetShows)
{
    ASSERT_TRUE(zxtest::ensureFrameCache());
    zxtest::VolumeSeriesPlan plan = zxtest::planAt({0.0, -1.0, -2.0, -3.0});
    plan.value = [](int x, int y, int) { return x >= 2 && x <= 5 && y >= 1 && y <= 3 ? 3000 : 0; };
    zxtest::ModelSeries s(plan);
    ASSERT_TRUE(s.ok);
    VolumeModel model(s.get(), 0, 1);
    ASSERT_TRUE(model.hasVolume());
    ASSERT_TRUE(zxtest::fillVolume(model, s.get()));
    int x = 0, y = 0, z = 0;
    model.size(x, y, z);

    // Real values -1024 and 1976; the window from 400 to 600 shows only the bright block.
    const RenderConfig preset = createGreyLevelConfig();
    MaskVolume *mask = model.visibleVoxelsMask(nullptr, preset, WindowLevel(500.0f, 200.0f, 0.0f), 0, 0.01f);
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

} // namespace
