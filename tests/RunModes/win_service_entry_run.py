#!/usr/bin/python3
"""Runs "WinServiceEntryTest" on an ephemeral port, connects one WebSocket client (a child
of this script in a session of its own, so its session leader is running wherever the
script itself was started from), checks the echo, stops the run mode with SIGTERM and reads its log: the client's
process and logon session are found from the connection, and the wait for the session
leader ends within its (shortened) limit.
Argument: velorin-vdi (the copy with debug.mode)."""
import asyncio
import os
import pathlib
import re
import signal
import subprocess
import sys
import time

import websockets


def fail(text):
    print("FAILED: " + text)
    sys.exit(1)


async def client(port):
    async with websockets.connect(f"ws://127.0.0.1:{port}", open_timeout=10) as ws:
        local_port = ws.transport.get_extra_info("sockname")[1]
        await ws.send("hello")
        echo = await asyncio.wait_for(ws.recv(), 10)
        return local_port, echo


def run_client(port):
    """The client's side, run as the child: prints its local port and the echo."""
    local_port, echo = asyncio.run(client(port))
    print(local_port, repr(echo), flush=True)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--client":
        run_client(int(sys.argv[2]))
        return
    exe = pathlib.Path(sys.argv[1])
    logs = exe.parent / "ServiceLogs"
    before = set(logs.glob("*")) if logs.exists() else set()
    env = dict(os.environ, VELORIN_VDI_LEADER_WAIT_MS="300")
    proc = subprocess.Popen([str(exe), "/entry", "WinServiceEntryTest", "0", "127.0.0.1"], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True)
    try:
        port = None
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            line = proc.stdout.readline()
            if not line:
                break
            print(line, end="")
            if line.startswith("listening on "):
                port = int(line.rsplit(":", 1)[1])
                break
        if port is None:
            fail("no listening line")

        started = time.monotonic()
        child = subprocess.Popen([sys.executable, __file__, "--client", str(port)], stdout=subprocess.PIPE,
                                 text=True, start_new_session=True)
        answer, _ = child.communicate(timeout=30)
        took = time.monotonic() - started
        if child.returncode != 0 or len(answer.split()) != 2:
            fail(f"the client ended with {child.returncode}: {answer!r}")
        local_port, echo = int(answer.split()[0]), answer.split()[1]
        if echo != repr("hello"):
            fail("echo " + echo)
        if took > 5:
            fail(f"the connection took {took:.1f} s: the leader wait is not bounded")
        proc.send_signal(signal.SIGTERM)
        rest, _ = proc.communicate(timeout=20)
        print(rest, end="")
        if proc.returncode != 0:
            fail(f"exit code {proc.returncode}")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    new = [p for p in logs.glob("*") if p not in before and p.is_file()]
    if not new:
        fail("no new log file in " + str(logs))
    text = "\n".join(p.read_text(encoding="utf-8", errors="replace") for p in new)
    expected = ["LUID for 'own': ", "LUID for 'socket': ", "Wait for explorer...", "LUID for 'session leader': ",
                f"addr 'local: 127.0.0.1:{port}; remote: 127.0.0.1:{local_port}' -> ", "Finished WebSocketThread"]
    for piece in expected:
        if piece not in text:
            fail("the log lacks " + repr(piece))
    if not re.search(rf"-> 'python3[.0-9]*'\({child.pid}\)", text):
        fail("the log does not name the client as the caller")
    for p in new:
        p.unlink()
    print("service entry check: ok")


main()
