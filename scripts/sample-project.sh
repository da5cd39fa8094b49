#!/usr/bin/env bash
# Sets up and builds (scripts/setup.sh), then writes the sample project into DIR: two CT series of
# an ellipsoid phantom, their DICOM index and one segmented structure. Open DIR/project.xml with
# "Open" in the program.
#
# Usage: bash scripts/sample-project.sh DIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "$#" -ne 1 ]; then
  echo "usage: bash scripts/sample-project.sh DIR" >&2
  exit 2
fi
"$here/scripts/setup.sh" >/dev/null
exec "${BUILD_DIR:-$here/build}/app/sample/zentrix-sample-project" "$1"
