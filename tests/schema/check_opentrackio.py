#!/usr/bin/env python3
"""Receives OpenTrackIO datagrams on 127.0.0.1 and checks every sample against a JSON schema.

Usage: check_opentrackio.py SCHEMA PORT SAMPLES [--timeout SECONDS] [--progress]
                            [--every-path] [--cover-optional] [--require PATH]...

Binds 127.0.0.1:PORT (0 picks a free port), prints "listening on 127.0.0.1:PORT" once bound,
and takes datagrams until SAMPLES samples are complete or the timeout (default 30 s) passes
without them. Each datagram's header must read "OTrk" with the checksum of the version its
sample names (Fletcher-16 modulo 256; modulo 255 for a sample whose protocol.version is
[1,0,0]) and a length field that matches; segments are put together by sequence number;
each payload is read as JSON (encoding 1) or CBOR (encoding 2) and validated against SCHEMA.
With --progress, prints "valid N" after each valid sample.

Once all are valid it prints how many of the schema's property paths the samples held, as
"paths: 139 of 146 present, 7 of 95 optional ones also absent". A path names a property by
its keys from the top, with "[]" for the items of an array: timing.synchronization.ptp.domain,
lens.distortion[].radial, transforms[].scale.x. It is optional when it is not in its parent's
"required". The schema's paths come from its "properties" and "items" alone: what "anyOf"
and the like ask of the values adds none.
  --every-path      fails unless every path of the schema is present in some sample.
  --cover-optional  fails unless every optional path is present in some sample and absent
                    from some object at its parent path: lens.encoders.iris is absent from a
                    sample whose lens.encoders lacks it, not from one without lens.encoders;
                    transforms[].scale from a sample with a transform that has no scale, even
                    if another transform has one. A path whose parent never appears is thus
                    never present either, and fails as such.
  --require PATH    fails on the first sample without PATH, a path of the schema, and counts
                    PATH and the paths above it as required: --cover-optional then does not
                    ask for them to be absent. For what a sender carries in every sample
                    though the schema leaves it optional, such as timing.sequenceNumber.

Exits 0 when all are valid and covered as asked, else 1 with a one-line reason on standard
error. Needs python3-jsonschema and python3-cbor2 (the path functions need neither).
"""

import argparse
import json
import socket
import struct
import sys
import time

try:
    import cbor2
    import jsonschema
except ImportError:  # schema_paths() and Coverage need neither; main() says what is missing
    cbor2 = jsonschema = None

HEADER = struct.Struct(">4sBBHIHH")  # identifier, reserved, encoding, sequence, offset,
# flag and length, checksum
LAST_SEGMENT = 0x8000
MAX_PAYLOAD = 1 << 20
# Seconds of samples, should the checking fall behind the sender: forced past
# net.core.rmem_max where the checker may (as root), else held to it.
RECEIVE_BUFFER = 32 << 20
SO_RCVBUFFORCE = getattr(socket, "SO_RCVBUFFORCE", 33)  # Linux's number
SHOWN_PATHS = 5  # the paths a failure names; it counts the rest


class Invalid(Exception):
    pass


def fletcher16(data, modulus=256):
    sum1 = sum2 = 0
    for byte in data:
        sum1 = (sum1 + byte) % modulus
        sum2 = (sum2 + sum1) % modulus
    return (sum2 << 8) | sum1


def read_header(datagram):
    if len(datagram) < HEADER.size:
        raise Invalid(f"a datagram of {len(datagram)} bytes is shorter than the header")
    identifier, _, encoding, sequence, offset, length_field, checksum = HEADER.unpack_from(
        datagram)
    if identifier != b"OTrk":
        raise Invalid(f"identifier {identifier!r} is not b'OTrk'")
    length = length_field & 0x7FFF
    if length != len(datagram) - HEADER.size:
        raise Invalid(f"sample {sequence}: length field {length}, "
                      f"{len(datagram) - HEADER.size} bytes follow")
    summed = datagram[:14] + datagram[HEADER.size:]
    # Which version's sum it is can only be held to the version the whole sample names.
    moduli = {modulus for modulus in (256, 255) if checksum == fletcher16(summed, modulus)}
    if not moduli:
        raise Invalid(f"sample {sequence}: checksum {checksum:#06x}, should be "
                      f"{fletcher16(summed):#06x}")
    if encoding not in (1, 2):
        raise Invalid(f"sample {sequence}: unknown encoding {encoding}")
    return (encoding, sequence, offset, bool(length_field & LAST_SEGMENT), datagram[HEADER.size:],
            moduli)


def check_version_sum(document, moduli, sequence):
    """Every datagram of the sample summed as the version it names: 1.0.0 modulo 255."""
    modulus = 255 if document.get("protocol", {}).get("version") == [1, 0, 0] else 256
    if any(modulus not in summed for summed in moduli):
        raise Invalid(f"sample {sequence}: a datagram not summed modulo {modulus}, as its "
                      "protocol.version asks")


class Sample:
    def __init__(self, encoding):
        self.encoding = encoding
        self.segments = {}  # offset: bytes
        self.end = None
        self.moduli = []  # of each datagram, the moduli its checksum is the sum of

    def add(self, encoding, offset, last, data, sequence):
        if encoding != self.encoding:
            raise Invalid(f"sample {sequence}: segments name different encodings")
        if offset + len(data) > MAX_PAYLOAD:
            raise Invalid(f"sample {sequence}: a segment ends beyond {MAX_PAYLOAD} bytes")
        if offset in self.segments and self.segments[offset] != data:
            raise Invalid(f"sample {sequence}: two different segments at offset {offset}")
        self.segments[offset] = data
        if last:
            self.end = offset + len(data)

    def payload(self):
        """The whole payload once every byte up to the last segment has come, else None."""
        if self.end is None:
            return None
        payload = b""
        for offset in sorted(self.segments):
            if offset != len(payload):
                return None
            payload += self.segments[offset]
        return payload if len(payload) == self.end else None


def decoded(encoding, payload, sequence):
    try:
        if encoding == 1:
            return json.loads(payload.decode("utf-8"))
        return cbor2.loads(payload)
    except (ValueError, cbor2.CBORDecodeError) as error:
        kind = "JSON" if encoding == 1 else "CBOR"
        raise Invalid(f"sample {sequence}: not {kind}: {error}") from None


def schema_paths(schema):
    """Every property path that `schema` defines, in its order: {path: optional}."""
    paths = {}

    def walk(node, prefix):
        if not isinstance(node, dict):
            return
        required = node.get("required", [])
        for name, child in node.get("properties", {}).items():
            path = f"{prefix}.{name}" if prefix else name
            paths[path] = name not in required
            walk(child, path)
        if isinstance(node.get("items"), dict):
            walk(node["items"], prefix + "[]")

    walk(schema, "")
    return paths


def joined(prefix, name):
    return f"{prefix}.{name}" if prefix else name


def objects(node, prefix=""):
    """Every object in `node` with its path, the items of a list under the list's path + "[]"."""
    if isinstance(node, dict):
        yield prefix, node
        for name, value in node.items():
            yield from objects(value, joined(prefix, name))
    elif isinstance(node, list):
        for item in node:
            yield from objects(item, prefix + "[]")


def document_paths(document):
    """The property paths present in one sample, as a set."""
    return {joined(prefix, name) for prefix, node in objects(document) for name in node}


def parent_and_name(path):
    parent, _, name = path.rpartition(".")
    return parent, name


def absent_paths(document, optional):
    """Those of the `optional` paths that some object at their parent path lacks."""
    names = {}  # parent path: the optional names below it
    for path in optional:
        parent, name = parent_and_name(path)
        names.setdefault(parent, set()).add(name)
    return {joined(prefix, name) for prefix, node in objects(document)
            for name in names.get(prefix, ()) if name not in node}


def named(paths):
    shown = ", ".join(paths[:SHOWN_PATHS])
    more = len(paths) - SHOWN_PATHS
    return shown + (f" and {more} more" if more > 0 else "")


def with_ancestors(path):
    """`path` and every path above it: transforms[].scale.x, transforms[].scale, transforms."""
    paths = []
    while path:
        paths.append(path)
        path = parent_and_name(path)[0]
        while path.endswith("[]"):
            path = path.removesuffix("[]")
    return paths


class Coverage:
    """The schema's paths that samples held, and the optional ones that they lacked.

    `required` names paths of the schema to count as required, with the paths above them,
    though the schema leaves them optional."""

    def __init__(self, schema, required=()):
        self.paths = schema_paths(schema)
        unknown = [path for path in required if path not in self.paths]
        if unknown:
            raise ValueError(f"no such path in the schema: {named(unknown)}")
        kept = {above for path in required for above in with_ancestors(path)}
        self.optional = [path for path, optional in self.paths.items()
                         if optional and path not in kept]
        self.present = set()
        self.absent = set()

    def add(self, document):
        """Counts in one sample, and returns the paths that it holds."""
        held = document_paths(document)
        self.present |= held
        self.absent |= absent_paths(document, self.optional)
        return held

    def missing(self):
        """The schema's paths that no sample held, in the schema's order."""
        return [path for path in self.paths if path not in self.present]

    def never_absent(self):
        """The optional paths that every object at their parent path held."""
        return [path for path in self.optional if path not in self.absent]

    def summary(self):
        both = [path for path in self.optional if path in self.present and path in self.absent]
        return (f"paths: {len(self.paths) - len(self.missing())} of {len(self.paths)} present, "
                f"{len(both)} of {len(self.optional)} optional ones also absent")

    def failure(self, every_path, cover_optional):
        """Why the samples do not cover the schema as asked, or None."""
        missing = self.missing()
        if every_path and missing:
            return f"{len(missing)} paths in no sample: {named(missing)}"
        if cover_optional:
            optional = [path for path in self.optional if path not in self.present]
            if optional:
                return f"{len(optional)} optional paths in no sample: {named(optional)}"
            always = self.never_absent()
            if always:
                return (f"{len(always)} optional paths never absent where their parent is: "
                        f"{named(always)}")
        return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("schema")
    parser.add_argument("port", type=int)
    parser.add_argument("samples", type=int)
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("--progress", action="store_true")
    parser.add_argument("--every-path", action="store_true")
    parser.add_argument("--cover-optional", action="store_true")
    parser.add_argument("--require", action="append", default=[], metavar="PATH")
    args = parser.parse_args()
    if jsonschema is None or cbor2 is None:
        print("check_opentrackio: needs python3-jsonschema and python3-cbor2", file=sys.stderr)
        return 1

    with open(args.schema, encoding="utf-8") as schema_file:
        schema = json.load(schema_file)
    validator = jsonschema.Draft202012Validator(schema)
    try:
        coverage = Coverage(schema, args.require)
    except ValueError as error:
        parser.error(f"--require: {error}")

    receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        receiver.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, RECEIVE_BUFFER)
    except PermissionError:
        receiver.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, RECEIVE_BUFFER)
    receiver.bind(("127.0.0.1", args.port))
    print(f"listening on 127.0.0.1:{receiver.getsockname()[1]}", flush=True)

    deadline = time.monotonic() + args.timeout
    pending = {}  # sequence: Sample
    valid = 0
    try:
        while valid < args.samples:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise Invalid(f"timed out after {args.timeout:g} s with {valid} of "
                              f"{args.samples} samples")
            receiver.settimeout(remaining)
            try:
                datagram = receiver.recv(65535)
            except socket.timeout:
                continue
            encoding, sequence, offset, last, data, moduli = read_header(datagram)
            sample = pending.setdefault(sequence, Sample(encoding))
            sample.add(encoding, offset, last, data, sequence)
            sample.moduli.append(moduli)
            payload = sample.payload()
            if payload is None:
                continue
            del pending[sequence]
            document = decoded(encoding, payload, sequence)
            check_version_sum(document, sample.moduli, sequence)
            error = jsonschema.exceptions.best_match(validator.iter_errors(document))
            if error is not None:
                where = "/".join(str(part) for part in error.absolute_path) or "the sample"
                message = " ".join(error.message.split())
                raise Invalid(f"sample {sequence}: {where}: {message}")
            held = coverage.add(document)
            lacking = [path for path in args.require if path not in held]
            if lacking:
                raise Invalid(f"sample {sequence}: no {named(lacking)}, which --require asks of "
                              "every sample")
            valid += 1
            if args.progress:
                print(f"valid {valid}", flush=True)
    except Invalid as invalid:
        print(f"check_opentrackio: {invalid}", file=sys.stderr)
        return 1
    print(f"{valid} samples valid", flush=True)
    print(coverage.summary(), flush=True)
    failure = coverage.failure(args.every_path, args.cover_optional)
    if failure is not None:
        print(f"check_opentrackio: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
