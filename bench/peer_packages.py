"""What the benchmarks' Python peers share: installing the Debian packages of a peer when
/usr/bin/python3 cannot import them (apt-get, through sudo when not root; the package lists are
refreshed only when the first try fails), running one of our benchmarks for its medians, reading a
mesh file with VTK and printing a series of times."""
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
