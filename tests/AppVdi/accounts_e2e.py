#!/usr/bin/env python3
"""Several accounts misbehave at once, end to end as root: the host service ("app modeService")
and its user processes are real processes; the misbehaving accounts are system accounts with
no login (nobody, bin, sys, games, through setpriv), a further well-behaved one is daemon,
logged in as a login gives it.

    accounts_e2e.py <case> <velorin-vdi> <velorin-media-echo>
        two, three  two (nobody, bin) or three (and sys) accounts at their caps at once: each
               holds HOLDERS processes of DESCRIPTORS descriptors (its own look-ups read
               them all) and floods both ports, keeping BUSY_JS_CONNECTIONS desktop and
               KV_CONNECTIONS key-value connections open and connecting again each one the
               service closes. Meanwhile root's running session, whose user process runs the
               endpoint side with the media stand-in, gets each "send" of one every EVERY_S
               echoed for RUN_S, with a p99 under P99_S; a new root set-up, a set-up of daemon
               and daemon's first key-value request each finish within PROMPT_S. Prints the
               measured figures.
        flood16, flood32  16 or 32 uids without a passwd entry (from FIRST_UID on), each
               holding nothing and flooding both ports with BUSY_JS_CONNECTIONS desktop and
               KV_CONNECTIONS key-value connections, connecting again each one the service
               closes, the service and the attackers on PINNED processors: as two and three,
               root's running session gets every "send" answered with a p99 under P99_S;
               root's and daemon's set-ups and key-value requests each finish within PROMPT_S.
        uids16k  sockets of SUBUID_COUNT uids without a passwd entry, each made with the file-system
               uid set to the next of them (as a process in a user namespace gives each socket
               another of its subordinate uids): FLOODERS processes of root keep
               FLOOD_CONNECTIONS connections each to the desktop and key-value ports in turn,
               each sending its upgrade request at once and connecting again each one the
               service closes, the service and the attackers on PINNED processors. As two and
               three: root's running session gets every "send" answered with a p99 under P99_S;
               root's and daemon's set-ups and key-value requests each finish within PROMPT_S.
               Prints what the attackers' connections were answered.
        kvfull four accounts (nobody, bin, sys, games) each at its SESSIONS_PER_ACCOUNT
               key-value logon sessions, which fill the host's KV_HOST_SESSIONS: a new logon
               session of root and one of a fifth account (daemon) each write and read.
        uids, uids32  16 or 32 uids without a passwd entry (as subordinate uids are), the
               service and the attackers on PINNED processors, each at its caps with
               slow look-ups of its own: UID_HOLDERS processes holding UID_DESCRIPTORS
               descriptors of a file DEPTH folders deep each, and processes holding
               FLOOD_DESCRIPTORS of it flooding the desktop port and the key-value port with
               JS_CONNECTIONS connections each (connecting again each one the service closes).
               A new root set-up, a set-up of daemon (which holds nothing) and root's first
               key-value request each finish within PROMPT_S, PROBES times in a row, and root's
               running session still answers. Prints the measured figures.
        starve32  32 uids with slow look-ups (one process each, holding descriptors of a deep
               file) flood the desktop, key-value and user-process listeners, the service and the attackers on PINNED processors;
               meanwhile an ordinary account (daemon) opens BURST_SESSIONS sessions at once, each
               in a logon session of its own, and makes BURST_WRITES key-value writes at once:
               each is served within BURST_S (account_burst, which any flood may run beside).
               Prints each one's time, the slowest and the machine's load.
        starve16k  the same burst of daemon while the uids16k case's attackers flood.
        dir05, dir2  the uids16k case's attack while the service's user database (a name-service
               module of the tests, in the service's own mount namespace) answers each uid
               without an entry from 70,000 on after 0.5 or 2 ms, as a directory may: the
               same figures within the same bounds (for DIRECTORY_RUN_S).
        dirfail  the same while that database fails the service's first question about daemon
               (as an unreachable directory would) and answers the others at once: daemon's
               set-up and key-value request are served within PROMPT_S all the same.
        starts64  STARTS_ACCOUNTS accounts of that module's (90000 on) each keeping
               STARTS_CONNECTIONS desktop connections with whole upgrade requests, connecting
               again each one the service closes (each new session of a logon session replaces
               its older one, which costs a user process): root's running session gets every
               "send" answered with a p99 under P99_S, root's and daemon's set-ups and key-value
               requests finish within PROMPT_S, and the service starts no more user processes
               than STARTS_PER_S a second past each account's first. Prints how many it started.
        inflight32k, inflight64k  nobody keeping 32,000 or 64,000 desktop connections in flight
               from IN_FLIGHT_PROCESSES processes (inflight), the service under the shipped unit's
               descriptor limit (or this process's lower hard limit, where it cannot be raised:
               then inflight64k is skipped, IN_FLIGHT_NEEDS_SHIPPED_LIMIT): as two and three, root's running session gets every "send"
               answered with a p99 under P99_S; root's and daemon's set-ups and key-value
               requests each finish within PROMPT_S. Prints what the attackers' connections
               were answered.
        inflightuser64k  the same with 64,000 connections in flight to the user-process port,
               under whatever descriptor limit the service gets (the user processes of root's
               and daemon's set-ups are handed their connections: none waits in that port's
               queues).
        loop   nobody opens and closes connections for LOOP_S, one after the other, on the
               desktop applications' and the user processes' listeners (plain, and upgraded
               to WebSocket); meanwhile the service writes at most FEW_LINES lines, and
               serves root's set-up afterwards. Prints the count of connections and the lines.
Each busy case prints the service's log lines meanwhile and the machine's load.
Prints "<case>: ok" when all went as expected, "FAIL: ..." (exit 1) otherwise, and
"skipped: ..." when not run as root or where the kernel gives the processes an audit session
(then XDG_SESSION_ID names no key-value logon session).

    accounts_e2e.py desktop <url>
    accounts_e2e.py kv <port>
        the parts of daemon: "desktop" sets up a session and prints "set up in <s>" once its
        user process's "status" came (or "failed: <frame>"); "kv" writes and reads a value
        and prints "answered in <s> <the read's reply>". Each counts from its connection's
        start.
    accounts_e2e.py desktopburst <url>
    accounts_e2e.py kvburst <port>
        daemon's parts in the starve case: each prints "ready", waits for a line "go" on its
        standard input, then does as desktop or kv does, printing "failed: ..." for a refusal
        too, and keeps its connection until its standard input ends (the service serves that
        account meanwhile).
    accounts_e2e.py deepflood <count> <descriptors> <port>...
        a flooding part of the starve case: as deepconnect, to each port.
    accounts_e2e.py loop <port> <port> <seconds>
        the part of nobody in the loop case: prints "connections <n>" when it ends.
    accounts_e2e.py fsuidflood <port,port> <count> <first uid> <uids>
        a flooding part of the uids16k case (run as root): keeps count connections to the ports
        in turn, each socket made under the next file-system uid of uids from first uid on;
        prints "connected" once count were made, and at the end of its standard input
        "made <n> upgraded <n> refused <n> bare <n> statuses <status>:<n>,...".
    accounts_e2e.py inflight <port> <count> <source address>
        a flooding part of the inflight cases: keeps count connections to the port from the
        source address, each sending its upgrade request at once and made again at once when
        the service closes it; prints "connected" once count were made, and at the end of its
        standard input what they were answered, as fsuidflood.
    accounts_e2e.py deepconnect <port> <count> <descriptors>
        a flooding part of the uids case: holds descriptors of a file DEPTH folders deep, keeps
        count connections to the port (fairness_e2e.py's "connect"), ends at the end of its
        standard input.
"""
import asyncio
import json
import os
import pwd
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from endpoint_e2e import LIMIT_S, Lines  # noqa: E402
from fairness_e2e import UPGRADE, ServiceWithKeyValue  # noqa: E402
from free_ports import free_port  # noqa: E402
from service_e2e import (DESKTOP_DISPLAY, IN_PROCESS_MEDIA_AT_ONCE, LOGIN, SPAWNED, Service, Skipped,  # noqa: E402
                         as_account, expect_exit, sanitized, service_case_args, verdict)

PY = "/usr/bin/python3"
HERE = os.path.dirname(os.path.abspath(__file__))
BUSY = [pwd.getpwnam(name) for name in ("nobody", "bin", "sys", "games")]
WELL_BEHAVED = pwd.getpwnam("daemon")
HOLDERS = 10
DESCRIPTORS = 19000  # 190,000 an account, as held when the fault was seen
JS_CONNECTIONS = 40  # each uid's flood
BUSY_JS_CONNECTIONS = 300  # each busy account's
KV_CONNECTIONS = 100
PROMPT_S = 2.0
P99_S = 0.5
RUN_S = 30
EVERY_S = 0.1
SESSIONS_PER_ACCOUNT = 64  # VelKeyValueMaxSessionsPerAccount's default
KV_HOST_SESSIONS = 256
FIRST_SESSION = 0x2000
FIRST_UID = 70101
PINNED = 4  # the processors the service and the attackers share in the uids' cases
PROBES = 3
UNANSWERED_WAIT_S = 5  # how long the sends of a run may still be answered after its end
UID_HOLDERS = 5
UID_DESCRIPTORS = 19000
FLOOD_DESCRIPTORS = 19900
SUBUID_COUNT = 16384
FLOODERS = 4
FLOOD_CONNECTIONS = 500
FLOOD_RECONNECTS_PER_S = 500  # each flooding process's
LOOP_S = 60
LOOP_PER_S = 200
# The runs' lines, and the rare caller found in the moment before it closed.
FEW_LINES = 16
QUIET_S = 2
NO_AUDIT_SESSION = "4294967295"
BURST_SESSIONS = 10
BURST_WRITES = 6
BURST_S = 5.0
# The name service of the directory cases (nss_vditest.c): the uids it answers slowly, its
# accounts, and how long root's running session is measured there.
SLOW_FROM = 70000
DIRECTORY_ACCOUNTS_FROM = 90000
DIRECTORY_DELAYS_US = {"dir05": 500, "dir2": 2000, "dirfail": 0}
DIRECTORY_RUN_S = 10
STARTS_ACCOUNTS = 64
STARTS_CONNECTIONS = 50
# The host's starts a second (HostStarts' default), past the first of each account (a newcomer's).
STARTS_PER_S = 8
IN_FLIGHT_PROCESSES = 8
IN_FLIGHT = {"inflight32k": 32000, "inflight64k": 64000, "inflightuser64k": 64000}
# The cases whose flood keeps its connections in flight to the user-process port, where the
# user processes of root's and daemon's set-ups would connect back.
IN_FLIGHT_TO_USER_PORT = ("inflightuser64k",)
# The flood that only the service under the shipped unit's descriptor limit holds: below it the
# case would measure how fast this machine's accepting thread works through the queues.
IN_FLIGHT_NEEDS_SHIPPED_LIMIT = ("inflight64k",)


# The parts run as other accounts.

def desktop_part(url):
    import websockets

    async def run():
        since = time.monotonic()
        async with websockets.connect(url, open_timeout=LIMIT_S) as ws:
            # Where a slow set-up spent its time: the upgrade, or the session behind it.
            print(f"upgraded in {time.monotonic() - since:.3f}", flush=True)
            while True:
                msg = json.loads(await asyncio.wait_for(ws.recv(), LIMIT_S))
                if msg.get("type") == "status":
                    print(f"set up in {time.monotonic() - since:.3f}", flush=True)
                    return
                if msg.get("type") == "error":
                    print(f"failed: {json.dumps(msg)}", flush=True)
                    return
    asyncio.run(run())


def kv_part(port):
    from kv_store_e2e import Reader, ws_open, ws_send
    since = time.monotonic()
    sock, pending = ws_open(port)
    reader = Reader(sock, pending)
    reply = None
    for request in ({"command": "write", "key": "k", "value": "v"}, {"command": "read", "key": "k"}):
        ws_send(sock, json.dumps(request))
        reply = reader.text()
        if reply is None:
            print("closed", flush=True)
            return
    print(f"answered in {time.monotonic() - since:.3f} {json.dumps(json.loads(reply))}", flush=True)


def deep_flood_part(count, descriptors, ports):
    from fairness_e2e import connect
    from lookup_e2e import DEPTH, held_deep, release_deep
    held, top = held_deep(descriptors, DEPTH)
    # Each prints "connected" once its connections are made, and ends at the end of the input.
    floods = [threading.Thread(target=connect, args=(port, count)) for port in ports]
    for t in floods:
        t.start()
    for t in floods:
        t.join()
    release_deep(held, top, DEPTH)


def wait_go():
    print("ready", flush=True)
    return sys.stdin.readline().strip() == "go"


def desktop_burst_part(url):
    import websockets
    if not wait_go():
        return

    async def run():
        since = time.monotonic()
        try:
            async with websockets.connect(url, open_timeout=LIMIT_S) as ws:
                print(f"upgraded in {time.monotonic() - since:.3f}", flush=True)
                while True:
                    msg = json.loads(await asyncio.wait_for(ws.recv(), LIMIT_S))
                    if msg.get("type") in ("status", "error"):
                        break
                took = time.monotonic() - since
                if msg.get("type") == "error":
                    print(f"failed after {took:.3f}: {json.dumps(msg)}", flush=True)
                    return
                print(f"set up in {took:.3f}", flush=True)
                await asyncio.to_thread(sys.stdin.read)  # the session is held until the end
        except Exception as e:  # a refusal at the handshake, a close: what the account heard
            print(f"failed after {time.monotonic() - since:.3f}: {e!r}", flush=True)
    asyncio.run(run())


def kv_burst_part(port):
    from kv_store_e2e import Reader, ws_open, ws_send
    if not wait_go():
        return
    since = time.monotonic()
    try:
        sock, pending = ws_open(port)
        reader = Reader(sock, pending)
        ws_send(sock, json.dumps({"command": "write", "key": "k", "value": "v"}))
        reply = reader.text()
    except (OSError, AssertionError) as e:
        print(f"failed after {time.monotonic() - since:.3f}: {e!r}", flush=True)
        return
    if reply is None:
        print(f"failed after {time.monotonic() - since:.3f}: closed", flush=True)
        return
    print(f"answered in {time.monotonic() - since:.3f} {json.dumps(json.loads(reply))}", flush=True)
    sys.stdin.read()  # the connection is held until the end
    sock.close()


def loop_part(js_port, user_port, seconds):
    """Connections opened and closed one after the other, at most LOOP_PER_S a second: plain
    and upgraded, on each port in turn."""
    count, end, pace = 0, time.monotonic() + seconds, time.monotonic()
    while time.monotonic() < end:
        port = (js_port, user_port)[count % 2]
        with socket.create_connection(("127.0.0.1", port), timeout=LIMIT_S) as s:
            if count % 4 >= 2:
                s.sendall(UPGRADE)
                try:
                    s.recv(4096)  # the answer, or the close
                except OSError:
                    pass
        count += 1
        pace += 1 / LOOP_PER_S
        delay = pace - time.monotonic()
        if delay > 0:
            time.sleep(delay)
    print(f"connections {count}", flush=True)


def fsuid_flood_part(ports, count, first_uid, uids):
    """Keeps count connections open, each socket owned by the next of the uids (its file-system
    uid set just before it is made), each sending its upgrade request at once; one the other
    side closes is made again at once (at most FLOOD_RECONNECTS_PER_S a second). Counts how each
    was answered (flood_part)."""
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    next_uid = 0

    def before_socket():
        nonlocal next_uid
        libc.setfsuid(first_uid + next_uid)  # this thread's only: the socket's owner
        next_uid = (next_uid + 1) % uids
    flood_part(ports, count, before_socket=before_socket, per_s=FLOOD_RECONNECTS_PER_S)


def in_flight_part(port, count, source):
    """Keeps count connections to port from the address source (a loopback address of its own,
    so that its connections have the ports they need), each sending its upgrade request at
    once; one the other side closes is made again at once, unpaced."""
    flood_part([port], count, source=source)


def flood_part(ports, count, before_socket=None, source=None, per_s=None):
    """Keeps count connections open to ports in turn, each sending its upgrade request at once;
    one the other side closes is made again at once (at most per_s a second where given), each
    made socket told to before_socket first and bound to source where given. Prints "connected"
    once count were made, and at the end of its standard input "made <n> upgraded <n> refused
    <n> bare <n> statuses <status>:<n>,...": how each was answered, upgraded, refused with an
    HTTP status, or closed with no answer (bare)."""
    import collections
    import selectors
    from fairness_e2e import raise_descriptor_limit, stdin_closed
    raise_descriptor_limit()
    ended, sel = stdin_closed(), selectors.DefaultSelector()
    made = upgraded = refused = bare = 0
    statuses = collections.Counter()
    told, pace = False, time.monotonic()

    def open_one():
        nonlocal made
        if before_socket:
            before_socket()
        s = socket.socket()
        s.setblocking(False)
        if source:
            s.bind((source, 0))
        try:
            s.connect(("127.0.0.1", ports[made % len(ports)]))
        except BlockingIOError:
            pass
        made += 1
        sel.register(s, selectors.EVENT_WRITE, {"state": "connecting", "answer": b""})

    for _ in range(count):
        open_one()
    while not ended.is_set():
        for key, _ in sel.select(0.1):
            s, data = key.fileobj, key.data
            chunk = b""
            if data["state"] == "connecting":
                if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                    try:
                        s.send(UPGRADE)
                        data["state"] = "upgrading"
                        sel.modify(s, selectors.EVENT_READ, data)
                        continue
                    except OSError:
                        pass
            else:
                try:
                    chunk = s.recv(4096)
                except OSError:
                    chunk = b""
            if chunk:
                if not data["answer"]:
                    data["answer"] = chunk
                continue
            answer = data["answer"]
            if answer.startswith(b"HTTP/1.1 101"):
                upgraded += 1
            elif answer.startswith(b"HTTP/1.1 "):
                refused += 1
                statuses[answer[9:12].decode(errors="replace")] += 1
            else:
                bare += 1
            sel.unregister(s)
            s.close()
            if per_s:
                pace = max(pace + 1 / per_s, time.monotonic() - 1)
                delay = pace - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
            open_one()
        if not told and made >= count:
            told = True
            print("connected", flush=True)
    told = ",".join(f"{status}:{n}" for status, n in sorted(statuses.items()))
    print(f"made {made} upgraded {upgraded} refused {refused} bare {bare} statuses {told or '-'}", flush=True)


def subuid_flood(service, kv_port):
    """The uids16k case's attackers, connected; their Parts."""
    root = pwd.getpwuid(0)
    per = SUBUID_COUNT // FLOODERS
    parts = [Part(root, ["fsuidflood", f"{service.js_port},{kv_port}", str(FLOOD_CONNECTIONS),
                         str(FIRST_UID + i * per), str(per)], FLOOD_CONNECTIONS + 100) for i in range(FLOODERS)]
    for p in parts:
        p.lines.wait_for(r"^connected$", 120)
    print(f"busy: {FLOODERS} processes keeping {FLOOD_CONNECTIONS} connections each to both ports, their sockets "
          f"of {SUBUID_COUNT} uids without a passwd entry; load {load()}", flush=True)
    return parts


def in_flight_flood(service, connections, to_user_port=False):
    """nobody keeping connections desktop (or user-process) connections in flight from
    IN_FLIGHT_PROCESSES processes, each from a loopback address of its own; their Parts."""
    per = connections // IN_FLIGHT_PROCESSES
    port = service.user_port if to_user_port else service.js_port
    parts = [Part(BUSY[0], ["inflight", str(port), str(per), f"127.0.0.{2 + i}"], per + 100)
             for i in range(IN_FLIGHT_PROCESSES)]
    for p in parts:
        p.lines.wait_for(r"^connected$", 120)
    print(f"busy: {BUSY[0].pw_name} keeping {connections} {'user-process' if to_user_port else 'desktop'} connections "
          f"in flight from {IN_FLIGHT_PROCESSES} processes; load {load()}", flush=True)
    return parts


def flood_answers(parts):
    """What the attackers' connections were answered, from their last lines."""
    totals = {"made": 0, "upgraded": 0, "refused": 0, "bare": 0}
    statuses = {}
    for p in parts:
        m = p.lines.wait_for(r"^made (\d+) upgraded (\d+) refused (\d+) bare (\d+) statuses (\S+)$")
        for i, name in enumerate(totals, 1):
            totals[name] += int(m.group(i))
        for item in m.group(5).split(","):
            if item != "-":
                status, n = item.split(":")
                statuses[status] = statuses.get(status, 0) + int(n)
    return totals, statuses


def deep_connect_part(port, count, descriptors):
    from fairness_e2e import connect
    from lookup_e2e import DEPTH, held_deep, release_deep
    held, top = held_deep(descriptors, DEPTH)
    connect(port, count)
    release_deep(held, top, DEPTH)


# The case, as root.

class NameService:
    """The tests' name-service module ("vditest", nss_vditest.c), built here, and an
    nsswitch.conf whose passwd line is `order`, for a service in a mount namespace of its own
    (prefix()): the module is laid over the system's library folder and the file over
    /etc/nsswitch.conf there only, so the host's own stay as they are. Its accounts are
    `accounts` uids from DIRECTORY_ACCOUNTS_FROM on; the uids from SLOW_FROM on without an entry
    are answered after delay_us; the first fail_asks questions of root's processes about
    fail_uid fail. Raises Skipped where the module cannot be built or loaded so."""

    def __init__(self, delay_us=0, accounts=0, fail_uid=-1, fail_asks=0, order="files vditest"):
        print(f"the service's user database: passwd: {order} (vditest: {accounts} accounts, {delay_us} us for a uid "
              f"without an entry from {SLOW_FROM} on, {fail_asks} failed questions about uid {fail_uid})", flush=True)
        cc = shutil.which("cc") or shutil.which("gcc")
        if not cc or not shutil.which("unshare"):
            raise Skipped("no C compiler or no unshare to load a name-service module of the tests")
        self.path = tempfile.mkdtemp(prefix="nss-", dir=os.environ.get("TMPDIR"))
        os.chmod(self.path, 0o755)  # read by the user processes of other accounts too
        self.lib = os.path.join(self.path, "lib")
        os.mkdir(self.lib, 0o755)
        figures = {"FIRST_ACCOUNT": DIRECTORY_ACCOUNTS_FROM, "ACCOUNTS": accounts, "SLOW_FROM": SLOW_FROM,
                   "DELAY_US": delay_us, "FAIL_UID": fail_uid, "FAIL_ASKS": fail_asks}
        built = subprocess.run([cc, "-shared", "-fPIC", "-O2", *(f"-DVDITEST_{k}={v}" for k, v in figures.items()),
                                "-o", os.path.join(self.lib, "libnss_vditest.so.2"),
                                os.path.join(HERE, "nss_vditest.c")], capture_output=True, text=True)
        if built.returncode != 0:
            raise AssertionError(f"the name-service module did not build: {built.stderr}")
        # Where the C library looks for its modules: the folder of its own.
        self.system_lib = next((os.path.realpath(d) for d in ("/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu",
                                                              "/usr/lib64", "/usr/lib/aarch64-linux-gnu", "/usr/lib")
                                if os.path.exists(os.path.join(d, "libnss_files.so.2"))), None)
        if self.system_lib is None:
            raise Skipped("the C library's name-service modules are in no folder known here")
        self.conf = os.path.join(self.path, "nsswitch.conf")
        with open("/etc/nsswitch.conf") as f:
            lines = [line for line in f if not line.startswith("passwd:")]
        with open(self.conf, "w") as f:
            f.write(f"passwd: {order}\n" + "".join(lines))
        os.chmod(self.conf, 0o644)
        probe = subprocess.run([*self.prefix(), "getent", "passwd", str(DIRECTORY_ACCOUNTS_FROM if accounts else 0)],
                               capture_output=True, text=True, timeout=LIMIT_S)
        if probe.returncode != 0:
            raise Skipped(f"a name-service module cannot be loaded in a mount namespace here: "
                          f"{(probe.stderr or probe.stdout).strip() or probe.returncode}")

    def prefix(self):
        script = (f"mount -t overlay vditest -o lowerdir={self.lib}:{self.system_lib} {self.system_lib} && "
                  f'mount --bind {self.conf} /etc/nsswitch.conf && exec "$@"')
        return ("unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script, "sh")

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


class DirectoryService(ServiceWithKeyValue):
    """The service with its key-value server, in a mount namespace where the user database is
    the name service's (its user processes too)."""

    def __init__(self, exe, echo_exe, user_config, kv_port, name_service):
        self.name_service = name_service
        super().__init__(exe, echo_exe, user_config, kv_port)

    def start(self, args):
        self.prefix = (*self.name_service.prefix(), *self.prefix)
        return super().start(args)


def shipped_descriptor_limit():
    """The descriptor limit the shipped service unit gives the service."""
    unit = os.path.join(HERE, "..", "..", "packaging", "systemd", "velorin-vdi.service.in")
    with open(unit) as f:
        return int(next(line.split("=", 1)[1] for line in f if line.startswith("LimitNOFILE=")))


def service_descriptor_limit():
    """The descriptor limit a service started here can have: the shipped unit's (this process's
    hard limit raised to it where lower, so that prlimit may give it), or this process's hard
    limit where that cannot be raised (no CAP_SYS_RESOURCE)."""
    limit, (soft, hard) = shipped_descriptor_limit(), resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard >= limit:
        return limit
    try:
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, limit))
        return limit
    except (ValueError, OSError):
        return hard


class ShippedLimitService(ServiceWithKeyValue):
    """The service with its key-value server under the shipped unit's descriptor limit, or this
    process's hard limit where that is lower and cannot be raised (no CAP_SYS_RESOURCE)."""

    def start(self, args):
        limit = service_descriptor_limit()
        print(f"the service's descriptor limit: {limit}", flush=True)
        self.prefix = ("prlimit", f"--nofile={limit}:{limit}", "--", *self.prefix)
        try:
            return super().start(args)
        finally:
            self.prefix = self.prefix[3:]


def account_flood(service, accounts, connections):
    """Each account keeps connections desktop connections (fairness_e2e's "connect": whole
    upgrade requests, connecting again each one the service closes); their Parts."""
    parts = [fairness_part(account, ["connect", str(service.js_port), str(connections)], connections + 100)
             for account in accounts]
    for p in parts:
        p.lines.wait_for(r"^connected$", 120)
    print(f"busy: {len(accounts)} accounts keeping {connections} desktop connections each; load {load()}", flush=True)
    return parts


class Part:
    """A process of an account running a part of a driver (this one unless named); ended at the
    end of its standard input or its own."""

    def __init__(self, account, args, descriptors=1024, driver=__file__, env=None, login=False):
        def limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))  # as root, before setpriv
        cmd = [*as_account(account), PY, os.path.abspath(driver), *args]
        if login:
            cmd = ["/bin/sh", "-c", LOGIN, "sh", str(account.pw_uid), *cmd]
        env = {"PATH": "/usr/bin:/bin", "HOME": account.pw_dir, "USER": account.pw_name, "LOGNAME": account.pw_name,
               **(env or {})}
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, env=env, preexec_fn=limit, cwd="/", start_new_session=login)
        self.lines = Lines(self.proc, f"{account.pw_name}-{args[0]}")


def end_all(parts, limit=LIMIT_S):
    """Ends parts together: each is told at once, and all have limit to exit (releasing a deep
    file's descriptors and folders takes seconds a process under the service's look-ups, which
    would add up one after the other). One that did not exit with 0 is killed and named."""
    for p in parts:
        if p.proc.poll() is None:
            p.proc.stdin.close()
    deadline, failures = time.monotonic() + limit, []
    for p in parts:
        try:
            expect_exit(p.proc, 0, max(0.0, deadline - time.monotonic()))
        except AssertionError as e:
            failures.append(f"{p.lines.tag}: {e}")
    if failures:
        raise AssertionError(f"{len(failures)} of {len(parts)} parts: {'; '.join(failures[:4])}")


class Uid:
    """A uid with no passwd entry, as the subordinate uids of rootless containers are."""

    def __init__(self, uid):
        self.pw_uid = self.pw_gid = uid
        self.pw_name = f"uid{uid}"
        self.pw_dir = "/"


def fairness_part(account, args, descriptors):
    return Part(account, args, descriptors, os.path.join(HERE, "fairness_e2e.py"))


def p99(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, (len(ordered) * 99 + 99) // 100 - 1)]


def busy_accounts(accounts, service, kv_port, holders=HOLDERS):
    """Each account at its caps: descriptors held (by holders processes), both ports flooded."""
    parts = []
    for account in accounts:
        parts += [fairness_part(account, ["hold", str(DESCRIPTORS)], DESCRIPTORS + 100) for _ in range(holders)]
        parts.append(fairness_part(account, ["connect", str(service.js_port), str(BUSY_JS_CONNECTIONS)],
                                   BUSY_JS_CONNECTIONS + 100))
        parts.append(fairness_part(account, ["connect", str(kv_port), str(KV_CONNECTIONS)], KV_CONNECTIONS + 100))
    for p in parts:
        p.lines.wait_for(r"^(holding \d+|connected)$", 120)
    names = ", ".join(a.pw_name for a in accounts)
    if len(accounts) > 4:
        names = f"{len(accounts)} uids"
    print(f"busy: {names}, each holding {holders * DESCRIPTORS} descriptors, {BUSY_JS_CONNECTIONS} desktop and "
          f"{KV_CONNECTIONS} key-value connections", flush=True)
    return parts


# The attacks' own processes (two flooding ones a busy account, sixteen uids' thirty-two) take
# a processor and more: with fewer than this, a case would measure the machine, not the service.
MIN_PROCESSORS = 4


def too_few_processors():
    """The reason to skip a busy case here, or None."""
    have = len(os.sched_getaffinity(0))
    return None if have >= MIN_PROCESSORS else (f"{have} processors: the attack's own processes need more than the "
                                                 f"machine has (at least {MIN_PROCESSORS})")


def pin():
    """This process, and so the service and the attackers it starts, on PINNED processors."""
    cpus = sorted(os.sched_getaffinity(0))[:PINNED]
    os.sched_setaffinity(0, cpus)
    print(f"on processors {','.join(map(str, cpus))}", flush=True)


def load():
    with open("/proc/loadavg") as f:
        return f.read().strip()


class LogCount:
    """The service's log lines (its standard output) from now on."""

    def __init__(self, service):
        self.service, self.since = service, len(service.lines.lines)
        self.started = time.monotonic()

    def report_starts(self):
        """Prints and returns how many user processes were started (as the log names them) and
        in how many seconds."""
        import re
        lines = [line for line in self.service.lines.lines[self.since:] if line is not None]
        starts = sum(1 for line in lines if re.search(SPAWNED, line))
        seconds = time.monotonic() - self.started
        print(f"user processes started: {starts} in {seconds:.0f} s; load {load()}", flush=True)
        return starts, seconds

    def report(self):
        import collections
        import re
        lines = [line for line in self.service.lines.lines[self.since:] if line is not None]
        print(f"the service's log: {len(lines)} lines; load {load()}", flush=True)
        # The kinds that fill it most: each line past its time and thread, numbers left out.
        kinds = collections.Counter(re.sub(r"\d+", "N", line.split("] ", 2)[-1])[:100] for line in lines)
        for kind, count in kinds.most_common(4):
            print(f"  {count} x {kind}", flush=True)


def case_busy(service, kv_port, accounts, holders=HOLDERS, attack=None, run_s=RUN_S, most_starts=None):
    """attack: what makes the attackers' Parts (busy_accounts of the accounts when None); run_s:
    how long root's running session is measured; most_starts: a function of the seconds from
    the attack's start that gives the most user processes the service may start meanwhile."""
    parts, others = [], []
    figures = {}
    log = LogCount(service)
    try:
        import websockets

        async def run():
            async with websockets.connect(service.url(), open_timeout=LIMIT_S) as desktop:
                pending, connected = {}, asyncio.Event()

                async def read_desktop():
                    async for text in desktop:
                        msg = json.loads(text)
                        if msg.get("type") == "recv" and msg.get("data", "").startswith("echo: "):
                            pending.pop(msg["data"][6:], asyncio.Future()).set_result(time.monotonic())
                        elif msg.get("type") == "transport_state" and msg.get("remote_connected") is True:
                            connected.set()
                reader = asyncio.ensure_future(read_desktop())
                await asyncio.wait_for(connected.wait(), LIMIT_S)
                if attack:
                    parts.extend(await asyncio.to_thread(attack))
                else:
                    parts.extend(await asyncio.to_thread(busy_accounts, accounts, service, kv_port, holders))
                relay = []

                async def relay_loop():
                    # One every EVERY_S, whether the ones before were answered or not.
                    n, end, sent = 0, time.monotonic() + run_s, []
                    while time.monotonic() < end:
                        n += 1
                        tag, answered = f"busy-{n}", asyncio.get_running_loop().create_future()
                        pending[tag] = answered
                        since = time.monotonic()
                        await desktop.send(json.dumps({"ver": "1.1", "type": "send", "id": n, "data": tag}))
                        sent.append((since, answered))
                        await asyncio.sleep(EVERY_S)
                    await asyncio.wait([a for _, a in sent], timeout=UNANSWERED_WAIT_S)
                    relay.extend(a.result() - since if a.done() else float("inf") for since, a in sent)

                def well_behaved():
                    # Root's new set-up in a logon session of its own: one of the running
                    # session's would replace it.
                    root = Part(pwd.getpwuid(0), ["desktop", service.url()], env={**DESKTOP_DISPLAY,
                                                                               "XDG_SESSION_ID": "88"})
                    kv = Part(WELL_BEHAVED, ["kv", str(kv_port)], env={"XDG_SESSION_ID": "77"})
                    root_kv = Part(pwd.getpwuid(0), ["kv", str(kv_port)], env={"XDG_SESSION_ID": "78"})
                    setup = Part(WELL_BEHAVED, ["desktop", service.url()], env=DESKTOP_DISPLAY, login=True)
                    others.extend((root, kv, root_kv, setup))
                    for name, part, pattern in (("root's set-up", root, r"^set up in ([\d.]+)$"),
                                                (f"{WELL_BEHAVED.pw_name}'s set-up", setup, r"^set up in ([\d.]+)$"),
                                                ("root's key-value request", root_kv, r"^answered in ([\d.]+) (.*)$"),
                                                (f"{WELL_BEHAVED.pw_name}'s key-value request", kv,
                                                 r"^answered in ([\d.]+) (.*)$")):
                        m = part.lines.wait_for(pattern)
                        figures[name] = float(m.group(1))
                        if part in (kv, root_kv) and json.loads(m.group(2)).get("value") != "v":
                            raise AssertionError(f"{name}: {m.group(2)}")
                try:
                    await asyncio.gather(relay_loop(), asyncio.to_thread(well_behaved))
                finally:
                    if relay:
                        unanswered = sum(1 for r in relay if r == float("inf"))
                        print(f"root's running session: {len(relay)} sends, {unanswered} unanswered "
                              f"{UNANSWERED_WAIT_S} s after the end, median "
                              f"{sorted(relay)[len(relay) // 2] * 1000:.0f} ms, p99 {p99(relay) * 1000:.0f} ms, "
                              f"most {max(relay) * 1000:.0f} ms", flush=True)
                    for name, took in figures.items():
                        print(f"{name}: {took * 1000:.0f} ms", flush=True)
                    log.report()
                    starts, seconds = log.report_starts()
                reader.cancel()
                # A sanitizer's runtime makes the service several times slower at everything.
                scale = 4 if sanitized(service.proc.pid) else 1
                slow = [f"{name} ({took:.2f} s)" for name, took in figures.items() if took > PROMPT_S * scale]
                if slow:
                    raise AssertionError(f"longer than {PROMPT_S * scale} s: {', '.join(slow)}")
                if float("inf") in relay:
                    raise AssertionError(f"root's running session: {relay.count(float('inf'))} of {len(relay)} "
                                         f"sends unanswered")
                if p99(relay) > P99_S * scale:
                    raise AssertionError(f"root's running session: p99 {p99(relay):.3f} s, over {P99_S * scale} s")
                if most_starts and starts > most_starts(seconds):
                    raise AssertionError(f"{starts} user processes started in {seconds:.0f} s, more than "
                                         f"{most_starts(seconds):.0f}")
        asyncio.run(run())
    finally:
        end_all(others + parts)
        if attack and parts and all(p.lines.tag.endswith(("-fsuidflood", "-inflight")) for p in parts):
            totals, statuses = flood_answers(parts)
            print(f"the attackers' connections: {totals['made']} made, {totals['upgraded']} upgraded, "
                  f"{totals['refused']} refused with an HTTP status ({', '.join(f'{n} x {s}' for s, n in sorted(statuses.items())) or 'none'}), "
                  f"{totals['bare']} closed with no answer", flush=True)
    service.stop()


def root_session(service):
    """Root's running session: its desktop application's connection once its user process has
    connected (in a thread of its own), with send(tag) that gives the echo's time or raises."""
    from kv_store_e2e import Reader, ws_open, ws_send
    sock, pending = ws_open(service.js_port)
    reader = Reader(sock, pending)

    def next_message():
        text = reader.text()
        if text is None:
            raise AssertionError("root's running session was closed")
        msg = json.loads(text)
        if msg.get("type") == "error":
            raise AssertionError(f"root's running session failed: {text}")
        return msg
    while next_message().get("remote_connected") is not True:
        pass

    def send(tag):
        since = time.monotonic()
        ws_send(sock, json.dumps({"ver": "1.1", "type": "send", "id": 1, "data": tag}))
        while not (lambda m: m.get("type") == "recv" and m.get("data") == f"echo: {tag}")(next_message()):
            pass
        return time.monotonic() - since
    return sock, send


def slow_uids_flood(uids, ports, parts):
    """uids uids without a passwd entry at their caps with slow look-ups of their own: each
    with UID_HOLDERS processes holding descriptors of a file DEPTH folders deep, and one process
    a port flooding it with JS_CONNECTIONS connections; they are added to parts, floods first."""
    from lookup_e2e import DEPTH
    accounts = [Uid(uid) for uid in range(FIRST_UID, FIRST_UID + uids)]
    # Every holder before the first flood: the floods' look-ups would slow their start.
    holders = [Part(account, ["hold", str(UID_DESCRIPTORS), str(DEPTH)], UID_DESCRIPTORS + 100,
                    driver=os.path.join(HERE, "lookup_e2e.py")) for account in accounts for _ in range(UID_HOLDERS)]
    parts += holders
    for p in holders:
        p.lines.wait_for(r"^holding \d+$", 120)
    # As many as a process may hold here (the hard limit, 20,000 on the machines seen).
    room = min(FLOOD_DESCRIPTORS + JS_CONNECTIONS + 100, resource.getrlimit(resource.RLIMIT_NOFILE)[1])
    floods = [Part(account, ["deepconnect", str(port), str(JS_CONNECTIONS), str(FLOOD_DESCRIPTORS)], room)
              for account in accounts for port in ports]
    parts[:0] = floods  # ended first
    for p in floods:
        p.lines.wait_for(r"^connected$", 120)
    print(f"busy: {uids} uids, each holding {UID_HOLDERS * UID_DESCRIPTORS + len(ports) * FLOOD_DESCRIPTORS} "
          f"descriptors of a file {DEPTH} folders deep and flooding {len(ports)} ports with {JS_CONNECTIONS} "
          f"connections each; load {load()}", flush=True)


def case_uids(service, kv_port, uids):
    parts, others, figures = [], [], {}
    log = LogCount(service)
    ws, send = root_session(service)
    try:
        slow_uids_flood(uids, (service.js_port, kv_port), parts)
        root = pwd.getpwuid(0)
        for probe in range(1, PROBES + 1):
            # Each in a logon session of its own: root's running session is not replaced.
            setup = Part(root, ["desktop", service.url()], env={**DESKTOP_DISPLAY, "XDG_SESSION_ID": str(88 + probe)})
            fresh = Part(WELL_BEHAVED, ["desktop", service.url()], env=DESKTOP_DISPLAY, login=True)
            kv = Part(root, ["kv", str(kv_port)], env={"XDG_SESSION_ID": str(70 + probe)})
            others += [setup, fresh, kv]
            for name, part, pattern in (("root's set-up", setup, r"^set up in ([\d.]+)$"),
                                        (f"{WELL_BEHAVED.pw_name}'s set-up", fresh, r"^set up in ([\d.]+)$"),
                                        ("root's key-value request", kv, r"^answered in ([\d.]+) (.*)$")):
                m = part.lines.wait_for(pattern)
                figures[f"{name} #{probe}"] = float(m.group(1))
                print(f"{name} #{probe}: {float(m.group(1)) * 1000:.0f} ms", flush=True)
                if part is kv and json.loads(m.group(2)).get("value") != "v":
                    raise AssertionError(f"{name}: {m.group(2)}")
            end_all([setup, fresh, kv])
        print(f"root's running session: echo in {send('after') * 1000:.0f} ms", flush=True)
        log.report()
        scale = 4 if sanitized(service.proc.pid) else 1
        slow = [f"{name} ({took:.2f} s)" for name, took in figures.items() if took > PROMPT_S * scale]
        if slow:
            raise AssertionError(f"longer than {PROMPT_S * scale} s: {', '.join(slow)}")
    finally:
        ws.close()
        # Thirty-two uids' holders release millions of a deep file's descriptors at once.
        end_all(others + parts, 3 * LIMIT_S)
    service.stop()


def account_burst(service, kv_port):
    """An ordinary account (daemon) opens BURST_SESSIONS sessions at once, each in a logon
    session of its own, and makes BURST_WRITES key-value writes at once, whatever floods the
    service meanwhile: each is served within BURST_S (four times that under a sanitizer).
    Prints each one's time; raises for one slow, refused or unanswered."""
    sessions = [Part(WELL_BEHAVED, ["desktopburst", service.url()], env=DESKTOP_DISPLAY, login=True)
                for _ in range(BURST_SESSIONS)]
    writes = [Part(WELL_BEHAVED, ["kvburst", str(kv_port)], env={"XDG_SESSION_ID": str(60 + i)})
              for i in range(BURST_WRITES)]
    burst = sessions + writes
    since = len(service.lines.lines)
    try:
        for p in burst:
            p.lines.wait_for(r"^ready$", 120)
        for p in burst:  # at once: each counts from its own connection's start
            p.proc.stdin.write("go\n")
            p.proc.stdin.flush()
        figures, failures = [], []
        for kind, group, pattern in (("session", sessions, r"^set up in (?P<took>[\d.]+)$"),
                                     ("key-value write", writes, r"^answered in (?P<took>[\d.]+) (?P<reply>.*)$")):
            for n, p in enumerate(group, 1):
                try:
                    m = p.lines.wait_for(rf"{pattern}|^failed after (?P<after>[\d.]+): (?P<why>.*)$", 2 * LIMIT_S)
                except AssertionError as e:
                    failures.append(f"{kind} #{n}: no answer ({e})")
                    continue
                if m.group("why") is not None:
                    failures.append(f"{kind} #{n} after {float(m.group('after')):.1f} s: {m.group('why')}")
                    continue
                figures.append((f"{kind} #{n}", float(m.group("took"))))
                if m.groupdict().get("reply") and json.loads(m.group("reply")).get("result") != "OK":
                    failures.append(f"{kind} #{n}: {m.group('reply')}")
        for name, took in figures:
            print(f"{WELL_BEHAVED.pw_name}'s {name}: {took * 1000:.0f} ms", flush=True)
        took = [t for _, t in figures]
        if took:
            print(f"{WELL_BEHAVED.pw_name}: {len(figures)} of {len(burst)} served, median "
                  f"{sorted(took)[len(took) // 2] * 1000:.0f} ms, most {max(took) * 1000:.0f} ms; load {load()}",
                  flush=True)
        scale = 4 if sanitized(service.proc.pid) else 1
        failures += [f"{name} took {t:.2f} s" for name, t in figures if t > BURST_S * scale]
        if failures:
            # What the service said of the account meanwhile.
            import re
            about = re.compile(rf"\b(uid|account) {WELL_BEHAVED.pw_uid}\b|Set-up failed|Service init error")
            said = [line for line in service.lines.lines[since:] if line is not None and about.search(line)]
            for line in said[:30]:
                print(f"  {line}", flush=True)
            raise AssertionError(f"{len(failures)} of {len(burst)} not served within {BURST_S * scale} s: "
                                 f"{'; '.join(failures[:6])}")
    finally:
        end_all(burst)


def deep_flood_uids(uids, ports, parts):
    """uids uids without a passwd entry with slow look-ups of their own, each one process
    (deepflood) holding as many descriptors of a file DEPTH folders deep as it may and keeping
    JS_CONNECTIONS connections to each of ports: a lighter uids flood, quick to set up; they
    are added to parts."""
    from lookup_e2e import DEPTH
    room = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    held = min(FLOOD_DESCRIPTORS, room - len(ports) * JS_CONNECTIONS - 100)
    floods = [Part(Uid(uid), ["deepflood", str(JS_CONNECTIONS), str(held), *map(str, ports)], room)
              for uid in range(FIRST_UID, FIRST_UID + uids)]
    parts += floods
    for p in floods:
        p.lines.wait_for(r"^connected$", 120, nth=len(ports))
    print(f"busy: {uids} uids, each holding {held} descriptors of a file {DEPTH} folders deep and flooding "
          f"{len(ports)} ports with {JS_CONNECTIONS} connections each; load {load()}", flush=True)


def case_starve(service, kv_port, uids):
    """uids: how many uids with slow look-ups flood the three listeners, or None for the
    sockets of SUBUID_COUNT uids (the uids16k case's attackers)."""
    parts = []
    log = LogCount(service)
    try:
        if uids is None:
            parts += subuid_flood(service, kv_port)
        else:
            deep_flood_uids(uids, (service.js_port, kv_port, service.user_port), parts)
        account_burst(service, kv_port)
        log.report()
    finally:
        # The uids' holders release millions of a deep file's descriptors at once.
        end_all(parts, 3 * LIMIT_S)
    service.stop()


def kv_probe(port, account, session):
    """One logon session of account writing and reading a value (kv_store_e2e's client); its line."""
    cmd = [*as_account(account), sys.executable, "-I", "-S", os.path.join(HERE, "kv_store_e2e.py"), "client",
           str(port), "probe"]
    done = subprocess.run(cmd, env={"PATH": "/usr/bin:/bin", "XDG_SESSION_ID": str(session)}, cwd="/",
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=LIMIT_S)
    if done.returncode != 0:
        raise AssertionError(f"{account.pw_name} session {session}: the client ended with {done.returncode}: "
                             f"{done.stdout}")
    return done.stdout.strip()


def answered(account, session):
    return f'results {{"OK": 2}} session {account.pw_uid:x}-{session:x}'


def case_kvfull(service, kv_port):
    failures = []

    def fill(account):
        for i in range(SESSIONS_PER_ACCOUNT):
            line = kv_probe(kv_port, account, FIRST_SESSION + i)
            if line != answered(account, FIRST_SESSION + i):
                failures.append(f"{account.pw_name} session {FIRST_SESSION + i}: {line}")
                return
    since = time.monotonic()
    threads = [threading.Thread(target=fill, args=(a,)) for a in BUSY]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if failures:
        raise AssertionError("; ".join(failures))
    print(f"{len(BUSY)} accounts hold {len(BUSY) * SESSIONS_PER_ACCOUNT} logon sessions "
          f"(the host's bound {KV_HOST_SESSIONS}), opened in {time.monotonic() - since:.1f} s", flush=True)
    # Each is at its own bound: one more of its own is refused.
    over = kv_probe(kv_port, BUSY[0], FIRST_SESSION + SESSIONS_PER_ACCOUNT)
    print(f"{BUSY[0].pw_name}'s next logon session: {over}", flush=True)
    if over != "closed":
        raise AssertionError(f"{BUSY[0].pw_name}'s session past its bound: {over}")
    root = pwd.getpwuid(0)
    for account, session in ((root, 0x4d), (WELL_BEHAVED, 0x4e)):
        line = kv_probe(kv_port, account, session)
        print(f"{account.pw_name}'s new logon session: {line}", flush=True)
        if line != answered(account, session):
            raise AssertionError(f"{account.pw_name}'s new logon session: {line}")
    service.stop()


def wait_quiet(lines):
    """Returns once no line has come for QUIET_S (at most LIMIT_S)."""
    deadline = time.monotonic() + LIMIT_S
    with lines.cond:
        while True:
            seen = len(lines.lines)
            lines.cond.wait(QUIET_S)
            if len(lines.lines) == seen or time.monotonic() > deadline:
                return


def log_records(path):
    """The records of a plain log file (its further lines of a record begin with "||||")."""
    with open(path, encoding="utf-8-sig", errors="replace") as f:
        return [line.rstrip("\n") for line in f if not line.startswith("||||")]


def case_loop(service):
    # The service's own log file: its user processes write files of their own.
    path = service.lines.wait_for(r"Service started: .*; log file (\S+)$").group(1)
    wait_quiet(service.lines)  # the file has its start-up lines
    count = len(log_records(path))
    nobody = BUSY[0]
    looping = Part(nobody, ["loop", str(service.js_port), str(service.user_port), str(LOOP_S)])
    made = int(looping.lines.wait_for(r"^connections (\d+)$", LOOP_S + LIMIT_S).group(1))
    expect_exit(looping.proc, 0)
    # What the last connections left to write: the service has done once it has been quiet.
    wait_quiet(service.lines)
    written = log_records(path)[count:]
    print(f"{nobody.pw_name} opened and closed {made} connections in {LOOP_S} s; the service wrote "
          f"{len(written)} lines meanwhile", flush=True)
    for line in written[:40]:
        print(f"  {line}")

    async def root_setup():
        import websockets
        async with websockets.connect(service.url(), open_timeout=LIMIT_S) as ws:
            while True:
                msg = json.loads(await asyncio.wait_for(ws.recv(), LIMIT_S))
                if msg.get("type") in ("status", "error"):
                    return msg
    status = asyncio.run(root_setup())
    if status.get("type") != "status":
        raise AssertionError(f"root's set-up after the loop: {status!r}")
    if made < LOOP_S * LOOP_PER_S // 4:
        raise AssertionError(f"the loop made only {made} connections")
    if len(written) > FEW_LINES:
        raise AssertionError(f"the service wrote {len(written)} lines during the loop")
    service.stop()


CASES = ("two", "three", "flood16", "flood32", "uids", "uids32", "uids16k", "kvfull", "loop", "starve32",
         "starve16k", "dir05", "dir2", "dirfail", "starts64",
         *IN_FLIGHT)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "desktop":
        desktop_part(sys.argv[2])
        return 0
    if len(sys.argv) == 3 and sys.argv[1] == "kv":
        kv_part(int(sys.argv[2]))
        return 0
    if len(sys.argv) == 6 and sys.argv[1] == "fsuidflood":
        fsuid_flood_part([int(p) for p in sys.argv[2].split(",")], int(sys.argv[3]), int(sys.argv[4]),
                         int(sys.argv[5]))
        return 0
    if len(sys.argv) == 5 and sys.argv[1] == "inflight":
        in_flight_part(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
        return 0
    if len(sys.argv) >= 5 and sys.argv[1] == "deepflood":
        deep_flood_part(int(sys.argv[2]), int(sys.argv[3]), [int(port) for port in sys.argv[4:]])
        return 0
    if len(sys.argv) == 3 and sys.argv[1] == "desktopburst":
        desktop_burst_part(sys.argv[2])
        return 0
    if len(sys.argv) == 3 and sys.argv[1] == "kvburst":
        kv_burst_part(int(sys.argv[2]))
        return 0
    if len(sys.argv) == 5 and sys.argv[1] == "deepconnect":
        deep_connect_part(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
        return 0
    if len(sys.argv) == 5 and sys.argv[1] == "loop":
        loop_part(int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]))
        return 0
    if isinstance(args := service_case_args(CASES, __doc__), int):
        return args
    case, exe, echo_exe = args
    if case not in ("kvfull", "loop") and (why := too_few_processors()):
        print(f"\nskipped: {why}")
        return 0
    if case.startswith(("uids", "flood", "starve", "dir")):
        pin()
    if case in IN_FLIGHT_NEEDS_SHIPPED_LIMIT and (have := service_descriptor_limit()) < shipped_descriptor_limit():
        print(f"\nskipped: the descriptor limit here is {have} and cannot be raised to the shipped unit's "
              f"{shipped_descriptor_limit()} (no CAP_SYS_RESOURCE)")
        return 0
    if case == "kvfull":
        with open("/proc/self/sessionid") as f:
            if f.read().strip() != NO_AUDIT_SESSION:
                print("\nskipped: the kernel gives these processes an audit session; XDG_SESSION_ID names none")
                return 0
    services, closing = [], []

    def run():
        if case == "loop":
            # Debug mode: the service's log file is plain text.
            services.append(Service(exe, echo_exe, "", False, debug_mode=True))
            case_loop(services[0])
            return
        kv_port = free_port()
        if case.startswith("dir") or case == "starts64":
            if case == "dirfail":
                # The module first: its failure is the answer, as an unreachable directory's.
                name_service = NameService(fail_uid=WELL_BEHAVED.pw_uid, fail_asks=1,
                                           order="vditest [UNAVAIL=return] files")
            else:
                name_service = NameService(delay_us=DIRECTORY_DELAYS_US.get(case, 0),
                                           accounts=STARTS_ACCOUNTS if case == "starts64" else 0)
            closing.append(name_service.remove)
            services.append(DirectoryService(exe, echo_exe, IN_PROCESS_MEDIA_AT_ONCE, kv_port, name_service))
        elif case in IN_FLIGHT:
            services.append(ShippedLimitService(exe, echo_exe, IN_PROCESS_MEDIA_AT_ONCE, kv_port))
        else:
            services.append(ServiceWithKeyValue(exe, echo_exe, IN_PROCESS_MEDIA_AT_ONCE, kv_port))
        services[0].lines.mute()  # the accounts' connections fill it
        if case.startswith("dir"):
            case_busy(services[0], kv_port, [], holders=0, attack=lambda: subuid_flood(services[0], kv_port),
                      run_s=DIRECTORY_RUN_S)
        elif case == "starts64":
            accounts = [Uid(uid) for uid in range(DIRECTORY_ACCOUNTS_FROM, DIRECTORY_ACCOUNTS_FROM + STARTS_ACCOUNTS)]
            # Each account's first start, daemon's and root's come on top of the host's rate.
            case_busy(services[0], kv_port, [], holders=0,
                      attack=lambda: account_flood(services[0], accounts, STARTS_CONNECTIONS),
                      most_starts=lambda seconds: STARTS_ACCOUNTS + 2 + STARTS_PER_S * seconds)
        elif case in IN_FLIGHT:
            case_busy(services[0], kv_port, [], holders=0,
                      attack=lambda: in_flight_flood(services[0], IN_FLIGHT[case], case in IN_FLIGHT_TO_USER_PORT))
        elif case == "kvfull":
            case_kvfull(services[0], kv_port)
        elif case == "uids16k":
            case_busy(services[0], kv_port, [], holders=0, attack=lambda: subuid_flood(services[0], kv_port))
        elif case.startswith("uids"):
            case_uids(services[0], kv_port, int(case[4:] or 16))
        elif case.startswith("starve"):
            case_starve(services[0], kv_port, None if case == "starve16k" else int(case[6:]))
        elif case.startswith("flood"):
            accounts = [Uid(uid) for uid in range(FIRST_UID, FIRST_UID + int(case[5:]))]
            case_busy(services[0], kv_port, accounts, holders=0)
        else:
            case_busy(services[0], kv_port, BUSY[:2 if case == "two" else 3])
    return verdict(case, run, lambda: [close() for close in [service.close for service in services] + closing])


if __name__ == "__main__":
    sys.exit(main())
