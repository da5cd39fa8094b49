# What the shell wrappers that run a benchmark against its peer share. Source it (POSIX sh,
# also fine under bash): . "$here/../peer_support.sh"

# ensure_python_peer "vtk, numpy" python3-vtk9 python3-numpy
# Installs the Debian packages when /usr/bin/python3 cannot import the modules.
ensure_python_peer() {
    modules=$1
    shift
    if /usr/bin/python3 -c "import $modules" 2>/dev/null; then
        return 0
    fi
    echo "Installing the peer: $*"
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd=sudo
    $sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$@"
}

# run_under_one_x_server WORK_DIR WIDTHxHEIGHT <<EOF ... EOF
# Runs the commands read from stdin as one sh script (set -eu, Qt on xcb) under a single X
# server, so that our benchmark and the peer see the same display.
run_under_one_x_server() {
    {
        printf '#!/bin/sh\nset -eu\nexport QT_QPA_PLATFORM=xcb\n'
        cat
    } >"$1/run.sh"
    chmod +x "$1/run.sh"
    xvfb-run -a -s "-screen 0 ${2}x24" "$1/run.sh"
}
