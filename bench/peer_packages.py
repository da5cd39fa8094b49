"""What the benchmarks' Python peers share: installing the Debian packages of a peer when
/usr/bin/python3 cannot import them (apt-get, through sudo when not root; the package lists are
refreshed only when the first try fails), running one of our benchmarks for its medians or its
records, reading the meshes they write or a mesh file with VTK, and printing a series of times."""
import importlib
import json
import os
import subprocess
import sys


def ensure_python_packages(packages):
    """packages: module name -> Debian package, e.g. {"vtk": "python3-vtk9"}."""
    missing = []
    for module, package in packages.items():
        try:
            importlib.import_module(module)
        except ImportError:
            missing.append(package)
    if not missing:
        return
    print("Installing " + " ".join(missing), flush=True)
    prefix = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    install = prefix + ["apt-get", "install", "-y", "--no-install-recommends"] + missing
    if subprocess.call(install, env=env) != 0:
        subprocess.check_call(prefix + ["apt-get", "update"], env=env)
        subprocess.check_call(install, env=env)


def benchmark_medians(binary, arguments, repetitions):
    """Runs one of our Google Benchmark programs with JSON output and the given repetitions and
    returns its median records; ends the script when the program is not built or a benchmark
    reports an error."""
    if not os.path.exists(binary):
        sys.exit("Benchmark not built: " + binary)
    out = subprocess.check_output([binary] + list(arguments) + [
        "--benchmark_format=json", "--benchmark_repetitions=%d" % repetitions,
        "--benchmark_report_aggregates_only=true"]).decode()
    report = json.loads(out[out.index("{"):])
    medians = []
    for b in report["benchmarks"]:
        if "error_occurred" in b:
            sys.exit("Benchmark failed: %s: %s" % (b["name"], b.get("error_message", "")))
        if b.get("aggregate_name") == "median":
            medians.append(b)
    return medians


def benchmark_records(binary, arguments):
    """Runs one of our Google Benchmark programs with JSON output and returns its records by name
    (without the "/real_time" suffix); ends the script when the program is not built or a
    benchmark reports an error."""
    if not os.path.exists(binary):
        sys.exit("Benchmark not built: " + binary)
    out = subprocess.check_output([binary] + list(arguments) + ["--benchmark_format=json"]).decode()
    report = json.loads(out[out.index("{"):])
    results = {}
    for b in report["benchmarks"]:
        if "error_occurred" in b:
            sys.exit("Benchmark failed: %s: %s" % (b["name"], b.get("error_message", "")))
        results[b["name"].split("/real_time")[0]] = b
    return results


def read_mesh(numpy, path, real):
    """A mesh our benchmarks write for their peers: vertex and triangle counts (int32), the
    vertices (real, e.g. numpy.float32, three a vertex), the triangles (int32, three a triangle)."""
    raw = open(path, "rb").read()
    counts = numpy.frombuffer(raw[:8], dtype=numpy.int32)
    nv, nt = int(counts[0]), int(counts[1])
    end = 8 + nv * 3 * real().itemsize
    vertices = numpy.frombuffer(raw[8:end], dtype=real).reshape(nv, 3)
    triangles = numpy.frombuffer(raw[end:end + nt * 12], dtype=numpy.int32).reshape(nt, 3)
    return vertices, triangles


def polydata(numpy, vtk, numpy_support, vertices, triangles, point_type=None):
    """vtkPolyData of triangles over vertices (numpy arrays; the modules passed in), its points
    in point_type (float64 unless given)."""
    points = vtk.vtkPoints()
    point_type = numpy.float64 if point_type is None else point_type
    points.SetData(numpy_support.numpy_to_vtk(numpy.ascontiguousarray(vertices, dtype=point_type), deep=True))
    cells = numpy.hstack([numpy.full((len(triangles), 1), 3, dtype=numpy.int64), triangles.astype(numpy.int64)])
    polys = vtk.vtkCellArray()
    polys.SetCells(len(triangles), numpy_support.numpy_to_vtkIdTypeArray(cells.ravel(), deep=True))
    mesh = vtk.vtkPolyData()
    mesh.SetPoints(points)
    mesh.SetPolys(polys)
    return mesh


def read_ply(vtk, path):
    """The mesh of a PLY file as VTK reads it (vtk: the imported module)."""
    reader = vtk.vtkPLYReader()
    reader.SetFileName(path)
    reader.Update()
    return reader.GetOutput()


def span(values):
    """Median (lowest-highest) of a series of times."""
    import statistics
    return "%.1f (%.1f-%.1f)" % (statistics.median(values), min(values), max(values))
