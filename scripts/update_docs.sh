#!/usr/bin/env bash
# Refreshes the editor pictures of the README: runs the plug-ins' unit tests,
# which draw the editors into the build's snapshots/ folder, then copies into
# docs/ every picture that README.md shows (docs/<name>.png) from there.
#
#   scripts/update_docs.sh            build, run the unit tests, copy
#   scripts/update_docs.sh --copy     copy what the last test run drew
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${LUMO_BUILD_DIR:-$root/build}"

if [ "${1:-}" != "--copy" ]; then
    # Unit-test binaries only: the bundle and host checks draw no editor.
    "$root/scripts/test.sh" -R '_tests$' -E 'bundle|ardour'
fi

mkdir -p "$root/docs"
missing=0
for picture in $(grep -o 'docs/[A-Za-z0-9_]*\.png' "$root/README.md" | sort -u); do
    name="$(basename "$picture")"
    if [ -f "$build_dir/snapshots/$name" ]; then
        cp "$build_dir/snapshots/$name" "$root/docs/$name"
        echo "update_docs: $picture"
    else
        echo "update_docs: no $build_dir/snapshots/$name (which test draws it?)" >&2
        missing=1
    fi
done
exit $missing
