#!/usr/bin/env bash
# clang-tidy (.clang-tidy) over every tracked C++ source, with the compilation database of a
# configured and built tree (default: build/, from `cmake --preset default` and a build, which
# also makes the generated form header the sources include). Fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if ! command -v clang-tidy-14 >/dev/null; then
    apt-get install -y --no-install-recommends clang-tidy-14
fi
if [ ! -f "$build/compile_commands.json" ]; then
    echo "tidy: no $build/compile_commands.json; configure and build first" >&2
    exit 1
fi
# One file per run, two at a time. Every finding is an error (WarningsAsErrors), so a file's
# output is shown only when its run fails.
git ls-files -z '*.cpp' | xargs -0 -P2 -n1 bash -c '
    if ! output=$(clang-tidy-14 -p "$0" --quiet "$1" 2>&1); then
        printf "%s\n" "$output" | grep -v "warnings\? generated\.$"
        exit 1
    fi' "$build"
