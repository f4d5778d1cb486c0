#!/usr/bin/env python3
"""Two bridge hubs over our virtual channel, as in vch_pair.py, and an application that stops
reading for a while shorter than the stall limit (VelVdiWsStallLimitMs, 30 s) while the other
side's application sends COUNT "send" of 100 bytes as fast as it can: once with the channel's
client side reading for the first stall, once with its server side for the second, so that
each end of the channel's session holds its reading longer than the session's answers may
take (8 s) and its pings may wait (20 s). Every send arrives, in order, once; none is
refused; no connection ends (the applications' sockets, the channel: no "VDI connected:
false"). Prints the far hub's peak memory. With --tcp the same two hubs are joined by the
media-bridge link over TCP on 127.0.0.1 instead (the main job's link), whose hold of
receiving must outlast a stall shorter than the limit as well.

    vch_stall.py HUB_HOST [--tcp] [STALL_S ...]
    vch_stall.py HUB_HOST --tcp --cut STALL_S

With --cut the endpoint side's application (a plain socket) reads for 3 s, then stops for
STALL_S, longer than the limit: its hub cuts it, and it reads again some seconds after the
cut, taking every byte its socket still gives: no send is both delivered to it and refused
to the sender; some are refused.

Prints "vch stall: all checks passed" and exits 0, else prints the failure and exits 1.
"""
import asyncio
import contextlib
import json
import os
import sys
import tempfile
import time

import websockets

import hub_pair
from hub_pair import App, Host, check, wait_linked, write_config
from free_ports import port_with_command_port
from raw_ws_client import RawWsClient

# This case runs alone, on a machine that may still be busy: the link comes up and each
# message arrives within this (a hang shows all the same).
hub_pair.LIMIT_S = 30

COUNT = 100000
STALLS_S = (15, 25)
# After the reader resumes: the rest of the sends cross the channel (some 3 MB/s).
DRAIN_S = 120
# With --cut the application reads at full speed this long first, as one does before it
# stalls: the kernel grows its socket's buffer to what that takes.
READING_FIRST_S = 3
CUT_SEND_SIZE = 1024


def peak_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


async def stalled_run(src, dst, stall_s, hosts):
    """dst reads nothing for stall_s from the first send on; src sends COUNT. Returns the
    seconds from the first send until the last arrived."""
    first_id = src.next_id + 1
    for app in (src, dst):
        app.got.clear()
        while not app.queue.empty():
            app.queue.get_nowait()
    dst.reading.clear()
    started = time.monotonic()
    resume = asyncio.get_running_loop().call_at(asyncio.get_running_loop().time() + stall_s, dst.reading.set)
    try:
        for i in range(COUNT):
            await src.send("send", data=f"{i:08}" + "s" * 92)
        deadline = time.monotonic() + stall_s + DRAIN_S
        while True:
            recv = [m for m in dst.got if m["type"] == "recv"]
            errors = [m for m in src.got if m["type"] == "error"]
            ended = src.task.done() or dst.task.done()
            if len(recv) + len(errors) >= COUNT or ended or time.monotonic() > deadline:
                break
            for host in hosts:
                check(host.proc.returncode is None, f"hub-host {host.args} ended: {host.lines[-5:]}")
            await asyncio.sleep(0.1)
    finally:
        resume.cancel()
        dst.reading.set()
    took = time.monotonic() - started
    ids = [m["id_orig"] for m in recv]
    refused = {m["id_orig"] for m in errors}
    delivered = set(ids)
    both = delivered & refused
    lost = COUNT - len(delivered | refused)
    check(not errors and lost == 0 and len(ids) == COUNT and ids == list(range(first_id, first_id + COUNT)),
          f"{dst.name} stalled {stall_s} s: {len(delivered)} delivered ({len(ids) - len(delivered)} twice), "
          f"{len(refused)} refused, {len(both)} delivered and refused, {lost} lost; first error "
          f"{errors[0] if errors else None}; connections closed: {src.ws.close_code} {dst.ws.close_code}; "
          f"hubs said {[h.lines[-3:] for h in hosts]}")
    for app in (src, dst):
        check(not app.ws.close_code and not app.task.done(), f"{app.name}'s connection ended: {app.ws.close_code}")
        ends = [m for m in app.got if m["type"] == "transport_state" and not m["connected"]]
        check(not ends, f"{app.name} heard the link end: {ends[:1]}")
    for host in hosts:
        down = [line for line in host.lines if line == "status: VDI connected: false"]
        check(not down, f"hub-host {host.args}: the channel went down while {dst.name} was stalled")
    return took


async def cut_run(src, dst_port, stall_s):
    """An application at dst_port reads at full speed for READING_FIRST_S, then nothing for
    stall_s, past the stall limit, while src sends as fast as they are taken; then it reads
    every byte its socket gives, and src stops. Returns the report."""
    loop = asyncio.get_running_loop()
    dst = await loop.run_in_executor(None, RawWsClient, dst_port, DRAIN_S)
    delivered, first_id = set(), src.next_id + 1

    def note(text):
        msg = json.loads(text)
        if msg.get("type") == "recv" and msg.get("id_orig", 0) >= first_id:
            delivered.add(msg["id_orig"])
        return msg

    def linked():
        while True:
            msg = note(dst.recv())
            if msg.get("type") == "transport_state" and msg.get("remote_connected"):
                return

    await loop.run_in_executor(None, linked)
    await wait_linked(src)
    first_id = src.next_id + 1
    sent = []

    stop = []

    async def send_all():
        with contextlib.suppress(websockets.ConnectionClosed):
            while not stop:
                sent.append(await src.send("send", data=f"{len(sent):08}" + "s" * (CUT_SEND_SIZE - 8)))

    def read_stall_read():
        until = time.monotonic() + READING_FIRST_S
        while time.monotonic() < until:
            note(dst.recv())
        time.sleep(stall_s)
        return dst.read_all(note)

    sender = asyncio.ensure_future(send_all())
    try:
        ended = await loop.run_in_executor(None, read_stall_read)
        stop.append(True)
        # The sender's answers settle: the cut's refusals, then those of what came after it.
        answered, quiet_since = -1, time.monotonic()
        while time.monotonic() - quiet_since < 5:
            now = len([m for m in src.got if m["type"] == "error"])
            if now != answered:
                answered, quiet_since = now, time.monotonic()
            await asyncio.sleep(0.2)
    finally:
        sender.cancel()
        with contextlib.suppress(asyncio.CancelledError):
            await sender
        dst.sock.close()
    refused = {m["id_orig"] for m in src.got if m["type"] == "error" and m.get("id_orig", 0) >= first_id}
    both = sorted(delivered & refused)
    report = (f"an application that read nothing for {stall_s} s: {len(sent)} sent, {len(delivered)} delivered "
              f"(until {ended}), {len(refused)} refused, {len(both)} both")
    check(not both, f"{report}; the first both delivered and refused: {both[:5]}")
    check(refused, f"{report}: nothing refused, so the cut was not tested")
    return report


async def run(exe, runtime, stalls, tcp, cut=False):
    env = {"XDG_RUNTIME_DIR": runtime}
    if tcp:
        server = await Host(exe, ["--role", "server", "--ws-port", "0", "--tcp-listen", "0", "--config",
                                  write_config("server.ini")], env).start(["ws", "tcp"])
        client = await Host(exe, ["--role", "client", "--ws-port", "0", "--tcp-connect",
                                  f"127.0.0.1:{server.ports['tcp']}", "--config", write_config("client.ini")],
                            env).start(["ws"])
    else:
        server = await Host(exe, ["--vch", "--role", "server", "--ws-port", str(port_with_command_port()), "--config",
                                  write_config("server.ini", "RemotingMode = rdp\n")], env).start(["ws"])
        client = await Host(exe, ["--vch", "--role", "client", "--ws-port", "0", "--config",
                                  write_config("client.ini")], env).start(["ws"])
    # Applications without keep-alive pings of their own: the library ends a connection whose
    # pong it has not read for 20 s, as the paused application does not.
    s = await App("server app").connect(server.ports["ws"], max_queue=1, ping_interval=None)
    if cut:
        report = await cut_run(s, client.ports["ws"], stalls[0])
        await s.close()
        await client.close_stdin()
        await server.close_stdin()
        print("vch stall: " + report)
        return
    c = await App("client app").connect(client.ports["ws"], max_queue=1, ping_interval=None)
    await wait_linked(s)
    await wait_linked(c)
    results = []
    for n, stall_s in enumerate(stalls):
        # The channel's client side holds its reading first, then its server side.
        src, dst, far = (s, c, client) if n % 2 == 0 else (c, s, server)
        took = await stalled_run(src, dst, stall_s, (server, client))
        results.append(f"{dst.name} stalled {stall_s} s: {COUNT} delivered in {took:.1f} s, "
                       f"its hub's peak {peak_mib(far.proc.pid):.0f} MiB")
    await s.close()
    await c.close()
    await client.close_stdin()
    await server.close_stdin()
    print("vch stall: " + "; ".join(results))


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    tcp = "--tcp" in sys.argv[2:]
    cut = "--cut" in sys.argv[2:]
    stalls = [float(a) for a in sys.argv[2:] if a not in ("--tcp", "--cut")] or STALLS_S
    with tempfile.TemporaryDirectory(prefix="vch-stall-") as runtime:
        os.chmod(runtime, 0o700)
        try:
            asyncio.run(run(sys.argv[1], runtime, stalls, tcp, cut))
        except Exception as e:  # noqa: BLE001 - any failure is the verdict
            print(f"FAIL: {type(e).__name__}: {e}")
            return 1
    print("vch stall: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
