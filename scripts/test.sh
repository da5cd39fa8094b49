#!/usr/bin/env bash
# Sets up and builds (scripts/setup.sh), then runs every test under a private X server.
# The tests marked SANITIZE (the parsers', the threads', and the GUI tests that own engine
# volumes and views) run a second time in a build with AddressSanitizer and UBSan.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"

"$here/scripts/setup.sh"

xvfb=(xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96 -nolisten tcp")
export QT_QPA_PLATFORM=xcb

"${xvfb[@]}" ctest --test-dir "$here/build" -j "$jobs" --output-on-failure --timeout 900

# The sanitizer build holds only the tests marked SANITIZE; its GUI tests run under the same
# private X server. It leaves the CUDA back end out, so the build without the toolkit is tested too.
asan_dir="$here/build-sanitize"
if [ ! -f "$asan_dir/build.ninja" ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$here" -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug "${launcher[@]}" \
    -DSANITIZE=address,undefined -DZX_BUILD_BENCH=OFF -DZX_CUDA=OFF
fi
cmake --build "$asan_dir" --target sanitized_tests --parallel "$jobs"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
"${xvfb[@]}" ctest --test-dir "$asan_dir" -j "$jobs" --output-on-failure --timeout 900

# A short run of every fuzz harness (clang build under build-fuzz/): a harness that no longer
# builds, or that crashes or hangs on its seeds or soon after, fails the run.
bash "$here/scripts/fuzz.sh" "${FUZZ_SMOKE_SECONDS:-20}"
