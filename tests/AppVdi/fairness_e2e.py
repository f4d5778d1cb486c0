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
        accounts2, accounts3
               two (nobody, bin), then three (and sys) busy accounts at once, each holding
               BUSY_HOLDERS processes of BUSY_DESCRIPTORS descriptors and keeping BUSY_CONNECTIONS
               connections open to both the desktop and the key-value port, connecting again
               each one the service closes. Meanwhile root's running session gets each "send"
               of one every 100 ms echoed with a p99 under ACCOUNTS_P99_S, and a new set-up of
               root, one of a fourth account (daemon, logged in) and a key-value request of
               each on a new connection finish within ACCOUNTS_LIMIT_S. Prints each figure.
        loop   nobody keeps LOOP_CONNECTIONS silent connections to the desktop port for
               LOOP_S, connecting again each one the service closes (its places in the
               WebSocket upgrade time out, the others are refused at once): the service
               writes at most LOOP_MOST_LINES lines meanwhile. Prints the count and the
               number of reconnections.
Prints "<case>: ok" when all went as expected, "FAIL: ..." (exit 1) otherwise, and
"skipped: ..." when not run as root.

    fairness_e2e.py hold <count>
    fairness_e2e.py connect|silent <port> <count>
        the parts of nobody (run through setpriv): "hold" opens count descriptors and prints
        "holding"; "connect" keeps count WebSocket connections to the port open, each
        upgraded as far as the service lets it, connecting again each one the other side
        closes (at most RECONNECTS_PER_S a second), and prints "connected" once count were
        made; "silent" does the same without asking for the upgrade. Both end at the end of
        their standard input ("connect" prints "reconnected <n>" first).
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
# The busy accounts of the "accounts" cases; THIRD is the fourth account there.
BUSY = tuple(pwd.getpwnam(name) for name in ("nobody", "bin", "sys"))
BUSY_HOLDERS = 2
BUSY_DESCRIPTORS = 15000
BUSY_CONNECTIONS = 40
ACCOUNTS_LIMIT_S = 2.0
ACCOUNTS_P99_S = 0.5
LOOP_CONNECTIONS = 100
LOOP_S = 20
LOOP_MOST_LINES = 5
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


def connect(port, count, silent=False):
    """Keeps count connections open, upgraded as far as the other side lets them (silent:
    never asked); one the other side closes is made again."""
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
                        s.send(b"" if silent else UPGRADE)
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
    """A part of nobody (or of account) in a process of its own; ended at the end of its
    standard input."""

    def __init__(self, args, descriptors, account=None):
        def limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))  # as root, before setpriv
        as_account = AS_NOBODY if account is None else (
            "setpriv", f"--reuid={account.pw_uid}", f"--regid={account.pw_gid}", "--clear-groups", "--")
        self.proc = subprocess.Popen([*as_account, PY, os.path.abspath(__file__), *args], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, preexec_fn=limit)
        self.lines = Lines(self.proc, f"{account.pw_name if account else 'nobody'}-{args[0]}")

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


def p99(times):
    ms = sorted(times)
    return ms[min(len(ms) - 1, int(len(ms) * 0.99))]


def kv_probe(kv_port, account, session):
    """A key-value write and read on a new connection of account (root: None) in a logon
    session of its own, as a process of that account; its line and how long it took."""
    as_account = () if account is None else (
        "setpriv", f"--reuid={account.pw_uid}", f"--regid={account.pw_gid}", "--clear-groups", "--")
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "kv_store_e2e.py")
    since = time.monotonic()
    done = subprocess.run([*as_account, PY, "-I", "-S", script, "client", str(kv_port), "probe"],
                          env={"PATH": "/usr/bin:/bin", "XDG_SESSION_ID": str(session)}, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=LIMIT_S)
    return done.stdout.strip(), time.monotonic() - since


def case_accounts(service, kv_port, busy):
    attackers = []
    try:
        import websockets

        async def run():
            async with websockets.connect(service.url(), open_timeout=LIMIT_S) as desktop:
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

                for account in busy:
                    for _ in range(BUSY_HOLDERS):
                        attackers.append(Nobody(["hold", str(BUSY_DESCRIPTORS)], BUSY_DESCRIPTORS + 100, account))
                for a in attackers:
                    a.lines.wait_for(r"^holding ")
                looping = []
                for account in busy:
                    for port in (service.js_port, kv_port):
                        looping.append(Nobody(["connect", str(port), str(BUSY_CONNECTIONS)], BUSY_CONNECTIONS + 100,
                                              account))
                attackers.extend(looping)
                for a in looping:
                    a.lines.wait_for(r"^connected$")
                print(f"{len(busy)} busy accounts hold {BUSY_HOLDERS * BUSY_DESCRIPTORS} descriptors and "
                      f"{BUSY_CONNECTIONS} connections to each port each", flush=True)

                relay, n = [], 0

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

                async def root_setup():
                    since = time.monotonic()
                    async with websockets.connect(service.url(), open_timeout=LIMIT_S) as ws:
                        while json.loads(await asyncio.wait_for(ws.recv(), LIMIT_S)).get("type") != "status":
                            pass
                        return time.monotonic() - since

                async def fourth_setup():
                    third = await asyncio.to_thread(Desktop, service, THIRD)
                    try:
                        await asyncio.to_thread(third.lines.wait_for, r'^got .*"type": "status"')
                        return time.monotonic() - third.since
                    finally:
                        await asyncio.to_thread(third.finish)

                try:
                    _, root_took, fourth_took, root_kv, fourth_kv = await asyncio.gather(
                        relay_loop(), root_setup(), fourth_setup(), asyncio.to_thread(kv_probe, kv_port, None, 91),
                        asyncio.to_thread(kv_probe, kv_port, THIRD, 92))
                finally:
                    print(f"root's relay: {spread(relay) if relay else 'none'}, "
                          f"p99 {p99(relay) * 1000 if relay else 0:.0f} ms", flush=True)
                reader.cancel()
                print(f"root's set-up: {root_took * 1000:.0f} ms; {THIRD.pw_name}'s set-up: {fourth_took * 1000:.0f} ms "
                      f"(its process's start included)", flush=True)
                print(f"root's key-value request: {root_kv[1] * 1000:.0f} ms, {root_kv[0]}; {THIRD.pw_name}'s: "
                      f"{fourth_kv[1] * 1000:.0f} ms, {fourth_kv[0]} (the client's start included)", flush=True)
                # A sanitizer's runtime makes the service several times slower at everything.
                slower = 4 if sanitized(service.proc.pid) else 1
                if p99(relay) > ACCOUNTS_P99_S * slower:
                    raise AssertionError(f"root's relay p99 above {ACCOUNTS_P99_S * slower} s")
                for what, took in (("root's set-up", root_took), (f"{THIRD.pw_name}'s set-up", fourth_took),
                                   ("root's key-value request", root_kv[1]),
                                   (f"{THIRD.pw_name}'s key-value request", fourth_kv[1])):
                    if took > ACCOUNTS_LIMIT_S * slower:
                        raise AssertionError(f"{what} took longer than {ACCOUNTS_LIMIT_S * slower} s")
                for (line, _), uid, session in ((root_kv, 0, 91), (fourth_kv, THIRD.pw_uid, 92)):
                    if not line.startswith('results {"OK": 2} session ' + f"{uid:x}-"):
                        raise AssertionError(f"uid {uid}'s key-value request: {line}")
        asyncio.run(run())
    finally:
        for a in attackers:
            a.end()
    service.stop()


def case_loop(service):
    looping = Nobody(["silent", str(service.js_port), str(LOOP_CONNECTIONS)], LOOP_CONNECTIONS + 100)
    try:
        looping.lines.wait_for(r"^connected$")
        before = len(service.lines.lines)
        end = time.monotonic() + LOOP_S
        while time.monotonic() < end:
            time.sleep(end - time.monotonic())
        written = [line for line in service.lines.lines[before:] if line]
    finally:
        looping.end()
    reconnects = [line for line in looping.lines.lines if line and line.startswith("reconnected")]
    print(f"nobody's {LOOP_S} s loop: {', '.join(reconnects)}; the service wrote {len(written)} lines meanwhile",
          flush=True)
    for line in written[:20]:
        print(f"  {line}")
    if len(written) > LOOP_MOST_LINES:
        raise AssertionError(f"{len(written)} lines in {LOOP_S} s")
    if not reconnects or int(reconnects[0].split()[1]) < 100:
        raise AssertionError("nobody's loop hardly ran")
    service.stop()


CASES = ("relay", "setup", "accounts2", "accounts3", "loop")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "hold":
        hold(int(sys.argv[2]))
        return 0
    if len(sys.argv) == 4 and sys.argv[1] in ("connect", "silent"):
        connect(int(sys.argv[2]), int(sys.argv[3]), sys.argv[1] == "silent")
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
        elif case.startswith("accounts"):
            kv_port = free_port()
            services.append(ServiceWithKeyValue(exe, echo_exe, IN_PROCESS_MEDIA_AT_ONCE, kv_port))
            services[0].lines.mute()
            case_accounts(services[0], kv_port, BUSY[:int(case[-1])])
        elif case == "loop":
            services.append(Service(exe, echo_exe, "", False))
            services[0].lines.mute()
            case_loop(services[0])
        else:
            services.append(LimitedService(exe, echo_exe, "", False))
            services[0].lines.mute()
            case_setup(services[0])
    return verdict(case, run, lambda: [service.close() for service in services])

if __name__ == "__main__":
    sys.exit(main())
