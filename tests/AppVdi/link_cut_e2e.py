#!/usr/bin/env python3
"""The main job's own link cut under it: the shipped configuration (the channel over TCP
inside the process), a desktop application relays a "send", then the link's connection is
destroyed from outside (`ss -K`, the kernel's socket destruction, twice). After each cut a
"send" every 200 ms: each is answered with an "error" naming it until one comes back from
the media stand-in, within CUT_BACK_S; a new desktop connection relays one too, and
"request_exit" ends the process with 0.

    link_cut_e2e.py <velorin-vdi> <velorin-media-echo> <shipped config.ini>

Prints "link cut: ok", "skipped: ..." where the kernel cannot destroy sockets (no
CAP_NET_ADMIN, or a kernel without it), else "FAIL: ..." and exits 1.
"""
import asyncio
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_e2e import LOG_TO_COUT, WS_LISTENING, Folder, exit_and_wait_closed, expect_exit  # noqa: E402
from endpoint_e2e import LIMIT_S, relay_one  # noqa: E402

CUTS = 2
CUT_BACK_S = 10
SEND_EVERY_S = 0.2


class Skip(Exception):
    pass


def cut(tcp_port):
    """Destroys both ends of the link's connection; the number of sockets destroyed."""
    result = subprocess.run(["ss", "-K", "-t", "-n", "state", "established",
                             f"( sport = :{tcp_port} or dport = :{tcp_port} )"],
                            capture_output=True, text=True, timeout=LIMIT_S, check=False)
    killed = [line for line in result.stdout.splitlines()[1:] if line.strip()]
    if result.returncode != 0 or not killed:
        raise Skip(f"ss -K destroyed nothing (exit {result.returncode}): {result.stderr.strip()}")
    return len(killed)


async def sends_until_one_comes_back(ws, first_id):
    """A "send" every SEND_EVERY_S; returns how long until one came back and the refused
    ids. Every answer must name its send."""
    began = time.monotonic()
    next_id, sent, refused = first_id, set(), []
    next_send = began
    while True:
        now = time.monotonic()
        if now - began > CUT_BACK_S:
            raise AssertionError(f"no send came back within {CUT_BACK_S} s of the cut; {len(refused)} refused")
        if now >= next_send:
            await ws.send(json.dumps({"ver": "1.1", "type": "send", "id": next_id, "data": f"after {next_id}"}))
            sent.add(next_id)
            next_id += 1
            next_send = now + SEND_EVERY_S
        try:
            msg = json.loads(await asyncio.wait_for(ws.recv(), max(0.01, next_send - time.monotonic())))
        except asyncio.TimeoutError:
            continue
        if msg.get("type") == "error":
            if msg.get("id_orig") not in sent:
                raise AssertionError(f"an error that names no send of ours: {msg!r}")
            refused.append(msg["id_orig"])
        elif msg.get("type") == "recv":
            # The stand-in's own ids: the data names our send.
            if msg.get("data") not in {f"echo: after {i}" for i in sent}:
                raise AssertionError(f"unexpected recv {msg!r}")
            return time.monotonic() - began, refused


async def session(port, tcp_port):
    import websockets
    took = []
    async with websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=LIMIT_S) as ws:
        await relay_one(ws, 1, "before the cut")
        for round_ in range(CUTS):
            cut(tcp_port)
            seconds, refused = await sends_until_one_comes_back(ws, 100 * (round_ + 1))
            took.append(f"{seconds:.1f} s ({len(refused)} refused)")
    # A new desktop connection is served over the link as well. (Inside the reconnect
    # window it carries on where the last one was: no new greeting to wait for.)
    async with websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=LIMIT_S) as ws:
        seconds, refused = await sends_until_one_comes_back(ws, 1000)
        took.append(f"a new connection {seconds:.1f} s ({len(refused)} refused)")
        await exit_and_wait_closed(ws, msg_id=2000)
    return took


def run(exe, echo_exe, shipped):
    folder = Folder(exe, echo_exe, open(shipped).read() + LOG_TO_COUT)
    try:
        proc, lines = folder.start(["0"])
        port = int(lines.wait_for(WS_LISTENING).group(1))
        tcp_port = int(lines.wait_for(r"the channel's TCP server listens at port (\d+)").group(1))
        lines.mute()
        try:
            took = asyncio.run(session(port, tcp_port))
        except Skip:
            proc.kill()
            raise
        expect_exit(proc, 0)
        print(f"the link came back after each cut: {', '.join(took)}")
    finally:
        folder.remove()


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    try:
        run(*sys.argv[1:])
    except Skip as e:
        print(f"skipped: {e}")
        return 0
    except Exception as e:  # noqa: BLE001 - any failure is the verdict
        print(f"FAIL: {type(e).__name__}: {e}")
        return 1
    print("link cut: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
