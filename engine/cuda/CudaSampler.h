#pragma once

// Reading a volume of stored values the way the texture unit reads a 3-D array of one 16-bit
// unsigned component. Kernel bodies are templates over a sampler: on the device it fetches from
// a texture object, on the host HostVolumeSampler emulates the fetch, so host tests run the bodies
// as the device would.

#include "engine/RayCastHelpers.h"

#include <cmath>
#include <cstdint>

// The modes of a texture object over a volume.
struct VolumeTextureMode {
    bool normalizedCoordinates; // [0, 1] across each axis instead of voxel units
    bool linear;                // trilinear filtering; point sampling otherwise
    bool border;                // 0 outside the volume; clamp to the edge otherwise
    bool normalizedRead;        // stored value / 65535; the stored value itself otherwise
};

// The modes the back end uses: raw values at voxel coordinates, and normalised values at
// normalised coordinates with either edge rule.
constexpr VolumeTextureMode VolumeTextureElement{false, false, false, false};
constexpr VolumeTextureMode VolumeTextureNormalizedBorder{true, true, true, true};
constexpr VolumeTextureMode VolumeTextureNormalizedClamp{true, true, false, true};

struct HostVolumeSampler {
    const uint16_t *voxels; // x fastest
    int nx, ny, nz;
    VolumeTextureMode mode;

    // The texel at integer indices under the address mode.
    float texel(int x, int y, int z) const
    {
        if (mode.border) {
            if (x < 0 || y < 0 || z < 0 || x >= nx || y >= ny || z >= nz)
                return 0.0f;
        } else {
            x = x < 0 ? 0 : (x >= nx ? nx - 1 : x);
            y = y < 0 ? 0 : (y >= ny ? ny - 1 : y);
            z = z < 0 ? 0 : (z >= nz ? nz - 1 : z);
        }
        const float v = float(voxels[(int64_t(z) * ny + y) * nx + x]);
        return mode.normalizedRead ? v / 65535.0f : v;
    }

    // Fetch at (x, y, z): texel i covers [i, i + 1); linear filtering weighs the neighbours of
    // the position less half a texel with fractions kept to 8 bits, as the texture unit does.
    float fetch(float x, float y, float z) const
    {
        if (mode.normalizedCoordinates) {
            x *= float(nx);
            y *= float(ny);
            z *= float(nz);
        }
        if (!mode.linear)
            return texel(int(std::floor(x)), int(std::floor(y)), int(std::floor(z)));
        const float bx = x - 0.5f, by = y - 0.5f, bz = z - 0.5f;
        const float fx = std::floor(bx), fy = std::floor(by), fz = std::floor(bz);
        const float ax = fraction8(bx - fx), ay = fraction8(by - fy), az = fraction8(bz - fz);
        const int ix = int(fx), iy = int(fy), iz = int(fz);
        float c[2][2];
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j)
                c[k][j] = (1 - ax) * texel(ix, iy + j, iz + k) + ax * texel(ix + 1, iy + j, iz + k);
        const float c0 = (1 - ay) * c[0][0] + ay * c[0][1];
        const float c1 = (1 - ay) * c[1][0] + ay * c[1][1];
        return (1 - az) * c0 + az * c1;
    }

    static float fraction8(float f) { return std::round(f * 256.0f) / 256.0f; }
};

// Samples the volume of nx x ny x nz stored values (x fastest) at count points (x, y, z each)
// through a texture object of the given mode on the device ordinal, into out. 1 when the
// texture cannot be made or a copy fails, 3 when device memory runs out. A check of the host
// emulation against the texture unit.
int volumeTextureProbeCuda(int ordinal, const uint16_t *voxels, int nx, int ny, int nz, VolumeTextureMode mode,
                           const float *points, int count, float *out);

#if defined(__CUDACC__)
#include <cuda_runtime.h>

// A texture object of the given mode over a 3-D array of one 16-bit unsigned component; the
// caller destroys it when its launch is done.
cudaError_t makeVolumeTexture(cudaArray_t array, VolumeTextureMode mode, cudaTextureObject_t *texture);

// The 3-D array of a volume on a device; null when it has none.
struct Volume;
cudaArray_t cudaVolumeArray(const Volume *volume);

// The device side: the same fetch through a texture object made with the sampler's mode.
struct DeviceVolumeSampler {
    unsigned long long texture; // cudaTextureObject_t
    bool elementRead;
    __device__ float fetch(float x, float y, float z) const
    {
        if (elementRead)
            return float(tex3D<unsigned short>(texture, x, y, z));
        return tex3D<float>(texture, x, y, z);
    }
};
#endif
