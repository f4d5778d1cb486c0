#!/usr/bin/env python3
"""The host service's ports against another account (nobody) that listens on them, as root.
Each case runs in a network namespace of its own (its loopback brought up here), so that it
can use the shipped port numbers (desktop applications 10120, user processes 10119, key-value
store 10118) and meet no other test's listeners; the service, its user processes, nobody's
listeners and the clients all run in it.

    ports_e2e.py <case> <velorin-vdi> <velorin-media-echo>
        desktop    nobody listens on 127.0.0.1:10120 before the service starts: the service
                   logs an Error naming the port, says "Start-up failed: ..." and exits with
                   2, without announcing itself ("Service started: ...")
        keyvalue   the same with the key-value store's port 10118
        user       the same for the user processes' listener (a port of the system's choice)
                   where nobody holds every port the system may choose (the namespace's
                   ip_local_port_range narrowed to two)
        restart    the ports held as systemd's socket units hold them (listening sockets
                   handed over through LISTEN_FDS, LISTEN_PID and LISTEN_FDNAMES): with nobody
                   trying to take each port in a loop, the service serves a desktop
                   application, is stopped (SIGTERM) and started again 0.1 s later: a desktop
                   application that connected meanwhile is served by the new service, root's
                   key-value write reaches it, and nobody never takes a port nor gets a byte
        userclient a user process ("modeUser 10119") whose connection back meets nobody's
                   listener sends it nothing, not even its upgrade request, logs why and ends
                   with 68 (the service not reached)
        kvclient   a key-value client ("/entry KeyValueOp WRITE ...") that meets nobody's
                   listener on its port sends it nothing and ends with 1, saying why
Prints "<case>: ok" when all went as expected, "FAIL: ..." (exit 1) otherwise, and
"skipped: ..." when not run as root or where no network namespace can be made.

Helpers, each in a process of its own:
    ports_e2e.py hold <port>...          listens on 127.0.0.1 at each port (as a squatter
                                         would, SO_REUSEADDR) and prints "holding <port>",
                                         then "closed <port> after <n> bytes" for each
                                         connection it accepted; ends when standard input ends
    ports_e2e.py squat <port>...         tries to take each port in a loop (bind and listen),
                                         printing "took <port>" for one it got, and as hold
                                         for what reaches it; ends when standard input ends
    ports_e2e.py activate <names> <fd>... -- <program> <args>...
                                         runs the program with the descriptors as 3, 4, ...
                                         and LISTEN_FDS, LISTEN_FDNAMES (colon-separated
                                         names) and LISTEN_PID set, as systemd does
"""
import asyncio
import fcntl
import json
import os
import re
import select
import signal
import socket
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_e2e import LOG_TO_COUT, Folder, expect_exit  # noqa: E402
from endpoint_e2e import LIMIT_S, Lines  # noqa: E402
from service_e2e import AS_NOBODY, NOBODY, verdict  # noqa: E402

DESKTOP_PORT, USER_PORT, KV_PORT = 10120, 10119, 10118
SERVICE_CONFIG = "AllowMultipleInstances = 1" + LOG_TO_COUT
STARTED = r"^Service started: desktop applications on port (\d+), user processes on port (\d+), key-value store ([^;]+);"


def up_loopback():
    """The namespace's loopback comes down: brought up (SIOCGIFFLAGS, SIOCSIFFLAGS | IFF_UP)."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH", b"lo", 0)
        flags = struct.unpack("16sH", fcntl.ioctl(s, 0x8913, request)[:18])[1]
        fcntl.ioctl(s, 0x8914, struct.pack("16sH", b"lo", flags | 1))


# Helpers ------------------------------------------------------------------------------------

def serve_taken(listeners):
    """Accepts on the listening sockets and reports what each connection sent, until standard
    input ends."""
    conns = {}
    while True:
        readable, _, _ = select.select([sys.stdin] + list(listeners) + list(conns), [], [], 0.001)
        for r in readable:
            if r is sys.stdin:
                if not sys.stdin.readline():
                    return
            elif r in listeners:
                conn, _ = r.accept()
                conns[conn] = [listeners[r], 0]
            else:
                data = r.recv(65536)
                if data:
                    conns[r][1] += len(data)
                else:
                    port, count = conns.pop(r)
                    print(f"closed {port} after {count} bytes", flush=True)
                    r.close()
        if not readable and squatting is not None:
            squatting(listeners)


squatting = None


def listener(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(64)
    return s


def hold(ports):
    listeners = {}
    for port in ports:
        listeners[listener(port)] = port
        print(f"holding {port}", flush=True)
    serve_taken(listeners)


def squat(ports):
    global squatting
    left = set(ports)
    print("squatting", flush=True)

    def try_all(listeners):
        for port in sorted(left):
            try:
                listeners[listener(port)] = port
            except OSError:
                continue
            left.discard(port)
            print(f"took {port}", flush=True)
    squatting = try_all
    serve_taken({})


def activate(names, fds, argv):
    # Out of the way of 3, 4, ... first, then there in order.
    high = [os.dup(fd) for fd in fds]
    for i, fd in enumerate(high):
        os.dup2(fd, 3 + i, inheritable=True)
    for fd in high:
        if fd >= 3 + len(high):
            os.close(fd)
    env = dict(os.environ, LISTEN_FDS=str(len(fds)), LISTEN_FDNAMES=names, LISTEN_PID=str(os.getpid()))
    os.execve(argv[0], argv, env)


# The cases ----------------------------------------------------------------------------------

class Helper:
    """A helper of this script run as nobody."""

    def __init__(self, mode, ports, procs):
        self.proc = subprocess.Popen([*AS_NOBODY, sys.executable, os.path.abspath(__file__), mode,
                                      *map(str, ports)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        procs.append(self.proc)
        self.lines = Lines(self.proc, f"nobody {mode}")

    def finish(self):
        """Ends it; the lines it printed."""
        self.proc.stdin.close()
        expect_exit(self.proc, 0)
        return self.lines.text()


def start(folder, args, procs, pass_fds=(), prefix=()):
    env = dict(os.environ, XDG_RUNTIME_DIR=folder.runtime, XDG_DATA_HOME=os.path.join(folder.path, "data"))
    proc = subprocess.Popen([*prefix, folder.exe, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, env=env, cwd=folder.path, pass_fds=pass_fds)
    procs.append(proc)
    return proc, Lines(proc, os.path.basename(folder.path))


def service_folder(exe, echo_exe, service_config, user_config=""):
    folder = Folder(exe, echo_exe, user_config + LOG_TO_COUT)
    with open(os.path.join(folder.path, "service_config.ini"), "w") as f:
        f.write(SERVICE_CONFIG + service_config)
    return folder


def expect_no_bytes(text, what):
    got = [int(n) for n in re.findall(r"^closed \d+ after (\d+) bytes$", text, re.M)]
    if any(got):
        raise AssertionError(f"nobody's listener got bytes of {what}: {got}")
    return len(got)


def ends_naming_the_port(exe, echo_exe, procs, service_config, error):
    """Starts the service; it must end with 2, the Error and the start-up failure naming
    error (a regular expression), and never announce itself."""
    folder = service_folder(exe, echo_exe, service_config)
    try:
        proc, lines = start(folder, ["modeService"], procs)
        expect_exit(proc, 2, LIMIT_S)
        lines.wait_for(r"\[Error *\].*The " + error)
        lines.wait_for(r"^Start-up failed: the " + error + r".*: the service ends$")
        if re.search(r"^Service started: ", lines.text(), re.M):
            raise AssertionError("the service announced itself")
    finally:
        folder.remove()


def case_desktop(exe, echo_exe, procs):
    nobody = Helper("hold", [DESKTOP_PORT], procs)
    nobody.lines.wait_for(rf"^holding {DESKTOP_PORT}$")
    ends_naming_the_port(exe, echo_exe, procs, f"VelVdiWebSocketListenPort = {DESKTOP_PORT}\nVelKeyValueSrvPort = 0\n",
                         rf"desktop applications' listener cannot listen on port {DESKTOP_PORT} "
                         r"\(AddressInUseError '[^']*'\), another process holds that port")
    nobody.finish()


def case_keyvalue(exe, echo_exe, procs):
    nobody = Helper("hold", [KV_PORT], procs)
    nobody.lines.wait_for(rf"^holding {KV_PORT}$")
    ends_naming_the_port(exe, echo_exe, procs,
                         f"VelVdiWebSocketListenPort = {DESKTOP_PORT}\nVelKeyValueSrvPort = {KV_PORT}\n",
                         rf"key-value store's listener cannot listen on port {KV_PORT} "
                         r"\(AddressInUseError '[^']*'\), another process holds that port")
    expect_no_bytes(nobody.finish(), "the service")


def case_user(exe, echo_exe, procs):
    low, high = 40000, 40001
    with open("/proc/sys/net/ipv4/ip_local_port_range", "w") as f:
        f.write(f"{low} {high}")
    nobody = Helper("hold", [low, high], procs)
    nobody.lines.wait_for(rf"^holding {high}$")
    ends_naming_the_port(exe, echo_exe, procs, f"VelVdiWebSocketListenPort = {DESKTOP_PORT}\nVelKeyValueSrvPort = 0\n",
                         r"user processes' listener cannot listen on a port of the system's choice "
                         r"\(AddressInUseError '[^']*'\), none was free")
    nobody.finish()


def handed_sockets():
    """The three ports as the shipped socket units make them (ReusePort=yes)."""
    made = []
    for port in (DESKTOP_PORT, USER_PORT, KV_PORT):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        s.bind(("127.0.0.1", port))
        s.listen(4096)
        made.append(s)
    return made


async def served(port, connected=None):
    """A desktop application of root: connects (or takes the connection given) and waits for
    its user process's "status"."""
    import websockets
    ws = connected or await websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=LIMIT_S)
    try:
        while True:
            msg = json.loads(await asyncio.wait_for(ws.recv(), LIMIT_S))
            if msg.get("type") == "status":
                return
    finally:
        await ws.close()


def case_restart(exe, echo_exe, procs):
    sockets = handed_sockets()
    fds = [s.fileno() for s in sockets]
    nobody = Helper("squat", [DESKTOP_PORT, USER_PORT, KV_PORT], procs)
    nobody.lines.wait_for(r"^squatting$")
    folder = service_folder(exe, echo_exe, f"VelVdiWebSocketListenPort = {DESKTOP_PORT}\n"
                                           f"VelKeyValueSrvPort = {KV_PORT}\n",
                            f"VelKeyValueSrvPort = {KV_PORT}\n")
    activation = [sys.executable, os.path.abspath(__file__), "activate", "desktop:user:keyvalue", *map(str, fds), "--"]
    try:
        proc, lines = start(folder, ["modeService"], procs, pass_fds=fds, prefix=activation)
        started = lines.wait_for(STARTED)
        if started.groups() != (str(DESKTOP_PORT), str(USER_PORT), f"on port {KV_PORT}"):
            raise AssertionError(f"the service announced {started.group(0)}")
        asyncio.run(served(DESKTOP_PORT))
        proc.send_signal(signal.SIGTERM)
        expect_exit(proc, 0)

        async def during_the_gap():
            import websockets
            # Taken into the handed socket's queue while no service runs; its upgrade waits.
            pending = asyncio.ensure_future(websockets.connect(f"ws://127.0.0.1:{DESKTOP_PORT}/",
                                                               open_timeout=LIMIT_S))
            await asyncio.sleep(0.1)
            again = start(folder, ["modeService"], procs, pass_fds=fds, prefix=activation)
            ws = await pending
            await served(DESKTOP_PORT, ws)
            return again
        proc, lines = asyncio.run(during_the_gap())
        lines.wait_for(STARTED)
        marker = os.path.join(folder.path, "debug.mode")  # the run mode needs it, the service does not
        open(marker, "w").close()
        op = subprocess.run([folder.exe, "/entry", "KeyValueOp", "WRITE", "secret", "root-data"], cwd=folder.path,
                            capture_output=True, text=True, timeout=LIMIT_S)
        os.remove(marker)
        if op.returncode != 0 or "Resp:" not in op.stdout:
            raise AssertionError(f"root's key-value write gave {op.returncode}: {op.stdout[-2000:]}")
        proc.send_signal(signal.SIGTERM)
        expect_exit(proc, 0)
    finally:
        folder.remove()
    text = nobody.finish()
    took = re.findall(r"^took (\d+)$", text, re.M)
    if took:
        raise AssertionError(f"nobody took the ports {took}")
    expect_no_bytes(text, "root's clients")
    for s in sockets:
        s.close()


def meets_nobody(port, args, config, code, procs, exe, echo_exe):
    """Runs the program as root with args against nobody's listener on port: it ends with
    code, says why, and nobody gets nothing of it."""
    nobody = Helper("hold", [port], procs)
    nobody.lines.wait_for(rf"^holding {port}$")
    folder = Folder(exe, echo_exe, config + LOG_TO_COUT)
    open(os.path.join(folder.path, "debug.mode"), "w").close()
    try:
        proc, lines = start(folder, args, procs)
        expect_exit(proc, code)
        lines.wait_for(rf"UntrustedServerError 'the socket listening at 127\.0\.0\.1:{port} is of uid {NOBODY.pw_uid}, "
                       r"not the service's \(root's\) nor this account's'")
        nobody.lines.wait_for(rf"^closed {port} after \d+ bytes$")
    finally:
        folder.remove()
    if expect_no_bytes(nobody.finish(), "root's client") == 0:
        raise AssertionError("nobody's listener saw no connection")


def case_userclient(exe, echo_exe, procs):
    meets_nobody(USER_PORT, ["modeUser", str(USER_PORT)], "", 68, procs, exe, echo_exe)


def case_kvclient(exe, echo_exe, procs):
    meets_nobody(KV_PORT, ["/entry", "KeyValueOp", "WRITE", "secret", "root-data"],
                 f"VelKeyValueSrvPort = {KV_PORT}\n", 1, procs, exe, echo_exe)


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    if len(sys.argv) >= 2 and sys.argv[1] in ("hold", "squat"):
        (hold if sys.argv[1] == "hold" else squat)([int(p) for p in sys.argv[2:]])
        return 0
    if len(sys.argv) >= 4 and sys.argv[1] == "activate":
        split = sys.argv.index("--")
        activate(sys.argv[2], [int(fd) for fd in sys.argv[3:split]], sys.argv[split + 1:])
    inside = len(sys.argv) == 5 and sys.argv[1] == "--in-namespace"
    args = sys.argv[2:] if inside else sys.argv[1:]
    if len(args) != 3 or args[0] not in CASES:
        print(__doc__)
        return 2
    if os.geteuid() != 0:
        print("skipped: the host service starts user processes as root only")
        return 0
    case, exe, echo_exe = args
    if not inside:
        try:
            probe = subprocess.run(["unshare", "--net", "--", "true"], capture_output=True, text=True, timeout=LIMIT_S)
        except OSError as e:
            probe = subprocess.CompletedProcess([], 1, "", str(e))
        if probe.returncode != 0:
            print(f"skipped: no network namespace of its own: {probe.stderr.strip()}")
            return 0
        return subprocess.run(["unshare", "--net", "--", sys.executable, os.path.abspath(__file__), "--in-namespace",
                               *args]).returncode
    up_loopback()
    procs = []

    def close():
        for p in procs:
            if p.poll() is None:
                p.kill()
                p.wait()
    return verdict(case, lambda: CASES[case](exe, echo_exe, procs), close)


if __name__ == "__main__":
    sys.exit(main())
