#!/usr/bin/env python3
"""A connection handed to another program while its caller is looked up, end to end as root:
nobody connects to a listener of the host service ("app modeService") or of the key-value
service (kv-test-host), sends the upgrade request without its last CRLF, and forks. The
parent runs a program holding the socket; the child corks the socket, writes the CRLF (the
kernel sends it some 200 ms later), parks its own copy in flight over a socket pair, closes
it and takes it back once the service has looked the caller up. The account is the one the
kernel recorded for the socket (nobody's), and every holder must run plainly as it.

    handoff_e2e.py <case> <velorin-vdi> <velorin-media-echo> <kv-test-host>
        desktop   the holder is a set-uid-root copy of sleep: the service refuses the caller
                  ("Service init error: Caller refused: ... with uids 65534 0 0 0") and starts
                  no user process
        su        the same with the real su waiting at its password prompt on a terminal of
                  its own
        keyvalue  root has written a value; through a set-uid holder nobody's read gets no
                  value: the connection counts as of no known owner, gets the one error
                  reply that says why ("The owner of this connection is unknown: Caller
                  refused: ...") and is closed
        same      the holder is a plain copy of sleep of the same account: the caller is
                  nobody, whose user process the service starts
Prints "<case>: ok", "FAIL: ..." (exit 1), or "skipped: ..." when not run as root or where
no folder honours set-uid bits.

    handoff_e2e.py attack <port> <holder> [<request>]
        the part of nobody (run through setpriv): prints "parked", takes the socket back on
        a line of standard input, sends the request as a text frame when given, and prints
        each text frame the service sends ("text <frame>"), then "closed"
"""
import asyncio
import fcntl
import json
import os
import pty
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import termios

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from endpoint_e2e import LIMIT_S, Lines  # noqa: E402
from service_e2e import AS_NOBODY, NOBODY, Service, expect_exit  # noqa: E402

UPGRADE = ("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n")
SECRET = "root-only-value"


def read_frames(sock, request):
    """The answer to the upgrade, then the server's text frames until the close."""
    sock.settimeout(LIMIT_S)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            print("closed", flush=True)
            return
        data += chunk
    head, data = data.split(b"\r\n\r\n", 1)
    status_line = head.split(b"\r\n")[0].decode()
    print(f"answer {status_line}", flush=True)
    if request:
        payload, mask = request.encode(), os.urandom(4)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        size = struct.pack("!B", 0x80 | len(payload)) if len(payload) < 126 else struct.pack("!BH", 0x80 | 126, len(payload))
        sock.sendall(b"\x81" + size + mask + masked)
    while True:
        while True:
            frame = parse_frame(data)
            if not frame:
                break
            opcode, payload, data = frame
            if opcode == 1:
                print(f"text {json.dumps(json.loads(payload))}", flush=True)  # one line each
            elif opcode == 8:
                print("closed", flush=True)
                return
        try:
            chunk = sock.recv(4096)
        except OSError:
            chunk = b""
        if not chunk:
            print("closed", flush=True)
            return
        data += chunk


def parse_frame(data):
    if len(data) < 2:
        return None
    opcode, length, at = data[0] & 0x0F, data[1] & 0x7F, 2
    if length == 126:
        if len(data) < 4:
            return None
        length, at = struct.unpack("!H", data[2:4])[0], 4
    elif length == 127:
        if len(data) < 10:
            return None
        length, at = struct.unpack("!Q", data[2:10])[0], 10
    if len(data) < at + length:
        return None
    return opcode, data[at:at + length], data[at + length:]


def attack(port, holder, request):
    sock = socket.create_connection(("127.0.0.1", port), timeout=LIMIT_S)
    sock.sendall(UPGRADE.encode())
    sock.set_inheritable(True)
    parked, parking = socket.socketpair()
    exec_r, exec_w = os.pipe()  # closes with the parent's exec
    # su asks for the password on a terminal: one of its own, as a login's; the child keeps
    # its other end open.
    _terminal, tty = pty.openpty()
    if os.fork() != 0:
        os.close(exec_r)
        argv = [holder, "60"]
        if os.path.basename(holder) == "su":
            if os.getsid(0) != os.getpid():
                os.setsid()
            fcntl.ioctl(tty, termios.TIOCSCTTY, 0)
            for fd in (0, 1, 2):
                os.dup2(tty, fd)
            argv = ["su", "-"]
        os.execv(holder, argv)
    os.close(tty)
    os.close(exec_w)
    os.read(exec_r, 1)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 1)
    sock.send(b"\r\n")
    socket.send_fds(parking, [b"x"], [sock.fileno()])
    sock.close()
    print("parked", flush=True)
    sys.stdin.readline()
    _, fds, _, _ = socket.recv_fds(parked, 1, 1)
    read_frames(socket.socket(fileno=fds[0]), request)


class Attacker:
    """The part of nobody in a process of its own."""

    def __init__(self, port, holder, request=""):
        cmd = [*AS_NOBODY, sys.executable, os.path.abspath(__file__), "attack", str(port), holder, request]
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, start_new_session=True)
        self.lines = Lines(self.proc, "nobody")
        self.lines.wait_for(r"^parked$")

    def take_back(self):
        self.proc.stdin.write("take\n")
        self.proc.stdin.flush()
        self.lines.wait_for(r"^closed$")
        return self.lines.text()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        # The holder is the attacker's session: it goes with it.
        try:
            os.killpg(self.proc.pid, 9)
        except ProcessLookupError:
            pass


class Holder:
    """A copy of sleep in a folder others may only pass through; set-uid root when asked."""

    def __init__(self, set_uid):
        self.path = None
        for base in ("/tmp", "/var/tmp", os.getcwd()):
            if os.statvfs(base).f_flag & os.ST_NOSUID:
                continue
            self.folder = tempfile.mkdtemp(prefix="holder-", dir=base)
            os.chmod(self.folder, 0o711)
            self.path = os.path.join(self.folder, "sleep")
            shutil.copy2("/bin/sleep", self.path)
            os.chmod(self.path, 0o4755 if set_uid else 0o755)
            return

    def remove(self):
        if self.path:
            shutil.rmtree(self.folder, ignore_errors=True)


def refused_desktop(exe, echo_exe, holder, name):
    service = Service(exe, echo_exe, "", False)
    attacker = None
    try:
        attacker = Attacker(service.js_port, holder)
        expected = rf"Caller refused: PID \d+ \({name}\) holds the socket of uid {NOBODY.pw_uid} with uids {NOBODY.pw_uid} 0 0 0"
        # The caller's doing: the warning of a run of refusals.
        service.lines.wait_for(r"\[Warning *\] Service init error: " + expected)
        out = attacker.take_back()
        error = [json.loads(line[5:]) for line in out.splitlines() if line.startswith("text ")]
        if len(error) != 1 or error[0].get("name") != "win_service" or \
                not re.match("Service init error: " + expected, error[0].get("info", "")):
            raise AssertionError(f"nobody got {out!r}")
        service.stop()
        if "Spawned user process" in service.lines.text() or "Get connection from" in service.lines.text():
            raise AssertionError("a user process was started")
    finally:
        if attacker:
            attacker.close()
        service.close()


def case_desktop(exe, echo_exe, _kv_host):
    holder = Holder(True)
    if not holder.path:
        return "no folder here honours set-uid bits"
    try:
        refused_desktop(exe, echo_exe, holder.path, "sleep")
    finally:
        holder.remove()


def case_su(exe, echo_exe, _kv_host):
    if not os.path.exists("/bin/su") or not os.stat("/bin/su").st_mode & 0o4000:
        return "no set-uid su here"
    refused_desktop(exe, echo_exe, "/bin/su", "su")


def case_keyvalue(_exe, _echo_exe, kv_host):
    import websockets
    holder = Holder(True)
    if not holder.path:
        return "no folder here honours set-uid bits"
    host = subprocess.Popen([kv_host], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True)
    lines = Lines(host, "kv")
    attackers = []
    try:
        port = int(lines.wait_for(r"listening on (\d+)").group(1))

        async def run():
            # Root's connection stays: the values live as long as their session has one.
            async with websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=LIMIT_S) as ws:
                await ws.send(json.dumps({"command": "write", "key": "secret", "value": SECRET}))
                reply = json.loads(await asyncio.wait_for(ws.recv(), LIMIT_S))
                if reply.get("result") != "OK":
                    raise AssertionError(f"root's write: {reply!r}")
                attackers.append(Attacker(port, holder.path, json.dumps({"command": "read", "key": "secret"})))
                # The owner is looked up as the connection comes in: its answer is the sign.
                return await asyncio.get_running_loop().run_in_executor(None, attackers[0].take_back)
        out = asyncio.run(run())
        texts = [json.loads(text) for text in re.findall(r"^text (.*)$", out, re.M)]
        told = "The owner of this connection is unknown: Caller refused: "
        if (not re.search(r"^answer HTTP/1.1 101", out, re.M) or SECRET in out or len(texts) != 1
                or not texts[0].get("result", "").startswith(told) or texts[0].get("userSessId") != "__BAD__"
                or not out.endswith("closed")):
            raise AssertionError(f"nobody got {out!r}")
    finally:
        for attacker in attackers:
            attacker.close()
        host.stdin.close()
        expect_exit(host, 0)
        holder.remove()


def case_same(exe, echo_exe, _kv_host):
    holder = Holder(False)
    service = Service(exe, echo_exe, "", False)
    attacker = None
    try:
        attacker = Attacker(service.js_port, holder.path)
        caller = service.lines.wait_for(r"Get connection from: PID (\d+); LUID ([0-9a-f]+)-")
        if int(caller.group(2), 16) != NOBODY.pw_uid:
            raise AssertionError(f"the caller is {caller.group(0)!r}")
        spawned = service.lines.wait_for(r"Spawned user process: PID (\d+); LUID ([0-9a-f]+)-")
        if int(spawned.group(2), 16) != NOBODY.pw_uid:
            raise AssertionError(f"the user process is {spawned.group(0)!r}")
        attacker.proc.stdin.write("take\n")
        attacker.proc.stdin.flush()
        attacker.lines.wait_for(r'^text .*"type": ?"status"')
    finally:
        if attacker:
            attacker.close()
        service.close()
        holder.remove()


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    if len(sys.argv) in (4, 5) and sys.argv[1] == "attack":
        attack(int(sys.argv[2]), sys.argv[3], sys.argv[4] if len(sys.argv) == 5 else "")
        return 0
    if len(sys.argv) != 5 or sys.argv[1] not in CASES:
        print(__doc__)
        return 2
    if os.geteuid() != 0:
        print("\nskipped: the hand-off needs another account and a set-uid holder, set up as root")
        return 0
    try:
        skipped = CASES[sys.argv[1]](*sys.argv[2:])
    except Exception as e:  # noqa: BLE001 - any failure is the verdict
        print(f"FAIL: {type(e).__name__}: {e}")
        return 1
    if skipped:
        print(f"\nskipped: {skipped}")
        return 0
    sys.stdout.write(f"\n{sys.argv[1]}: ok\n")
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
