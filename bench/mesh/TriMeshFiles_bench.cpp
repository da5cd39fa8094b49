// Reading a closed UV sphere of 998,000 triangles with the mesh kernel's loaders, from the files
// its own writers made: loadTriMeshPly and loadTriMeshObj, linked strictly, with edges, normals
// and bounds. --files=DIR writes the two files (sphere.ply, sphere.obj) into DIR and reads those,
// so that the peer script beside this file reads the same bytes; without it they go to a
// temporary folder.

#include "mesh/MeshKernel.h"
#include "tests/mesh/MeshFixtures.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::string g_folder;

std::string filePath(const char *name) { return g_folder + "/" + name; }

bool writeFiles()
{
    // 2 x 1000 x 499 triangles.
    const meshfixtures::Shape sphere = meshfixtures::uvSphere(50, 500, 1000);
    TriMesh *mesh = createMeshUnlinked(sphere.vertices.data(), 0, sphere.vertexCount(), sphere.triangles.data(), 0,
                                       sphere.triangleCount());
    if (!mesh)
        return false;
    const bool written = saveTriMeshPly(mesh, filePath("sphere.ply").c_str()) &&
        saveTriMeshObj(mesh, filePath("sphere.obj").c_str());
    std::printf("Wrote %s/sphere.ply and sphere.obj: %d vertices, %d triangles\n", g_folder.c_str(),
                mesh->vertexCount, mesh->triangleCount);
    freeMesh(mesh);
    return written;
}

void load(benchmark::State &state, TriMesh *(*Load)(const char *, int), const char *name)
{
    const std::string path = filePath(name);
    int triangles = 0, edges = 0;
    for (auto _ : state) {
        TriMesh *mesh = Load(path.c_str(), 1);
        if (!mesh) {
            state.SkipWithError("the file was not read");
            return;
        }
        triangles = mesh->triangleCount;
        edges = mesh->edgeCount;
        freeMesh(mesh);
    }
    state.counters["triangles"] = triangles;
    state.counters["edges"] = edges;
}

void BM_LoadTriMeshPly(benchmark::State &state) { load(state, loadTriMeshPly, "sphere.ply"); }
void BM_LoadTriMeshObj(benchmark::State &state) { load(state, loadTriMeshObj, "sphere.obj"); }

} // namespace

BENCHMARK(BM_LoadTriMeshPly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadTriMeshObj)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--files=", 8) == 0) {
            g_folder = argv[i] + 8;
            continue;
        }
        args.push_back(argv[i]);
    }
    char temporary[] = "/tmp/trimesh-files-XXXXXX";
    const bool own = g_folder.empty();
    if (own && !mkdtemp(temporary)) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    if (own)
        g_folder = temporary;
    if (!writeFiles()) {
        std::fprintf(stderr, "cannot write the sphere into %s\n", g_folder.c_str());
        return 1;
    }
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (own) {
        std::remove(filePath("sphere.ply").c_str());
        std::remove(filePath("sphere.obj").c_str());
        rmdir(temporary);
    }
    return 0;
}
