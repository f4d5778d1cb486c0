#!/usr/bin/env python3
"""A caller's look-up reads only the caller's own account, end to end as root: the host
service ("app modeService") and its user processes are real processes; another account,
nobody (65534, through setpriv), holds a great many descriptors, which no look-up of root's
or of a third account's may read or wait for.

    lookup_e2e.py <case> <velorin-vdi> <velorin-media-echo>
        many  nobody holds MANY_DESCRIPTORS descriptors in MANY_PROCESSES processes
        deep  nobody holds DEEP_DESCRIPTORS descriptors of a file DEPTH folders deep in
              DEEP_PROCESSES processes (each link costs a walk of the whole path to read)
        pair  as many, and meanwhile a root main job serving the channel over TCP and its
              endpoint side ("modeTcpClient", with the media stand-in) start: the main job
              admits its endpoint's link and a desktop application's connection each within
              LIMIT_S, and BURST "send"s of that application all come back, in order.
        many, deep: while nobody holds them, root's desktop application gets its user process's
        "status", a desktop application of a third account (daemon, logged in as a login
        gives it) gets its own, and a key-value connection root opens gets the reply to its
        first request, each within LIMIT_S of connecting. Prints how long each took.
Prints "<case>: ok" when all went as expected, "FAIL: ..." (exit 1) otherwise, and
"skipped: ..." when not run as root.

    lookup_e2e.py hold <count> [<depth>]
        the part of nobody (run through setpriv): holds count descriptors (copies of one
        descriptor of /dev/null, or of a file depth folders deep under a private folder of
        its own), prints "holding <count>" and ends at the end of its standard input.
"""
import asyncio
import json
import os
import pwd
import resource
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from app_e2e import LOG_TO_COUT, WS_LISTENING, Folder, burst_round_trips  # noqa: E402
from endpoint_e2e import LIMIT_S as WAIT_S, Lines  # noqa: E402
from fairness_e2e import ServiceWithKeyValue  # noqa: E402
from free_ports import free_port  # noqa: E402
from service_e2e import (AS_NOBODY, IN_PROCESS_MEDIA_AT_ONCE, Desktop, expect_exit, sanitized,  # noqa: E402
                         service_case_args, verdict)

PY = "/usr/bin/python3"
MANY_DESCRIPTORS = 1_000_000
MANY_PROCESSES = 53
DEEP_DESCRIPTORS = 200_000
DEEP_PROCESSES = 11
DEPTH = 2000
LIMIT_S = 1.0
THIRD = pwd.getpwnam("daemon")


def deep_file(depth):
    """A file depth folders deep under a private folder of its own, opened for reading: the
    top folder and the descriptor. A chain of one-letter folders, walked through descriptors:
    no path is ever longer than one name."""
    top = tempfile.mkdtemp(prefix="deep-")
    at = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    for _ in range(depth):
        os.mkdir("d", dir_fd=at)
        nxt = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=at)
        os.close(at)
        at = nxt
    fd = os.open("f", os.O_RDONLY | os.O_CREAT, 0o600, dir_fd=at)
    os.close(at)
    return top, fd


def remove_deep(top, depth):
    """Removes what deep_file made, deeper than a path may name: from the bottom, folder by
    folder."""
    at, chain = os.open(top, os.O_RDONLY | os.O_DIRECTORY), []
    for _ in range(depth):
        chain.append(at)
        at = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=at)
    os.unlink("f", dir_fd=at)
    os.close(at)
    for parent in reversed(chain):
        os.rmdir("d", dir_fd=parent)
        os.close(parent)
    shutil.rmtree(top)


def held_deep(count, depth):
    """count descriptors of /dev/null, or of a file depth folders deep (deep_file), and the top
    folder of that file; for release_deep."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    top = None
    if depth:
        top, first = deep_file(depth)
    else:
        first = os.open("/dev/null", os.O_RDONLY)
    return [first] + [os.dup(first) for _ in range(count - 1)], top


def release_deep(held, top, depth):
    for fd in held:
        os.close(fd)
    if top:
        remove_deep(top, depth)


def hold(count, depth):
    held, top = held_deep(count, depth)
    print(f"holding {len(held)}", flush=True)
    sys.stdin.read()
    release_deep(held, top, depth)


class Holder:
    """A process of nobody holding count descriptors; ended at the end of its standard input."""

    def __init__(self, count, depth):
        def limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (count + 100, count + 100))  # as root, before setpriv
        args = [str(count)] + ([str(depth)] if depth else [])
        self.proc = subprocess.Popen([*AS_NOBODY, PY, os.path.abspath(__file__), "hold", *args],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, preexec_fn=limit, cwd="/")
        self.lines = Lines(self.proc, "nobody-hold")

    def end(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            expect_exit(self.proc, 0, 120)


def held_by(holders):
    total = 0
    for h in holders:
        total += int(h.lines.wait_for(r"^holding (\d+)$", 120).group(1))
    return total


async def root_setup(service):
    import websockets
    since = time.monotonic()
    async with websockets.connect(service.url(), open_timeout=WAIT_S) as ws:
        while True:
            msg = json.loads(await asyncio.wait_for(ws.recv(), WAIT_S))
            if msg.get("type") == "status":
                return time.monotonic() - since, msg
            if msg.get("type") == "error":
                raise AssertionError(f"root's set-up failed: {msg!r}")


async def root_key_value(kv_port):
    import websockets
    since = time.monotonic()
    async with websockets.connect(f"ws://127.0.0.1:{kv_port}/", open_timeout=WAIT_S) as ws:
        await ws.send(json.dumps({"command": "write", "key": "k", "value": "v"}))
        reply = json.loads(await asyncio.wait_for(ws.recv(), WAIT_S))
        return time.monotonic() - since, reply


def run_case(service, kv_port, count, processes, depth):
    holders = []
    third = None
    try:
        each = count // processes
        for i in range(processes):
            holders.append(Holder(each + (1 if i < count % processes else 0), depth))
        total = held_by(holders)
        print(f"nobody holds {total} descriptors in {len(holders)} processes"
              + (f", of a file {depth} folders deep" if depth else ""), flush=True)

        root_took, _ = asyncio.run(root_setup(service))
        print(f"root's set-up: {root_took * 1000:.0f} ms", flush=True)
        kv_took, reply = asyncio.run(root_key_value(kv_port))
        print(f"root's first key-value reply: {kv_took * 1000:.0f} ms, {reply!r}", flush=True)
        third = Desktop(service, THIRD)
        since = time.monotonic()
        status = third.lines.wait_for(r'^got .*"type": "(status|error)"', WAIT_S)
        third_took = time.monotonic() - since
        print(f"{THIRD.pw_name}'s set-up: {third_took * 1000:.0f} ms", flush=True)

        if status.group(1) != "status":
            raise AssertionError(f"{THIRD.pw_name}'s set-up failed: {status.group(0)}")
        if reply.get("result") != "OK" or not reply.get("userSessId"):
            raise AssertionError(f"root's key-value request failed: {reply!r}")
        # A sanitizer's runtime makes the service several times slower at everything.
        limit = LIMIT_S * (4 if sanitized(service.proc.pid) else 1)
        slow = [name for name, took in (("root's set-up", root_took), ("root's key-value request", kv_took),
                                        (f"{THIRD.pw_name}'s set-up", third_took)) if took > limit]
        if slow:
            raise AssertionError(f"longer than {limit} s: {', '.join(slow)}")
    finally:
        if third:
            third.finish()
        for h in holders:
            h.end()
    service.stop()


def case_pair(exe, echo_exe):
    holders, procs = [], []
    server = Folder(exe, echo_exe, "VelVdiSrvTcpListenPort = 0" + LOG_TO_COUT)
    client = Folder(exe, echo_exe, "VelVdiJsExe = velorin-media-echo" + LOG_TO_COUT)
    try:
        each = MANY_DESCRIPTORS // MANY_PROCESSES
        for i in range(MANY_PROCESSES):
            holders.append(Holder(each + (1 if i < MANY_DESCRIPTORS % MANY_PROCESSES else 0), 0))
        print(f"nobody holds {held_by(holders)} descriptors in {len(holders)} processes", flush=True)
        srv, srv_lines = server.start(["0"])
        procs.append(srv)
        port = int(srv_lines.wait_for(WS_LISTENING).group(1))
        tcp_port = int(srv_lines.wait_for(r"the channel's TCP server listens at port (\d+)").group(1))
        cli, _ = client.start(["modeTcpClient", f"127.0.0.1:{tcp_port}"])
        procs.append(cli)
        # From the endpoint's start (its own start-up included) to the main job's admission.
        since = time.monotonic()
        srv_lines.wait_for(r"MbcSrvTcpTransp *\] .*incoming connected!", WAIT_S)
        link_took = time.monotonic() - since
        print(f"the link admitted {link_took * 1000:.0f} ms after the endpoint started", flush=True)

        async def desktop():
            import websockets
            async with websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=WAIT_S) as ws:
                since = time.monotonic()
                first = json.loads(await asyncio.wait_for(ws.recv(), WAIT_S))
                took = time.monotonic() - since
                while not (first.get("type") == "transport_state" and first.get("remote_connected") is True):
                    first = json.loads(await asyncio.wait_for(ws.recv(), WAIT_S))
                await burst_round_trips(ws)
                return took
        desktop_took = asyncio.run(desktop())
        print(f"the desktop connection admitted: first message {desktop_took * 1000:.0f} ms after its handshake; "
              f"every send of a burst came back in order", flush=True)
        limit = LIMIT_S * (4 if sanitized(srv.pid) else 1)
        if link_took > limit or desktop_took > limit:
            raise AssertionError(f"an admission took longer than {limit} s")
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
                p.wait(WAIT_S)
        server.remove()
        client.remove()
        for h in holders:
            h.end()


CASES = ("many", "deep", "pair")


def main():
    if len(sys.argv) in (3, 4) and sys.argv[1] == "hold":
        hold(int(sys.argv[2]), int(sys.argv[3]) if len(sys.argv) == 4 else 0)
        return 0
    if isinstance(args := service_case_args(CASES, __doc__), int):
        return args
    case, exe, echo_exe = args
    services = []

    def run():
        if case == "pair":
            case_pair(exe, echo_exe)
            return
        kv_port = free_port()
        services.append(ServiceWithKeyValue(exe, echo_exe, IN_PROCESS_MEDIA_AT_ONCE, kv_port))
        if case == "many":
            run_case(services[0], kv_port, MANY_DESCRIPTORS, MANY_PROCESSES, 0)
        else:
            run_case(services[0], kv_port, DEEP_DESCRIPTORS, DEEP_PROCESSES, DEPTH)
    return verdict(case, run, lambda: [service.close() for service in services])


if __name__ == "__main__":
    sys.exit(main())
