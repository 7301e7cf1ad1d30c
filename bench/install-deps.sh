#!/usr/bin/env bash
# Installs what the benchmarks run beside the project's own programs (Debian 12, as root):
# cyclictest from rt-tests, which bench_send_cost runs for this machine's wake-up latency.
# bench_window needs an X server as well: xvfb and xauth (see bench/README.md).
set -euo pipefail
if command -v cyclictest >/dev/null; then
    exit 0
fi
apt-get update
apt-get install -y --no-install-recommends rt-tests
