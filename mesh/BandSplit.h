#pragma once

// Splitting a TriMesh into bands of a vertex scalar: every edge is split where the scalar
// crosses a level (positions and normals interpolated linearly), every triangle is cut along the
// resulting iso-lines, each new triangle records its band and its source triangle, and the
// pieces of iso-line inside the triangles are collected as segments.
//
// Band k lies between levels[k] and levels[k + 1]; band 0 takes every value below levels[1] and
// the last band every value from levels[levelCount - 1] up.

struct TriMesh;

struct BandSplit {
    const TriMesh *source;  // not owned; needs its edge records
    const double *scalar;   // one value per source vertex
    const double *levels;   // levelCount + 1 ascending values
    int levelCount;         // the number of bands
    // The longest stretch of equally spaced levels: a value's band within it is computed.
    int uniformStart, uniformLength;
    TriMesh *result;        // owned
    // One block: band value per result vertex (the source scalar, or the level a new vertex
    // was made for), band and source triangle per result triangle, source triangle per segment,
    // and the segments as pairs of result vertices.
    void *block;
    double *bandValues;
    int *triangleBands;
    int *triangleSources;
    int *segmentSources;
    int *segments;
    int segmentCount;
};

// Where one source edge crosses levels: its new vertices follow each other from firstVertex,
// one per level crossed from firstLevel in steps of step (+1 or -1), in the edge's direction.
struct EdgeCrossing {
    int firstVertex, count;
    int firstBand, secondBand;
    int firstLevel, step;
};

// 1 on success; 0, with nothing built, without levels (a level count below 1), for a missing
// array, a scalar or level that is not finite, levels that descend, a source without edge
// records for its triangles, or when memory runs out. Frees what an earlier call built first.
int splitMeshIntoBands(BandSplit *split);
void freeBandSplit(BandSplit *split);

// Sets uniformStart and uniformLength (in intervals; both 0 without levels).
void findUniformLevelRun(BandSplit *split);
// The band of a value, after findUniformLevelRun.
int scalarBand(const BandSplit *split, double value);
// The bands of the source vertices into bands (one int each).
void assignVertexLevels(const BandSplit *split, int *bands);
// Appends the new vertices of one source edge to the result mesh; false when memory runs out.
bool splitEdgeAtLevels(BandSplit *split, const int *bands, int edge, EdgeCrossing *crossing);
