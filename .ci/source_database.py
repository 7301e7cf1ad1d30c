#!/usr/bin/env python3
"""Writes a compilation database with one entry per source file, for clang-tidy, from the one
a CMake build wrote.

A unity build compiles generated files that each include several sources, and its database
lists those; clang-tidy must read every source on its own, as a file of its own, so that a
source that compiles only thanks to the includes of the one before it is found out. The
precompiled header that GCC made is left out too: clang cannot read it, and each source then
parses the headers it includes itself.

Usage: source_database.py BUILD_DIR OUT_DIR
"""
import json
import pathlib
import re
import sys

PCH = re.compile(r' -Winvalid-pch -include \S*/cmake_pch\.hxx')
UNITY_INCLUDE = re.compile(r'^#include "(.+)"$', re.MULTILINE)


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    build, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    entries = []
    for entry in json.loads((build / 'compile_commands.json').read_text()):
        command = PCH.sub('', entry['command'])
        unity = pathlib.Path(entry['file'])
        if '/Unity/unity_' not in entry['file']:
            entries.append(dict(entry, command=command))
            continue
        for source in UNITY_INCLUDE.findall(unity.read_text()):
            entries.append({
                'directory': entry['directory'],
                'command': command.replace(str(unity), source),
                'file': source,
            })
    (out / 'compile_commands.json').write_text(json.dumps(entries, indent=1))
    return 0


if __name__ == '__main__':
    sys.exit(main())
