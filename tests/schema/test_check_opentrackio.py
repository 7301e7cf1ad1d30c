#!/usr/bin/env python3
"""Checks the path coverage of check_opentrackio.py on a small schema of its own.

Usage: python3 -m unittest tests/schema/test_check_opentrackio.py (from the repository's root),
or tests/schema/test_check_opentrackio.py

The paths found in the schema and in samples, and the verdicts of --every-path and
--cover-optional, each on a table of cases; then the command line itself, with samples sent
to it over 127.0.0.1, which needs a python3 with jsonschema and cbor2 (this one or
/usr/bin/python3) and is skipped without. With the OpenTrackIO schema beside the tree
(../shared/opentrackio/), also checks that the paths its examples hold are named as the
schema's are; without it, nothing here reads anything but this file.
"""

import json
import socket
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import check_opentrackio  # noqa: E402  (found through the line above)

CHECKER = Path(__file__).resolve().with_name("check_opentrackio.py")
SHARED = Path(__file__).resolve().parents[2].parent / "shared" / "opentrackio"


def number_object(*names, required=()):
    return {"type": "object", "properties": {name: {"type": "number"} for name in names},
            "required": list(required), "additionalProperties": False}


# Required and optional members at several depths, arrays of objects, of numbers and of
# arrays, and an "anyOf" that asks for one of three members without naming any required.
SCHEMA = {
    "type": "object",
    "properties": {
        "protocol": {
            "type": "object",
            "properties": {"name": {"type": "string"},
                           "version": {"type": "array", "items": {"type": "integer"}}},
            "required": ["name", "version"],
        },
        "timing": {
            "type": "object",
            "properties": {
                "sequenceNumber": {"type": "integer"},
                "synchronization": {
                    "type": "object",
                    "properties": {"locked": {"type": "boolean"},
                                   "ptp": number_object("domain", required=["domain"])},
                    "required": ["locked"],
                },
            },
        },
        "lens": {
            "type": "object",
            "properties": {
                "distortion": {
                    "type": "array",
                    "items": {
                        "type": "object",
                        "properties": {
                            "radial": {"type": "array", "items": {"type": "number"}},
                            "tangential": {"type": "array", "items": {"type": "number"}},
                        },
                        "required": ["radial"],
                    },
                },
                "encoders": dict(number_object("focus", "iris", "zoom"),
                                 anyOf=[{"required": ["focus"]}, {"required": ["iris"]},
                                        {"required": ["zoom"]}]),
            },
        },
        "transforms": {
            "type": "array",
            "items": {
                "type": "object",
                "properties": {"translation": number_object("x", "y"),
                               "scale": number_object("x")},
                "required": ["translation"],
            },
        },
        "grid": {"type": "array", "items": {"type": "array", "items": number_object("v")}},
    },
    "required": ["timing"],
}

OPTIONAL, REQUIRED = True, False
SCHEMA_PATHS = {
    "protocol": OPTIONAL,
    "protocol.name": REQUIRED,
    "protocol.version": REQUIRED,
    "timing": REQUIRED,
    "timing.sequenceNumber": OPTIONAL,
    "timing.synchronization": OPTIONAL,
    "timing.synchronization.locked": REQUIRED,
    "timing.synchronization.ptp": OPTIONAL,
    "timing.synchronization.ptp.domain": REQUIRED,
    "lens": OPTIONAL,
    "lens.distortion": OPTIONAL,
    "lens.distortion[].radial": REQUIRED,
    "lens.distortion[].tangential": OPTIONAL,
    "lens.encoders": OPTIONAL,
    "lens.encoders.focus": OPTIONAL,
    "lens.encoders.iris": OPTIONAL,
    "lens.encoders.zoom": OPTIONAL,
    "transforms": OPTIONAL,
    "transforms[].translation": REQUIRED,
    "transforms[].translation.x": OPTIONAL,
    "transforms[].translation.y": OPTIONAL,
    "transforms[].scale": OPTIONAL,
    "transforms[].scale.x": OPTIONAL,
    "grid": OPTIONAL,
    "grid[][].v": OPTIONAL,
}

# Samples that between them hold every path, and lack every optional one where its parent
# is: one with everything, three with parts, one with only what the schema requires.
FULL = {
    "protocol": {"name": "OpenTrackIO", "version": [1, 0, 1]},
    "timing": {"sequenceNumber": 7, "synchronization": {"locked": True, "ptp": {"domain": 0}}},
    "lens": {"distortion": [{"radial": [0.1], "tangential": [0.2]}],
             "encoders": {"focus": 0, "iris": 1, "zoom": 0.5}},
    "transforms": [{"translation": {"x": 1, "y": 2}, "scale": {"x": 1}}],
    "grid": [[{"v": 1}]],
}
PARTS = [
    {"timing": {"synchronization": {"locked": False}},
     "lens": {"distortion": [{"radial": []}], "encoders": {"zoom": 0}},
     "transforms": [{"translation": {}, "scale": {}}, {"translation": {}}],
     "grid": [[{}]]},
    {"timing": {}, "lens": {"encoders": {"focus": 0, "iris": 0}}},
    {"timing": {}, "lens": {}},
]
BARE = {"timing": {}}


def without(document, *paths):
    """`document` less the members at `paths` (dotted, "[]" for every item of an array)."""
    document = json.loads(json.dumps(document))
    for path in paths:
        parent, name = check_opentrackio.parent_and_name(path)
        objects = [document]
        for key in parent.split(".") if parent else []:
            items = key.endswith("[]")
            objects = [node[key.removesuffix("[]")] for node in objects]
            if items:
                objects = [item for node in objects for item in node]
        for node in objects:
            del node[name]
    return document


class PathsTest(unittest.TestCase):
    def test_schema_paths(self):
        cases = [
            ("the fixture", SCHEMA, SCHEMA_PATHS),
            ("no properties", {"type": "object"}, {}),
            ("an array at the top", {"type": "array", "items": number_object("x")}, {"[].x": True}),
            ("required named, not defined", dict(number_object("a"), required=["a", "b"]),
             {"a": False}),
        ]
        for name, schema, expected in cases:
            with self.subTest(name):
                paths = check_opentrackio.schema_paths(schema)
                self.assertEqual(paths, expected)
                self.assertEqual(list(paths), list(expected), "not in the schema's order")

    def test_document_paths(self):
        cases = [
            ("nothing", {}, set()),
            ("nested objects", {"timing": {"synchronization": {"ptp": {"domain": 1}}}},
             {"timing", "timing.synchronization", "timing.synchronization.ptp",
              "timing.synchronization.ptp.domain"}),
            ("items merged", {"transforms": [{"translation": {"x": 1}},
                                             {"translation": {"y": 2}, "scale": {}}]},
             {"transforms", "transforms[].translation", "transforms[].translation.x",
              "transforms[].translation.y", "transforms[].scale"}),
            ("an empty array", {"transforms": []}, {"transforms"}),
            ("numbers in an array", {"lens": {"distortion": [{"radial": [1, 2]}]}},
             {"lens", "lens.distortion", "lens.distortion[].radial"}),
            ("arrays in an array", {"grid": [[], [{"v": None}]]}, {"grid", "grid[][].v"}),
            ("a null value", {"tracker": None}, {"tracker"}),
        ]
        for name, document, expected in cases:
            with self.subTest(name):
                self.assertEqual(check_opentrackio.document_paths(document), expected)

    def test_with_ancestors(self):
        cases = [
            ("protocol", ["protocol"]),
            ("transforms[].scale.x", ["transforms[].scale.x", "transforms[].scale", "transforms"]),
            ("grid[][].v", ["grid[][].v", "grid"]),
        ]
        for path, expected in cases:
            with self.subTest(path):
                self.assertEqual(check_opentrackio.with_ancestors(path), expected)

    def test_fixture_samples_are_what_they_say(self):
        """FULL holds every path, and the others lack every optional one."""
        self.assertEqual(check_opentrackio.document_paths(FULL), set(SCHEMA_PATHS))
        coverage = check_opentrackio.Coverage(SCHEMA)
        for document in (*PARTS, BARE):
            coverage.add(document)
        self.assertEqual(coverage.never_absent(), [])


class CoverageTest(unittest.TestCase):
    def test_verdicts(self):
        every, optional = "--every-path", "--cover-optional"
        cases = [
            # name, samples, which check, the start of the failure or None
            ("every path in one sample", [FULL], every, None),
            ("every path, spread over samples",
             [without(FULL, "grid", "transforms[].scale"), without(FULL, "lens")], every, None),
            ("a required path in no sample",
             [without(FULL, "timing.synchronization.ptp.domain")], every,
             "1 paths in no sample: timing.synchronization.ptp.domain"),
            ("an optional object in no sample, and what is under it",
             [without(FULL, "transforms[].scale"), BARE], every,
             "2 paths in no sample: transforms[].scale, transforms[].scale.x"),
            ("an item's member in no item", [without(FULL, "lens.distortion[].tangential")],
             every, "1 paths in no sample: lens.distortion[].tangential"),
            ("all but one missing, five named", [BARE], every,
             "24 paths in no sample: protocol, protocol.name, protocol.version, "
             "timing.sequenceNumber, timing.synchronization and 19 more"),
            ("every optional path present and absent", [FULL, *PARTS, BARE], optional, None),
            ("an optional path in every sample",
             [dict(document, protocol=FULL["protocol"]) for document in [FULL, *PARTS, BARE]],
             optional, "1 optional paths never absent where their parent is: protocol"),
            ("an optional object in no sample, not what it requires",
             [without(FULL, "timing.synchronization.ptp"), *PARTS, BARE], optional,
             "1 optional paths in no sample: timing.synchronization.ptp"),
            ("absent only where its parent is absent",
             [FULL, *[without(document, "lens") for document in PARTS], BARE], optional,
             "6 optional paths never absent where their parent is: lens.distortion, "
             "lens.distortion[].tangential, lens.encoders, lens.encoders.focus, "
             "lens.encoders.iris and 1 more"),
            ("absent from one item while another holds it",
             [dict(FULL, transforms=FULL["transforms"] + PARTS[0]["transforms"]),
              without(PARTS[0], "transforms"), *PARTS[1:], BARE], optional, None),
            ("neither asked", [BARE], None, None),
        ]
        for name, samples, check, expected in cases:
            with self.subTest(name):
                coverage = check_opentrackio.Coverage(SCHEMA)
                for document in samples:
                    coverage.add(document)
                failure = coverage.failure(every_path=check == every,
                                           cover_optional=check == optional)
                if expected is None:
                    self.assertIsNone(failure)
                else:
                    self.assertEqual(failure, expected)

    def test_required_by_the_sender(self):
        synchronized = {"synchronization": {"locked": True, "ptp": {"domain": 0}}}
        always_ptp = [FULL, *[dict(document, timing=synchronized) for document in PARTS],
                      dict(BARE, timing=synchronized)]
        cases = [
            # name, samples, paths required, the start of the failure or None
            ("kept in every sample, not required", always_ptp, [],
             "2 optional paths never absent where their parent is: timing.synchronization, "
             "timing.synchronization.ptp"),
            ("kept in every sample, required with the paths above it", always_ptp,
             ["timing.synchronization.ptp.domain"], None),
            ("required, and the rest still asked", always_ptp, ["timing.synchronization"],
             "1 optional paths never absent where their parent is: timing.synchronization.ptp"),
        ]
        for name, samples, required, expected in cases:
            with self.subTest(name):
                coverage = check_opentrackio.Coverage(SCHEMA, required)
                for document in samples:
                    coverage.add(document)
                self.assertEqual(coverage.failure(every_path=True, cover_optional=True),
                                 expected)
        with self.assertRaisesRegex(ValueError, "^no such path in the schema: timing.ptp$"):
            check_opentrackio.Coverage(SCHEMA, ["timing.sequenceNumber", "timing.ptp"])

    def test_summary(self):
        coverage = check_opentrackio.Coverage(SCHEMA)
        coverage.add(without(FULL, "grid"))
        coverage.add(PARTS[0])
        self.assertEqual(coverage.summary(),
                         "paths: 24 of 25 present, 11 of 18 optional ones also absent")


def checking_python():
    """A python3 that has what the checker needs, or None."""
    for candidate in (sys.executable, "/usr/bin/python3"):
        try:
            probe = subprocess.run([candidate, "-c", "import jsonschema, cbor2"],
                                   capture_output=True, timeout=60)
        except OSError:
            continue
        if probe.returncode == 0:
            return candidate
    return None


def datagrams(document, sequence, segment_size=1484):
    """The JSON datagrams of one sample, as the sender makes them."""
    payload = json.dumps(document).encode()
    pieces = [payload[offset:offset + segment_size]
              for offset in range(0, len(payload), segment_size)]
    made = []
    for number, piece in enumerate(pieces):
        offset = number * segment_size
        flag_and_length = len(piece) | (check_opentrackio.LAST_SEGMENT
                                        if number == len(pieces) - 1 else 0)
        header = check_opentrackio.HEADER.pack(b"OTrk", 0, 1, sequence, offset,
                                               flag_and_length, 0)
        checksum = check_opentrackio.fletcher16(header[:14] + piece)
        made.append(header[:14] + checksum.to_bytes(2, "big") + piece)
    return made


class CommandLineTest(unittest.TestCase):
    """The options on the command line, with the summary and the reason it prints."""

    @classmethod
    def setUpClass(cls):
        cls.python = checking_python()
        if cls.python is None:
            raise unittest.SkipTest("no python3 with jsonschema and cbor2")
        cls.folder = tempfile.TemporaryDirectory()
        cls.schema = Path(cls.folder.name) / "schema.json"
        cls.schema.write_text(json.dumps(SCHEMA))

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def run_checker(self, samples, *options):
        checker = subprocess.Popen(
            [self.python, str(CHECKER), str(self.schema), "0", str(len(samples)), "--timeout",
             "30", *options], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            listening = checker.stdout.readline().strip()
            self.assertTrue(listening.startswith("listening on 127.0.0.1:"), listening)
            port = int(listening.rpartition(":")[2])
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
                for sequence, document in enumerate(samples):
                    for datagram in datagrams(document, sequence, segment_size=40):
                        sender.sendto(datagram, ("127.0.0.1", port))
            out, err = checker.communicate(timeout=60)
        finally:
            if checker.poll() is None:
                checker.kill()
                checker.communicate()
        return checker.returncode, listening + "\n" + out, err

    def test_options(self):
        cases = [
            # name, samples, options, exit code, summary, reason on standard error
            ("every path", [FULL], ["--every-path"], 0,
             "paths: 25 of 25 present, 0 of 18 optional ones also absent", ""),
            ("a path missing", [without(FULL, "timing.sequenceNumber")], ["--every-path"], 1,
             "paths: 24 of 25 present, 0 of 18 optional ones also absent",
             "check_opentrackio: 1 paths in no sample: timing.sequenceNumber\n"),
            ("every optional path present and absent", [FULL, *PARTS, BARE],
             ["--cover-optional"], 0,
             "paths: 25 of 25 present, 18 of 18 optional ones also absent", ""),
            ("optional paths always present",
             [FULL, without(PARTS[0], "lens.encoders"), without(PARTS[1], "lens.encoders"),
              PARTS[2], BARE], ["--cover-optional", "--every-path"], 1,
             "paths: 25 of 25 present, 15 of 18 optional ones also absent",
             "check_opentrackio: 3 optional paths never absent where their parent is: "
             "lens.encoders.focus, lens.encoders.iris, lens.encoders.zoom\n"),
            ("an invalid sample before any coverage", [FULL, {"timing": []}],
             ["--every-path"], 1, None, "check_opentrackio: sample 1: timing: "),
            ("a sample without a path required", [FULL, BARE],
             ["--require", "protocol.name", "--require", "timing.sequenceNumber"], 1, None,
             "check_opentrackio: sample 1: no protocol.name, timing.sequenceNumber, which "
             "--require asks of every sample\n"),
            ("every sample with the path required",
             [dict(document, timing=dict(document["timing"], sequenceNumber=sequence))
              for sequence, document in enumerate([FULL, *PARTS, BARE])],
             ["--require", "timing.sequenceNumber", "--cover-optional"], 0,
             "paths: 25 of 25 present, 17 of 17 optional ones also absent", ""),
        ]
        for name, samples, options, code, summary, reason in cases:
            with self.subTest(name):
                returncode, out, err = self.run_checker(samples, *options)
                self.assertEqual(returncode, code, err)
                lines = out.splitlines()
                if summary is None:
                    self.assertFalse([line for line in lines if line.startswith("paths:")])
                else:
                    self.assertEqual(lines[-2:], [f"{len(samples)} samples valid", summary])
                self.assertTrue(err.startswith(reason), err)
                self.assertLessEqual(len(err.splitlines()), 1, err)


@unittest.skipUnless((SHARED / "schema.json").is_file(), f"no schema in {SHARED}")
class OpenTrackIoSchemaTest(unittest.TestCase):
    """The published schema and its examples, where they lie beside the tree."""

    def test_examples_name_the_schemas_paths(self):
        schema = json.loads((SHARED / "schema.json").read_text(encoding="utf-8"))
        paths = check_opentrackio.schema_paths(schema)
        for path, optional in [("timing.synchronization.ptp.domain", REQUIRED),
                               ("lens.distortion[].radial", REQUIRED),
                               ("transforms[].scale.x", OPTIONAL)]:
            self.assertIs(paths.get(path), optional, path)
        # The top level is open: the examples' members outside it are theirs, not misnamed.
        top = set(schema["properties"])
        examples = sorted((SHARED / "examples").glob("*.json"))
        self.assertTrue(examples)
        for example in examples:
            with self.subTest(example.name):
                document = json.loads(example.read_text(encoding="utf-8"))
                held = {path for path in check_opentrackio.document_paths(document)
                        if path.partition(".")[0].partition("[")[0] in top}
                self.assertTrue(held)
                self.assertEqual(held - set(paths), set())


if __name__ == "__main__":
    unittest.main()
