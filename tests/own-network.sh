#!/bin/sh
# Runs a test program in a network namespace of its own, with only its loopback interface, up.
# The window sends to fixed default ports; there they are out of the way of every other test's
# sockets, which the kernel may give any ephemeral port, those among them.
exec unshare --net sh -c 'ip link set lo up && exec "$@"' own-network "$@"
