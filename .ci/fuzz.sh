#!/usr/bin/env bash
# Coverage-guided fuzzing of every decoder and file reader: builds the `fuzz` preset (clang 14,
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer), makes the seed corpora from the
# encoders' own output (make_corpus), then runs each target listed in fuzz_targets.txt, one
# after another, for FUZZ_SECONDS seconds (default 60) with its dictionary from fuzz/dict/.
# Fails on any finding; the input that found it stays in build-fuzz/artifacts/<target>/ and
# the target's log in build-fuzz/logs/. Ends with each target's executions per second and
# coverage (cov: edges, ft: features).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=build-fuzz

missing=()
# The fuzz toolchain, and what the libraries build with (as .ci/run installs it).
for package in clang-14 libfuzzer-14-dev libclang-rt-14-dev cmake make qtbase5-dev \
    nlohmann-json3-dev libpcap-dev; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
        missing+=("$package")
    fi
done
if ((${#missing[@]} > 0)); then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update && apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake --preset fuzz
cmake --build --preset fuzz
"$build/fuzz/make_corpus" "$build/corpus"

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
mkdir -p "$build/logs"
mapfile -t targets <"$build/fuzz/fuzz_targets.txt"
summary=()
failed=0
for line in "${targets[@]}"; do
    read -r target dict <<<"$line"
    artifacts="$build/artifacts/$target"
    log="$build/logs/$target.log"
    mkdir -p "$artifacts" "$build/corpus/$target"
    # The generated corpus comes first, so that new inputs are added there; the checked-in
    # malformed inputs are read only.
    corpora=("$build/corpus/$target")
    if [ -d "fuzz/corpus/$target" ]; then
        corpora+=("fuzz/corpus/$target")
    fi
    echo "=== fuzzing $target for $seconds s"
    status=ok
    if ! "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 \
        -dict="fuzz/dict/$dict.dict" -print_final_stats=1 -artifact_prefix="$artifacts/" \
        "${corpora[@]}" </dev/null >"$log" 2>&1; then
        status=FAILED
        failed=1
        tail -n 60 "$log"
        ls -l "$artifacts"
    fi
    execs=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    coverage=$(grep -E '^#[0-9]+' "$log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
    summary+=("$(printf '%-28s %-7s %10s exec/s   %s' "$target" "$status" "${execs:-?}" \
        "${coverage:-no coverage line}")")
done

echo "=== fuzz summary (${seconds} s each)"
printf '%s\n' "${summary[@]}"
exit "$failed"
