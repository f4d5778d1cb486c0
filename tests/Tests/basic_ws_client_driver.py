#!/usr/bin/env python3
"""Runs "BasicWsClient" from a folder of its own (its log on standard output) against a Python
"websockets" server; every wait is bounded. Prints what it saw and PASS when every check held.

    basic_ws_client_driver.py EXE server   # five messages from the server, then a key press
    basic_ws_client_driver.py EXE refused  # nothing listens on the port
"""
import asyncio
import json
import re
import socket
import sys
import time

import websockets

sys.dont_write_bytecode = True  # the shared module leaves no cache beside the sources
from tool_folder import LIMIT_S, Checks, ToolFolder

REPLY_DELAY_S = 0.25
# A loaded machine may be late; it is never early.
LATE_LIMIT_S = 2.0
QUIET_S = 1.0  # after the fourth and fifth messages: no reply may come within this


STATUS = json.dumps({"ver": "1.1", "type": "status", "id": 0, "state": "ready"})
MESSAGES = [STATUS, b"\x01\x02\x03", json.dumps({"ver": "1.1", "type": "recv", "id": 1, "data": "x"}),
            STATUS, "not json at all"]


async def serve_five(checks, client_started):
    replies = []
    done = asyncio.Event()

    async def handler(ws, path=None):
        for i, message in enumerate(MESSAGES):
            sent_at = time.monotonic()
            await ws.send(message)
            if i < 3:
                reply = await asyncio.wait_for(ws.recv(), LIMIT_S)
                replies.append((time.monotonic() - sent_at, reply))
        try:
            extra = await asyncio.wait_for(ws.recv(), QUIET_S)
            replies.append((None, extra))
        except asyncio.TimeoutError:
            pass
        done.set()
        await ws.wait_closed()

    async with websockets.serve(handler, "127.0.0.1", 0) as srv:
        port = srv.sockets[0].getsockname()[1]
        proc = await client_started(port)
        try:
            await asyncio.wait_for(done.wait(), LIMIT_S)
        except asyncio.TimeoutError:
            print("FAILED: the exchange did not end")
        proc.stdin.write(b"\n")  # the key press
        await proc.stdin.drain()
        out, _ = await asyncio.wait_for(proc.communicate(), LIMIT_S)
    return replies, proc.returncode, out.decode(errors="replace")


def log_records(out):
    """The log records on the output, each with its continuation lines."""
    return re.split(r"\n(?=\d\d:\d\d:\d\d\.\d{3} \d\d/\d\d \[)", out)


def server_case(folder, checks):
    async def start(port):
        return await asyncio.create_subprocess_exec(
            folder.exe, "/entry", "BasicWsClient", str(port), stdin=asyncio.subprocess.PIPE,
            stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.STDOUT, env=folder.env)

    replies, code, out = asyncio.run(serve_five(checks, start))
    print(f"--- client exit {code}:\n{out}---")
    for delay, reply in replies:
        print(f"reply after {delay if delay is None else round(delay, 3)} s: {reply!r}")
    checks.expect(len(replies) == 3, f"exactly three replies (got {len(replies)})")
    ids = []
    for i, (delay, reply) in enumerate(replies[:3]):
        checks.expect(delay is not None and REPLY_DELAY_S - 0.01 <= delay < LATE_LIMIT_S,
                      f"reply {i} comes about 250 ms after its cause")
        try:
            msg = json.loads(reply)
        except (TypeError, ValueError):
            checks.expect(False, f"reply {i} is JSON")
            continue
        checks.expect(msg.get("ver") == "1.1" and msg.get("type") == "send" and "method" not in msg,
                      f"reply {i} is a 1.1 \"send\" without method")
        checks.expect(re.fullmatch(r"blah \d+", str(msg.get("data"))) is not None, f"reply {i} carries \"blah <ticks>\"")
        ids.append(msg.get("id"))
    checks.expect(len(ids) == 3 and all(isinstance(x, int) for x in ids) and ids == sorted(set(ids)),
                  f"the ids increase (got {ids})")
    checks.expect(code == 0, "the client exits with 0 after the key press")
    records = [r.split("Recv msg: ", 1)[1] for r in log_records(out) if "] [Info    ] Recv msg: " in r]
    checks.expect(len(records) == 5, f"five messages logged (got {len(records)})")
    if len(records) == 5:
        checks.expect(records[0].rstrip("\n") == f"msg type 'status', data: {STATUS}", "a JSON message is described by its type")
        checks.expect(records[1].startswith("Can't parse msg with error: ") and "binary msg" in records[1],
                      "the binary frame is described as not parsed, naming \"binary msg\"")
        checks.expect(records[4].startswith("Can't parse msg with error: "), "a text that is no JSON is not parsed")
    checks.expect("] connected\n" in out, "the connection is logged")
    checks.expect(out.startswith("press any key for exit...\n") or "\npress any key for exit...\n" in out,
                  "the key hint is printed")
    checks.expect("\ngoing to exit...\n" in out, "the key press ends the run")


def refused_case(folder, checks):
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        port = holder.getsockname()[1]  # bound, never listening: connections are refused
        code, out = folder.run("BasicWsClient", str(port))
    print(f"--- client exit {code}:\n{out}---")
    checks.expect(code == 1, "the client exits with 1")
    checks.expect(re.search(r"^Client error: .+\ngoing to exit...$", out, re.M) is not None,
                  "the failure and the exit are printed")


def main():
    exe, mode = sys.argv[1], sys.argv[2]
    folder = ToolFolder(exe)
    checks = Checks()
    try:
        {"server": server_case, "refused": refused_case}[mode](folder, checks)
    finally:
        folder.remove()
    return checks.verdict()


if __name__ == "__main__":
    sys.exit(main())
