#!/usr/bin/env bash
# Installs what the suite needs on Debian 12, builds it in Release and installs
# the VST3 bundles into ~/.vst3. Safe to run again: it only installs missing
# packages and rebuilds what changed.
#
#   scripts/setup.sh            everything: packages, build, install
#   scripts/setup.sh deps       the Debian packages (and the locale the tests use) only
#   scripts/setup.sh build      configure and build only
#   scripts/setup.sh install    install the built bundles only
#   scripts/setup.sh data-tools what the data generators need besides python3
#                               (npm, for scripts/decoder/make_decoder_data.py);
#                               building and testing do not need it
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${LUMO_BUILD_DIR:-$root/build}"
jobs="${LUMO_JOBS:-$(nproc)}"

packages=(
    build-essential cmake ninja-build pkg-config ccache git python3 patch
    juce-modules-source
    libmysofa-dev libmysofa1 libhidapi-dev libboost-math-dev zlib1g-dev libfftw3-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxcomposite-dev
    libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev libgl1-mesa-dev
    libpng-dev libjpeg-dev
    lv2-dev xvfb xauth netcdf-bin liblo-tools
    ardour
    locales
)

data_tool_packages=(npm)

install_packages() {
    local missing=()
    for p in "${@:-${packages[@]}}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -eq 0 ]; then
        echo "setup: all packages present"
        return
    fi
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "setup: installing ${missing[*]}"
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The tests run the bundles in a process whose numbers are written with a
# decimal comma, as a host started by a German user runs them.
test_locale="de_DE.UTF-8"

generate_locale() {
    if locale -a 2>/dev/null | grep -qix "${test_locale%%.*}\.utf-\?8"; then
        return
    fi
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "setup: generating the locale $test_locale"
    if grep -q "^# *$test_locale UTF-8" /etc/locale.gen; then
        $sudo sed -i "s/^# *\($test_locale UTF-8\)/\1/" /etc/locale.gen
    elif ! grep -q "^$test_locale UTF-8" /etc/locale.gen; then
        echo "$test_locale UTF-8" | $sudo tee -a /etc/locale.gen >/dev/null
    fi
    $sudo locale-gen
}

# ccache turns rebuilds in a fresh folder into seconds; JUCE uses __DATE__.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-time_macros}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

build() {
    cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${LUMO_BUILD_TYPE:-Release}" ${LUMO_CMAKE_ARGS:-}
    cmake --build "$build_dir" -j "$jobs"
}

install_bundles() {
    cmake --install "$build_dir"
    echo "setup: bundles installed in $(grep -Po "(?<=LUMO_VST3_INSTALL_DIR:PATH=).*" "$build_dir/CMakeCache.txt")"
}

case "${1:-all}" in
    deps) install_packages; generate_locale ;;
    build) build ;;
    install) install_bundles ;;
    data-tools) command -v npm >/dev/null || install_packages "${data_tool_packages[@]}" ;;
    all) install_packages; generate_locale; build; install_bundles ;;
    *) echo "usage: $0 [deps|build|install|all|data-tools]" >&2; exit 2 ;;
esac
