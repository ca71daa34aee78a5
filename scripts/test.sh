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

# Without a display, the tests get a virtual X server of their own.
source "$root/scripts/virtual_display.sh"

ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "$@"
