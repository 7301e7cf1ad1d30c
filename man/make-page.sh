#!/usr/bin/env bash
# Makes a command-line tool's manual page with help2man from its --help-all (every option; --help
# gives the common ones) and --version and
# the hand-written sections of INCLUDE, as PAGE and, gzipped as Debian installs it, PAGE.gz:
# make-page.sh HELP2MAN PROGRAM INCLUDE PAGE
set -euo pipefail
help2man=$1
program=$2
include=$3
page=$4
"$help2man" --no-info --section=1 --help-option=--help-all --include="$include" \
    --output="$page" "$program"
# help2man takes help that starts with an option ("--read: only the datagrams to ...") for
# more names of the option and runs it into the entry's tag line; the help starts at the
# first gap of two spaces there.
sed -i -E '/^\.TP$/{n;s/([^ ]) {2,}/\1\n/}' "$page"
gzip -9nkf "$page"
