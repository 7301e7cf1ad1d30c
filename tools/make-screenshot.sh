#!/usr/bin/env bash
# Remakes docs/screenshot.png from the real window under Xvfb, after any change of the form.
# Needs a configured tree (cmake --preset default) and Xvfb: apt-get install xvfb xauth
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build --preset default --target trackgen-screenshot
# A private runtime directory, as a desktop session has; Qt warns without one.
runtime_dir=$(mktemp -d)
trap 'rm -rf "$runtime_dir"' EXIT
XDG_RUNTIME_DIR=$runtime_dir xvfb-run --auto-servernum --server-args='-screen 0 1280x1024x24' \
    build/tools/trackgen-screenshot docs/screenshot.png
