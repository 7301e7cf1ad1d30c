#!/usr/bin/env bash
# run-share.sh K N PROGRAM [ARGUMENTS...]: runs share K of N (1 <= K <= N) of a QtTest
# program's test functions, every Nth in the order the program lists them starting with the
# Kth, so that ctest can run the shares of a long test side by side. Every function falls in
# exactly one share, a function added later too. Exits as the program does.
set -euo pipefail
share=$1 shares=$2 program=$3
shift 3
# Listing its functions, QtTest exits without destroying the test object, so what its
# constructor made in the temporary folder would stay behind: it goes in one removed here.
listing=$(mktemp -d)
mapfile -t functions < <(TMPDIR=$listing "$program" -functions | sed -n 's/()$//p')
rm -rf "$listing"
picked=()
for ((i = share - 1; i < ${#functions[@]}; i += shares)); do
    picked+=("${functions[i]}")
done
if [ ${#picked[@]} -eq 0 ]; then
    echo "run-share.sh: share $share of $shares of $program has no test function" >&2
    exit 1
fi
exec "$program" "$@" "${picked[@]}"
