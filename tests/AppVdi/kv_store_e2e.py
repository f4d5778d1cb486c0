#!/usr/bin/env python3
"""The host service's key-value store ("app modeService", on its shipped bounds) against an
account that names its own logon sessions, end to end on loopback, as root. Without a
kernel audit session the session number of a caller is its own XDG_SESSION_ID: the attacker
(nobody, through setpriv) runs one small client process per logon session, each with a
number of its own.

    kv_store_e2e.py sessions <velorin-vdi> <velorin-media-echo> [--no-memory-limit]
        nobody opens 300 logon sessions in turn, each writing a small value: the first 64
        (VelKeyValueMaxSessionsPerAccount) are answered in their own session, every later
        one is closed unanswered, and the run of those refusals is logged in two lines: its
        first, and its count once it has ended. Then nobody writes 1,023 keys of 1,000 +
        1,000 characters into each of 16 of its sessions: it stores less than 16 MiB (VelKeyValueMaxBytesPerAccount)
        and the writes beyond are answered "too much data for this account". A new root
        session still writes and reads, and the service's resident memory (VmHWM, its peak)
        stays below MEMORY_LIMIT_KB (not checked with --no-memory-limit: a sanitizer's
        shadow and quarantine dwarf it); the figures are printed.
    kv_store_e2e.py accounts <velorin-vdi> <velorin-media-echo> [--no-memory-limit]
        ACCOUNTS uids without passwd entries (as an account's subordinate uids are), one after
        the other, fill logon sessions of their own with the large values until a write is
        refused: "too much data for this account" (VelKeyValueMaxBytesPerAccount) or "too
        much data on this host" (past the host's bound, for an account above its share of
        it). Every uid stores some, the service's resident memory grows less than
        ACCOUNTS_GROWTH_KB (its peak against its base; not checked with --no-memory-limit),
        and a new root session still writes and reads.
    kv_store_e2e.py client <port> probe|fill
        one logon session's client, as the case runs it: "probe" writes one small value and
        reads it back,
        "fill" writes the 1,023 large ones (it stops at the first refusal); prints one
        line, "closed" when the service closed the connection, else
        "results <count of each result> session <its userSessId>", and reads nothing else.
Prints "<case>: ok" when all went as expected, "FAIL: ..." (exit 1) otherwise, and
"skipped: ..." when not run as root or where the kernel gives the processes an audit session
(then XDG_SESSION_ID names none).
"""
import base64
import json
import os
import socket
import struct
import sys

LIMIT_S = 30
SESSIONS = 300
FIRST_SESSION = 0x1000
SESSIONS_PER_ACCOUNT = 64  # VelKeyValueMaxSessionsPerAccount's default
FILLED_SESSIONS = 16
FILL_KEYS = 1023
FILL_CHARS = 1000
ACCOUNT_FULL = "too much data for this account"
HOST_FULL = "too much data on this host"
ACCOUNTS = range(70101, 70117)
# The host's bound (32 MiB), and each uid's share of it past the bound as they come: some
# 92 MiB stored. Without the host's bound the 16 uids took the service 265 MB up (96 MB with it).
ACCOUNTS_GROWTH_KB = 160 * 1000
# The service alone took some 13 MB, 31 MB after this run: what nobody may store (16 MiB,
# counted as held) and its 64 sessions. Without the account's bounds the same run took it
# above 150 MB.
MEMORY_LIMIT_KB = 64 * 1024
NO_AUDIT_SESSION = "4294967295"
RUN_QUIET_S = 10  # ObLogV2::AccountRefusalRuns::c_quiet: a run of refusals ends after it


# The client: plain sockets, so that a process per logon session starts quickly.

def ws_open(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=LIMIT_S)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        more = sock.recv(4096)
        if not more:
            raise AssertionError(f"the handshake ended: {head!r}")
        head += more
    if not head.startswith(b"HTTP/1.1 101"):
        raise AssertionError(f"the handshake: {head!r}")
    return sock, head.split(b"\r\n\r\n", 1)[1]


def ws_send(sock, text):
    payload = text.encode()
    mask = os.urandom(4)
    size = len(payload)
    head = bytes([0x81]) + (bytes([0x80 | size]) if size < 126 else bytes([0x80 | 126]) + struct.pack("!H", size))
    sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))


class Reader:
    def __init__(self, sock, pending):
        self.sock, self.buf = sock, pending

    def take(self, count):
        while len(self.buf) < count:
            more = self.sock.recv(65536)
            if not more:
                return None
            self.buf += more
        data, self.buf = self.buf[:count], self.buf[count:]
        return data

    def text(self):
        """The next text frame; None at a close frame or the connection's end."""
        head = self.take(2)
        if head is None or head[0] & 0x0F == 8:
            return None
        size = head[1] & 0x7F
        if size >= 126:
            extended = self.take(2 if size == 126 else 8)
            if extended is None:
                return None
            size = int.from_bytes(extended, "big")
        payload = self.take(size)
        return None if payload is None else payload.decode()


def client(port, mode):
    sock, pending = ws_open(port)
    reader, results, session = Reader(sock, pending), {}, None
    if mode == "probe":
        requests = [{"command": "write", "key": "probe", "value": "1"}, {"command": "read", "key": "probe"}]
    else:
        requests = ({"command": "write", "key": f"{i:04}" + "k" * (FILL_CHARS - 4), "value": "v" * FILL_CHARS}
                    for i in range(FILL_KEYS))
    for request in requests:
        try:
            ws_send(sock, json.dumps(request))
            reply = reader.text()
        except OSError:
            reply = None
        if reply is None:
            print("closed", flush=True)
            return
        reply = json.loads(reply)
        if request["command"] == "read" and reply.get("value") != "1":
            reply["result"] = f"read {reply.get('value')!r}"
        results[reply["result"]] = results.get(reply["result"], 0) + 1
        session = reply["userSessId"]
        if reply["result"] != "OK":
            break
    sock.close()
    print(f"results {json.dumps(results, sort_keys=True)} session {session}", flush=True)


# The case, as root.

def run_client(port, session, as_nobody, mode, uid=None):
    """One client process in its logon session (as nobody, as uid, or as root); its line."""
    import subprocess
    from service_e2e import AS_NOBODY
    as_uid = () if uid is None else ("setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "--")
    cmd = [*(AS_NOBODY if as_nobody else as_uid), sys.executable, "-I", "-S", os.path.abspath(__file__), "client",
           str(port), mode]
    done = subprocess.run(cmd, env={"PATH": "/usr/bin:/bin", "XDG_SESSION_ID": str(session)},
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=LIMIT_S)
    if done.returncode != 0:
        raise AssertionError(f"session {session}: the client ended with {done.returncode}: {done.stdout}")
    return done.stdout.strip()


def memory_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        fields = dict(line.split(":", 1) for line in f if ":" in line)
    return {name: int(fields[name].split()[0]) for name in ("VmRSS", "VmHWM")}


def start_service(exe, echo_exe):
    """The service with a key-value port of its own; its process, lines, folder and port."""
    from app_e2e import LOG_TO_COUT, Folder
    from free_ports import free_port
    for _ in range(3):
        port = free_port()
        folder = Folder(exe, echo_exe, LOG_TO_COUT)
        with open(os.path.join(folder.path, "service_config.ini"), "w") as f:
            f.write(f"VelVdiWebSocketListenPort = 0\nVelKeyValueSrvPort = {port}\nAllowMultipleInstances = 1"
                    + LOG_TO_COUT)
        proc, lines = folder.start(["modeService"])
        try:
            lines.wait_for(r"\[R\.KvSrv\.Srv *\] .*Start listening on .*Port: " + str(port))
            return proc, lines, folder, port
        except AssertionError:  # another process took the port first
            proc.kill()
            proc.wait()
            folder.remove()
    raise AssertionError("the key-value server found no free port")


def case_sessions(exe, echo_exe, memory_limit_kb):
    import re
    import signal
    import time
    from app_e2e import expect_exit
    from service_e2e import NOBODY
    proc, lines, folder, port = start_service(exe, echo_exe)
    try:
        lines.mute()
        before = memory_kb(proc.pid)
        nobody = f"{NOBODY.pw_uid:x}"
        taken, closed, since = 0, 0, time.monotonic()
        for i in range(SESSIONS):
            session = FIRST_SESSION + i
            line = run_client(port, session, True, "probe")
            if line == "closed":
                closed += 1
                continue
            if line != f'results {{"OK": 2}} session {nobody}-{session:x}':
                raise AssertionError(f"session {session}: {line}")
            taken += 1
        opening_s = time.monotonic() - since
        if (taken, closed) != (SESSIONS_PER_ACCOUNT, SESSIONS - SESSIONS_PER_ACCOUNT):
            raise AssertionError(f"{taken} sessions answered, {closed} closed")

        stored = 0
        for i in range(FILLED_SESSIONS):
            session = FIRST_SESSION + i
            line = run_client(port, session, True, "fill")
            m = re.fullmatch(r"results (\{.*\}) session (\S+)", line)
            if not m or m.group(2) != f"{nobody}-{session:x}":
                raise AssertionError(f"session {session} filling: {line}")
            results = json.loads(m.group(1))
            stored += results.get("OK", 0)
            if set(results) - {"OK", ACCOUNT_FULL}:
                raise AssertionError(f"session {session} filling: {line}")
        # 16 MiB at 8,128 bytes a value: some 2,060 of the 16,368.
        if not 1000 < stored < 2500:
            raise AssertionError(f"nobody stored {stored} large values")

        # nobody's run of refusals ends once it has been quiet for RUN_QUIET_S: root's connection
        # after that writes its count, before root's request is logged.
        time.sleep(max(0.0, RUN_QUIET_S + 0.5 - (time.monotonic() - since - opening_s)))
        root = run_client(port, 77, False, "probe")
        if root != 'results {"OK": 2} session 0-4d':
            raise AssertionError(f"root's new session: {root}")
        lines.wait_for(r"Trans for socket port \d+, sess 0-4d")
        after = memory_kb(proc.pid)
        print(f"service memory: VmRSS {before['VmRSS']} kB before, {after['VmRSS']} kB after; "
              f"VmHWM {after['VmHWM']} kB (limit {memory_limit_kb or 'none'} kB); {stored} large values stored; "
              f"{SESSIONS} sessions opened in {opening_s:.1f} s", flush=True)
        if memory_limit_kb and after["VmHWM"] >= memory_limit_kb:
            raise AssertionError(f"the service's peak memory {after['VmHWM']} kB")

        # Every refused session is told of: the run's first line, then its count when it ended.
        refusals, refusal_lines = 0, 0
        for text in lines.text().splitlines():
            if re.search(rf"Connection from port \d+ closed: the account of LUID '{nobody}-[0-9a-f]+' has "
                         rf"{SESSIONS_PER_ACCOUNT} logon sessions already", text):
                refusal_lines += 1
                refusals += 1
            more = re.search(rf"\b(\d+) more new logon sessions refused \(uid {NOBODY.pw_uid}\)", text)
            if more:
                refusal_lines += 1
                refusals += int(more.group(1))
        if refusals != closed or refusal_lines > 2:
            raise AssertionError(f"{refusals} refusals in {refusal_lines} lines, {closed} refused")
        proc.send_signal(signal.SIGTERM)
        expect_exit(proc, 0)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        folder.remove()


def case_accounts(exe, echo_exe, check_memory):
    import re
    import signal
    from app_e2e import expect_exit
    proc, lines, folder, port = start_service(exe, echo_exe)
    try:
        lines.mute()
        before = memory_kb(proc.pid)
        stored, refusals = {}, {}
        for uid in ACCOUNTS:
            stored[uid] = 0
            for i in range(SESSIONS_PER_ACCOUNT):
                session = FIRST_SESSION + i
                line = run_client(port, session, False, "fill", uid)
                m = re.fullmatch(r"results (\{.*\}) session (\S+)", line)
                if not m or m.group(2) != f"{uid:x}-{session:x}":
                    raise AssertionError(f"uid {uid}, session {session} filling: {line}")
                results = json.loads(m.group(1))
                stored[uid] += results.get("OK", 0)
                refused = set(results) - {"OK"}
                if refused - {ACCOUNT_FULL, HOST_FULL}:
                    raise AssertionError(f"uid {uid}, session {session} filling: {line}")
                if refused:
                    refusals[uid] = refused.pop()
                    break
            if uid not in refusals:
                raise AssertionError(f"uid {uid} filled {SESSIONS_PER_ACCOUNT} sessions unrefused")
        print("values stored: " + ", ".join(f"uid {uid} {stored[uid]} ({refusals[uid]})" for uid in ACCOUNTS),
              flush=True)
        root = run_client(port, 78, False, "probe")
        if root != 'results {"OK": 2} session 0-4e':
            raise AssertionError(f"root's new session: {root}")
        after = memory_kb(proc.pid)
        grown = after["VmHWM"] - before["VmRSS"]
        print(f"service memory: VmRSS {before['VmRSS']} kB before, {after['VmRSS']} kB after, VmHWM "
              f"{after['VmHWM']} kB: {grown} kB grown (limit {ACCOUNTS_GROWTH_KB if check_memory else 'none'} kB)",
              flush=True)
        if not all(stored.values()):
            raise AssertionError("a uid stored nothing")
        if check_memory and grown >= ACCOUNTS_GROWTH_KB:
            raise AssertionError(f"the service grew by {grown} kB")
        proc.send_signal(signal.SIGTERM)
        expect_exit(proc, 0)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        folder.remove()


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "client" and sys.argv[3] in ("probe", "fill"):
        client(int(sys.argv[2]), sys.argv[3])
        return 0
    if (len(sys.argv) not in (4, 5) or sys.argv[1] not in ("sessions", "accounts")
            or sys.argv[4:] not in ([], ["--no-memory-limit"])):
        print(__doc__)
        return 2
    if os.geteuid() != 0:
        print("\nskipped: the attacker runs as another account, set up as root")
        return 0
    with open("/proc/self/sessionid") as f:
        if f.read().strip() != NO_AUDIT_SESSION:
            print("\nskipped: the kernel gives these processes an audit session; XDG_SESSION_ID names none")
            return 0
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    from service_e2e import verdict
    if sys.argv[1] == "accounts":
        return verdict(sys.argv[1], lambda: case_accounts(sys.argv[2], sys.argv[3], not sys.argv[4:]))
    return verdict(sys.argv[1], lambda: case_sessions(sys.argv[2], sys.argv[3], None if sys.argv[4:] else MEMORY_LIMIT_KB))


if __name__ == "__main__":
    sys.exit(main())
