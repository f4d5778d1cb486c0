#!/usr/bin/env python3
"""Plays the bridge's media WebSocket server for velorin-media-echo, with the "websockets"
package: starts the stand-in with --ws-port and switches it must ignore, sends it two "recv"
messages, expects a "send" with "echo: " and the data for each, closes the connection and
expects exit code 0. Also reads, through a copy of the stand-in's own socket, that it sends
without Nagle's delay (TCP_NODELAY): otherwise an answer waits for the acknowledgement of the
one before. Its console shows a start line and an end line with the counts, nothing per
message; with --print-messages one short line per message as well (type, id, length), never
the message itself. A connection it cannot make (nothing listens; a listener that closes before
the WebSocket handshake) is one line on standard error, "velorin-media-echo: cannot connect to
127.0.0.1:<port>: <reason>" with the system's reason alone (never the library's text with its
source file), and exit 1. Prints "media echo: 3 answers, no delay, exit 0; refused: one
line, exit 1" when all went so.

    media_echo_check.py <velorin-media-echo>
"""
import asyncio
import ctypes
import json
import os
import re
import socket
import subprocess
import sys
import threading

import websockets

LIMIT_S = 10
SYS_PIDFD_GETFD = 438  # x86-64 and arm64 alike
SENT = [{"ver": "1.1", "type": "recv", "id": n, "id_orig": 7 + n, "data": data}
        for n, data in enumerate(["hello", "{\"k\":1}"])] + [{"ver": "1.1", "type": "recv", "id": 2, "data": "x"}]


def peer_no_delay(pid, peer_address):
    """TCP_NODELAY of process pid's socket whose own address is peer_address."""
    libc = ctypes.CDLL(None, use_errno=True)
    pidfd = os.pidfd_open(pid)
    try:
        for name in os.listdir(f"/proc/{pid}/fd"):
            if not os.readlink(f"/proc/{pid}/fd/{name}").startswith("socket:"):
                continue
            fd = libc.syscall(SYS_PIDFD_GETFD, pidfd, int(name), 0)
            if fd < 0:
                raise OSError(ctypes.get_errno(), "pidfd_getfd")
            with socket.socket(fileno=fd) as copy:
                if copy.type == socket.SOCK_STREAM and copy.getsockname() == peer_address:
                    return copy.getsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY) != 0
    finally:
        os.close(pidfd)
    raise AssertionError(f"no socket at {peer_address} in process {pid}")


async def run(exe, print_messages):
    answered = asyncio.get_running_loop().create_future()
    started = asyncio.get_running_loop().create_future()

    async def exchange(ws):
        if not peer_no_delay((await started).pid, ws.remote_address[:2]):
            raise AssertionError("the stand-in's socket keeps Nagle's delay (no TCP_NODELAY)")
        answers = []
        for message in SENT:
            data = message["data"]
            await ws.send(json.dumps(message))
            reply = json.loads(await asyncio.wait_for(ws.recv(), LIMIT_S))
            if reply.get("type") != "send" or reply.get("data") != "echo: " + data:
                raise AssertionError(f"unexpected answer {reply!r}")
            answers.append(reply)
        # Each answer names the send it echoes; one of a "recv" that names none, the stand-in's count.
        if [a["id"] for a in answers] != [7, 8, 2]:
            raise AssertionError(f"ids {[a['id'] for a in answers]}")
        return len(answers)

    async def serve(ws, path=None):
        try:
            answered.set_result(await exchange(ws))
        except Exception as e:  # noqa: BLE001 - handed to the waiting side as the verdict
            answered.set_exception(e)

    async with websockets.serve(serve, "127.0.0.1", 0) as server:
        port = server.sockets[0].getsockname()[1]
        child = await asyncio.create_subprocess_exec(
            exe, "--start-hidden", "--log-dir=", f"--ws-port={port}", "--ws-reconn-interval-ms=5000",
            *(["--print-messages"] if print_messages else []), stdout=asyncio.subprocess.PIPE)
        started.set_result(child)
        count = await asyncio.wait_for(answered, LIMIT_S)
    out, _ = await asyncio.wait_for(child.communicate(), LIMIT_S)
    lines = out.decode().splitlines()
    expected = [f"message: recv id {n}, {len(json.dumps(m))} bytes" for n, m in enumerate(SENT)] if print_messages else []
    if len(lines) != len(expected) + 2 or lines[1:-1] != expected:
        raise AssertionError(f"console {lines!r}, message lines {expected!r} expected between the start and the end")
    if lines[0] != f"connected to 127.0.0.1:{port}":
        raise AssertionError(f"start line {lines[0]!r}")
    if not re.fullmatch(rf"closed: [^,]+, {len(SENT)} messages, {len(SENT)} answered", lines[-1]):
        raise AssertionError(f"end line {lines[-1]!r}")
    return count, child.returncode


def closing_listener():
    """A listener that closes each connection at once; its port."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(4)

    def serve():
        while True:
            try:
                conn, _ = server.accept()
            except OSError:
                return
            conn.close()
    threading.Thread(target=serve, daemon=True).start()
    return server


def refused(exe):
    """The stand-in against a port nothing listens on and against a listener that closes at
    once: one line naming the address and the reason each, exit 1."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        closed = s.getsockname()[1]
    closer = closing_listener()
    try:
        # The system's text alone: no "[system:111 at /usr/include/boost/...]" after it.
        for port, reason in ((closed, re.escape("Connection refused")), (closer.getsockname()[1], r"[^\[\]]+")):
            got = subprocess.run([exe, f"--ws-port={port}"], capture_output=True, text=True, timeout=LIMIT_S)
            line = r"velorin-media-echo: cannot connect to 127\.0\.0\.1:" + str(port) + ": " + reason + "\n"
            if got.returncode != 1 or got.stdout or not re.fullmatch(line, got.stderr):
                raise AssertionError(f"port {port}: exit {got.returncode}, {got.stdout!r} {got.stderr!r}")
    finally:
        closer.close()


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    try:
        count, code = asyncio.run(run(sys.argv[1], False))
        count_printed, code_printed = asyncio.run(run(sys.argv[1], True))
        if (count_printed, code_printed) != (count, code):
            raise AssertionError(f"with --print-messages: {count_printed} answers, exit {code_printed}")
        refused(sys.argv[1])
    except Exception as e:  # noqa: BLE001 - any failure is the verdict
        print(f"FAIL: {type(e).__name__}: {e}")
        return 1
    print(f"media echo: {count} answers, no delay, exit {code}; refused: one line, exit 1")
    return 0 if code == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
