#!/usr/bin/env python3
"""The host service ("app modeService") end to end on loopback, as root: the service, the
user processes it starts ("modeUser <port> --handed-connection") and, where named, an "app modeTcpClient"
endpoint with the media stand-in are real processes; Python's "websockets" is the desktop
application. The service and its user processes run from one folder of their own
(app_e2e.Folder: the executable, the stand-in, "config.ini" for the user processes and
"service_config.ini" for the service, both ports chosen by the system, no key-value server).
Their log lines share the service's standard output. Root's instance event is one for the
whole host (/run/velorin-vdi): only the cases about it ("exit", "term", "exitpause") use it ("exitown"
uses nobody's own); the others run with AllowMultipleInstances, where the service's own quit
tracker takes SIGTERM.

    service_e2e.py <case> <velorin-vdi> <velorin-media-echo>
        status    the desktop application gets the user process's "status"; the user process
                  runs "modeUser <the SrvUser port> --handed-connection" as the caller's
                  account; the "send"
                  frames written before it connected reach it all, in order (its hub
                  refuses each one, without a channel, naming it); when the application
                  closes, the user process ends without taking it for a fault (the service
                  closes its connection with a close frame)
        tcp       with VelVdiSrvTcpListenPort for the user process, an "app modeTcpClient"
                  endpoint and the media stand-in: "send" comes back as "recv"; the desktop
                  application's "request_exit" ends the user process, and the desktop
                  application then gets "User socket is disconnected" and its close
        burst     as tcp, with BURST "send" in one burst between: all answered, in order
        duplicate a second connection of the same logon session gets a user process of its
                  own; the older session is deleted ("Duplicated LUID ..."): its connection
                  closes
        killchild the user process killed: "User socket is disconnected", then the close
        firstsend "send"s every 20 ms from the first millisecond of a session whose user
                  process runs the endpoint side and a media stand-in that takes a second
                  to start: each is
                  echoed or refused, none lost, the last echoed
        firstburst BURST "send" in one burst from the first millisecond of a session,
                  before its user process is there: every one echoed
        killmedia SIGKILL to the media stand-in of a session's user process under traffic
                  (every 20 ms), once sends wait unread in its socket (it is stopped
                  first): the user process relaunches it, and each "send" is echoed or
                  refused
        killuser  SIGKILL to a session's user process under traffic, once the "send"s made
                  since it was stopped wait unread in its socket: each "send" before is
                  echoed, each after refused with its id ("bad_state_for_send", the reason
                  the bridge gives for its own peer), then "User socket is disconnected" and
                  a close frame (1011, "User socket is disconnected")
        killburst SIGKILL to a session's user process during a burst of KILL_BURST "send"s
                  from a desktop application that reads meanwhile: every "send" up to the
                  close is echoed or refused with its id, none twice, none after it; then
                  "User socket is disconnected" and the close (1011)
        talker    "send"s of 1 KiB as fast as the service takes them to a media stand-in that
                  answers none and sends one text of its own a second (--talk-only): it gets
                  at least twice UNANSWERED_BOUND of them within TALK_LIMIT_S, then its user
                  process is killed: every "send" after the last the stand-in said it got, up
                  to the last answer, is refused with its id, once; then "User socket is
                  disconnected" and the close (1011)
        boundkill "send"s of 1 KiB as fast as the service takes them; the desktop application
                  stops reading for STOP_S, and its user process is killed once the service takes
                  no more of its sends (it holds an application whose answers back up): every
                  "send" up to the last answer is echoed or refused with its id, once; then
                  "User socket is disconnected" and the close (1011), which comes although the
                  application reads the answers long after the service queued it
        slowreader "send"s of 1 KiB as fast as the service takes them from an application that
                  reads one message a millisecond, for SLOW_READER_S; then its user process is
                  killed: no send given up, no link cut between the user process's hubs, every
                  "send" up to the last answer echoed or refused with its id, once
        stopburst SIGTERM to the service at send STOP_AT of a burst of KILL_BURST "send"s from
                  a desktop application that reads meanwhile: every "send" up to the close is
                  echoed or refused with its id, none twice, none after it; then a close frame
                  (1001) that says why; the user process ends, and the service with 0
        stoppause SIGTERM to the service STOP_IN_PAUSE_S into a PAUSE_S pause of a desktop
                  application (plain sockets) that sends "send"s of 1 KiB as fast as they are taken
                  and reads the answers before and after its pause: the stop waits for it, every
                  "send" up to the last answer is echoed or refused with its id, once; then the
                  close frame (1001) that says why, and the service ends with 0
        exitpause the same with "--request-exit" (root's instance event) in place of SIGTERM
        replaceburst a second desktop application of the same logon session at send
                  REPLACE_AT of the first's burst of KILL_BURST "send"s: the first's every
                  "send" up to the close is echoed or refused with its id, none twice, then
                  a close frame (1000, "replaced by a newer connection"); the second is served
        bigframes four desktop applications of another account (nobody), one after the
                  other, each streaming a frame of 60 MiB once its user process is there: each
                  connection closes with 1009 at the frame's header, the service's peak
                  resident memory stays under 100 MB (its growth, under a sanitizer) and it
                  serves a session afterwards
        stray     a client on "SrvUser" that no session started is refused ("Connection from
                  unknown process, PID ...") and the service goes on serving
        exit      a second service prints "other instance is detected!" and exits 2;
                  "--request-exit" prints "Exit requested!" and ends the service with 0
        exitown   the same with the service run by nobody (its instance event is its
                  own): the first prints "press any key for exit...", the second only
                  "other instance is detected!"
        term      SIGTERM ends the service with 0 and one console line "going to exit by a
                  quit signal..."; the service's own line "Service started: ..." (its ports,
                  bounds, the way its user processes carry data and log file) came once
                  before
        termalone the same with AllowMultipleInstances (no instance guard)
        account   a desktop application of another account (nobody), logged in as a login
                  gives it (a kernel audit session of its own, a process session of its
                  own, XDG_SESSION_ID) in a graphical session (DISPLAY, XRDP_SESSION): its
                  user process runs "modeUser <port>" under its uid, in its logon session,
                  with its display and a runtime folder of its own; the service's
                  "Spawned user process" line names its account (uid and name)
        own       the service run by nobody serves a desktop application of its own
                  account the same way (its user process keeps the service's ids)
        squatted  the shared temporary folder's fallback name of an account (daemon) made
                  first by another account: a desktop application of daemon is served (its
                  user process runs in a runtime folder root made for it), and daemon's own
                  main job ends with exit 2 and one line naming the folder and its owner, no
                  crash report
        refused   the service run by nobody, a desktop application of another account
                  (root): one "error" (win_service, "Service init error: Can't find port",
                  its owner is beyond the service's sight), then a close frame (1008) with
                  that reason, one warning, and no user process
        crash     the service run by nobody in debug mode with DoCrashJSON: the timed crash
                  fires on the service's thread or a thread of its own, a fatal stop (exit
                  3) with the crash report (in the service's data folder: root's would be
                  the host's own) and the abnormal-exit record
Prints "<case>: ok" when all went as expected, "FAIL: ..." (exit 1) otherwise, and
"skipped: ..." when not run as root (the service starts user processes in their callers'
accounts, which needs root; the cases of a service run by nobody start it through root).

    service_e2e.py desktop <url>
        the desktop application of the cases above in a process of its own: prints
        "connected <pid>", then "got <frame>" for each frame and "closed" at the close;
        ends when its standard input ends

    service_e2e.py bigframe <url>
        a desktop application in a process of its own (plain sockets: it writes a frame's
        header before its payload): prints "connected <pid>", waits for the "status" of its
        user process, then streams a text frame of 60 MiB and prints "close <code>" for the
        close frame that came meanwhile, or "no close: <why>"
"""
import asyncio
import base64
import contextlib
import glob
import json
import os
import pwd
import re
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_e2e import (LOG_TO_COUT, SLOW_MEDIA, Answers, Folder, add_slow_media, burst_round_trips,  # noqa: E402
                     exit_and_wait_closed, expect_exit, round_trip_and_exit, second_instance_then_exit_request,
                     send_text, summary)
from app_e2e import BURST, traffic, traffic_killing_media  # noqa: E402
from proc_sockets import all_threads_stopped, own_tcp_rows, socket_unread_bytes  # noqa: E402
from endpoint_e2e import relay_one  # noqa: E402
from endpoint_e2e import LIMIT_S, Lines, all_lines  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from raw_ws_client import RawWsClient  # noqa: E402

SERVICE_CONFIG = "VelVdiWebSocketListenPort = 0\nVelKeyValueSrvPort = 0" + LOG_TO_COUT
INSTANCE_CASES = ("exit", "exitown", "term", "exitpause")
NOBODY = pwd.getpwnam("nobody")
# /proc/<pid>/sessionid of a process outside any audit session, and the session the desktop
# application names then.
NO_AUDIT_SESSION = 4294967295
SESSION_WITHOUT_AUDIT = 3000000123
AS_NOBODY = ("setpriv", f"--reuid={NOBODY.pw_uid}", f"--regid={NOBODY.pw_gid}", "--clear-groups", "--")
# What a login gives a session before it drops to the account (pam_loginuid, pam_systemd):
# a kernel audit session of its own, named again in XDG_SESSION_ID; the process session is
# its own (Popen's start_new_session).
# Where the kernel refuses the audit session (no audit control, or one already fixed), the
# session is the one inherited, or else only XDG_SESSION_ID names it, as in a login without
# pam_loginuid.
LOGIN = ('{ echo "$1" >/proc/self/loginuid; } 2>/dev/null; XDG_SESSION_ID=$(cat /proc/self/sessionid); '
         f'[ "$XDG_SESSION_ID" = {NO_AUDIT_SESSION} ] && XDG_SESSION_ID={SESSION_WITHOUT_AUDIT}; '
         'export XDG_SESSION_ID; shift; exec "$@"')


def listening(name):
    return r"\[R\.ServiceSrv\." + name + r" *\] .*Start listening on .*Port: (\d+)"


# The user process, its logon session and its account (uid and name).
SPAWNED = r"Spawned user process: PID (\d+); LUID (\S+); Module '[^']*'; account (\d+) \(([^)]*)\)"
DISCONNECTED = "User socket is disconnected"
EARLY_FRAMES = 40


class Service:
    """The service process in a folder of its own, with its two ports."""

    def __init__(self, exe, echo_exe, user_config, single_instance, by_nobody=False, service_config="",
                 debug_mode=False):
        self.folder = Folder(exe, echo_exe, user_config + LOG_TO_COUT)
        if debug_mode:
            open(os.path.join(self.folder.path, "debug.mode"), "w").close()
        # User processes of other accounts run from here too.
        os.chmod(self.folder.path, 0o755)
        path = os.path.join(self.folder.path, "service_config.ini")
        with open(path, "w") as f:
            f.write(SERVICE_CONFIG + ("" if single_instance else "AllowMultipleInstances = 1\n") + service_config)
        os.chmod(path, 0o644)
        self.prefix = ()
        if by_nobody:
            # Its folders (data, runtime, the abnormal-exit record) are its own.
            for folder in (self.folder.path, self.folder.runtime):
                os.chown(folder, NOBODY.pw_uid, NOBODY.pw_gid)
            self.prefix = AS_NOBODY
        self.procs = []
        self.started_at = time.time()
        self.proc, self.lines = self.start(["modeService"])
        # The user processes of accounts without a usable home log into the system's
        # temporary folder (their environment names no other): close() removes those files.
        self.user_pids, self.user_uids = set(), set()
        self.lines.watch(SPAWNED, self.note_user_process)
        self.js_port = int(self.lines.wait_for(listening("SrvJs")).group(1))
        self.user_port = int(self.lines.wait_for(listening("SrvUser")).group(1))

    def start(self, args):
        proc, lines = self.folder.start(args, prefix=self.prefix)
        self.procs.append(proc)
        return proc, lines

    def url(self):
        return f"ws://127.0.0.1:{self.js_port}/"

    def note_user_process(self, spawned):
        self.user_pids.add(int(spawned.group(1)))
        self.user_uids.add(int(spawned.group(3)))

    def spawned(self, nth=1):
        """The pid of the nth user process started."""
        return int(self.lines.wait_for(SPAWNED, nth=nth).group(1))

    def user_log(self, pid):
        """The deciphered log of root's user process pid (it has no output of its own: its
        standard streams are /dev/null), read from a copy in the service's folder."""
        # Process ids come round again (32,768 of them) and the folder keeps a day's logs of
        # every test: of the files of this pid, the one this run's process started last.
        found = [path for path in glob.glob(os.path.join(ROOT_LOG_FOLDER, f"log_*_pid{pid}.log"))
                 if os.path.getmtime(path) >= self.started_at - 1]
        if not found:
            raise AssertionError(f"user process {pid} has no log file in {ROOT_LOG_FOLDER} written since the "
                                 "service started")
        found.sort(key=lambda path: (os.path.basename(path), os.path.getmtime(path)))
        found = found[-1:]
        copy = os.path.join(self.folder.path, f"user_pid{pid}.log")
        shutil.copyfile(found[0], copy)
        # The run mode needs the debug marker beside the program: there only meanwhile.
        marker = os.path.join(self.folder.path, "debug.mode")
        open(marker, "w").close()
        try:
            subprocess.run([self.folder.exe, "/entry", "LogDecr", copy], check=True, capture_output=True,
                           timeout=LIMIT_S, cwd=self.folder.path)
        finally:
            os.remove(marker)
        with open(copy[:-len(".log")] + "_dc.log", encoding="utf-8-sig", errors="replace") as f:
            return f.read()

    def stop(self):
        """The exit request of the tests: SIGTERM, exit 0."""
        self.proc.send_signal(signal.SIGTERM)
        expect_exit(self.proc, 0)

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.folder.remove()
        # The reader has seen every user process once the output has ended (bounded).
        with self.lines.cond:
            self.lines.cond.wait_for(lambda: self.lines.lines and self.lines.lines[-1] is None, LIMIT_S)
        remove_fallback_logs(self.user_pids, self.user_uids, self.started_at)


# The user process's line (in its log file: "... | [Warning] |Client error: ...") when it
# took its connection's end for a fault.
USER_FAULT = r".*\[Warning *\][ |]*Client error: .*"
# Root's log folder, where its user processes log.
ROOT_LOG_FOLDER = "/var/lib/velorin-vdi/RoRorAreVazavo/Universal/Logs"
# Where a process whose log folder cannot be used logs instead: a service's user process has
# no TMPDIR, so its account's own folder in the system's temporary folder.
FALLBACK_LOG_FOLDER = "/tmp"
FALLBACK_LOG = re.compile(r"log_\d{6}_\d{6}_pid(\d+)(\(\d+\))?\.log")


def remove_fallback_logs(pids, uids, since):
    """Removes the log files that user processes wrote into their accounts' fallback folders
    ("/tmp/velorin-vdi-logs-<uid>/log_<time>_pid<pid>.log"; older builds wrote them into /tmp
    itself): those of pids, and those of the accounts uids made since then (a user process
    whose desktop application left during its start is named on a trace line only, below the
    console's level). Gives how many were removed."""
    removed = 0
    folders = [FALLBACK_LOG_FOLDER] + [os.path.join(FALLBACK_LOG_FOLDER, f"velorin-vdi-logs-{uid}") for uid in uids]
    for folder in folders:
        try:
            names = os.listdir(folder)
        except OSError:
            continue
        for name in names:
            found = FALLBACK_LOG.fullmatch(name)
            if not found:
                continue
            path = os.path.join(folder, name)
            try:
                st = os.lstat(path)
                if int(found.group(1)) in pids or (st.st_uid in uids and st.st_uid != 0 and st.st_mtime >= since):
                    os.remove(path)
                    removed += 1
            except FileNotFoundError:
                continue
    return removed


async def next_msg(ws):
    return json.loads(await asyncio.wait_for(ws.recv(), LIMIT_S))


async def wait_type(ws, kind):
    while True:
        msg = await next_msg(ws)
        if msg.get("type") == kind:
            return msg


async def wait_closed(ws):
    """The messages until the service closes the connection."""
    import websockets
    got = []
    try:
        while True:
            got.append(await next_msg(ws))
    except websockets.ConnectionClosed:
        return got


async def connect(service):
    import websockets
    return await websockets.connect(service.url(), open_timeout=LIMIT_S)


def expect_disconnect_error(messages):
    errors = [m for m in messages if m.get("type") == "error"]
    if not errors or errors[-1].get("name") != "win_service" or errors[-1].get("info") != DISCONNECTED:
        raise AssertionError(f"no '{DISCONNECTED}' before the close: {messages!r}")


def proc_argv(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return [a.decode() for a in f.read().split(b"\0")[:-1]]


def expect_user_argv(argv, service):
    """A user process the service starts: this program in User mode, handed its connection."""
    if argv[1:] != ["modeUser", str(service.user_port), "--handed-connection"] or \
            os.path.basename(argv[0]) != "velorin-vdi":
        raise AssertionError(f"user process argv {argv!r}")


def proc_uid(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("Uid:"))


def as_account(account):
    return ("setpriv", f"--reuid={account.pw_uid}", f"--regid={account.pw_gid}", "--clear-groups", "--")


# The graphical session a desktop application runs in: its user process needs it to open a
# remoting stack's channel.
DESKTOP_DISPLAY = {"DISPLAY": ":10.0", "XRDP_SESSION": "10"}


class Desktop:
    """A desktop application of an account (nobody unless named) in a process of its own,
    logged in, in a graphical session."""

    def __init__(self, service, account=NOBODY, mode="desktop"):
        cmd = ["/bin/sh", "-c", LOGIN, "sh", str(account.pw_uid), *as_account(account), sys.executable,
               os.path.abspath(__file__), mode, service.url()]
        env = {"PATH": "/usr/bin:/bin", "HOME": account.pw_dir, "USER": account.pw_name, "LOGNAME": account.pw_name,
               **DESKTOP_DISPLAY}
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, env=env, start_new_session=True)
        service.procs.append(self.proc)
        self.lines = Lines(self.proc, "desktop")
        self.pid = int(self.lines.wait_for(r"^connected (\d+)$").group(1))

    def finish(self):
        self.proc.stdin.close()
        expect_exit(self.proc, 0)


async def desktop(url):
    import websockets
    loop, told = asyncio.get_running_loop(), asyncio.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), loop.call_soon_threadsafe(told.set)), daemon=True).start()
    async with websockets.connect(url, open_timeout=LIMIT_S) as ws:
        print(f"connected {os.getpid()}", flush=True)

        async def show():
            try:
                async for frame in ws:
                    print(f"got {json.dumps(json.loads(frame))}", flush=True)  # one line each
            except websockets.ConnectionClosed:
                pass
            print("closed", flush=True)
        shown = asyncio.create_task(show())
        await told.wait()
        shown.cancel()


BIG_FRAME = 60 * 1024 * 1024


class FrameReader:
    """The frames a server sends on a plain socket (unmasked)."""

    def __init__(self, sock, data=b""):
        self.sock, self.data = sock, data

    def _need(self, n):
        while len(self.data) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("the connection ended")
            self.data += chunk

    def ready(self):
        """A whole frame is buffered."""
        if len(self.data) < 2:
            return False
        size, at = self.data[1] & 0x7F, 2
        if size >= 126:
            at += 2 if size == 126 else 8
            if len(self.data) < at:
                return False
            size = int.from_bytes(self.data[2:at], "big")
        return len(self.data) >= at + size

    def next(self):
        """(opcode, payload) of the next frame, waiting for it."""
        self._need(2)
        opcode, size, at = self.data[0] & 0x0F, self.data[1] & 0x7F, 2
        if size >= 126:
            at += 2 if size == 126 else 8
            self._need(at)
            size = int.from_bytes(self.data[2:at], "big")
        self._need(at + size)
        payload, self.data = self.data[at:at + size], self.data[at + size:]
        return opcode, payload


def big_frame_desktop(url):
    """See "bigframe" in the module's text."""
    host, port = url.split("//")[1].rstrip("/").split(":")
    sock = socket.create_connection((host, int(port)), timeout=LIMIT_S)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall(f"GET / HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n".encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        chunk = sock.recv(4096)
        if not chunk:
            raise ConnectionError("no upgrade")
        answer += chunk
    head, rest = answer.split(b"\r\n\r\n", 1)
    if not head.startswith(b"HTTP/1.1 101"):
        raise ConnectionError(f"upgrade refused: {head!r}")
    print(f"connected {os.getpid()}", flush=True)
    frames = FrameReader(sock, rest)
    while True:
        opcode, payload = frames.next()
        if opcode == 1 and json.loads(payload).get("type") == "status":
            break
    # A final text frame, masked with a zero key (the payload goes as it is), 64-bit length.
    sock.sendall(bytes([0x81, 0xFF]) + BIG_FRAME.to_bytes(8, "big") + bytes(4))
    # Within the wait for its answer: no close at all is told as such.
    chunk, left, deadline = b"a" * 65536, BIG_FRAME, time.monotonic() + LIMIT_S / 2
    sock.setblocking(False)
    try:
        while time.monotonic() < deadline:
            readable, writable, _ = select.select([sock], [sock] if left else [], [], 1)
            if readable:
                chunk_in = sock.recv(65536)
                if not chunk_in:
                    print("no close: the connection ended", flush=True)
                    return
                frames.data += chunk_in
                while frames.ready():
                    opcode, payload = frames.next()
                    if opcode == 8:
                        print(f"close {int.from_bytes(payload[:2], 'big')}", flush=True)
                        return
            if writable and left:
                try:
                    left -= sock.send(chunk[:min(len(chunk), left)])
                except BlockingIOError:
                    pass
                except OSError:
                    left = 0  # the service ended the connection: its close frame may wait unread
        print("no close: none in time", flush=True)
    except OSError as e:
        print(f"no close: {e}", flush=True)
    finally:
        sock.close()


def resident_bytes(pid, field):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(field + ":"))


def sanitized(pid):
    """A sanitizer's runtime is in the process: its own memory comes on top."""
    with open(f"/proc/{pid}/maps") as f:
        maps = f.read()
    return any(name in maps for name in ("libasan", "libtsan"))


RESIDENT_MAX = 100_000_000


def case_bigframes(service):
    """Four frames of 60 MiB after attach, from another account: each refused at its header."""
    before = resident_bytes(service.proc.pid, "VmRSS")
    for n in range(1, 5):
        desktop = Desktop(service, mode="bigframe")
        try:
            closed = desktop.lines.wait_for(r"^(close \d+|no close: .*)$").group(1)
            if closed != "close 1009":
                raise AssertionError(f"frame {n}: {closed}, expected close 1009")
        finally:
            desktop.finish()
        service.lines.wait_for(r"Message over the read limit of \d+ bytes: the connection is closed", nth=n)
    peak = resident_bytes(service.proc.pid, "VmHWM")
    print(f"service resident: {before} bytes before, peak {peak}")
    if peak - min(peak, before) >= RESIDENT_MAX or (peak >= RESIDENT_MAX and not sanitized(service.proc.pid)):
        raise AssertionError(f"the service's peak resident memory {peak} (before {before})")

    async def still_serving():
        ws = await connect(service)
        await wait_type(ws, "status")
        await ws.close()
    asyncio.run(still_serving())
    service.stop()


def case_killuser(service):
    """SIGKILL to the user process under traffic, its socket holding sends it has not read."""
    async def run():
        ws = await connect(service)
        answers = Answers(ws)
        reader = asyncio.ensure_future(answers.read())
        try:
            await asyncio.wait_for(answers.connected.wait(), LIMIT_S)
            pid = service.spawned()
            before = await traffic(ws, answers, 1, 30, 0.02)
            await answers.wait_all(before)
            # Stopped: the next sends reach its socket and stay there unread.
            os.kill(pid, signal.SIGSTOP)
            deadline = time.monotonic() + LIMIT_S
            while not all_threads_stopped(pid):
                if time.monotonic() > deadline:
                    raise AssertionError(f"the user process {pid} did not stop within {LIMIT_S} s")
                await asyncio.sleep(0.01)
            after = await traffic(ws, answers, 31, 10, 0.02)
            bytes_sent = sum(2 + len(send_text(i, f"msg-{i}").encode()) for i in after)
            deadline = time.monotonic() + LIMIT_S
            while socket_unread_bytes(pid) < bytes_sent:
                if time.monotonic() > deadline:
                    raise AssertionError(f"{socket_unread_bytes(pid)} bytes wait in the user process's sockets")
                await asyncio.sleep(0.005)
            os.kill(pid, signal.SIGKILL)
            await answers.wait_all(before + after)
            await asyncio.wait_for(reader, LIMIT_S)
        finally:
            await ws.close()
        echoed = [i for i in before if answers.by_id[i][0]["type"] == "recv"]
        if echoed != before:
            raise AssertionError(f"before the stop: {summary(answers, before)}")
        unread = ("bad state for send: the connection to the peer failed after they were written, and the peer "
                  f"may not have handled them: {DISCONNECTED}")
        for i in after:
            got = answers.by_id[i][0]
            if (got.get("type"), got.get("name"), got.get("info")) != ("error", "bad_state_for_send", unread):
                raise AssertionError(f"send {i}: {got!r}")
        # The loss itself last, then the close that says why.
        expect_disconnect_error(answers.extra)
        if (ws.close_code, ws.close_reason) != (1011, DISCONNECTED):
            raise AssertionError(f"closed with {ws.close_code} {ws.close_reason!r}")
        print(f"killed user process: {summary(answers, before + after)}")
    asyncio.run(run())
    service.stop()


KILL_BURST = 10000


def case_killburst(service):
    """SIGKILL to the user process while it relays a burst: what it read and did not answer
    is refused by id, and so is everything the service read before its close."""
    import websockets

    async def run():
        ws = await connect(service)
        answers = Answers(ws)
        reader = asyncio.ensure_future(answers.read())
        ids = list(range(1, KILL_BURST + 1))
        for i in ids:
            answers.tags[f"msg-{i}"] = i
        sent = []

        # In runs of 50 a millisecond apart: a bridge that relays faster than this script
        # reads its answers would otherwise have echoed the whole burst before the kill.
        async def send_all():
            try:
                for i in ids:
                    await ws.send(send_text(i, f"msg-{i}"))
                    sent.append(i)
                    if i % 50 == 0:
                        await asyncio.sleep(0.001)
            except websockets.ConnectionClosed:
                pass

        try:
            await asyncio.wait_for(answers.connected.wait(), LIMIT_S)
            pid = service.spawned()
            sender = asyncio.ensure_future(send_all())
            # Killed with the burst under way: a part echoed, the rest on its way through the
            # service and the user process.
            deadline = time.monotonic() + LIMIT_S
            while len(answers.by_id) < KILL_BURST // 10:
                if time.monotonic() > deadline:
                    raise AssertionError(f"{len(answers.by_id)} answers, {len(sent)} sent before the kill")
                await asyncio.sleep(0.001)
            sent_at_kill = len(sent)
            os.kill(pid, signal.SIGKILL)
            await asyncio.wait_for(reader, LIMIT_S)
            await asyncio.wait_for(sender, LIMIT_S)
        finally:
            await ws.close()
        twice = {i: a for i, a in answers.by_id.items() if len(a) != 1}
        if twice:
            raise AssertionError(f"answered more than once: {dict(list(twice.items())[:5])!r}")
        last = max(answers.by_id)
        missing = [i for i in ids if i <= last and i not in answers.by_id]
        if missing:
            raise AssertionError(f"{len(missing)} sends before {last} got no answer: {missing[:20]}")
        kinds = {}
        for i in range(1, last + 1):
            got = answers.by_id[i][0]
            kind = got["type"] if got["type"] == "recv" else (got.get("name"), got.get("info", "").split(":")[0])
            kinds[str(kind)] = kinds.get(str(kind), 0) + 1
            if got["type"] != "recv" and got.get("name") != "bad_state_for_send":
                raise AssertionError(f"send {i}: {got!r}")
        echoed = sum(1 for i in range(1, last + 1) if answers.by_id[i][0]["type"] == "recv")
        if echoed == last:
            raise AssertionError(f"all {last} sends echoed: the kill came after the burst")
        expect_disconnect_error(answers.extra)
        if (ws.close_code, ws.close_reason) != (1011, DISCONNECTED):
            raise AssertionError(f"closed with {ws.close_code} {ws.close_reason!r}")
        print(f"killed during a burst: {len(sent)} sent ({sent_at_kill} at the kill), {last} answered "
              f"({echoed} echoed, {last - echoed} refused), none twice, none after the close; {kinds}")
    asyncio.run(run())
    service.stop()


UNANSWERED_BOUND = 65536  # SessionRelay::c_unansweredMax
STOP_S = 20.0
SEND_PAD = "x" * (1024 - 8)  # after the id's 8 digits: 1 KiB of data


async def send_padded(ws, sent):
    """Sends of 1 KiB, numbered from sent[0] + 1, as fast as ws takes them until its connection
    ends; sent[0] is the last one sent."""
    import websockets
    try:
        while True:
            i = sent[0] + 1
            await ws.send(send_text(i, f"{i:08d}{SEND_PAD}"))
            sent[0] = i
            if i % 64 == 0:
                await asyncio.sleep(0)  # a send the socket takes at once does not yield
    except websockets.ConnectionClosed:
        pass


def file_padded_answer(msg, by_id, extra):
    """Files an answer to a send_padded "send" under its number (an echo by the number its data
    starts with, an error by its "id_orig"), any other message but the states in extra."""
    kind = msg.get("type")
    if kind == "recv" and msg.get("data", "").startswith("echo: "):
        by_id.setdefault(int(msg["data"][6:14]), []).append(msg)
    elif kind == "error" and msg.get("id_orig") is not None:
        by_id.setdefault(msg["id_orig"], []).append(msg)
    elif kind not in ("transport_state", "status"):
        extra.append(msg)


async def file_padded_answers(ws, by_id, extra, connected, reading=None, pause_s=0.0):
    """Reads ws until it closes, filing each message (file_padded_answer); sets connected once
    the far side is. Reads only while reading (an event) is set, and pauses pause_s after each
    message."""
    import websockets
    try:
        while True:
            if reading is not None:
                await reading.wait()
            msg = json.loads(await ws.recv())
            if msg.get("type") == "transport_state" and msg.get("remote_connected") is True:
                connected.set()
            file_padded_answer(msg, by_id, extra)
            if pause_s:
                await asyncio.sleep(pause_s)
    except websockets.ConnectionClosed:
        pass


def case_boundkill(service):
    """The user process killed while the service holds an application that stopped reading
    with its sends unanswered: none of them is forgotten, and the close waits for an
    application that reads."""
    import websockets

    async def run():
        ws = await websockets.connect(service.url(), open_timeout=LIMIT_S, ping_interval=None)
        by_id, extra, sent = {}, [], [0]
        connected, reading = asyncio.Event(), asyncio.Event()
        reading.set()

        reader = asyncio.ensure_future(file_padded_answers(ws, by_id, extra, connected, reading=reading))
        sender = None
        try:
            await asyncio.wait_for(connected.wait(), LIMIT_S)
            pid = service.spawned()
            sender = asyncio.ensure_future(send_padded(ws, sent))
            deadline = time.monotonic() + LIMIT_S
            while len(by_id) < 2000:
                if time.monotonic() > deadline:
                    raise AssertionError(f"{len(by_id)} answers to {sent[0]} sends within {LIMIT_S} s")
                await asyncio.sleep(0.01)
            reading.clear()
            stopped = time.monotonic()
            answered = max(by_id)
            # Killed once the service, whose answers for the application back up, holds it and
            # reads no more of its sends: the sends stand still for a second.
            last_count, still_since = sent[0], time.monotonic()
            while True:
                now = time.monotonic()
                if sent[0] != last_count:
                    last_count, still_since = sent[0], now
                waiting = sent[0] - answered
                if now - still_since >= 1.0:
                    break
                if now - stopped >= STOP_S - 3:
                    raise AssertionError(f"the service still took sends {now - stopped:.1f} s after the reader "
                                         f"stopped, {waiting} waiting")
                await asyncio.sleep(0.01)
            waiting_at_kill, killed_after = sent[0] - answered, time.monotonic() - stopped
            os.kill(pid, signal.SIGKILL)
            await asyncio.sleep(max(0.0, STOP_S - (time.monotonic() - stopped)))
            reading.set()
            await asyncio.wait_for(reader, 4 * LIMIT_S)
            await asyncio.wait_for(sender, LIMIT_S)
        finally:
            if sender:
                sender.cancel()
            await ws.close()
        twice = {i: a for i, a in by_id.items() if len(a) != 1}
        if twice:
            raise AssertionError(f"answered more than once: {dict(list(twice.items())[:3])!r}")
        last = max(by_id)
        missing = [i for i in range(1, last + 1) if i not in by_id]
        if missing:
            raise AssertionError(f"{len(missing)} of {last} sends before the last answer got none: {missing[:10]}")
        wrong = [by_id[i][0] for i in range(1, last + 1)
                 if by_id[i][0]["type"] != "recv" and by_id[i][0].get("name") != "bad_state_for_send"]
        if wrong:
            raise AssertionError(f"{len(wrong)} answers neither echo nor refusal: {wrong[0]!r}")
        echoed = sum(1 for i in range(1, last + 1) if by_id[i][0]["type"] == "recv")
        expect_disconnect_error(extra)
        if (ws.close_code, ws.close_reason) != (1011, DISCONNECTED):
            raise AssertionError(f"closed with {ws.close_code} {ws.close_reason!r}")
        print(f"killed with {waiting_at_kill} sends waiting {killed_after:.1f} s after the reader stopped: "
              f"{sent[0]} sent, {last} answered ({echoed} echoed, {last - echoed} refused), none twice, "
              f"none missing, close 1011")
    asyncio.run(run())
    service.stop()


TALK_LIMIT_S = 100.0
TALK_ARGS = ("VelVdiJsArgs = {} --start-hidden --log-dir={} --ws-port={} --ws-reconn-interval-ms={} "
             "--talk-only\n")


def case_talker(service):
    """A far side that answers nothing and sends one text of its own a second, numbered by
    itself (so its texts name the application's sends by "id_orig" one a second): the session
    is not held to that pace past the bound of sends waiting, and a kill of the user process
    under the traffic still answers every send the media process had not got."""
    import websockets

    async def run():
        ws = await websockets.connect(service.url(), open_timeout=LIMIT_S, ping_interval=None, max_size=None)
        refused, extra, got, sent = {}, [], [0], [0]
        connected = asyncio.Event()

        async def read():
            try:
                while True:
                    msg = json.loads(await ws.recv())
                    kind = msg.get("type")
                    if kind == "transport_state" and msg.get("remote_connected") is True:
                        connected.set()
                    elif kind == "recv" and str(msg.get("data", "")).startswith("talk: "):
                        got[0] = max(got[0], int(msg["data"][6:]))
                    elif kind == "error" and msg.get("id_orig") is not None:
                        refused.setdefault(msg["id_orig"], []).append(msg)
                    elif kind not in ("transport_state", "status"):
                        extra.append(msg)
            except websockets.ConnectionClosed:
                pass

        reader = asyncio.ensure_future(read())
        sender = None
        try:
            await asyncio.wait_for(connected.wait(), LIMIT_S)
            pid = service.spawned()
            sender = asyncio.ensure_future(send_padded(ws, sent))
            start = time.monotonic()
            while got[0] < 2 * UNANSWERED_BOUND:
                if time.monotonic() - start > TALK_LIMIT_S:
                    raise AssertionError(f"the media process got {got[0]} of {sent[0]} sends in {TALK_LIMIT_S:.0f} s")
                if refused:
                    raise AssertionError(f"refused before the kill: {list(refused.items())[:3]!r}")
                await asyncio.sleep(0.05)
            took = time.monotonic() - start
            at_kill = got[0]
            os.kill(pid, signal.SIGKILL)
            await asyncio.wait_for(reader, 4 * LIMIT_S)
            await asyncio.wait_for(sender, LIMIT_S)
        finally:
            if sender:
                sender.cancel()
            await ws.close()
        twice = {i: a for i, a in refused.items() if len(a) != 1}
        if twice:
            raise AssertionError(f"refused more than once: {dict(list(twice.items())[:3])!r}")
        if not refused:
            raise AssertionError(f"nothing refused at the kill; {sent[0]} sent, the media process got {got[0]}")
        last = max(refused)
        # The media process got the sends in order: every later one up to the last answer is refused.
        missing = [i for i in range(got[0] + 1, last + 1) if i not in refused]
        if missing:
            raise AssertionError(f"{len(missing)} sends between the media process's {got[0]} and the last "
                                 f"refusal ({last}) got no answer: {missing[:10]}")
        wrong = [a[0] for a in refused.values() if a[0].get("name") != "bad_state_for_send"]
        if wrong:
            raise AssertionError(f"{len(wrong)} answers are no refusals: {wrong[0]!r}")
        expect_disconnect_error(extra)
        if (ws.close_code, ws.close_reason) != (1011, DISCONNECTED):
            raise AssertionError(f"closed with {ws.close_code} {ws.close_reason!r}")
        print(f"the media process got {at_kill} sends in {took:.1f} s, then the kill: {sent[0]} sent, "
              f"{got[0]} got, {len(refused)} refused up to {last}, none twice, none missing, close 1011")
    asyncio.run(run())
    service.stop()


# An application that reads a little slower than it sends: one message a millisecond.
SLOW_READER_S = float(os.environ.get("VDI_SLOW_READER_S", "180"))
SLOW_READ_PAUSE_S = 0.001
# Lines that a session whose application reads must never write: a send given up, a hub's
# link cut for a peer that reads nothing while its own peer holds it.
GIVEN_UP = "is no longer kept for an answer"
READ_NOTHING = "has read nothing for"
LINK_ENDED = "The link ended before the far side took"


def case_slowreader(service):
    """"send"s of 1 KiB as fast as the service takes them from an application that reads one
    message a millisecond, for SLOW_READER_S; then its user process is killed: no send was
    given up meanwhile, neither hub of the user process cut the link between them, and every
    "send" up to the last answer is echoed or refused with its id, once."""
    import websockets

    async def run():
        ws = await websockets.connect(service.url(), open_timeout=LIMIT_S, ping_interval=None, max_size=None)
        by_id, extra, sent = {}, [], [0]
        connected = asyncio.Event()

        reader = asyncio.ensure_future(file_padded_answers(ws, by_id, extra, connected, pause_s=SLOW_READ_PAUSE_S))
        sender = None
        try:
            await asyncio.wait_for(connected.wait(), LIMIT_S)
            pid = service.spawned()
            sender = asyncio.ensure_future(send_padded(ws, sent))
            await asyncio.sleep(SLOW_READER_S)
            answered, at_kill = len(by_id), sent[0]
            lead = at_kill - (max(by_id) if by_id else 0)
            os.kill(pid, signal.SIGKILL)
            # Every unanswered send is refused at the application's pace of reading.
            await asyncio.wait_for(reader, 4 * LIMIT_S + 4 * lead * SLOW_READ_PAUSE_S)
            await asyncio.wait_for(sender, LIMIT_S)
        finally:
            if sender:
                sender.cancel()
            await ws.close()
        report = (f"{at_kill} sent in {SLOW_READER_S:.0f} s, {answered} answered by then ({lead} sends ahead of the "
                  f"last answer at the kill)")
        twice = {i: a for i, a in by_id.items() if len(a) != 1}
        if twice:
            raise AssertionError(f"{report}; answered more than once: {dict(list(twice.items())[:3])!r}")
        last = max(by_id)
        missing = [i for i in range(1, last + 1) if i not in by_id]
        if missing:
            raise AssertionError(f"{report}; {len(missing)} of {last} sends before the last answer got none: "
                                 f"{missing[:10]}")
        service_lines = service.lines.text()
        if GIVEN_UP in service_lines:
            raise AssertionError(f"{report}; the service gave sends up: "
                                 f"{[l for l in service_lines.splitlines() if GIVEN_UP in l][:2]}")
        user_log = service.user_log(pid)
        cut = [l for l in user_log.splitlines() if READ_NOTHING in l or LINK_ENDED in l]
        if cut:
            raise AssertionError(f"{report}; the user process's hubs cut their link: {cut[:3]}")
        expect_disconnect_error(extra)
        print(f"{report}; up to the last answer {last}: {sum(1 for a in by_id.values() if a[0]['type'] == 'recv')} "
              f"echoed, the rest refused, none twice, none missing; no send given up, no link cut")
    asyncio.run(run())
    service.stop()


STOP_AT = 3000
REPLACE_AT = 1000
STOP_REASON = "the service is stopping (exit by a quit signal)"
REPLACED_REASON = "replaced by a newer connection"


async def burst_until_closed(ws, answers, at, action, every_s):
    """KILL_BURST "send"s in runs of 50, every_s apart, until the connection closes; awaits
    action() once `at` have been sent. Returns the ids sent and the count sent when action
    ran (None: it did not)."""
    import websockets
    ids = list(range(1, KILL_BURST + 1))
    for i in ids:
        answers.tags[f"msg-{i}"] = i
    sent, acted = [], []
    try:
        for i in ids:
            if len(sent) == at:
                acted.append(len(sent))
                await action()
            await ws.send(send_text(i, f"msg-{i}"))
            sent.append(i)
            if i % 50 == 0:
                await asyncio.sleep(every_s)
    except websockets.ConnectionClosed:
        pass
    return sent, acted[0] if acted else None


def expect_answered_once_up_to_the_close(answers, sent, what):
    """Every send up to the last one answered got exactly one answer, an echo or a refusal
    by its id; the close came during the burst. Returns (last answered, echoed)."""
    twice = {i: a for i, a in answers.by_id.items() if len(a) != 1}
    if twice:
        raise AssertionError(f"answered more than once: {dict(list(twice.items())[:5])!r}")
    if not answers.by_id:
        raise AssertionError(f"no answer at all; {len(sent)} sent")
    last = max(answers.by_id)
    missing = [i for i in range(1, last + 1) if i not in answers.by_id]
    if missing:
        raise AssertionError(f"{len(missing)} sends before {last} got no answer: {missing[:20]}")
    for i in range(1, last + 1):
        got = answers.by_id[i][0]
        if got["type"] != "recv" and got.get("name") != "bad_state_for_send":
            raise AssertionError(f"send {i}: {got!r}")
    if len(sent) == KILL_BURST and last == KILL_BURST:
        raise AssertionError(f"all {KILL_BURST} sends answered: the {what} came after the burst")
    echoed = sum(1 for i in range(1, last + 1) if answers.by_id[i][0]["type"] == "recv")
    return last, echoed


def case_stopburst(service):
    """SIGTERM to the service during a burst: what it read and did not answer is refused by
    id, then the close says why."""
    async def run():
        ws = await connect(service)
        answers = Answers(ws)
        reader = asyncio.ensure_future(answers.read())
        try:
            await asyncio.wait_for(answers.connected.wait(), LIMIT_S)
            pid = service.spawned()

            async def stop():
                service.proc.send_signal(signal.SIGTERM)
            sent, at = await asyncio.wait_for(burst_until_closed(ws, answers, STOP_AT, stop, 0.001), 2 * LIMIT_S)
            await asyncio.wait_for(reader, LIMIT_S)
        finally:
            await ws.close()
        last, echoed = expect_answered_once_up_to_the_close(answers, sent, "stop")
        if (ws.close_code, ws.close_reason) != (1001, STOP_REASON):
            raise AssertionError(f"closed with {ws.close_code} {ws.close_reason!r}")
        print(f"stopped during a burst: {len(sent)} sent ({at} at the signal), {last} answered ({echoed} echoed, "
              f"{last - echoed} refused), none twice, none after the close")
        return pid
    pid = asyncio.run(run())
    expect_exit(service.proc, 0)
    # Its connection was closed with a frame: it ends, without taking it for a fault.
    wait_gone(pid)
    fault = re.search(USER_FAULT, service.user_log(pid))
    if fault:
        raise AssertionError(f"the user process took its end for a fault: {fault.group(0)}")


PAUSE_S = 20.0
STOP_IN_PAUSE_S = 8.0
ANSWERS_BEFORE_PAUSE = 2000
# Longer than the pause: the sender's writes block while the service holds its reading.
PAUSE_SOCKET_S = 2 * PAUSE_S


def stop_during_a_pause(service, stop, reason):
    """A desktop application on a plain socket sends "send"s of 1 KiB as fast as they are taken
    on a thread of its own, reads ANSWERS_BEFORE_PAUSE answers, pauses PAUSE_S and then reads
    every byte until the close; stop() runs STOP_IN_PAUSE_S into the pause. The stop waits for
    an application that pauses below the stall limit: each "send" up to the last answer is
    answered once, echoed or refused, and the close frame says why."""
    app = RawWsClient(service.js_port, PAUSE_SOCKET_S)
    by_id, extra, sent = {}, [], [0]

    def note(text):
        msg = json.loads(text)
        file_padded_answer(msg, by_id, extra)
        return msg

    def send_all():
        with contextlib.suppress(OSError):  # the connection's end, or a write blocked past the socket's time-out
            while True:
                i = sent[0] + 1
                app.send(send_text(i, f"{i:08d}{SEND_PAD}"))
                sent[0] = i

    sender = threading.Thread(target=send_all, daemon=True)
    try:
        deadline = time.monotonic() + LIMIT_S
        while not (lambda m: m.get("type") == "transport_state" and m.get("remote_connected"))(note(app.recv())):
            if time.monotonic() > deadline:
                raise AssertionError(f"not connected to the far side within {LIMIT_S} s")
        sender.start()
        while len(by_id) < ANSWERS_BEFORE_PAUSE:
            note(app.recv())
            if time.monotonic() > deadline:
                raise AssertionError(f"{len(by_id)} answers to {sent[0]} sends within {LIMIT_S} s")
        # The pause is the application's own: the stop comes in the middle of it.
        paused = time.monotonic()
        time.sleep(STOP_IN_PAUSE_S)
        sent_at_stop = sent[0]
        stop()
        stopped = time.monotonic()
        time.sleep(max(0.0, PAUSE_S - (time.monotonic() - paused)))
        ended = app.read_all(note)
        closed_after = time.monotonic() - stopped
    finally:
        app.sock.close()
    sender.join(LIMIT_S)
    expect_exit(service.proc, 0)
    exited_after = time.monotonic() - stopped
    echoed = sum(1 for a in by_id.values() if a[0]["type"] == "recv")
    last = max(by_id)
    figures = (f"{sent[0]} sent ({sent_at_stop} at the stop), {len(by_id)} answered ({echoed} echoed, "
               f"{len(by_id) - echoed} refused), the last {last}")
    if app.close_frame != (1001, reason):
        raise AssertionError(f"no close frame (1001, {reason!r}): {app.close_frame}, ended by {ended}; {figures}")
    twice = {i: a for i, a in by_id.items() if len(a) != 1}
    if twice:
        raise AssertionError(f"{len(twice)} answered more than once: {dict(list(twice.items())[:3])!r}")
    missing = [i for i in range(1, last + 1) if i not in by_id]
    if missing:
        raise AssertionError(f"{len(missing)} of {last} sends before the last answer got none: {missing[:10]}; "
                             f"{figures}")
    wrong = [a[0] for a in by_id.values() if a[0]["type"] != "recv" and a[0].get("name") != "bad_state_for_send"]
    if wrong:
        raise AssertionError(f"{len(wrong)} answers neither echo nor refusal: {wrong[0]!r}")
    if echoed == len(by_id):
        raise AssertionError(f"nothing refused: the stop came with no send waiting for its answer; {figures}")
    if extra:
        raise AssertionError(f"{len(extra)} other messages: {extra[:3]!r}")
    if "Stopped with" in service.lines.text():
        raise AssertionError("the stop gave up on a session: " + service.lines.text().split("Stopped with")[1][:200])
    print(f"stopped {STOP_IN_PAUSE_S:.0f} s into a {PAUSE_S:.0f} s pause: {figures}, none twice, none missing; "
          f"close {app.close_frame[0]} {closed_after:.1f} s and exit {exited_after:.1f} s after the stop")


def case_stoppause(service):
    stop_during_a_pause(service, lambda: service.proc.send_signal(signal.SIGTERM), STOP_REASON)


def case_exitpause(service):
    def request_exit():
        request, request_lines = service.start(["--request-exit"])
        expect_exit(request, 0)
        request_lines.wait_for(r"^Exit requested!$", 1)
    stop_during_a_pause(service, request_exit, "the service is stopping (exit requested)")


def case_replaceburst(service):
    """A second desktop application of the same logon session during the first's burst."""
    async def run():
        first = await connect(service)
        answers = Answers(first)
        reader = asyncio.ensure_future(answers.read())
        seconds = []
        try:
            await asyncio.wait_for(answers.connected.wait(), LIMIT_S)

            async def replace():
                seconds.append(await connect(service))
            # Slower than the stop's burst: the second session's user process starts meanwhile.
            sent, at = await asyncio.wait_for(burst_until_closed(first, answers, REPLACE_AT, replace, 0.01),
                                              4 * LIMIT_S)
            await asyncio.wait_for(reader, LIMIT_S)
        finally:
            await first.close()
        last, echoed = expect_answered_once_up_to_the_close(answers, sent, "replacement")
        if (first.close_code, first.close_reason) != (1000, REPLACED_REASON):
            raise AssertionError(f"the first closed with {first.close_code} {first.close_reason!r}")
        service.lines.wait_for(r"Duplicated LUID '(\S+)' session, going to delete old one")
        print(f"replaced during a burst: {len(sent)} sent ({at} at the second's connect), {last} answered "
              f"({echoed} echoed, {last - echoed} refused), none twice, none after the close")
        second = seconds[0]
        try:
            answers = Answers(second)
            reader = asyncio.ensure_future(answers.read())
            await asyncio.wait_for(answers.connected.wait(), LIMIT_S)
            ids = await traffic(second, answers, 1, 3, 0)
            await answers.wait_all(ids)
            if summary(answers, ids) != "3 echoed, 0 refused":
                raise AssertionError(f"the second session: {summary(answers, ids)}")
        finally:
            await second.close()
            await asyncio.wait_for(reader, LIMIT_S)
    asyncio.run(run())
    service.stop()


def proc_environ(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        return dict(e.decode().split("=", 1) for e in f.read().split(b"\0") if b"=" in e)


def case_account(service):
    """Another account's desktop application: its own uid and logon session for its user
    process (the service runs as root or, for "own", as that account)."""
    desktop = Desktop(service)
    try:
        desktop.lines.wait_for(r'^got .*"type": "status"')
        with open(f"/proc/{desktop.pid}/sessionid") as f:
            session = int(f.read())
        if session == NO_AUDIT_SESSION:
            session = int(proc_environ(desktop.pid)["XDG_SESSION_ID"])
        luid = f"{NOBODY.pw_uid:x}-{session:x}"
        caller = service.lines.wait_for(r"Get connection from: PID (\d+); LUID (\S+);")
        if (int(caller.group(1)), caller.group(2)) != (desktop.pid, luid):
            raise AssertionError(f"caller {caller.group(0)!r}, expected PID {desktop.pid}; LUID {luid}")
        spawned = service.lines.wait_for(SPAWNED)
        pid = int(spawned.group(1))
        if spawned.group(2) != luid:
            raise AssertionError(f"user process in {spawned.group(2)}, caller in {luid}")
        if (int(spawned.group(3)), spawned.group(4)) != (NOBODY.pw_uid, NOBODY.pw_name):
            raise AssertionError(f"user process logged as {spawned.group(0)!r}, of account {NOBODY.pw_uid} "
                                 f"({NOBODY.pw_name})")
        argv = proc_argv(pid)
        expect_user_argv(argv, service)
        if proc_uid(pid) != NOBODY.pw_uid:
            raise AssertionError(f"user process uid {proc_uid(pid)}, caller {NOBODY.pw_uid}")
        environ = proc_environ(pid)
        if environ.get("XDG_SESSION_ID") != str(session):
            raise AssertionError(f"user process environment {environ!r}, session {session}")
        # The caller's display, and a runtime folder of the account's own.
        if {k: environ.get(k) for k in DESKTOP_DISPLAY} != DESKTOP_DISPLAY:
            raise AssertionError(f"user process environment {environ!r}, the caller's display {DESKTOP_DISPLAY!r}")
        expect_private_folder(environ.get("XDG_RUNTIME_DIR"), NOBODY.pw_uid)
        expect_own_streams(pid, service.proc.pid)
    finally:
        desktop.finish()
    service.stop()


def open_files(pid, fds=None):
    """(device, inode) of each descriptor of process pid (of fds only, when given)."""
    held = {}
    for fd in fds if fds is not None else os.listdir(f"/proc/{pid}/fd"):
        try:
            st = os.stat(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue  # closed meanwhile
        held[int(fd)] = (st.st_dev, st.st_ino)
    return held


def expect_own_streams(user_pid, service_pid):
    """The user process, which runs as its account, holds nothing of the service's as its
    standard streams: the account could take any of them and write into the service's output."""
    streams = open_files(user_pid, (0, 1, 2))
    null = os.stat("/dev/null")
    service_files = set(open_files(service_pid).values()) - {(null.st_dev, null.st_ino)}
    shared = {fd: f for fd, f in streams.items() if f in service_files}
    if len(streams) != 3 or shared:
        raise AssertionError(f"user process {user_pid}'s standard streams {streams}: "
                             f"{sorted(shared)} are the service's own")


def expect_private_folder(path, uid):
    st = os.lstat(path) if path else None
    if not st or not stat.S_ISDIR(st.st_mode) or st.st_uid != uid or st.st_mode & 0o077:
        raise AssertionError(f"runtime folder {path!r}: {st!r}, expected a folder of uid {uid} only")


case_own = case_account


# The account whose fallback runtime folder another account takes first (one that no other
# test runs as, so that the taken name in the shared temporary folder is in nobody's way),
# and the one that takes it: a uid without an entry.
SQUATTED = pwd.getpwnam("daemon")
SQUATTER = 65533


class Skipped(Exception):
    pass


def case_squatted(service):
    """The name an account's processes fall back to for their runtime folder, made first by
    another account: the account's desktop application is served all the same (its user
    process gets a folder root made for it), and a main job of its own that would need the
    name ends as a start-up error, with one line and no crash report."""
    uid = SQUATTED.pw_uid
    if os.path.exists(f"/run/user/{uid}"):
        raise Skipped(f"/run/user/{uid} exists: the account does not fall back to the shared name")
    fallback = f"/tmp/velorin-vdi-{uid}"
    shutil.rmtree(fallback, ignore_errors=True)  # what an earlier run left
    subprocess.run(["setpriv", f"--reuid={SQUATTER}", f"--regid={SQUATTER}", "--clear-groups", "mkdir", "-m", "700",
                    fallback], check=True)
    data = tempfile.mkdtemp(prefix="squatted-data-")
    try:
        desktop = Desktop(service, SQUATTED)
        try:
            desktop.lines.wait_for(r'^got .*"type": "status"')
            expect_private_folder(proc_environ(service.spawned()).get("XDG_RUNTIME_DIR"), uid)
        finally:
            desktop.finish()
        service.stop()

        os.chown(data, uid, SQUATTED.pw_gid)
        env = {"PATH": "/usr/bin:/bin", "HOME": SQUATTED.pw_dir, "USER": SQUATTED.pw_name, "XDG_DATA_HOME": data}
        got = subprocess.run([*as_account(SQUATTED), service.folder.exe], env=env, cwd=service.folder.path,
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=LIMIT_S)
        expected = (f"Start-up failed: The runtime folder '{fallback}' (owner uid {SQUATTER}, mode 700) is not "
                    f"private to this account (uid {uid}): remove it, or set XDG_RUNTIME_DIR to a folder of the "
                    "account's own\n")
        if (got.returncode, got.stdout + got.stderr) != (2, expected):
            raise AssertionError(f"main job: exit {got.returncode}, {got.stdout!r} {got.stderr!r}")
        left = [os.path.join(d, f) for d, _, files in os.walk(data) for f in files]
        left += glob.glob(os.path.join(service.folder.path, "last_abnormal_exit.txt"))
        if left:
            raise AssertionError(f"the main job left {left!r}")
    finally:
        shutil.rmtree(data, ignore_errors=True)
        shutil.rmtree(fallback, ignore_errors=True)


def case_refused(service):
    async def run():
        ws = await connect(service)
        error = await next_msg(ws)
        since = time.monotonic()
        rest = await wait_closed(ws)
        after = time.monotonic() - since
        expected = {"name": "win_service", "info": "Service init error: Can't find port"}
        if error.get("type") != "error" or {k: error.get(k) for k in expected} != expected or rest:
            raise AssertionError(f"got {error!r}, then {rest!r}")
        # A close frame with the reason follows the error, not a cut a second later.
        if (ws.close_code, ws.close_reason) != (1008, "Can't find port") or after >= LIMIT_S:
            raise AssertionError(f"closed {after:.2f} s after the error with {ws.close_code} {ws.close_reason!r}")
    asyncio.run(run())
    service.lines.wait_for(r"\[Warning *\] Service init error: Can't find port \(uid \d+\); ")
    service.stop()
    if "Spawned user process" in service.lines.text():
        raise AssertionError("a user process was started")


CRASH_MS = 1000  # the service is listening by then
CRASHES = (
    # crash type, thread name, what the fatal stop says, the thread the report names
    ("AV", "", r"EXCEPTION_ACCESS_VIOLATION \(0xc0000005\)", r"^ServiceSrv\b"),
    ("Assert", "+u", r"test crash message!", r"^CrashInRawThread\b"),
)


def case_crash(exe, echo_exe):
    for kind, thread, says, crashed in CRASHES:
        option = json.dumps({"time_ms": CRASH_MS, "crash_type": kind, "thread_name": thread})
        service = Service(exe, echo_exe, "", False, True, f'DoCrashJSON = "{option}"\n', True)
        try:
            expect_exit(service.proc, 3)
            for line in (r"DoCrashJSON setup\. Going to crash in time", r"OS crash mode before crash",
                         r"^Aborted! \d{4}-", says):
                service.lines.wait_for(line, 1)
            reports = glob.glob(os.path.join(service.folder.path, "data", "**", "CrashReports", "**", "*.crash"),
                                recursive=True)
            if len(reports) != 1:
                raise AssertionError(f"{kind}: crash reports {reports!r}")
            with open(reports[0], encoding="utf-8-sig", newline="") as f:
                report = f.read()
            named = re.search(r"\[cr-section-thread\]\r\n([^\r]*)\r\n", report)
            if not named or not re.search(crashed, named.group(1)):
                raise AssertionError(f"{kind}: the report names the thread {named and named.group(1)!r}")
            if not os.path.exists(os.path.join(service.folder.path, "last_abnormal_exit.txt")):
                raise AssertionError(f"{kind}: no last_abnormal_exit.txt")
        finally:
            service.close()


def case_status(service):
    async def run():
        ws = await connect(service)
        try:
            for i in range(1, EARLY_FRAMES + 1):
                await ws.send(json.dumps({"ver": "1.1", "type": "send", "id": i, "data": f"early {i}"}))
            status, refused = None, []
            while status is None or len(refused) < EARLY_FRAMES:
                msg = await next_msg(ws)
                if msg.get("type") == "status":
                    status = msg
                elif msg.get("type") == "error" and msg.get("name") == "bad_state_for_send":
                    refused.append(msg.get("id_orig"))
            if refused != list(range(1, EARLY_FRAMES + 1)):
                raise AssertionError(f"the early frames arrived as {refused!r}")
            # ... and all came before the user process had connected.
            service.lines.wait_for(r"recv txt \d+ from Js, js 0x[0-9a-f]+, user 0x0\s*$", 1, nth=EARLY_FRAMES)
            pid = service.spawned()
            argv = proc_argv(pid)
            expect_user_argv(argv, service)
            if proc_uid(pid) != os.getuid():
                raise AssertionError(f"user process uid {proc_uid(pid)}, caller {os.getuid()}")
        finally:
            await ws.close()
        return pid
    pid = asyncio.run(run())
    # The desktop application's polite end is the user process's too: the service closes its
    # connection with a close frame, and the user process ends without a fault of it.
    wait_gone(pid)
    fault = re.search(USER_FAULT, service.user_log(pid))
    if fault:
        raise AssertionError(f"the user process took its end for a fault: {fault.group(0)}")
    service.stop()


def wait_gone(pid, limit=LIMIT_S):
    """Waits (bounded) until the process has ended: its /proc entry is gone or a zombie."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return
        except FileNotFoundError:
            return
        time.sleep(0.05)
    raise AssertionError(f"process {pid} still runs after {limit} s")


def listening_port(pid, limit=LIMIT_S):
    """The port process pid listens at (bounded wait): a user process's channel TCP server."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        ports = {int(fields[1].split(":")[1], 16) for fields in own_tcp_rows(pid) if fields[3] == "0A"}
        if len(ports) == 1:
            return ports.pop()
        if len(ports) > 1:
            raise AssertionError(f"process {pid} listens at {sorted(ports)}, expected one port")
        time.sleep(0.02)
    raise AssertionError(f"process {pid} listens at no port after {limit} s")


def with_tcp_endpoint(service, exe, echo_exe, exchange):
    """Starts the endpoint side against the session's user process once its channel's port
    is known, runs exchange(ws) (which ends the session with "request_exit" and returns what
    came after), and expects the disconnect error and the endpoint's exit 0."""
    endpoint = Folder(exe, echo_exe, "VelVdiJsExe = velorin-media-echo" + LOG_TO_COUT)
    try:
        async def run():
            ws = await connect(service)
            try:
                # The user process starts with the desktop connection: then its channel's
                # port is known.
                await wait_type(ws, "status")
                tcp_port = listening_port(service.spawned())
                client, _ = endpoint.start(["modeTcpClient", f"127.0.0.1:{tcp_port}"])
                service.procs.append(client)
                expect_disconnect_error(await exchange(ws))
                return client
            finally:
                await ws.close()
        # The user process has ended: so does the endpoint's link.
        expect_exit(asyncio.run(run()), 0)
    finally:
        endpoint.remove()


def case_tcp(service, exe, echo_exe):
    with_tcp_endpoint(service, exe, echo_exe, round_trip_and_exit)


# The user processes run the endpoint side in their own process, with the media stand-in
# that takes a second to start; the stand-in names the "recv" each of its answers is for.
IN_PROCESS_MEDIA = f"VelWebRtcMode = true\nVelVdiJsExe = {SLOW_MEDIA}\nVelVdiJsAnswersById = true\n"
IN_PROCESS_MEDIA_AT_ONCE = "VelWebRtcMode = true\nVelVdiJsExe = velorin-media-echo\nVelVdiJsAnswersById = true\n"


def case_firstsend(service):
    """From the first millisecond of a session, while its user process and media process
    start: every "send" is echoed or refused, none is lost."""
    add_slow_media(service.folder)

    async def run():
        ws = await connect(service)
        answers = Answers(ws)
        reader = asyncio.ensure_future(answers.read())
        try:
            # Every 20 ms over the media process's start: some 50 come before it and wait
            # for it (VelVdiMediaWaitMaxCount holds 1000).
            ids = await traffic(ws, answers, 1, 150, 0.02)
            await answers.wait_all(ids)
            print(f"first sends: {summary(answers, ids)}")
            if answers.by_id[ids[-1]][0]["type"] != "recv":
                raise AssertionError(f"the last send was not echoed: {answers.by_id[ids[-1]]!r}")
        finally:
            await ws.close()
            await asyncio.wait_for(reader, LIMIT_S)
    asyncio.run(run())
    service.stop()


def case_firstburst(service):
    """BURST "send"s in one burst from the first millisecond of a session, before its user
    process is there: the relay holds the desktop application's socket instead of dropping;
    every one is echoed. The media process the user process started wrote nothing into the
    service's output (its journal under systemd)."""
    async def run():
        ws = await connect(service)
        answers = Answers(ws)
        reader = asyncio.ensure_future(answers.read())
        try:
            ids = await traffic(ws, answers, 1, BURST, 0)
            await answers.wait_all(ids)
            refused = [answers.by_id[i][0] for i in ids if answers.by_id[i][0]["type"] != "recv"]
            if refused:
                raise AssertionError(f"{summary(answers, ids)}; the first refusal: {refused[0]!r}")
            print(f"a first burst: {summary(answers, ids)}")
        finally:
            await ws.close()
            await asyncio.wait_for(reader, LIMIT_S)
    asyncio.run(run())
    service.stop()
    # Once every writer of the service's output has closed it: a media process too.
    media_line = re.search(r"^(connected to 127\.0\.0\.1:\d+|message: .*|closed: .*)$", all_lines(service.lines), re.M)
    if media_line:
        raise AssertionError(f"the media process wrote into the service's output: {media_line.group(0)!r}")


def case_killmedia(service):
    """SIGKILL to the media process of a session's user process under traffic: each "send"
    is echoed or refused, none is lost."""
    async def run():
        ws = await connect(service)
        answers = Answers(ws)
        reader = asyncio.ensure_future(answers.read())
        try:
            await asyncio.wait_for(answers.connected.wait(), LIMIT_S)
            await traffic_killing_media(ws, answers, service.folder)
        finally:
            await ws.close()
            await asyncio.wait_for(reader, LIMIT_S)
    asyncio.run(run())
    service.stop()


def case_burst(service, exe, echo_exe):
    """As "tcp", with a burst of sends through the service's relay between."""
    async def exchange(ws):
        await relay_one(ws, 1, "hello")
        await burst_round_trips(ws)
        return await exit_and_wait_closed(ws)
    with_tcp_endpoint(service, exe, echo_exe, exchange)


def case_duplicate(service):
    async def run():
        first = await connect(service)
        await wait_type(first, "status")
        luid = service.lines.wait_for(SPAWNED).group(2)
        second = await connect(service)
        await wait_type(second, "status")
        older = service.lines.wait_for(r"Duplicated LUID '(\S+)' session, going to delete old one")
        if older.group(1) != luid:
            raise AssertionError(f"duplicate of {older.group(1)}, first session {luid}")
        await wait_closed(first)
        if service.spawned(2) == service.spawned(1):
            raise AssertionError("one user process for both sessions")
        # The newer session is still served.
        await second.send(json.dumps({"ver": "1.1", "type": "send", "id": 7, "data": "x"}))
        msg = await wait_type(second, "error")
        if msg.get("id_orig") != 7:
            raise AssertionError(f"the second session answered {msg!r}")
        await second.close()
    asyncio.run(run())
    service.stop()


def case_killchild(service):
    async def run():
        ws = await connect(service)
        await wait_type(ws, "status")
        os.kill(service.spawned(), signal.SIGKILL)
        expect_disconnect_error(await wait_closed(ws))
    asyncio.run(run())
    service.stop()


def case_stray(service):
    async def run():
        import websockets
        async with websockets.connect(f"ws://127.0.0.1:{service.user_port}/", open_timeout=LIMIT_S) as stray:
            await wait_closed(stray)
        service.lines.wait_for(rf"Connection from unknown process, PID {os.getpid()}: ")
        ws = await connect(service)
        await wait_type(ws, "status")
        await ws.close()
    asyncio.run(run())
    service.stop()


def case_exit(service):
    second_instance_then_exit_request(service.start, ["modeService"], service.proc, service.lines)


def case_exitown(service):
    service.lines.wait_for(r"^press any key for exit\.\.\.$", 1)
    case_exit(service)


def case_term(service):
    started = (rf"^Service started: desktop applications on port {service.js_port}, user processes on port "
               rf"{service.user_port}, key-value store off; sessions at most 16 per account and 256 on the host, "
               r"look-ups \d+ per account and \d+ on the host, relay bytes each way 67108864 per account and "
               r"67108864 on the host, key-value bytes 16777216 per account and 33554432 on the host, key-value "
               r"logon sessions 16 kept per account and 512 on the host, descriptors \d+ \(hard \d+\); "
               r"user processes carry data over the virtual channel of our channel sockets \(" +
               re.escape(os.path.join(service.folder.path, "config.ini")) + r"\); log file (\S+)$")
    log_file = service.lines.wait_for(started).group(1)
    if log_file != "none" and not os.path.exists(log_file):
        raise AssertionError(f"the announced log file {log_file} is not there")
    service.stop()
    service.lines.wait_for(r"^going to exit by a quit signal\.\.\.$", 1)
    text = service.lines.text()
    for line in (r"^Service started: ", r"^going to exit", r"^exit requested!$"):
        count = len(re.findall(line, text, re.M))
        if count != (0 if "requested" in line else 1):
            raise AssertionError(f"/{line}/ {count} times on the console")


case_termalone = case_term


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}
BY_NOBODY = ("exitown", "own", "refused")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "desktop":
        asyncio.run(desktop(sys.argv[2]))
        return 0
    if len(sys.argv) == 3 and sys.argv[1] == "bigframe":
        big_frame_desktop(sys.argv[2])
        return 0
    if isinstance(args := service_case_args(CASES, __doc__), int):
        return args
    case, exe, echo_exe = args
    services = []

    def run():
        if case == "crash":
            case_crash(exe, echo_exe)
            return
        user_config = {"tcp": "VelVdiSrvTcpListenPort = 0\n", "burst": "VelVdiSrvTcpListenPort = 0\n",
                       "firstsend": IN_PROCESS_MEDIA, "firstburst": IN_PROCESS_MEDIA_AT_ONCE,
                       "killmedia": IN_PROCESS_MEDIA_AT_ONCE, "killuser": IN_PROCESS_MEDIA_AT_ONCE,
                       "killburst": IN_PROCESS_MEDIA_AT_ONCE, "stopburst": IN_PROCESS_MEDIA_AT_ONCE,
                       "boundkill": IN_PROCESS_MEDIA_AT_ONCE, "slowreader": IN_PROCESS_MEDIA_AT_ONCE, "talker": IN_PROCESS_MEDIA_AT_ONCE + TALK_ARGS,
                       "stoppause": IN_PROCESS_MEDIA_AT_ONCE, "exitpause": IN_PROCESS_MEDIA_AT_ONCE,
                       "replaceburst": IN_PROCESS_MEDIA_AT_ONCE}.get(case, "")
        # The relay's line per frame is a trace line, below the shipped level.
        service_config = {"status": "LogNodes = R = 3; R.ServiceSrv.* = 8]\n"}.get(case, "")
        services.append(Service(exe, echo_exe, user_config, case in INSTANCE_CASES, case in BY_NOBODY, service_config))
        if case in ("tcp", "burst"):
            CASES[case](services[0], exe, echo_exe)
        else:
            CASES[case](services[0])
    return verdict(case, run, lambda: [service.close() for service in services])


def service_case_args(cases, usage):
    """A service driver's (case, velorin-vdi, media stand-in) from its command line, or its
    exit code: 2 on bad arguments (with the usage), 0 when not root (the case is skipped)."""
    if len(sys.argv) != 4 or sys.argv[1] not in cases:
        print(usage)
        return 2
    if os.geteuid() != 0:
        print("skipped: the host service starts user processes as root only")
        return 0
    return tuple(sys.argv[1:])


def service_verdict(case, run):
    """verdict() for a run that appends the services it starts to the list it is given: each
    of them is closed whatever the verdict."""
    services = []
    return verdict(case, lambda: run(services), lambda: [service.close() for service in services])


def verdict(case, run, close=lambda: None):
    """Runs one case of a driver: any exception fails it ("FAIL: ..."; 1), Skipped skips it
    (0); close runs either way; a case that ran through prints "<case>: ok" (0)."""
    try:
        run()
    except Skipped as e:
        print(f"skipped: {e}")
        return 0
    except Exception as e:  # noqa: BLE001 - any failure is the verdict
        print(f"FAIL: {type(e).__name__}: {e}")
        return 1
    finally:
        close()
    # One write: the output readers' threads may still be printing lines.
    sys.stdout.write(f"\n{case}: ok\n")
    sys.stdout.flush()
    return 0

if __name__ == "__main__":
    sys.exit(main())
