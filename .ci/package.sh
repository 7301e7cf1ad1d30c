#!/usr/bin/env bash
# Builds the Debian package from the configured and built tree (build/), installs it on this
# machine with apt-get, checks what it installed and that the installed program starts and
# ends cleanly (.ci/check-installed-program.py says what that means), and removes it again.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive
package=tracking-data-generator

# dpkg-shlibdeps (dpkg-dev) and file work out the library dependencies for CPack.
apt-get install -y --no-install-recommends dpkg-dev file desktop-file-utils python3
desktop-file-validate packaging/$package.desktop

rm -f build/${package}_*.deb
cpack --preset default
deb=$(echo build/${package}_*.deb)
dpkg -I "$deb"
dpkg -c "$deb"

trap 'apt-get purge -y $package >/dev/null' EXIT
apt-get install -y --reinstall "./$deb"
test -x /usr/bin/$package
/usr/bin/tracking-data-send --version
/usr/bin/tracking-data-monitor --version
desktop-file-validate /usr/share/applications/$package.desktop
test -s /usr/share/icons/hicolor/scalable/apps/$package.svg
python3 .ci/check-installed-program.py /usr/bin/$package
