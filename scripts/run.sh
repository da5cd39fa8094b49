#!/usr/bin/env bash
# Sets up and builds (scripts/setup.sh), then starts the program.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
exe="$here/build/app/zentrix"
if [ -x "$exe" ]; then
  exec "$exe" "$@"
fi
echo "Built. There is no application window yet: the main window arrives with the application shell."
