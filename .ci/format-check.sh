#!/usr/bin/env bash
# Fails if any tracked C++ file differs from what clang-format (.clang-format) makes of it.
# Fix with: git ls-files '*.cpp' '*.h' | xargs clang-format-14 -i
set -euo pipefail
cd "$(dirname "$0")/.."
# Versions of clang-format lay code out differently; 14 is Debian 12's.
if ! command -v clang-format-14 >/dev/null; then
    apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends clang-format-14
fi
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run --Werror
