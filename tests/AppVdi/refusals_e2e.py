#!/usr/bin/env python3
"""Refusals of the host service ("app modeService"), end to end as root: each is told to its
caller, and a run of them is one line for the host however many uids take part.

    refusals_e2e.py <case> <velorin-vdi> <velorin-media-echo>
        nopasswd  UIDS uids without a passwd entry (62000 and up, as subordinate uids are)
                  each open CONNECTIONS desktop connections, one after the other, each after a
                  key-value connection that closes at once: each desktop connection gets
                  the "error" "Service init error: uid <uid> has no account on this host (no
                  passwd entry): ..." and a close frame (1008) with that reason, and no user
                  process starts. Meanwhile and up to the service's stop the service writes
                  no "Set-up failed", no exception and no stack trace, one line that names the
                  refusal, and the run's count with the number of uids, which comes once the
                  refusals have been quiet for QUIET_S, with no other connection; no other
                  Warning, and no line of a single caller's connection.
        nomedia   a user process whose media executable (VelVdiJsExe) does not exist: root's
                  desktop application gets an "error" that names it ("... (VelVdiJsExe) does
                  not exist"), then, as its last error, "User socket is disconnected (the user
                  process: ended by a failure: ...)" with the user process's whole failure, and
                  as much of it as fits as its close frame's reason (1011); the service's log
                  names the account and the failure
        overrate  a uid without a passwd entry opens FLOOD connections at once, each sending
                  its upgrade request: every one gets an HTTP answer (those over its accept rate
                  "429 Too Many Requests", over its places "503 Service Unavailable", with the
                  reason), none a bare close.
    refusals_e2e.py flood <port> <count>
        the part of the overrate case: prints "answers <n> <status line>" for each distinct
        first line of the answers ("closed" for a connection closed without one).
Prints "<case>: ok" when all went as expected, "FAIL: ..." (exit 1) otherwise, and
"skipped: ..." when not run as root.

    refusals_e2e.py desktop <url> <count>
        a desktop application's part: opens count connections one after the other, each
        read to its close; prints "closed <code> <reason> | <the errors' infos, joined by
        ' || '>" for each.
"""
import asyncio
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from endpoint_e2e import LIMIT_S, Lines, recv_until  # noqa: E402
from fairness_e2e import ServiceWithKeyValue  # noqa: E402
from free_ports import free_port  # noqa: E402
from service_e2e import Service, as_account, expect_exit, service_case_args, service_verdict  # noqa: E402

PY = "/usr/bin/python3"
FIRST_UID = 62000
UIDS = 16
CONNECTIONS = 8
# A run of refusals is written once they have been quiet this long.
QUIET_S = 10
NO_ACCOUNT = "has no account on this host (no passwd entry): no user process can be started for it"


class Uid:
    """A uid with no passwd entry."""

    def __init__(self, uid):
        self.pw_uid = self.pw_gid = uid


def desktop_part(url, count, kv_url=None):
    import websockets

    async def kv_connection():
        # Opened and closed at once: a caller the store does nothing for.
        async with websockets.connect(kv_url, open_timeout=LIMIT_S):
            pass

    async def one():
        infos = []
        async with websockets.connect(url, open_timeout=LIMIT_S) as ws:
            try:
                while True:
                    msg = json.loads(await asyncio.wait_for(ws.recv(), 2 * LIMIT_S))
                    if msg.get("type") == "error":
                        infos.append(msg.get("info", ""))
            except websockets.ConnectionClosed:
                pass
        print(f"closed {ws.close_code} {ws.close_reason} | {' || '.join(infos)}", flush=True)

    async def retried(connect):
        # The host's accept rate answers a burst of many uids "429" with "Retry-After": a
        # client as the desktop application's, it tries again when told (bounded).
        for attempt in range(30):
            try:
                return await connect()
            except websockets.InvalidStatusCode as e:
                if e.status_code != 429 or attempt == 29:
                    raise
                await asyncio.sleep(float(e.headers.get("Retry-After", "1")))

    async def run():
        for _ in range(count):
            if kv_url:
                await retried(kv_connection)
            await retried(one)
    asyncio.run(run())


FLOOD = 200
UPGRADE = ("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n").encode()


def flood_part(port, count):
    import collections
    import socket
    socks = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=LIMIT_S)
        s.sendall(UPGRADE)
        socks.append(s)
    seen = collections.Counter()
    for s in socks:
        try:
            data = recv_until(s, b"\r\n")
        except OSError:
            data = b""
        seen[data.split(b"\r\n", 1)[0].decode(errors="replace") if b"\r\n" in data else "closed"] += 1
        s.close()
    for line, n in seen.items():
        print(f"answers {n} {line}", flush=True)


def case_overrate(service):
    cmd = [*as_account(Uid(FIRST_UID + 50)), PY, os.path.abspath(__file__), "flood", str(service.js_port), str(FLOOD)]
    got = subprocess.run(cmd, capture_output=True, text=True, timeout=4 * LIMIT_S, cwd="/",
                         env={"PATH": "/usr/bin:/bin", "HOME": "/"})
    answers = dict((m.group(2), int(m.group(1))) for m in re.finditer(r"^answers (\d+) (.*)$", got.stdout, re.M))
    print(f"{FLOOD} connections at once: {answers}", flush=True)
    if sum(answers.values()) != FLOOD or "closed" in answers:
        raise AssertionError(f"connections closed without an answer: {answers} {got.stderr[-300:]!r}")
    if not answers.get("HTTP/1.1 429 Too Many Requests"):
        raise AssertionError(f"none answered over the accept rate: {answers}")
    service.stop()


def case_nopasswd(service):
    mark = len(service.lines.lines)
    parts = []
    for uid in range(FIRST_UID, FIRST_UID + UIDS):
        cmd = [*as_account(Uid(uid)), PY, os.path.abspath(__file__), "desktop", service.url(), str(CONNECTIONS),
               f"ws://127.0.0.1:{service.kv_port}/"]
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, env={"PATH": "/usr/bin:/bin", "HOME": "/"}, cwd="/")
        service.procs.append(proc)
        lines = Lines(proc, f"uid{uid}")
        lines.mute()  # 128 like lines: only the others are printed, below
        parts.append((uid, proc, lines))
    for uid, proc, lines in parts:
        text = f"uid {uid} {NO_ACCOUNT}"
        expected = f"closed 1008 {text} | Service init error: {text}"
        try:
            expect_exit(proc, 0, 4 * LIMIT_S)
        finally:
            for line in lines.text().splitlines():
                if line != expected:
                    print(f"uid{uid}| {line}", flush=True)
        got = re.findall(r"^closed .*$", lines.text(), re.M)
        want = [expected] * CONNECTIONS
        if got != want:
            raise AssertionError(f"uid {uid}'s connections: {got[:2]} ({len(got)}), expected {want[0]!r} each")
    # The run's count comes once refusals have been quiet for 10 s, with no other connection
    # and before the service's end.
    ended = time.monotonic()
    count = rf"\b{UIDS * CONNECTIONS - 1} more callers refused \({UIDS} uids\)"
    try:
        service.lines.wait_for(count, QUIET_S + LIMIT_S)
    except AssertionError as e:
        raise AssertionError(f"no count of the run in {QUIET_S + LIMIT_S} s of quiet: {e}") from None
    print(f"the run's count came {time.monotonic() - ended:.1f} s after the last caller ended", flush=True)
    service.stop()
    written = [line for line in service.lines.lines[mark:] if line is not None]
    print(f"{UIDS} uids, {UIDS * CONNECTIONS} connections refused; the service wrote {len(written)} lines:", flush=True)
    for line in written[:20]:
        print(f"  {line}")
    faults = [line for line in written
              if re.search(r"Set-up failed|Exception type|Spawned user process|CreateEnvironmentBlock|^\|\|\|\|", line)]
    if faults:
        raise AssertionError(f"{len(faults)} lines of failed starts or exceptions, the first: {faults[0]!r}")
    # The refused callers, and their key-value connections that close at once, cause no line
    # of their own beyond the run's: their sessions' ends and their connections' closes are
    # traces.
    loud = [line for line in written if re.search(r"\[(Warning|Error) *\]", line)
            and not re.search(r"are only counted$|\] \d+ more .* \((\d+ uids|uid \d+)\)$", line)]
    if loud:
        raise AssertionError(f"{len(loud)} warnings or errors besides the runs' lines: {loud[:4]}")
    if len(written) > 16:
        raise AssertionError(f"{len(written)} lines written for the refused callers")
    per_caller = [line for line in written
                  if re.search(r"Going to delete socket|Multiple calls for Shutdown|has read nothing for", line)]
    if per_caller:
        raise AssertionError(f"{len(per_caller)} lines of single callers, the first: {per_caller[0]!r}")
    named = [line for line in written if NO_ACCOUNT in line]
    if len(named) != 1:
        raise AssertionError(f"{len(named)} lines name the refusal, expected one for the host")
    counted = [line for line in written if re.search(count, line)]
    if len(counted) != 1:
        raise AssertionError(f"no line with the run's count ({UIDS * CONNECTIONS - 1}) and its {UIDS} uids")


# A session's user process in WebRTC mode starts its media process itself.
# A name long enough that the failure naming it is cut in a close frame's 123 bytes, as an
# ordinary install path is.
NO_MEDIA = "no-such-media-program-installed-under-a-name-as-long-as-a-vendor-gives-it"
NO_MEDIA_CONFIG = f"VelWebRtcMode = true\nVelVdiJsExe = {NO_MEDIA}\n"
DOES_NOT_EXIST = rf"the media executable '/[^']*/{NO_MEDIA}' \(VelVdiJsExe\) does not exist"


def case_nomedia(service):
    cmd = [PY, os.path.abspath(__file__), "desktop", service.url(), "1"]
    env = {"PATH": "/usr/bin:/bin", "HOME": "/root", "DISPLAY": ":10.0", "XRDP_SESSION": "10", "XDG_SESSION_ID": "89"}
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            env=env, cwd="/")
    service.procs.append(proc)
    lines = Lines(proc, "desktop")
    expect_exit(proc, 0, 4 * LIMIT_S)
    got = lines.wait_for(r"^closed (\d+) (.*?) \| (.*)$")
    print(f"the desktop application: {got.group(0)}", flush=True)
    infos = got.group(3).split(" || ")
    if not any(re.search(DOES_NOT_EXIST, info) for info in infos):
        raise AssertionError(f"no error names the media executable: {infos}")
    # The user process's close frame names its failure, cut to a frame's 123 bytes: the last
    # "error" carries the whole failure on, as the user process told it, the close frame as
    # much of it as fits; the service's log names the account and the failure.
    media = os.path.join(service.folder.path, NO_MEDIA)
    failure = (f"ended by a failure: the media process failed twice within 15 s: the media executable '{media}' "
               "(VelVdiJsExe) does not exist")
    if len(failure.encode()) <= 123:
        raise AssertionError(f"the failure is not cut in a close frame: {failure!r}")
    told = f"User socket is disconnected (the user process: {failure})"
    closed = ("1011", told.encode()[:123].decode(errors="ignore"))
    if infos[-1] != told or (got.group(1), got.group(2)) != closed:
        raise AssertionError(f"last error {infos[-1]!r} and close {got.group(1)} {got.group(2)!r}, expected {told!r} "
                             f"and {closed}")
    service.lines.wait_for(r"\[Warning *\] The user process of account 0( \(root\))? " + re.escape(failure) + "$")
    service.stop()


CASES = ("nopasswd", "nomedia", "overrate")


def main():
    if len(sys.argv) in (4, 5) and sys.argv[1] == "desktop":
        desktop_part(sys.argv[2], int(sys.argv[3]), sys.argv[4] if len(sys.argv) == 5 else None)
        return 0
    if len(sys.argv) == 4 and sys.argv[1] == "flood":
        flood_part(int(sys.argv[2]), int(sys.argv[3]))
        return 0
    if isinstance(args := service_case_args(CASES, __doc__), int):
        return args
    case, exe, echo_exe = args

    def run(services):
        if case == "nopasswd":
            services.append(ServiceWithKeyValue(exe, echo_exe, "", free_port()))
        else:
            services.append(Service(exe, echo_exe, NO_MEDIA_CONFIG if case == "nomedia" else "", False))
        if case == "nomedia":
            case_nomedia(services[0])
            return
        services[0].lines.mute()
        (case_nopasswd if case == "nopasswd" else case_overrate)(services[0])
    return service_verdict(case, run)


if __name__ == "__main__":
    sys.exit(main())
