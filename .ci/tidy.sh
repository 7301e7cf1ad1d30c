#!/usr/bin/env bash
# clang-tidy (.clang-tidy) over every tracked C++ source, with the compilation database of a
# configured and built tree (default: build/, from `cmake --preset default` and a build, which
# also makes the generated form header the sources include). Fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
# CI starts this beside its other stages: the format check's install waits for this one's, and
# the other way round.
if ! command -v clang-tidy-14 >/dev/null; then
    apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends clang-tidy-14
fi
if [ ! -f "$build/compile_commands.json" ]; then
    echo "tidy: no $build/compile_commands.json; configure and build first" >&2
    exit 1
fi
# The header filter must take every header the project owns and none that a build generates.
filter=$(sed -n "s/^HeaderFilterRegex: '\(.*\)'$/\1/p" .clang-tidy)
owned_missed=$(git ls-files '*.h' | sed "s|^|$PWD/|" | grep -vE "$filter" || true)
generated_taken=$(find "$build" -name '*.h' | sed "s|^|$PWD/|" | grep -E "$filter" || true)
if [ -n "$owned_missed$generated_taken" ]; then
    echo "tidy: HeaderFilterRegex misses owned headers or takes generated ones:" >&2
    printf '%s\n' $owned_missed $generated_taken >&2
    exit 1
fi
echo "tidy: the header filter takes all $(git ls-files '*.h' | wc -l) owned headers and none of" \
    "the $(find "$build" -name '*.h' | wc -l) generated in $build"
# The build is a unity build, with precompiled headers that GCC made and clang cannot read:
# clang-tidy reads a database of one entry per source, each with the headers it includes
# itself, so that it also finds a source that compiles only beside others.
database=$(mktemp -d)
trap 'rm -rf "$database"' EXIT
python3 .ci/source_database.py "$build" "$database"
# One file per run, two at a time, the tests first as they take longest. Every finding is an
# error (WarningsAsErrors), so a file's output is shown only when its run fails. The static
# analyzer reads the tests, benchmarks and fuzz programs in its shallow mode: a test is a list
# of checks whose every QCOMPARE is a branch, and the deep mode spent some 25 s on each for
# no finding; the program's own code keeps the deep mode.
{ git ls-files -z 'tests/*.cpp'; git ls-files -z '*.cpp' ':!:tests/*.cpp'; } |
    xargs -0 -P2 -n1 bash -c '
    extra=()
    case "$1" in tests/* | bench/* | fuzz/*)
        extra=(--extra-arg=-Xclang --extra-arg=-analyzer-config --extra-arg=-Xclang
            --extra-arg=mode=shallow) ;;
    esac
    start=$SECONDS
    if ! output=$(clang-tidy-14 -p "$0" --quiet "${extra[@]}" "$1" 2>&1); then
        printf "%s\n" "$output" | grep -v "warnings\? generated\.$"
        exit 1
    fi
    echo "tidy: $1 $((SECONDS - start)) s"' "$database"
