#!/usr/bin/env python3
"""Starts the installed program headless and checks that it runs and ends cleanly.

Under the offscreen platform there is no window system, so nobody can close the window the way
an operator does; the close through the window (event loop ends, senders and simulator stopped,
exit status 0) is tested by tests/tst_window against the built program. Here "starts" means:
the program comes up under QT_QPA_PLATFORM=offscreen and its first row sends well-formed
constants and parameters messages to 127.0.0.1:60001 within a few seconds. "Closes cleanly"
means: on SIGTERM, what a session or service manager sends, it ends within a few seconds,
by that signal and not by a crash (SIGSEGV, SIGABRT, ...) or a hang, and nothing was written
on stdout or stderr but the offscreen platform's own notice below: the program never prints.

The program runs with a private XDG_RUNTIME_DIR, as in a desktop session; without one Qt
warns that it is not set.
"""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

PORT = 60001
CONSTANTS = b"DMC01\0CA 1920 1080 0 0 0 0 9.6 5.4 0 0\0"
START_TIMEOUT = 10.0  # seconds to the first constants message, a loaded machine included
END_TIMEOUT = 5.0
PORT_TIMEOUT = 120.0  # seconds to wait for a test elsewhere on the machine to free the port
# The offscreen platform cannot pass a window's size limits on and says so; a window system
# takes them without a word.
OFFSCREEN_NOTICE = b"This plugin does not support propagateSizeHints()"


def fail(message):
    print(f"installed program: FAILED: {message}", file=sys.stderr)
    sys.exit(1)


def is_parameters(datagram):
    if not (datagram.startswith(b"DMC01\0PA 1 ") and datagram.endswith(b"\0")):
        return False
    items = datagram[6:-1].split(b" ")
    return len(items) == 16 and items[-1].isdigit()


def bound_receiver():
    receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    deadline = time.monotonic() + PORT_TIMEOUT
    while True:
        try:
            receiver.bind(("127.0.0.1", PORT))
            return receiver
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.5)


def main():
    program = sys.argv[1]
    receiver = bound_receiver()
    with tempfile.TemporaryDirectory() as runtime_dir, tempfile.TemporaryFile() as out, \
            tempfile.TemporaryFile() as err:
        os.chmod(runtime_dir, 0o700)
        environment = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime_dir)
        started = time.monotonic()
        process = subprocess.Popen([program], env=environment, stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=err)
        try:
            seen_constants = seen_parameters = False
            while not (seen_constants and seen_parameters):
                left = START_TIMEOUT - (time.monotonic() - started)
                if left <= 0:
                    fail(f"no constants and parameters messages on port {PORT} "
                         f"within {START_TIMEOUT} s")
                receiver.settimeout(left)
                try:
                    datagram = receiver.recv(65536)
                except socket.timeout:
                    continue
                if datagram == CONSTANTS:
                    seen_constants = True
                elif is_parameters(datagram):
                    seen_parameters = True
                else:
                    fail(f"unexpected datagram {datagram!r}")
            if process.poll() is not None:
                fail(f"ended by itself with status {process.returncode}")
            process.send_signal(signal.SIGTERM)
            try:
                status = process.wait(END_TIMEOUT)
            except subprocess.TimeoutExpired:
                fail(f"still running {END_TIMEOUT} s after SIGTERM")
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        if status != -signal.SIGTERM:
            fail(f"ended with status {status}, not by SIGTERM")
        for name, stream in (("stdout", out), ("stderr", err)):
            stream.seek(0)
            printed = b"".join(line for line in stream.read().splitlines(keepends=True)
                               if line.rstrip(b"\n") != OFFSCREEN_NOTICE)
            if printed:
                fail(f"printed on {name}: {printed.decode(errors='replace')}")
    print(f"installed program: started, sent both messages, ended by SIGTERM after "
          f"{time.monotonic() - started:.1f} s, printed nothing of its own")


if __name__ == "__main__":
    main()
