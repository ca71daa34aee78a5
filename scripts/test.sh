#!/usr/bin/env bash
# Builds what is out of date and runs every test (unit tests and the
# end-to-end tests of the real bundles) under a virtual X display.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${LUMO_BUILD_DIR:-$root/build}"
jobs="${LUMO_JOBS:-$(nproc)}"

export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-time_macros}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${LUMO_BUILD_TYPE:-Release}"
fi
cmake --build "$build_dir" -j "$jobs"

# Without a display, the tests get a virtual X server of their own. Xvfb picks
# a free display number itself (-displayfd) and takes it atomically: xvfb-run -a
# only guesses one from lock files, and two runs side by side (or a test's own
# private server) could end up sharing a server that goes away under them.
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
    display_pipe="$(mktemp -u)"
    mkfifo "$display_pipe"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$display_pipe" >/dev/null 2>&1 &
    xvfb_pid=$!
    trap 'kill "$xvfb_pid" 2>/dev/null; rm -f "$display_pipe"' EXIT
    read -r display_number <"$display_pipe" || true
    [ -n "${display_number:-}" ] || { echo "test: Xvfb could not be started" >&2; exit 1; }
    export DISPLAY=":$display_number"
fi

ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "$@"
