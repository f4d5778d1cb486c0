#!/usr/bin/env python3
"""The host service ("app modeService") stays fair when one account misbehaves, end to end
as root: the service and its user processes are real processes (service_e2e.Service); the
misbehaving account is nobody (65534, through setpriv), whose processes hold descriptors
and connections; root's desktop application and key-value client are Python's
"websockets".

    fairness_e2e.py <case> <velorin-vdi> <velorin-media-echo>
        relay  nobody holds HOLDERS processes of DESCRIPTORS descriptors each (every owner
               look-up of the host reads them all) and keeps KV_CONNECTIONS key-value
               connections open, connecting again each one the service closes; meanwhile
               root's session, whose user process runs the endpoint side with the media
               stand-in, gets each "send" of one every 100 ms echoed, and root's key-value
               connection each read of one every 100 ms answered, within PROMPT_S; a
               key-value connection root opens meanwhile is filed under root's logon
               session. Prints the round trips (median and most).
        setup  the service under a descriptor limit of 1024 (soft and hard); nobody keeps
               UPGRADED desktop connections open, connecting again each one the service
               closes; a desktop application of root and one of a third account (daemon,
               logged in as a login gives it) each get their user process's "status" within
               SETUP_LIMIT_S, and the service never runs out of descriptors.
               Prints how long each set-up took.
Prints "<case>: ok" when all went as expected, "FAIL: ..." (exit 1) otherwise, and
"skipped: ..." when not run as root.

    fairness_e2e.py hold <count>
    fairness_e2e.py connect <port> <count>
        the parts of nobody (run through setpriv): "hold" opens count descriptors and prints
        "holding"; "connect" keeps count WebSocket connections to the port open, each
        upgraded as far as the service lets it, connecting again each one the other side
        closes (at most RECONNECTS_PER_S a second), and prints "connected" once count were
        made. Both end at the end of their standard input ("connect" prints "reconnected
        <n>" first).
"""
import asyncio
import json
import os
import pwd
import resource
import selectors
import socket
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from endpoint_e2e import LIMIT_S, Lines  # noqa: E402
from free_ports import free_port  # noqa: E402
from service_e2e import (AS_NOBODY, IN_PROCESS_MEDIA_AT_ONCE, LOGIN, Service, expect_exit,  # noqa: E402
                         sanitized, service_case_args, verdict)

PY = "/usr/bin/python3"
HOLDERS = 10
DESCRIPTORS = 19000
KV_CONNECTIONS = 100
UPGRADED = 1100
SERVICE_DESCRIPTORS = 1024
RECONNECTS_PER_S = 500
PROMPT_S = 2.0
# A set-up starts a process, which the host's load slows too (half a second on a quiet host).
SETUP_LIMIT_S = 10.0
RUN_S = 10
EVERY_S = 0.1
THIRD = pwd.getpwnam("daemon")
UPGRADE = ("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n").encode()


def stdin_closed():
    """An event set when standard input ends."""
    ended = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), ended.set()), daemon=True).start()
    return ended


def raise_descriptor_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def hold(count):
    raise_descriptor_limit()
    held = [os.open("/dev/null", os.O_RDONLY) for _ in range(count)]
    print(f"holding {len(held)}", flush=True)
    stdin_closed().wait()


def connect(port, count):
    """Keeps count connections open, upgraded as far as the other side lets them; one the
    other side closes is made again."""
    raise_descriptor_limit()
    ended, sel, made, reconnects = stdin_closed(), selectors.DefaultSelector(), 0, 0
    told = False
    pace = time.monotonic()

    def open_one():
        s = socket.socket()
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        sel.register(s, selectors.EVENT_WRITE, {"state": "connecting"})

    for _ in range(count):
        open_one()
    while not ended.is_set():
        for key, _ in sel.select(0.1):
            s, data = key.fileobj, key.data
            if data["state"] == "connecting":
                if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                    try:
                        s.send(UPGRADE)
                        made += 1
                        data["state"] = "upgrading"
                        sel.modify(s, selectors.EVENT_READ, data)
                        continue
                    except OSError:
                        pass
                chunk = b""
            else:
                try:
                    chunk = s.recv(4096)
                except OSError:
                    chunk = b""
            if chunk:
                data["state"] = "upgraded"  # the answer, then whatever follows
                continue
            # Closed by the other side: made again, at a bounded pace.
            sel.unregister(s)
            s.close()
            reconnects += 1
            pace = max(pace + 1 / RECONNECTS_PER_S, time.monotonic() - 1)
            delay = pace - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            open_one()
        if not told and made >= count:
            told = True
            print("connected", flush=True)
    print(f"reconnected {reconnects}", flush=True)


class Nobody:
    """A part of nobody in a process of its own; ended at the end of its standard input."""

    def __init__(self, args, descriptors):
        def limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))  # as root, before setpriv
        self.proc = subprocess.Popen([*AS_NOBODY, PY, os.path.abspath(__file__), *args], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, preexec_fn=limit)
        self.lines = Lines(self.proc, f"nobody-{args[0]}")

    def end(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            expect_exit(self.proc, 0)


def clock():
    """The time of day as the service's log lines show it."""
    now = time.time()
    return time.strftime("%H:%M:%S", time.localtime(now)) + f".{int(now * 1000) % 1000:03d}"


def spread(times):
    ms = sorted(t * 1000 for t in times)
    return f"median {statistics.median(ms):.0f} ms, most {ms[-1]:.0f} ms over {len(ms)}"


async def kv_request(ws, request):
    since = time.monotonic()
    await ws.send(json.dumps(request))
    reply = json.loads(await asyncio.wait_for(ws.recv(), LIMIT_S))
    return reply, time.monotonic() - since


def case_relay(service, kv_port):
    attackers = []
    try:
        import websockets

        async def run():
            kv_url = f"ws://127.0.0.1:{kv_port}/"
            async with websockets.connect(service.url(), open_timeout=LIMIT_S) as desktop, \
                    websockets.connect(kv_url, open_timeout=LIMIT_S) as kv:
                luid = (await kv_request(kv, {"command": "write", "key": "k", "value": "v"}))[0]["userSessId"]
                pending = {}

                async def read_desktop():
                    async for text in desktop:
                        msg = json.loads(text)
                        if msg.get("type") == "recv" and msg.get("data", "").startswith("echo: "):
                            pending.pop(msg["data"][6:], asyncio.Future()).set_result(time.monotonic())
                        elif msg.get("type") == "transport_state" and msg.get("remote_connected") is True:
                            connected.set()
                connected = asyncio.Event()
                reader = asyncio.ensure_future(read_desktop())
                await asyncio.wait_for(connected.wait(), LIMIT_S)

                for _ in range(HOLDERS):
                    attackers.append(Nobody(["hold", str(DESCRIPTORS)], DESCRIPTORS + 100))
                for a in attackers:
                    a.lines.wait_for(r"^holding ")
                looping = Nobody(["connect", str(kv_port), str(KV_CONNECTIONS)], KV_CONNECTIONS + 100)
                attackers.append(looping)
                looping.lines.wait_for(r"^connected$")

                relay, reads, n = [], [], 0

                async def relay_loop():
                    nonlocal n
                    end = time.monotonic() + RUN_S
                    while time.monotonic() < end:
                        n += 1
                        tag, answered = f"fair-{n}", asyncio.get_running_loop().create_future()
                        pending[tag] = answered
                        since = time.monotonic()
                        await desktop.send(json.dumps({"ver": "1.1", "type": "send", "id": n, "data": tag}))
                        relay.append(await asyncio.wait_for(answered, LIMIT_S) - since)
                        await asyncio.sleep(EVERY_S)

                async def read_loop():
                    end = time.monotonic() + RUN_S
                    while time.monotonic() < end:
                        reply, took = await kv_request(kv, {"command": "read", "key": "k"})
                        if reply.get("value") != "v":
                            raise AssertionError(f"root's read gave {reply!r}")
                        reads.append(took)
                        await asyncio.sleep(EVERY_S)

                async def fresh_connection():
                    async with websockets.connect(kv_url, open_timeout=LIMIT_S) as late:
                        return await kv_request(late, {"command": "read", "key": "k"})
                try:
                    _, _, (late_reply, late_took) = await asyncio.gather(relay_loop(), read_loop(), fresh_connection())
                finally:
                    print(f"root's relay: {spread(relay) if relay else 'none'}")
                    print(f"root's key-value reads: {spread(reads) if reads else 'none'}")
                reader.cancel()
                print(f"root's new key-value connection: first reply after {late_took * 1000:.0f} ms, "
                      f"{late_reply!r}")
                if max(relay) > PROMPT_S or max(reads) > PROMPT_S:
                    raise AssertionError(f"root waited longer than {PROMPT_S} s")
                if late_reply.get("userSessId") != luid or late_reply.get("value") != "v":
                    raise AssertionError(f"root's new connection was not filed under {luid}: {late_reply!r}")
        asyncio.run(run())
    finally:
        for a in attackers:
            a.end()
        lines = [line for a in attackers for line in a.lines.lines if line and line.startswith("reconnected")]
        print(f"nobody: {', '.join(lines) or 'no reconnection count'}")
    service.stop()


class Desktop:
    """A desktop application of another account in a process of its own, logged in."""

    def __init__(self, service, account):
        as_account = ("setpriv", f"--reuid={account.pw_uid}", f"--regid={account.pw_gid}", "--clear-groups", "--")
        cmd = ["/bin/sh", "-c", LOGIN, "sh", str(account.pw_uid), *as_account, PY,
               os.path.join(os.path.dirname(os.path.abspath(__file__)), "service_e2e.py"), "desktop", service.url()]
        env = {"PATH": "/usr/bin:/bin", "HOME": account.pw_dir, "USER": account.pw_name, "LOGNAME": account.pw_name}
        self.since = time.monotonic()
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, env=env, start_new_session=True)
        service.procs.append(self.proc)
        self.lines = Lines(self.proc, account.pw_name)

    def finish(self):
        self.proc.stdin.close()
        expect_exit(self.proc, 0)


class ServiceWithKeyValue(Service):
    """The service with its key-value server on kv_port."""

    def __init__(self, exe, echo_exe, user_config, kv_port):
        self.kv_port = kv_port
        super().__init__(exe, echo_exe, user_config, False)

    def start(self, args):
        path = os.path.join(self.folder.path, "service_config.ini")
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:
            f.write(text.replace("VelKeyValueSrvPort = 0", f"VelKeyValueSrvPort = {self.kv_port}"))
        return super().start(args)


class LimitedService(Service):
    """The service under a descriptor limit of SERVICE_DESCRIPTORS, soft and hard."""

    def start(self, args):
        limit = f"--nofile={SERVICE_DESCRIPTORS}:{SERVICE_DESCRIPTORS}"
        proc, lines = self.folder.start(args, prefix=("prlimit", limit, "--", *self.prefix))
        self.procs.append(proc)
        return proc, lines


def open_files_limit(pid):
    with open(f"/proc/{pid}/limits") as f:
        return next(line.split()[3:5] for line in f if line.startswith("Max open files"))


def case_setup(service):
    if open_files_limit(service.proc.pid) != [str(SERVICE_DESCRIPTORS)] * 2:
        raise AssertionError(f"the service's descriptor limits: {open_files_limit(service.proc.pid)}")
    attacker = Nobody(["connect", str(service.js_port), str(UPGRADED)], UPGRADED + 100)
    third = None
    try:
        attacker.lines.wait_for(r"^connected$")
        import websockets

        async def root_setup():
            since = time.monotonic()
            print(f"root connects at {clock()}", flush=True)
            async with websockets.connect(service.url(), open_timeout=LIMIT_S) as ws:
                print(f"root's connection is up at {clock()}", flush=True)
                while json.loads(await asyncio.wait_for(ws.recv(), LIMIT_S)).get("type") != "status":
                    pass
                return time.monotonic() - since
        third = Desktop(service, THIRD)
        root_took = asyncio.run(root_setup())
        print(f"root's set-up: {root_took * 1000:.0f} ms")
        third.lines.wait_for(r'^got .*"type": "status"')
        third_took = time.monotonic() - third.since
        print(f"{THIRD.pw_name}'s set-up: {third_took * 1000:.0f} ms (its process's start included)")
        exhausted = [line for line in service.lines.lines if line and "Too many open files" in line]
        print(f"the service's lines with 'Too many open files': {len(exhausted)}")
        # A sanitizer's runtime makes the service several times slower at everything.
        limit = SETUP_LIMIT_S * (4 if sanitized(service.proc.pid) else 1)
        if root_took > limit or third_took > limit:
            raise AssertionError(f"a set-up took longer than {limit} s")
        if exhausted:
            raise AssertionError(f"the service ran out of descriptors: {exhausted[0]}")
    finally:
        if third:
            third.finish()
        attacker.end()
        print(f"nobody: {[line for line in attacker.lines.lines if line and line.startswith('reconnected')]}")
    service.stop()


CASES = ("relay", "setup")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "hold":
        hold(int(sys.argv[2]))
        return 0
    if len(sys.argv) == 4 and sys.argv[1] == "connect":
        connect(int(sys.argv[2]), int(sys.argv[3]))
        return 0
    if isinstance(args := service_case_args(CASES, __doc__), int):
        return args
    case, exe, echo_exe = args
    services = []

    def run():
        if case == "relay":
            kv_port = free_port()
            services.append(ServiceWithKeyValue(exe, echo_exe, IN_PROCESS_MEDIA_AT_ONCE, kv_port))
            services[0].lines.mute()  # nobody's connections fill it
            case_relay(services[0], kv_port)
        else:
            services.append(LimitedService(exe, echo_exe, "", False))
            services[0].lines.mute()
            case_setup(services[0])
    return verdict(case, run, lambda: [service.close() for service in services])

if __name__ == "__main__":
    sys.exit(main())
