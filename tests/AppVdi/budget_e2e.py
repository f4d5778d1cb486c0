#!/usr/bin/env python3
"""What one account can make the host service hold after attach, end to end as root: the
service and its user processes are real processes (service_e2e.Service), the account is
nobody (65534, through setpriv), root's desktop application is Python's "websockets".

    budget_e2e.py frames <velorin-vdi> <velorin-media-echo>
        SESSIONS desktop applications of nobody, each in a logon session of its own, are set
        up; root's is too. The user processes of nobody are stopped (SIGSTOP), their
        service's base resident memory read, and each of nobody's desktop applications then
        sends FRAMES "send"s whose frames are just under the service's frame bound. For
        RUN_S root's session gets a "send" every EVERY_S, each answered within PROMPT_S;
        then nobody's user processes go on (SIGCONT) and every "send" of nobody is answered.
        The service's peak resident memory stays below its base and BUDGET (the relay bytes
        an account's desktop applications may make it hold, VelServiceRelayBytesPerAccount)
        while the user processes are stopped, and below its base and both sides' budgets
        (2 * BUDGET) while everything is relayed after, each with SLACK for the service's own
        bookkeeping.
        Prints the base, the peak, root's round trips and how long the rest took.

    budget_e2e.py accounts <velorin-vdi> <velorin-media-echo>
        The same with ACCOUNTS accounts at once, ACCOUNT_SESSIONS desktop applications each
        (their frames are enough to fill an account's budget): while their user processes are
        stopped, the service's peak resident memory stays below its base and HOST_GROWTH (the
        host's relay bound, each account's share of it, one account's budget and the
        service's own bookkeeping), their reading pauses (one line a run for the host), and root's sends are
        answered within PROMPT_S.
        Prints the base, the peak and root's round trips.
Prints "<case>: ok" when all went as expected, "FAIL: ..." (exit 1) otherwise, and
"skipped: ..." when not run as root.

    budget_e2e.py sender <url>
        a desktop application of nobody (run through setpriv): connects, prints "ready"
        once its user process is connected, sends FRAMES large "send"s on a line "go" of its
        standard input, prints "sent" once its socket took them and, once each has its answer
        ("recv" or "error"), "answered <n>" with n the sends echoed ("recv"), and ends at the
        end of its standard input.
"""
import asyncio
import json
import os
import pwd
import re
import signal
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from app_e2e import DATA_LIMIT, send_text  # noqa: E402
from endpoint_e2e import LIMIT_S, Lines  # noqa: E402
from service_e2e import (DESKTOP_DISPLAY, IN_PROCESS_MEDIA_AT_ONCE, LOGIN, SPAWNED, Service,  # noqa: E402
                         expect_exit, proc_uid, resident_bytes, sanitized, service_case_args, service_verdict)

PY = "/usr/bin/python3"
NOBODY = pwd.getpwnam("nobody")
SESSIONS = 16
FRAMES = 3
BUDGET = 64 * 1024 * 1024
# Beyond the frames' bytes, which the budget bounds: what the service's own bookkeeping and
# the code that first runs during the attack take (some hundred KB were seen while stopped;
# during the drain each of the 32 sockets may keep a 64 KiB piece buffer, and the peaks came
# within 1.5 MB of a 1 MiB allowance).
SLACK = 4 * 1024 * 1024
# The service's frame bound: six bytes for each byte of the largest data, 64 KiB for the rest.
FRAME_BOUND = 6 * DATA_LIMIT + 64 * 1024
# Each "send" carries that many control characters (each escaped in six bytes) after its tag:
# its frame is just under the bound, and the echo's data ("echo: " before it) within the limit.
TAG_ROOM = 32
CONTROLS = DATA_LIMIT - len("echo: ") - TAG_ROOM
RUN_S = 10
EVERY_S = 0.1
PROMPT_S = 2.0
# Everything of nobody's is relayed once its user processes go on: 96 frames of 50 MB, some
# 850 processor seconds in all (its desktop applications, user processes, media processes and
# the service), about 300 s on two processors.
DRAIN_S = 480
# No connection is cut while its user process is stopped.
SERVICE_CONFIG = "VelVdiWsStallLimitMs = 0\n"
ENDS = re.compile(r"Recv error on|\[(Warning|Error) *\]|read nothing for|Client error")
PAUSED = f"The relay bytes of uid {NOBODY.pw_uid} from its desktop applications reached its budget"
# Accounts with passwd entries: a user process starts with its account's environment.
ACCOUNTS = [pwd.getpwnam(name) for name in ("nobody", "bin", "sys", "games", "man", "lp", "mail", "news")]
# The relay holds a session's desktop application after a frame of this size: two sessions'
# frames are more than an account's budget.
ACCOUNT_SESSIONS = 2
# What the service may grow by with every account at its budget: 64 MiB (the host's bound)
# and up to as much again in the accounts' shares of it, one account's budget past its share
# (64 MiB), and the bookkeeping of the sessions. Without the host's bound eight accounts took
# it 471 MB up (118-123 MB with it).
HOST_GROWTH = 320 * 1000 * 1000


def paused_line(uid):  # a uid, or a pattern of one
    """The service's line for an account whose reading paused, at its budget or at the host's bound."""
    return (rf"The relay bytes (of uid {uid} from its desktop applications reached its budget|from the host's "
            rf"desktop applications reached its bound of \d+ and uid {uid} holds more than its share)")


def big_send(msg_id):
    """The frame of a large "send", as json.dumps would write it (made without its pass)."""
    frame = '{"ver": "1.1", "type": "send", "id": %d, "data": "big-%d-' % (msg_id, msg_id) + "\\u0001" * CONTROLS + '"}'
    return frame


async def sender(url):
    import websockets
    loop = asyncio.get_running_loop()
    lines = asyncio.Queue()

    def read_stdin():
        for line in sys.stdin:
            loop.call_soon_threadsafe(lines.put_nowait, line.strip())
        loop.call_soon_threadsafe(lines.put_nowait, None)
    threading.Thread(target=read_stdin, daemon=True).start()
    # No pings: a service that reads nothing while it is held answers none.
    async with websockets.connect(url, open_timeout=LIMIT_S, max_size=None, max_queue=4, ping_interval=None) as ws:
        connected, answered, refused, errors = asyncio.Event(), set(), set(), []

        async def read():
            async for text in ws:
                msg = json.loads(text)
                kind = msg.get("type")
                if kind == "transport_state" and msg.get("remote_connected") is True:
                    connected.set()
                elif kind == "recv" and msg.get("data", "").startswith("echo: big-"):
                    answered.add(int(msg["data"].split("-")[1]))
                elif kind == "error":
                    if msg.get("id_orig") is not None:
                        refused.add(msg["id_orig"])
                    errors.append({k: v for k, v in msg.items() if k != "data"})
        reader = asyncio.create_task(read())
        await asyncio.wait_for(connected.wait(), LIMIT_S)
        print("ready", flush=True)
        if await lines.get() != "go":
            return
        for i in range(1, FRAMES + 1):
            await ws.send(big_send(i))  # waits while the service reads nothing more
        print("sent", flush=True)
        deadline = time.monotonic() + DRAIN_S
        while len(answered | refused) < FRAMES and time.monotonic() < deadline and not reader.done():
            await asyncio.sleep(0.05)
        for e in errors:
            print(f"error {json.dumps(e)}", flush=True)
        if reader.done():
            why = reader.exception() if not reader.cancelled() else "cancelled"
            print(f"reading ended: {why!r} (close code {ws.close_code}, reason {ws.close_reason!r})", flush=True)
        # Only echoes count: a refused send was dropped.
        print(f"answered {len(answered - refused)}", flush=True)
        while await lines.get() is not None:
            pass
        reader.cancel()


class Sender:
    """A desktop application of an account (nobody unless told) in a process of its own, in a
    logon session of its own."""

    def __init__(self, service, account=NOBODY):
        as_account = ("setpriv", f"--reuid={account.pw_uid}", f"--regid={account.pw_gid}", "--clear-groups", "--")
        cmd = ["/bin/sh", "-c", LOGIN, "sh", str(account.pw_uid), *as_account, PY, os.path.abspath(__file__),
               "sender", service.url()]
        env = {"PATH": "/usr/bin:/bin", "HOME": account.pw_dir, "USER": account.pw_name, "LOGNAME": account.pw_name,
               **DESKTOP_DISPLAY}
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, env=env, start_new_session=True)
        service.procs.append(self.proc)
        self.lines = Lines(self.proc, account.pw_name)

    def tell(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def finish(self):
        self.proc.stdin.close()
        expect_exit(self.proc, 0)


def largest_mappings(pid, count=6):
    """The resident bytes of the process's largest mappings, largest first."""
    sizes, name = [], ""
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            fields = line.split()
            if "-" in fields[0] and not fields[0].endswith(":"):
                name = fields[5] if len(fields) > 5 else "[anon]"
            elif fields[0] == "Rss:":
                sizes.append((int(fields[1]) * 1024, name))
    return ", ".join(f"{size} {name}" for size, name in sorted(sizes, reverse=True)[:count])


def spread(times):
    ms = sorted(t * 1000 for t in times)
    return f"median {statistics.median(ms):.0f} ms, most {ms[-1]:.0f} ms over {len(ms)}"


def case_frames(service):
    senders = []
    stopped = []
    try:
        async def run():
            nonlocal stopped
            root_ready, root_go = asyncio.Event(), asyncio.Event()
            root_times = []
            rooted = asyncio.ensure_future(root_sends(service, root_ready, root_go, root_times))
            await asyncio.wait_for(root_ready.wait(), LIMIT_S)

            since = time.monotonic()
            for _ in range(SESSIONS):
                senders.append(Sender(service))
            for s in senders:
                await asyncio.to_thread(s.lines.wait_for, r"^ready$", LIMIT_S * 4)
            print(f"{SESSIONS} sessions of nobody set up in {time.monotonic() - since:.1f} s", flush=True)
            users = [int(service.lines.wait_for(SPAWNED, nth=n).group(1)) for n in range(1, SESSIONS + 2)]
            stopped = [pid for pid in users if proc_uid(pid) == NOBODY.pw_uid]
            if len(stopped) != SESSIONS:
                raise AssertionError(f"{len(stopped)} user processes of nobody, expected {SESSIONS}")
            for pid in stopped:
                os.kill(pid, signal.SIGSTOP)
            base = resident_bytes(service.proc.pid, "VmRSS")
            base_peak = resident_bytes(service.proc.pid, "VmHWM")
            print(f"service resident before: {base} bytes (peak so far {base_peak})", flush=True)

            for s in senders:
                s.tell("go")
            # The service has read all it will read while the user processes are stopped.
            try:
                await asyncio.to_thread(service.lines.wait_for, PAUSED, LIMIT_S * 2)
                paused = True
            except AssertionError:
                paused = False
            print(f"the service {'paused' if paused else 'did not pause'} nobody's reading", flush=True)
            root_go.set()
            await rooted
            during = resident_bytes(service.proc.pid, "VmHWM")
            print(f"the service's largest mappings now: {largest_mappings(service.proc.pid)}", flush=True)
            print(f"root's sends while nobody's user processes were stopped: {spread(root_times)}", flush=True)
            print(f"service peak resident while stopped: {during} bytes, {during - base} above the base", flush=True)
            for pid in stopped:
                os.kill(pid, signal.SIGCONT)
            resumed = time.monotonic()
            stopped = []
            # Each sender gives up DRAIN_S after it sent, before they went on: one bound for all.
            until = resumed + DRAIN_S + LIMIT_S
            for s in senders:
                left = max(until - time.monotonic(), 1.0)
                answered = await asyncio.to_thread(s.lines.wait_for, r"^answered (\d+)$", left)
                if int(answered.group(1)) != FRAMES:
                    raise AssertionError(f"a desktop application of nobody got {answered.group(1)} answers of {FRAMES}")
            print(f"all {SESSIONS * FRAMES} sends of nobody answered {time.monotonic() - resumed:.1f} s after "
                  f"its user processes went on", flush=True)
            peak = resident_bytes(service.proc.pid, "VmHWM")
            print(f"service peak resident: {peak} bytes, {peak - base} above the base of {base} "
                  f"(budget {BUDGET} each way)", flush=True)
            if during - base >= BUDGET + SLACK and not sanitized(service.proc.pid):
                raise AssertionError(f"while stopped the service's peak resident memory {during} was "
                                     f"{during - base} above its base")
            if not paused:
                raise AssertionError("the service never paused reading nobody's desktop applications")
            if not root_times or max(root_times) > PROMPT_S:
                raise AssertionError(f"root waited longer than {PROMPT_S} s")
            # Both sides' budgets once the user processes answer; a sanitizer's runtime keeps freed
            # memory aside for a while.
            if peak - base >= 2 * BUDGET + SLACK and not sanitized(service.proc.pid):
                raise AssertionError(f"the service's peak resident memory {peak} is {peak - base} above its base")
        try:
            asyncio.run(run())
        except AssertionError:
            # What ended a connection, or warned, in the service and its user processes (their
            # lines come out of the service's standard output too).
            ends = [line for line in service.lines.text().splitlines() if ENDS.search(line)]
            print(f"{len(ends)} lines of ends and warnings{', the last ones:' if ends else ''}", flush=True)
            for line in ends[-40:]:
                print(f"  {line}", flush=True)
            raise
        errors = [line for s in senders for line in s.lines.lines if line and line.startswith("error ")]
        print(f"nobody's errors: {len(errors)}{': ' + errors[0] if errors else ''}")
    finally:
        for pid in stopped:
            os.kill(pid, signal.SIGCONT)
        for s in senders:
            if s.proc.poll() is None:
                s.finish()
    service.stop()


async def root_sends(service, ready, go, times):
    """Root's desktop application: once its user process is there it sets ready; on go it
    sends a "send" every EVERY_S for RUN_S, each round trip added to times."""
    import websockets
    async with websockets.connect(service.url(), open_timeout=LIMIT_S) as ws:
        pending, connected = {}, asyncio.Event()

        async def read():
            async for text in ws:
                msg = json.loads(text)
                if msg.get("type") == "recv" and msg.get("data", "").startswith("echo: "):
                    pending.pop(msg["data"][6:], asyncio.Future()).set_result(time.monotonic())
                elif msg.get("type") == "transport_state" and msg.get("remote_connected") is True:
                    connected.set()
        reader = asyncio.ensure_future(read())
        await asyncio.wait_for(connected.wait(), LIMIT_S)
        ready.set()
        await go.wait()
        n, end = 0, time.monotonic() + RUN_S
        while time.monotonic() < end:
            n += 1
            tag, answered = f"root-{n}", asyncio.get_running_loop().create_future()
            pending[tag] = answered
            since = time.monotonic()
            await ws.send(send_text(n, tag))
            times.append(await asyncio.wait_for(answered, LIMIT_S) - since)
            await asyncio.sleep(EVERY_S)
        reader.cancel()


def case_accounts(service):
    senders, stopped = [], []
    try:
        async def run():
            nonlocal stopped
            root_ready, root_go, root_times = asyncio.Event(), asyncio.Event(), []
            rooted = asyncio.ensure_future(root_sends(service, root_ready, root_go, root_times))
            await asyncio.wait_for(root_ready.wait(), LIMIT_S)
            since = time.monotonic()
            for account in ACCOUNTS:
                senders.extend(Sender(service, account) for _ in range(ACCOUNT_SESSIONS))
            for s in senders:
                await asyncio.to_thread(s.lines.wait_for, r"^ready$", LIMIT_S * 4)
            print(f"{len(senders)} sessions of {len(ACCOUNTS)} accounts set up in {time.monotonic() - since:.1f} s",
                  flush=True)
            users = [int(service.lines.wait_for(SPAWNED, nth=n).group(1)) for n in range(1, len(senders) + 2)]
            stopped = [pid for pid in users if proc_uid(pid) != 0]
            if len(stopped) != len(senders):
                raise AssertionError(f"{len(stopped)} user processes of the accounts, expected {len(senders)}")
            for pid in stopped:
                os.kill(pid, signal.SIGSTOP)
            base = resident_bytes(service.proc.pid, "VmRSS")
            print(f"service resident before: {base} bytes", flush=True)
            for s in senders:
                s.tell("go")
            # The accounts have read what they may before root's sends start. Pauses are one
            # run for the host (the first account's line, the others counted), so the line of
            # one of them shows the bound at work; the peak below shows it held for all.
            unpaused = []
            try:
                await asyncio.to_thread(service.lines.wait_for, paused_line(r"\d+"), LIMIT_S * 2)
            except AssertionError:
                unpaused = [account.pw_name for account in ACCOUNTS]
            root_go.set()
            await rooted
            during = resident_bytes(service.proc.pid, "VmHWM")
            print(f"root's sends while the accounts' user processes were stopped: {spread(root_times)}", flush=True)
            print(f"service peak resident while stopped: {during} bytes, {during - base} above the base "
                  f"(limit {HOST_GROWTH})", flush=True)
            if during - base >= HOST_GROWTH and not sanitized(service.proc.pid):
                raise AssertionError(f"while stopped the service's peak resident memory {during} was "
                                     f"{during - base} above its base")
            if unpaused:
                raise AssertionError(f"the service never paused reading the accounts {unpaused}")
            if not root_times or max(root_times) > PROMPT_S:
                raise AssertionError(f"root waited longer than {PROMPT_S} s")
        asyncio.run(run())
    finally:
        for pid in stopped:
            os.kill(pid, signal.SIGCONT)
        # Their frames are not waited for: relaying them all would take many processor minutes.
        for s in senders:
            if s.proc.poll() is None:
                os.killpg(s.proc.pid, signal.SIGKILL)
                s.proc.wait()
    service.stop()


CASES = ("frames", "accounts")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "sender":
        asyncio.run(sender(sys.argv[2]))
        return 0
    if isinstance(args := service_case_args(CASES, __doc__), int):
        return args
    case, exe, echo_exe = args

    def run(services):
        services.append(Service(exe, echo_exe, IN_PROCESS_MEDIA_AT_ONCE, False, service_config=SERVICE_CONFIG))
        services[0].lines.mute()
        (case_frames if case == "frames" else case_accounts)(services[0])
    return service_verdict(case, run)


if __name__ == "__main__":
    sys.exit(main())
