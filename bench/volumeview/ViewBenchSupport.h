#pragma once

// The CT-like volume of the engine's ray-casting benchmark in a VolumeModel, for the view
// benchmarks, and its raw dump for the peers' scripts.

#include "bench/engine/BenchVolumes.h"
#include "volumeview/VolumeModel.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

constexpr int benchNx = 512, benchNy = 512, benchNz = 300;

// The median of the frame times (the upper middle of an even count); 0 for none.
inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

inline const std::vector<uint16_t> &benchSlices()
{
    static const std::vector<uint16_t> slices = ctLikeSlices(benchNx, benchNy, benchNz);
    return slices;
}

// A model whose volume holds the CT-like values (0 to 4095), unit spacing, identity orientation.
inline std::unique_ptr<VolumeModel> benchModel()
{
    auto model = std::make_unique<VolumeModel>();
    Volume *v = model->volume();
    if (!v || volumeSetGeometry(v, benchNx, benchNy, benchNz, 1, 1, 1) != EngineOk ||
        volumeSetValueRange(v, 0, 4095) != EngineOk || volumeAttachDevice(v, 0, 0) != EngineOk)
        return nullptr;
    const std::vector<uint16_t> &s = benchSlices();
    for (int z = 0; z < benchNz; ++z)
        if (volumeAppendSlice(v, s.data() + size_t(z) * benchNx * benchNy, PixelUInt16) != EngineOk)
            return nullptr;
    return model;
}

inline bool writeBenchVolume(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const std::vector<uint16_t> &s = benchSlices();
    const bool ok = std::fwrite(s.data(), 2, s.size(), f) == s.size();
    return std::fclose(f) == 0 && ok;
}
