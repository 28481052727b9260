"""Loopback ports for tests that must name a port before the server that
binds it starts (an installation lists the device's port before the device
runs).

A port the kernel hands out on its own, from its ephemeral range, can be
taken by any other test's connection or port-0 server between the check
and the bind. Ports outside that range are only ever taken by an explicit
bind of that number, so a free one chosen at random stays free for the test.
"""

import random
import socket

# The kernel's default ephemeral range, for when its setting cannot be read.
DEFAULT_EPHEMERAL = (32768, 60999)
# Below this lie the well-known and commonly configured service ports.
LOWEST = 10000


def ephemeral_range():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(v) for v in f.read().split())
        if 0 < low <= high <= 65535:
            return low, high
    except (OSError, ValueError):
        pass
    return DEFAULT_EPHEMERAL


def port_free(port):
    """True when a loopback server could bind the port now (sockets in
    TIME_WAIT do not count: the servers under test reuse the address)."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def free_port(count=1):
    """The first of `count` consecutive free loopback ports, all outside the
    kernel's ephemeral range. Raises when none is found."""
    low, high = ephemeral_range()
    # First ports [a, b) whose last port stays below `low` or within 65535.
    spans = [(LOWEST, low - count + 1), (high + 1, 65537 - count)]
    spans = [(a, b) for a, b in spans if a < b]
    total = sum(b - a for a, b in spans)
    if total <= 0:
        raise RuntimeError(f"no loopback ports outside the ephemeral range {low}-{high}")
    rng = random.SystemRandom()
    for _ in range(200):
        pick = rng.randrange(total)
        for a, b in spans:
            if pick < b - a:
                port = a + pick
                break
            pick -= b - a
        if all(port_free(port + i) for i in range(count)):
            return port
    raise RuntimeError(f"no {count} free consecutive loopback ports outside {low}-{high}")
