#!/usr/bin/env bash
# Builds the Debian package from the configured and built tree (build/), has lintian check it
# (failing only on a program without its manual page), installs it on this machine with
# apt-get, checks what it installed and that the installed program starts and ends cleanly
# (.ci/check-installed-program.py says what that means), that the command-line tools link no
# display library, and removes it again.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive
package=tracking-data-generator

# dpkg-shlibdeps (dpkg-dev) and file work out the library dependencies for CPack.
apt-get install -y --no-install-recommends dpkg-dev file desktop-file-utils python3 lintian
desktop-file-validate packaging/$package.desktop

rm -f build/${package}_*.deb
cpack --preset default
deb=$(echo build/${package}_*.deb)
dpkg -I "$deb"
dpkg -c "$deb"
# Every tag is printed; a program without its manual page fails the run, the rest are
# known and left as they are.
tags=$(lintian --tag-display-limit 0 --fail-on none "$deb")
echo "$tags"
if grep -E ': (no-manual-page|binary-without-manpage) ' <<<"$tags"; then
    echo "package: a program has no manual page" >&2
    exit 1
fi

trap 'apt-get purge -y $package >/dev/null' EXIT
apt-get install -y --reinstall "./$deb"
test -x /usr/bin/$package
/usr/bin/tracking-data-send --version
/usr/bin/tracking-data-monitor --version
/usr/bin/tracking-data-relay --version
# The command-line tools run on servers without display libraries: QtCore only.
for tool in tracking-data-send tracking-data-monitor tracking-data-relay; do
    if ldd /usr/bin/$tool | grep -E 'libQt5(Gui|Widgets)'; then
        echo "package: /usr/bin/$tool links a display library" >&2
        exit 1
    fi
done
desktop-file-validate /usr/share/applications/$package.desktop
for program in $package tracking-data-send tracking-data-monitor; do
    test -s /usr/share/man/man1/$program.1.gz
done
for tool in tracking-data-send tracking-data-monitor; do
    test -s /usr/share/bash-completion/completions/$tool
done
test -s /usr/share/icons/hicolor/scalable/apps/$package.svg
# The Wireshark dissectors, in the folder Wireshark loads Lua plugins from for every user.
for script in wireshark/*.lua; do
    test -s "/usr/lib/x86_64-linux-gnu/wireshark/plugins/$(basename "$script")"
done
python3 .ci/check-installed-program.py /usr/bin/$package
