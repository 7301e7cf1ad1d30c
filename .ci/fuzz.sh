#!/usr/bin/env bash
# Coverage-guided fuzzing of every decoder and file reader: builds the `fuzz` preset (clang 14,
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer), makes the seed corpora from the
# encoders' own output (make_corpus), then runs each target listed in fuzz_targets.txt, two at
# a time, for FUZZ_SECONDS seconds (default 60) with its dictionary from fuzz/dict/.
# Fails on any finding; the input that found it stays in build-fuzz/artifacts/<target>/ and
# the target's log in build-fuzz/logs/. Ends with each target's executions per second and
# coverage (cov: edges, ft: features).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=build-fuzz

missing=()
# The fuzz toolchain, and what the tree is configured with (as .ci/run installs it).
for package in clang-14 libfuzzer-14-dev libclang-rt-14-dev cmake make qtbase5-dev \
    nlohmann-json3-dev libpcap-dev help2man; do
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
# The readers are plain C++: the wire formats, the engine and the capture reader link no Qt.
while read -r target _; do
    if ldd "$build/fuzz/$target" | grep -E 'libQt5'; then
        echo "fuzz: $target links Qt" >&2
        exit 1
    fi
done <"$build/fuzz/fuzz_targets.txt"
echo "fuzz: no fuzz target links Qt"

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
mkdir -p "$build/logs"
mapfile -t targets <"$build/fuzz/fuzz_targets.txt"

# One target's run; its summary line goes to logs/<target>.summary, and its exit status says
# whether it found anything.
fuzz_target() {
    local target=$1 dict=$2
    local artifacts="$build/artifacts/$target"
    local log="$build/logs/$target.log"
    mkdir -p "$artifacts" "$build/corpus/$target"
    # The generated corpus comes first, so that new inputs are added there; the checked-in
    # malformed inputs are read only.
    local corpora=("$build/corpus/$target")
    if [ -d "fuzz/corpus/$target" ]; then
        corpora+=("fuzz/corpus/$target")
    fi
    local status=ok
    if ! "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 \
        -dict="fuzz/dict/$dict.dict" -print_final_stats=1 -artifact_prefix="$artifacts/" \
        "${corpora[@]}" </dev/null >"$log" 2>&1; then
        status=FAILED
    fi
    local execs coverage
    execs=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    coverage=$(grep -E '^#[0-9]+' "$log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
    printf '%-28s %-7s %10s exec/s   %s\n' "$target" "$status" "${execs:-?}" \
        "${coverage:-no coverage line}" >"$build/logs/$target.summary"
    [ "$status" = ok ]
}

# Two targets at a time, one per core: each still runs its full time.
failed=0
for ((i = 0; i < ${#targets[@]}; i += 2)); do
    pids=()
    for line in "${targets[@]:i:2}"; do
        read -r target dict <<<"$line"
        echo "=== fuzzing $target for $seconds s"
        fuzz_target "$target" "$dict" &
        pids+=("$!")
    done
    for pid in "${pids[@]}"; do
        wait "$pid" || failed=1
    done
done

echo "=== fuzz summary (${seconds} s each)"
for line in "${targets[@]}"; do
    read -r target dict <<<"$line"
    cat "$build/logs/$target.summary"
    if grep -q FAILED "$build/logs/$target.summary"; then
        tail -n 60 "$build/logs/$target.log"
        ls -l "$build/artifacts/$target"
    fi
done
exit "$failed"
