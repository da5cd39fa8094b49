"""Installs the Debian packages of a benchmark's Python peer when /usr/bin/python3 cannot import
them (apt-get, through sudo when not root; the package lists are refreshed only when the first
try fails)."""
import importlib
import os
import subprocess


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
