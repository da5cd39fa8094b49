#!/usr/bin/env bash
# Runs one GUI test process on an X server of its own. On a shared server the windows of tests
# running beside it map and unmap under the pointer, and the pointer events that brings (with no
# button held) end the synthetic drags of the test in the middle.
# Xvfb picks a free display itself (-displayfd), so any number of these can start at once.
set -u
command -v Xvfb > /dev/null || exec "$@"
fifo=$(mktemp -u /tmp/zx-display.XXXXXX)
mkfifo "$fifo" || exec "$@"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -dpi 96 -nolisten tcp 3> "$fifo" 2> /dev/null &
server=$!
read -r -t 30 display < "$fifo"
rm -f "$fifo"
if [ -z "${display:-}" ]; then
  kill "$server" 2> /dev/null
  echo "own-display.sh: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$display"
"$@"
status=$?
kill "$server" 2> /dev/null
wait "$server" 2> /dev/null
exit $status
