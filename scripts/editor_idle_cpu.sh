#!/usr/bin/env bash
# Measures what each editor, open and untouched with audio running, costs the
# message thread (bench/editors/EditorIdleCpu.cpp), under a virtual X display
# when there is none. Arguments go to the program, e.g.
#
#   scripts/editor_idle_cpu.sh --seconds 10 --scales 1,2 LumoCompressor LumoGate
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${LUMO_BUILD_DIR:-$root/build}"

export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-time_macros}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
cmake --build "$build_dir" -j "${LUMO_JOBS:-$(nproc)}" --target editor_idle_cpu

source "$root/scripts/virtual_display.sh"

"$build_dir/bench/editors/editor_idle_cpu" "$@"
