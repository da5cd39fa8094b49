/*
 * Checks which voxels a polygon drawn on the image, or a set of clip planes, selects. A CutScene
 * ties a random volume to a scene with a 64 by 48 image, and its brute-force answer is compared
 * word for word with the bits the engine writes. Projection, rotation and planes must be set
 * before either side runs, since both read them from the same scene. Later tests use hand-placed
 * edges and vertices, undo a cut, and clip bits that are numbered within a box instead of the
 * volume.
 */
#include "EngineTestSupport.h"

#include "engine/EngineScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace {

// Members are destroyed in reverse order, so the scene goes before the volume it was given.
struct CutScene {
    VolumePtr volume;
    ScenePtr scene;
    std::vector<uint32_t> image;
    CutScene(int nx, int ny, int nz) : volume(makeRandomVolume(nx, ny, nz, 2)), scene(sceneCreate(nullptr))
    {
        EXPECT_EQ(sceneSetLayerVolume(scene.get(), 0, volume.get(), nullptr), EngineOk);
        image.assign(64 * 48, 0);
        // The last argument is the row length in bytes: 64 pixels of 4 bytes make 256.
        sceneSetOutputImage(scene.get(), image.data(), 64, 48, 256);
    }
    // Each row starts on a fresh 32-bit word. With one word a row and countY 16, voxel (9, 7, 1)
    // is bit 32 * (7 + 16) + 9 = 745, which is bit 9 of word 23.
    int64_t bit(int x, int y, int z) const
    {
        return volume->maskRowWords * 32 * (y + int64_t(volume->countY) * z) + x;
    }
    // Brute force: every voxel centre through the clip matrix, the planes on the whole cell.
    std::vector<uint32_t> expected(const std::vector<double> &poly, bool usePolygon)
    {
        const Volume *v = volume.get();
        std::vector<uint32_t> out(size_t(v->maskWordCount), 0);
        Matrix4x4d C;
        sceneGetLayerClipMatrix(scene.get(), 0, &C);
        std::vector<double> ndc(poly.size());
        for (size_t i = 0; i < poly.size(); i += 2) {
            // Pixels go to the -1..1 range without a flip: x 32 becomes 0, x 64 becomes 1, and row
            // 0 lies at y -1.
            ndc[i] = 2 * poly[i] / 64 - 1;
            ndc[i + 1] = 2 * poly[i + 1] / 48 - 1;
        }
        float *planes = scene->clipCount ? nullptr : nullptr;
        (void)planes;
        for (int z = 0; z < v->countZ; ++z)
            for (int y = 0; y < v->countY; ++y)
                for (int x = 0; x < v->countX; ++x) {
                    bool keep = true;
                    for (int p = 0; p < scene->clipCount && keep; ++p) {
                        const float *pl = scene->clipPlanes[p]; // layer 0: the planes as given
                        int outside = 0;
                        for (int c = 0; c < 8; ++c) {
                            const double cx = x + ((c & 1) ? 0.5 : -0.5), cy = y + ((c & 2) ? 0.5 : -0.5),
                                         cz = z + ((c & 4) ? 0.5 : -0.5);
                            // A corner lying exactly on the plane counts as inside, because the
                            // comparison is strict.
                            outside += pl[3] > pl[0] * cx + pl[1] * cy + pl[2] * cz;
                        }
                        // One corner inside is enough to keep the cell, but every plane must keep
                        // it.
                        keep = outside < 8;
                    }
                    if (!keep)
                        continue;
                    if (usePolygon) {
                        const double w = C(3, 0) * x + C(3, 1) * y + C(3, 2) * z + C(3, 3);
                        // Dividing by a negative w would mirror a point behind the eye into the
                        // view, so it is dropped first; the negated test drops a NaN as well.
                        if (!(w > 0))
                            continue;
                        const double px = (C(0, 0) * x + C(0, 1) * y + C(0, 2) * z + C(0, 3)) / w;
                        const double py = (C(1, 0) * x + C(1, 1) * y + C(1, 2) * z + C(1, 3)) / w;
                        // Only 1, strictly inside, selects the voxel; 2, on an edge, does not.
                        if (pointInPolygon(px, py, ndc.data(), int(ndc.size() / 2)) != 1)
                            continue;
                    }
                    const int64_t b = bit(x, y, z);
                    // Padding bits past the end of a row stay 0, so comparing whole vectors also
                    // demands zero padding from the engine.
                    out[size_t(b >> 5)] |= 1u << (b & 31);
                }
        return out;
    }
};

} // namespace

// The results are 0 for outside, 1 for inside and 2 for on an edge. Two edges share the vertex
// above (0, 0); counting both as crossings would give an even number and call the point outside.
TEST(PolygonCut, PointInPolygonCountsAVertexColumnOnce)
{
    // A diamond: the vertex (0, 1) lies straight above points (0, y < 1).
    const double diamond[8] = {0, -1, 1, 0, 0, 1, -1, 0};
    EXPECT_EQ(pointInPolygon(0, 0, diamond, 4), 1) << "below the top vertex";
    EXPECT_EQ(pointInPolygon(0, -0.5, diamond, 4), 1);
    EXPECT_EQ(pointInPolygon(0.5, 0.5, diamond, 4), 2) << "on an edge";
    EXPECT_EQ(pointInPolygon(2, 0, diamond, 4), 0);
    // With no vertices every point counts as inside, and the null array must not be read.
    EXPECT_EQ(pointInPolygon(0, 5, nullptr, 0), 1);
    const double square[8] = {0, 0, 2, 0, 2, 2, 0, 2};
    EXPECT_EQ(pointInPolygon(1, 1, square, 4), 1);
    EXPECT_EQ(pointInPolygon(2, 1, square, 4), 2) << "on a vertical edge";
    EXPECT_EQ(pointInPolygon(1, 3, square, 4), 0);
}

TEST(PolygonCut, TheWalkSelectsExactlyWhatABruteForceProjectionSelects)
{
    // The fixed seed gives the same scenes on each run, so a reported trial number can be
    // reproduced.
    std::mt19937 random(13);
    for (int trial = 0; trial < 12; ++trial) {
        // The widths are 23, 32 and 41: a partly filled mask word, exactly one word, and a row
        // that runs into a second.
        CutScene s(23 + trial % 3 * 9, 19, 17 + trial % 2 * 6);
        const bool perspective = trial % 2 == 1;
        if (perspective) {
            sceneSetProjection(s.scene.get(), ProjectionPerspective, -0.4, 0.4, -0.3, 0.3, 0.5, 5);
            sceneTranslateModelView(s.scene.get(), 0, 0, trial % 4 == 1 ? 0.3 : 1.6); // sometimes the eye is inside
        } else {
            sceneSetProjection(s.scene.get(), ProjectionOrthographic, -0.8, 0.8, -0.6, 0.6, -3, 3);
        }
        sceneRotateModelViewAbout(s.scene.get(), 0, 0, 0, AxisY, double(random() % 360));
        sceneRotateModelViewAbout(s.scene.get(), 0, 0, 0, AxisX, double(random() % 360));
        if (trial % 3 == 0)
            sceneAddClipPlane(s.scene.get(), 0.6f, 0.8f, 0, float(random() % 15));
        std::vector<double> poly;
        const int points = 3 + int(random() % 6);
        for (int i = 0; i < points; ++i) {
            const double a = 2 * M_PI * i / points;
            // Radii of 5 to 29 around (32, 24) give dents, and may pass the top and bottom of the
            // image, 24 pixels away. The angles only grow, so the outline does not cross itself.
            const double r = 5 + random() % 25;
            poly.push_back(32 + r * std::cos(a));
            poly.push_back(24 + r * std::sin(a));
        }
        // The junk pattern shows up if the call only adds bits instead of writing every word.
        std::vector<uint32_t> bits(size_t(s.volume->maskWordCount), 0xabcdu);
        ASSERT_EQ(sceneRasterizeCutPolygon(s.scene.get(), 0, poly.data(), points, bits.data()), EngineOk);
        EXPECT_EQ(bits, s.expected(poly, true)) << trial;
        if (trial % 3 == 0) {
            ASSERT_EQ(sceneGetClippedVoxels(s.scene.get(), 0, bits.data()), EngineOk);
            EXPECT_EQ(bits, s.expected(poly, false)) << trial;
        }
    }
}

TEST(PolygonCut, WholeImageEdgesVerticesPlanesAndSmallPolygons)
{
    CutScene s(16, 16, 16);
    sceneSetProjection(s.scene.get(), ProjectionPerspective, -0.2, 0.2, -0.2, 0.2, 0.2, 5);
    sceneTranslateModelView(s.scene.get(), 0, 0, 0.1); // the eye inside the volume
    // One pixel beyond the image on each side, so that no image border coincides with a polygon
    // edge.
    const double whole[8] = {-1, -1, 65, -1, 65, 49, -1, 49};
    std::vector<uint32_t> bits(size_t(s.volume->maskWordCount));
    ASSERT_EQ(sceneRasterizeCutPolygon(s.scene.get(), 0, whole, 4, bits.data()), EngineOk);
    EXPECT_EQ(bits, s.expected(std::vector<double>(whole, whole + 8), true));
    int front = 0, back = 0;
    for (int z = 0; z < 16; ++z)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const int64_t b = s.bit(x, y, z);
                if ((bits[size_t(b >> 5)] >> (b & 31)) & 1u)
                    (z >= 7 ? front : back) += 1; // eye z > 0 from slice 7 on
            }
    EXPECT_GT(front, 0);
    EXPECT_EQ(back, 0) << "nothing behind the eye";

    // Orthographic: voxel i of a 17-voxel axis has its centre at ndc (i - 8) / 16, exactly.
    CutScene o(17, 16, 4);
    // The new volume has its own word count, so the shared buffer is resized before reuse.
    bits.assign(size_t(o.volume->maskWordCount), 0);
    sceneSetProjection(o.scene.get(), ProjectionOrthographic, -1, 1, -1, 1, -3, 3);
    // Pixel x 32 is ndc 0, which is (8 - 8) / 16, the centre of column 8.
    const double rect[8] = {32, 0, 64, 0, 64, 48, 32, 48}; // left edge through the centres of column 8
    ASSERT_EQ(sceneRasterizeCutPolygon(o.scene.get(), 0, rect, 4, bits.data()), EngineOk);
    // Reads whatever the latest call left in bits, so the scene passed must be the one that call
    // was for.
    auto isSet = [&](const CutScene &c, int x, int y, int z) {
        const int64_t b = c.bit(x, y, z);
        return bool((bits[size_t(b >> 5)] >> (b & 31)) & 1u);
    };
    EXPECT_FALSE(isSet(o, 8, 7, 1)) << "a centre on the edge is not cut";
    EXPECT_TRUE(isSet(o, 9, 7, 1));
    EXPECT_FALSE(isSet(o, 7, 7, 1));
    // A triangle whose top vertex lies exactly above voxel column 7 (pixel x 30): the column
    // under it is cut.
    const double apexY = 24 * (1 + (12 - 7.5) / 16) + 0.3;
    const double tri[6] = {10, 2, 50, 2, 30, apexY};
    ASSERT_EQ(sceneRasterizeCutPolygon(o.scene.get(), 0, tri, 3, bits.data()), EngineOk);
    for (int y = 0; y <= 12; ++y)
        EXPECT_TRUE(isSet(o, 7, y, 0)) << y;

    // A plane halving the volume spares its side; straddling cells count as kept.
    sceneAddClipPlane(o.scene.get(), 1, 0, 0, 7.7f);
    const double all[8] = {-1, -1, 65, -1, 65, 49, -1, 49};
    ASSERT_EQ(sceneRasterizeCutPolygon(o.scene.get(), 0, all, 4, bits.data()), EngineOk);
    EXPECT_FALSE(isSet(o, 7, 3, 1)) << "its cell 6.5..7.5 lies outside the plane";
    EXPECT_TRUE(isSet(o, 8, 3, 1)) << "its cell 7.5..8.5 straddles the plane";
    EXPECT_TRUE(isSet(o, 12, 3, 1));

    ScenePtr plain(sceneCreate(nullptr));
    ASSERT_EQ(sceneSetLayerVolume(plain.get(), 0, o.volume.get(), nullptr), EngineOk);
    // Without planes the padding is set too, while the clipped results above have it zero, so
    // counting raw bits would not give a voxel count.
    ASSERT_EQ(sceneGetClippedVoxels(plain.get(), 0, bits.data()), EngineOk);
    for (uint32_t w : bits)
        ASSERT_EQ(w, 0xffffffffu) << "every bit, padding included";
    // Two points enclose nothing: the call succeeds and must clear the words that were all ones.
    const double two[4] = {0, 0, 64, 48};
    ASSERT_EQ(sceneRasterizeCutPolygon(o.scene.get(), 0, two, 2, bits.data()), EngineOk);
    for (uint32_t w : bits)
        ASSERT_EQ(w, 0u);
}

TEST(PolygonCut, CuttingAMaskIsUndoable)
{
    CutScene s(12, 12, 12);
    sceneSetProjection(s.scene.get(), ProjectionOrthographic, -1, 1, -1, 1, -3, 3);
    // The right edge at pixel 32 passes between columns 5 and 6, so each side holds 6 * 12 * 12 =
    // 864 voxels.
    const double left[8] = {0, 0, 32, 0, 32, 48, 0, 48};
    MaskRegion *raw = nullptr;
    ASSERT_EQ(sceneCutMaskByPolygon(s.scene.get(), s.volume.get(), 0, left, 4, &raw, 2), EngineOk);
    // The caller owns the returned region; RegionPtr releases it.
    RegionPtr region(raw);
    ASSERT_TRUE(region);
    EXPECT_EQ(maskRegionGetFlags(region.get()) & 0x80000000u, 0x80000000u);
    EXPECT_EQ(maskRegionGetSetCount(region.get()), 6 * 12 * 12);
    ASSERT_EQ(sceneUndoMaskRegion(s.scene.get(), s.volume.get(), 0, region.get()), EngineOk);
    // After the undo the mask has no bitmap again, so the second cut starts from a full mask and
    // its count is complete.
    EXPECT_EQ(s.scene->layers[0].masks[0]->bitmap, nullptr);
    ASSERT_EQ(sceneCutMaskByPolygon(s.scene.get(), s.volume.get(), 0, left, 4, &raw, 3), EngineOk);
    region.reset(raw);
    EXPECT_EQ(maskRegionGetSetCount(region.get()), 6 * 12 * 12) << "the outside instead";
    EXPECT_EQ(sceneCutMaskByPolygon(s.scene.get(), s.volume.get(), 4, left, 4, &raw, 2), EngineInvalidArgument);
}

// Box-local bits lose the voxels whose cells lie wholly outside a plane, whatever the planes'
// slants: x rising or falling, parallel to x (no crossing along a row), and two at once.
TEST(PolygonCut, ClippingBoxBitsClearsTheCellsOutsideThePlanes)
{
    struct Plane {
        float nx, ny, nz, d;
    };
    // The last case has its plane at x = 60 while the box ends at 30.5, so every cell is outside
    // and all bits must go.
    struct Case {
        const char *name;
        std::vector<Plane> planes;
    } cases[] = {
        {"x rises", {{0.8f, 0.36f, 0.48f, 9.3f}}},
        {"x falls", {{-0.6f, 0.0f, 0.8f, -12.1f}}},
        {"parallel to x", {{0.0f, 0.6f, -0.8f, 1.15f}}},
        {"a wedge", {{0.8f, -0.6f, 0.0f, 6.4f}, {-0.48f, 0.36f, 0.8f, -11.0f}}},
        {"outside the box", {{1.0f, 0.0f, 0.0f, 60.0f}}},
    };
    const VoxelBox box{3, 1, 2, 30, 9, 7};
    // Both ends of the box are inclusive: 28 by 9 by 6 voxels, or 1512 bits.
    const int w = box.x1 - box.x0 + 1, h = box.y1 - box.y0 + 1, d = box.z1 - box.z0 + 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CutScene s(37, 11, 9);
        // Rounds up to whole words: 1511 / 32 + 1 = 48. Rows are packed without padding, so a
        // 28-bit row can straddle two words.
        std::vector<uint32_t> bits((size_t(w) * h * d - 1) / 32 + 1, 0xffffffffu);
        ASSERT_EQ(sceneClipBoxBits(s.scene.get(), 0, bits.data(), &box), EngineOk);
        for (uint32_t word : bits)
            EXPECT_EQ(word, 0xffffffffu) << "no planes: nothing cleared";
        for (const Plane &p : c.planes)
            ASSERT_GE(sceneAddClipPlane(s.scene.get(), p.nx, p.ny, p.nz, p.d), 0);
        // Works on the ones left by the call without planes; clipping only clears bits and never
        // sets them.
        ASSERT_EQ(sceneClipBoxBits(s.scene.get(), 0, bits.data(), &box), EngineOk);
        int64_t cleared = 0;
        for (int z = box.z0; z <= box.z1; ++z)
            for (int y = box.y0; y <= box.y1; ++y)
                for (int x = box.x0; x <= box.x1; ++x) {
                    bool outside = false;
                    for (const Plane &p : c.planes) {
                        int corners = 0;
                        for (int k = 0; k < 8; ++k) {
                            const double cx = x + ((k & 1) ? 0.5 : -0.5), cy = y + ((k & 2) ? 0.5 : -0.5),
                                         cz = z + ((k & 4) ? 0.5 : -0.5);
                            corners += p.d > p.nx * cx + p.ny * cy + p.nz * cz;
                        }
                        outside = outside || corners == 8;
                    }
                    // Coordinates count from the box's corner: voxel (5, 2, 3) is (1 * 9 + 1) * 28
                    // + 2 = 282, which is bit 26 of word 8.
                    const int64_t b = (int64_t(z - box.z0) * h + (y - box.y0)) * w + (x - box.x0);
                    ASSERT_EQ(bool((bits[size_t(b >> 5)] >> (b & 31)) & 1u), !outside) << x << " " << y << " " << z;
                    cleared += outside;
                }
        if (std::string(c.name) != "outside the box") {
            EXPECT_GT(cleared, 0);
        }
    }
    CutScene s(8, 8, 8);
    uint32_t word = 0;
    // The box needs 48 words and only one is supplied, so the missing layer must be refused before
    // anything is written.
    EXPECT_EQ(sceneClipBoxBits(s.scene.get(), 1, &word, &box), EngineInvalidArgument);
    EXPECT_EQ(sceneClipBoxBits(s.scene.get(), 0, nullptr, &box), EngineInvalidArgument);
}
