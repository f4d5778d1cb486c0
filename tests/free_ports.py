"""Ephemeral loopback ports for the tests' processes to listen at.

A port picked here is free when picked; another process (many tests run at once) can still
bind it before ours does, so a caller that can tell re-picks on "address in use"."""

import socket


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_with_command_port():
    """A free port whose external-command port (+ 5) is free as well."""
    for _ in range(50):
        port = free_port()
        if port > 65530:
            continue
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port + 5))
            except OSError:
                continue
        return port
    raise AssertionError("no free port with a free port 5 above it")
