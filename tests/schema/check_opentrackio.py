#!/usr/bin/env python3
"""Receives OpenTrackIO datagrams on 127.0.0.1 and checks every sample against a JSON schema.

Usage: check_opentrackio.py SCHEMA PORT SAMPLES [--timeout SECONDS] [--progress]

Binds 127.0.0.1:PORT (0 picks a free port), prints "listening on 127.0.0.1:PORT" once bound,
and takes datagrams until SAMPLES samples are complete or the timeout (default 30 s) passes
without them. Each datagram's header must read "OTrk" with a 1.0.1 checksum (Fletcher-16
modulo 256) and a length field that matches; segments are put together by sequence number;
each payload is read as JSON (encoding 1) or CBOR (encoding 2) and validated against SCHEMA.
With --progress, prints "valid N" after each valid sample. Exits 0 when all are valid, else 1
with a one-line reason on standard error. Needs python3-jsonschema and python3-cbor2.
"""

import argparse
import json
import socket
import struct
import sys
import time

import cbor2
import jsonschema

HEADER = struct.Struct(">4sBBHIHH")  # identifier, reserved, encoding, sequence, offset,
# flag and length, checksum
LAST_SEGMENT = 0x8000
MAX_PAYLOAD = 1 << 20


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
    expected = fletcher16(datagram[:14] + datagram[HEADER.size:])
    if checksum != expected:
        raise Invalid(f"sample {sequence}: checksum {checksum:#06x}, should be {expected:#06x}")
    if encoding not in (1, 2):
        raise Invalid(f"sample {sequence}: unknown encoding {encoding}")
    return encoding, sequence, offset, bool(length_field & LAST_SEGMENT), datagram[HEADER.size:]


class Sample:
    def __init__(self, encoding):
        self.encoding = encoding
        self.segments = {}  # offset: bytes
        self.end = None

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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("schema")
    parser.add_argument("port", type=int)
    parser.add_argument("samples", type=int)
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("--progress", action="store_true")
    args = parser.parse_args()

    with open(args.schema, encoding="utf-8") as schema_file:
        schema = json.load(schema_file)
    validator = jsonschema.Draft202012Validator(schema)

    receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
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
            encoding, sequence, offset, last, data = read_header(datagram)
            sample = pending.setdefault(sequence, Sample(encoding))
            sample.add(encoding, offset, last, data, sequence)
            payload = sample.payload()
            if payload is None:
                continue
            del pending[sequence]
            document = decoded(encoding, payload, sequence)
            error = jsonschema.exceptions.best_match(validator.iter_errors(document))
            if error is not None:
                where = "/".join(str(part) for part in error.absolute_path) or "the sample"
                message = " ".join(error.message.split())
                raise Invalid(f"sample {sequence}: {where}: {message}")
            valid += 1
            if args.progress:
                print(f"valid {valid}", flush=True)
    except Invalid as invalid:
        print(f"check_opentrackio: {invalid}", file=sys.stderr)
        return 1
    print(f"{valid} samples valid", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
