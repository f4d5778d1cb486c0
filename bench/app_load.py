#!/usr/bin/python3
"""The main job ("app") or the host service ("app modeService") under load: desktop
applications (Python "websockets" clients), each sending a 1 KiB "send" every 10 ms, whose
"recv" must come back from the media stand-in as "echo: " followed by the data sent, every
one, in order. Prints the round-trip latency (p50, p99, max, and p99 per 10 s), what was
lost or out of order, the resident memory of the serving processes over time, which
should be flat after the first 10 s, and their processor time. A bystander process that
only sleeps 1 ms at a time shows how late the machine itself wakes a process meanwhile.

    app_load.py <velorin-vdi> <velorin-media-echo> <shipped config.ini> [--through jobs|service|both]
                [--clients 50] [--duration 60] [--interval-ms 10] [--size 1024] [--workers 5]
                [--phase spread|aligned] [--burst 1] [--window 0] [--rounds 3] [--bridge-processors 4]

--phase spread (the default): the applications send on schedules shifted against each
other by an equal share of the interval, as independent applications do; aligned: all of
them send at the same instants, a burst of one message per application every interval
(the worst case for the host, which takes a burst one message after the other).

--burst N: each application sends N messages back to back at each of its instants (N times
as many messages); the later ones of a burst should come back as fast as the first.

--window N (N > 0): top rate instead of a schedule: each application keeps N "send"s in
flight for --duration, sending the next as soon as an answer comes (--interval-ms, --burst
and --phase do not apply); the figure to read is then the answers per second of all
clients together (with the processor time per round trip beside it). Whether the clients
kept up does not apply either: they send as fast as they are answered, so with too few
processors of their own they become the limit (their processor share says so).

--through jobs (the default): the main job serves one desktop application at a time: a
second connection replaces the first (the script checks this on a job of its own first and
says what it saw). So every client gets a main job of its own, each started the way
tests/AppVdi/app_e2e.py starts one (a folder of its own with the executable, the stand-in
and the shipped configuration, a private XDG_RUNTIME_DIR), on a free loopback port. The
clients run in a few worker processes so that Python keeps up.

--through service (as root): one host service from a folder of its own, as
tests/AppVdi/service_e2e.py makes one, but logging as shipped, to its files only, and its
standard output (which its user processes share, printing every message they pass) on
/dev/null: read by this script, each relayed frame cost the service a pipe write and the
user processes stalled on a full pipe whenever the reader fell behind (so its "SrvJs" port
is chosen here and its user processes are found as its children); its user processes on
the shipped configuration (each runs the endpoint side and the stand-in itself). The service keeps one session per logon session: a second
desktop application of the same logon session replaces the first ("Duplicated LUID ..."),
which the script checks first and says. By design, then, clients of one account and logon
session cannot be served at once; the script runs what the design serves: each client in a
process of its own whose environment names a logon session of its own (XDG_SESSION_ID,
which counts where the kernel gives the process no audit session; with one, it says so and
stops). Memory is that of the service and its user processes; --workers does not apply.

--through both (as root): the main jobs and the host service in one run, taking turns for
--rounds rounds each (3 by default; the main jobs first in each, every round with processes
of its own), so that both meet the same machine, a noisy one included. The clients of both
run in a process each, as the service's must (--workers does not apply): a Python client
takes as much of a processor as a main job does, so 50 processes of them against 5 would
load the service's side alone with a processor and more. A line of figures
per round, then the service's against the main jobs', each the median of its rounds (one
burst of other load cannot decide the ratio): what was lost, p50 and p99 and their ratios,
the processor time per round trip of the service's way (the service and its user processes
together, each user process doing a main job's work beside it) against a main job's, its
memory growth, the set-up time of all sessions at once.

Every client connects at one common moment, so the set-up line says how long the serving
side took to serve that many new sessions at once. The processor time per round trip is the
serving processes' processor time over the sampled span divided by the round trips answered
in it; the clients' own processor time (this script's workers) says how much of the machine
the load itself takes. Each client also says whether it kept up itself: how late it sent
against its schedule and how many bytes waited unread for it (in its socket and its
library's queue); a client over 5 ms late (p99) or with 64 KiB unread is a starved load
generator, whose lag shows in the round trips as if it were the bridge's.

--bridge-processors N (4 by default): the bridge (the main jobs, or the service with its
user processes and their media stand-ins) runs on the first N processors this script may
use, its clients, the bystander and this script on the rest, so that the load generator
never takes the bridge's processors nor the bridge the clients'; the script says where each
runs. 0, or no processor left for the clients: no placement (said so). A round whose clients
fell behind all the same is void: its line says so, and it is left out of the medians of
--through both, which say how many rounds were void.

A round in which no client could be served (none connected) counts every send of every
schedule as lost and goes on to its figures and the next round.

Each client, each main job and the service run in a session of their own, as desktop
applications, desktop sessions' jobs and a systemd service do (the service gives each user
process one): where the kernel's scheduler shares the processors between sessions first
(autogroup), the processes of one session share one share.

A client that lost sends (or met an error or a problem) leaves its serving side's folder in
place to trace the loss: its main job's folder, or the service's (its log and those of its
user processes), with the executable, the configuration, the logs and lost_clients.json (the
losing clients' outcomes); a line names each such client and the folder. Every other folder
is removed.

Exits 0 when every message came back in order, 1 otherwise, 2 on bad arguments.
"""
import argparse
import asyncio
import fcntl
import json
import multiprocessing
import os
import random
import re
import signal
import socket
import struct
import subprocess
import sys
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "AppVdi"))
import service_e2e  # noqa: E402
from app_e2e import Folder, expect_exit  # noqa: E402

LIMIT_S = 60
# The external-command port lies this far above the WebSocket port.
EXT_CMD_OFFSET = 5
RSS_PERIOD_S = 1.0
# The bystander's sleep, and the lateness it counts.
BYSTANDER_SLEEP_S, BYSTANDER_LATE_S = 0.001, 0.005
# How often a client looks at what waits unread for it.
UNREAD_PERIOD_S = 0.1
# A client falls behind when it sends later than this after its schedule (its p99) or more
# than this waits unread for it: its figures are then the load generator's, not the bridge's.
CLIENT_LATE_S, CLIENT_UNREAD_BYTES = 0.005, 64 * 1024
# Growth after the first 10 s that still counts as flat.
FLAT_MIB, FLAT_SHARE = 2.0, 0.05
# /proc/<pid>/sessionid of a process outside any audit session.
NO_AUDIT_SESSION = 4294967295
# The clients' XDG_SESSION_ID lie above this, far from the numbers of real logins.
SESSION_BASE = 3_000_000_000
# Each read of asyncio's sockets takes a 256 KiB buffer, which glibc's allocator in a fresh
# process maps and unmaps at every read (its threshold for mapping rises only when it frees a
# large block, which a worker forked from this script had inherited by chance): three system
# calls and page faults a message, half as much processor again for the clients of one way as
# for the other's. The clients keep such buffers in their heap.
CLIENT_ENV = {"GLIBC_TUNABLES": "glibc.malloc.mmap_threshold=1048576:glibc.malloc.trim_threshold=4194304"}
# The processors of the bridge's processes (main() decides; None: wherever they may run).
BRIDGE_PROCESSORS = None


def on_bridge_processors():
    """In a bridge process before it runs the program: onto the bridge's processors, which
    its children (user processes, media stand-ins) inherit."""
    if BRIDGE_PROCESSORS:
        os.sched_setaffinity(0, BRIDGE_PROCESSORS)


def place(bridge_count):
    """Puts this script (and so its clients and bystander, which inherit it) on the
    processors it may use beyond the first bridge_count, which the bridge gets; says so."""
    global BRIDGE_PROCESSORS
    allowed = sorted(os.sched_getaffinity(0))
    if bridge_count <= 0 or len(allowed) <= bridge_count:
        print(f"no placement: the bridge and its clients share the {len(allowed)} processors this script may use")
        return
    BRIDGE_PROCESSORS = set(allowed[:bridge_count])
    clients = allowed[bridge_count:]
    os.sched_setaffinity(0, clients)
    print(f"the bridge runs on processors {processor_list(allowed[:bridge_count])}, its clients, the bystander "
          f"and this script on {processor_list(clients)}")


def processor_list(numbers):
    return ",".join(str(n) for n in numbers)


def ephemeral_low():
    """The lowest port the kernel hands out for a port-0 bind or an outgoing connection."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def free_ports(count):
    """Loopback ports that are free now, with their external-command ports free as well and
    none the external-command port of another. They lie below the kernel's ephemeral range:
    the jobs started first take ephemeral ports for their own links and children, and one of
    those must not be the port a later job was given (its client would reach the wrong
    server)."""
    high = ephemeral_low() - 1 - EXT_CMD_OFFSET
    low = max(1024, high - 20000)
    if high - low < count * 4:
        raise AssertionError(f"too few ports below the ephemeral range for {count} clients")
    ports = []
    start = random.randint(low, high)  # runs side by side need not meet
    for port in list(range(start, low - 1, -1)) + list(range(high, start, -1)):
        if len(ports) == count:
            break
        if any(abs(port - p) == EXT_CMD_OFFSET for p in ports):
            continue
        if all(bindable(p) for p in (port, port + EXT_CMD_OFFSET)):
            ports.append(port)
    if len(ports) < count:
        raise AssertionError(f"only {len(ports)} free ports below the ephemeral range")
    return ports


def bindable(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def logs_in_folder(folder, config_name="config.ini"):
    """The log folder inside the run's folder, removed with it: as root the data folder is the
    system's whatever XDG_DATA_HOME says, and 50 jobs' logs (and their cleaning) there would
    crowd out those of the host's real runs. A configuration that names its own is kept."""
    path = os.path.join(folder.path, config_name)
    with open(path) as f:
        if re.search(r"^\s*LogToFilePath\s*=", f.read(), re.M):
            return
    with open(path, "a") as f:
        f.write(f"\nLogToFilePath = {os.path.join(folder.path, 'Logs')}\n")


class Job:
    """One main job from a folder of its own, output discarded (the stand-in prints every message)."""

    def __init__(self, exe, echo_exe, config_text, port):
        self.folder = Folder(exe, echo_exe, config_text)
        logs_in_folder(self.folder)
        self.port = port
        env = dict(os.environ, XDG_RUNTIME_DIR=self.folder.runtime,
                   XDG_DATA_HOME=os.path.join(self.folder.path, "data"))
        # In a session of its own, as each user process of the service is (and each desktop's
        # job would be): where the kernel groups processes by session for its scheduler
        # (autogroup), the 50 jobs otherwise shared one share with this script's clients.
        self.proc = subprocess.Popen([self.folder.exe, str(port)], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                                     cwd=self.folder.path, start_new_session=True, preexec_fn=on_bridge_processors)


def rss_kib(pid):
    """The resident memory of a process, 0 when it has ended."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_seconds(pid):
    """The processor time (user and system) a process has used so far, 0 when it has ended."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return 0.0


def context_switches(pid):
    """The context switches (voluntary and not) of all of a process's threads so far, 0 when
    it has ended: what its wake-ups cost beside its processor time."""
    total = 0
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{task}/status") as f:
                    for line in f:
                        if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                            total += int(line.split()[1])
            except OSError:
                pass  # a thread that ended meanwhile
    except OSError:
        pass
    return total


def stop_all(jobs, limit=20, keep=()):
    """Waits for the jobs that were asked to exit, ends the others with SIGTERM, then SIGKILL.
    Removes their folders, but those of the jobs in keep. Gives the exit codes ("killed" for
    SIGKILL)."""
    deadline = time.monotonic() + limit
    for job in jobs:
        try:
            job.proc.wait(timeout=max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            job.proc.terminate()
    codes = []
    for job in jobs:
        try:
            codes.append(job.proc.wait(timeout=10))
        except subprocess.TimeoutExpired:
            job.proc.kill()
            job.proc.wait()
            codes.append("killed")
        if job not in keep:
            job.folder.remove()
    return codes


def losing_clients(way):
    """The outcomes of the clients that lost sends or met a problem."""
    return [r for r in way.outcome if r["lost"] or r["problems"]]


def keep_for_tracing(folder, clients, what):
    """Keeps the folder of a serving side that lost sends (its logs, its configuration, the
    executable it ran) so that the loss can be traced: the losing clients' outcomes go into
    lost_clients.json in it, and a line says where it is."""
    with open(os.path.join(folder.path, "lost_clients.json"), "w") as f:
        json.dump([{k: v for k, v in r.items() if k != "latencies"} for r in clients], f, indent=1)
    for r in clients:
        print(f"  client {r['cid']} lost {r['lost']} of {r['sent']} ({'; '.join(r['problems']) or 'no problem named'}): "
              f"{what} kept for tracing in {folder.path}")


async def connect(port, limit=None):
    """A connection to the job, once its server listens, and the job's channel is up."""
    import websockets
    limit = LIMIT_S if limit is None else limit
    deadline = time.monotonic() + limit
    while True:
        try:
            ws = await websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=limit, max_queue=None,
                                          compression=None)
            break
        except OSError:
            if time.monotonic() > deadline:
                raise
            await asyncio.sleep(0.05)
    while True:
        msg = json.loads(await asyncio.wait_for(ws.recv(), max(0.1, deadline - time.monotonic())))
        if msg.get("type") == "transport_state" and msg.get("remote_connected") is True:
            return ws


async def request_exit(ws):
    import websockets
    try:
        # A connection that has already closed has nothing to end (its client says why).
        await ws.send(json.dumps({"ver": "1.1", "type": "request_exit", "id": 0, "reason": "load done"}))
        while True:
            await asyncio.wait_for(ws.recv(), LIMIT_S)
    except (websockets.ConnectionClosed, asyncio.TimeoutError):
        pass


async def probe_one_job(port):
    """What a main job does with a second desktop application: the first one's fate."""
    import websockets
    first = await connect(port)
    second = await connect(port)
    try:
        while True:
            await asyncio.wait_for(first.recv(), 5)
    except websockets.ConnectionClosed:
        verdict = "a second desktop application replaces the first (the first is closed)"
    except asyncio.TimeoutError:
        verdict = "a second desktop application is served beside the first"
    await request_exit(second)
    return verdict


async def run_client(cid, ws, args, start):
    """One desktop application: sends on its schedule, checks every answer in order."""
    import websockets
    burst, window = args["burst"], args["window"]
    # At top rate, as many as the duration allows: known once the sending ends.
    count = float("inf") if window else int(args["duration"] * 1000 / args["interval_ms"]) * burst
    sent_at = []
    # At top rate, one send per answer after the first window's worth.
    credit = asyncio.Semaphore(window) if window else None
    latencies = []  # (seconds since the start, round trip in seconds)
    problems = []
    pad = "x" * args["size"]

    def data_of(seq):
        head = f"{cid:03d}:{seq:07d}:"
        return head + pad[len(head):]

    state = {"next": 0, "count": count}
    # Independent applications keep independent clocks: spread, each client's schedule is
    # shifted by its share of the interval; aligned, all send at the same instants (bursts).
    phase = cid % args["clients"] * args["interval_ms"] / args["clients"] / 1000 if args["spread"] else 0.0

    async def reader():
        while state["next"] < state["count"]:
            msg = json.loads(await ws.recv())
            kind = msg.get("type")
            if kind != "recv":
                if kind == "error":
                    problems.append(f"error {msg}")
                continue
            now = time.monotonic()
            seq = state["next"]
            if msg.get("data") != "echo: " + data_of(seq):
                problems.append(f"message {seq}: got {str(msg.get('data'))[:40]!r}...")
                return
            latencies.append((sent_at[seq] - start, now - sent_at[seq]))
            state["next"] = seq + 1
            if credit:
                credit.release()

    # How far this client itself falls behind: its sends later than their schedule, and the
    # answers the bridge wrote that wait unread in its socket and in the library's queue.
    late = []
    lag = {"unread": 0}

    async def watch_unread():
        while True:
            lag["unread"] = max(lag["unread"], unread_bytes(ws))
            await asyncio.sleep(UNREAD_PERIOD_S)

    read = asyncio.ensure_future(reader())
    watch = asyncio.ensure_future(watch_unread())
    try:
        seq = 0
        if credit and start > time.monotonic():
            await asyncio.sleep(start - time.monotonic())
        while seq < count:
            if credit:
                if time.monotonic() >= start + args["duration"]:
                    break
                # Nothing answered for 10 s: the bridge stalls (or the reader stopped).
                await asyncio.wait_for(credit.acquire(), 10)
            else:
                delay = start + phase + seq // burst * args["interval_ms"] / 1000 - time.monotonic()
                if delay > 0:
                    await asyncio.sleep(delay)
                late.append(max(0.0, -delay))
            if read.done():
                break
            sent_at.append(time.monotonic())
            await ws.send(json.dumps({"ver": "1.1", "type": "send", "id": seq, "data": data_of(seq)}))
            seq += 1
        count = state["count"] = seq if credit else count
        # An overloaded bridge answers late, not never: the answers are waited for while
        # they still come, up to 10 s without one.
        while not read.done() and state["next"] < count:
            before = state["next"]
            try:
                await asyncio.wait_for(asyncio.shield(read), 10)
            except asyncio.TimeoutError:
                if state["next"] == before:
                    raise
    except (asyncio.TimeoutError, websockets.ConnectionClosed) as e:
        problems.append(f"{type(e).__name__} after {state['next']} answers")
    read.cancel()
    watch.cancel()
    await request_exit(ws)
    # At top rate, what was sent (none of it late: there is no schedule).
    sent = len(sent_at) if credit else count
    return {"cid": cid, "sent": sent, "answered": state["next"], "lost": sent - state["next"],
            "problems": problems[:3], "latencies": latencies,
            "late": (percentile(late, 0.99) if late else 0.0, max(late, default=0.0)), "unread": lag["unread"]}


def unread_bytes(ws):
    """Bytes that reached the client and wait for it to read them: in its socket (the
    kernel's count) and in the library's queue of messages received."""
    waiting = sum(len(m) for m in getattr(ws, "messages", ()))
    try:
        sock = ws.transport.get_extra_info("socket")
        waiting += struct.unpack("i", fcntl.ioctl(sock.fileno(), termios.FIONREAD, b"\0\0\0\0"))[0]
    except (AttributeError, OSError, ValueError):
        pass  # closed meanwhile
    return waiting


def worker(clients, args, go, start_event, start_at, spawned, ready, results):
    """Waits for the common moment to connect, connects its clients, says when each was
    served, waits for the common start and runs them."""
    async def one(port):
        began = time.monotonic()
        ws = await connect(port)
        return ws, (began, time.monotonic())

    async def main():
        timings = []
        try:
            await asyncio.get_running_loop().run_in_executor(None, go.wait)
            done = await asyncio.gather(*(one(port) for _, port in clients))
            timings = [t for _, t in done]
        finally:
            ready.put(timings)
        await asyncio.get_running_loop().run_in_executor(None, start_event.wait)
        runs = (run_client(cid, ws, args, start_at.value) for (cid, _), (ws, _) in zip(clients, done))
        return await asyncio.gather(*runs, return_exceptions=True)

    # A session of its own, as a desktop application runs in its user's: where the kernel
    # groups processes by session for its scheduler (autogroup), the 50 clients otherwise
    # shared one share of the processors against the serving processes' 50 and fell behind.
    os.setsid()
    spawned.put(len(clients))
    try:
        out = asyncio.run(main())
    except Exception as e:  # noqa: BLE001 - reported as the worker's outcome
        out = [e]
    # A client that never got to send counts every send of its schedule as lost: a refused
    # connection is a failure of the serving side, not fewer messages to answer. The
    # outcome is one per client, or one error for all when the connections failed.
    count = int(args["duration"] * 1000 / args["interval_ms"]) * args["burst"]
    if len(out) != len(clients):
        out = out * len(clients)
    results.put([r if isinstance(r, dict) else {"cid": cid, "sent": count, "answered": 0, "lost": count,
                                                 "problems": [f"{type(r).__name__}: {r}"], "latencies": []}
                 for (cid, _), r in zip(clients, out)])


def bystander(start_event, start_at, duration, over, out):
    """Sleeps 1 ms at a time for the clients' duration, or until the round is over (all its
    clients ended early), and notes how late it wakes: what the machine does to a process
    that has nothing to do with the bridge. A process of its own, so that this script's own
    work cannot make it late."""
    start_event.wait()
    if over.wait(max(0.0, start_at.value - time.monotonic())):
        out.put({"p99": float("nan"), "max": float("nan"), "over": 0})
        return
    end = time.monotonic() + duration
    late = []
    while (before := time.monotonic()) < end and not over.is_set():
        time.sleep(BYSTANDER_SLEEP_S)
        late.append(time.monotonic() - before - BYSTANDER_SLEEP_S)
    out.put({"p99": percentile(late, 0.99), "max": max(late, default=0.0),
             "over": sum(1 for x in late if x > BYSTANDER_LATE_S)})


def percentile(values, share):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


class Way:
    """One way through which the clients are served (main jobs, or one host service): the
    groups of (client id, port) that its worker processes run, the pids of its serving
    processes (pids(), called while the clients run; with alone, the first one is reported
    on its own under that name), and what each of its workers adds to its environment
    (env(group index); None: nothing). run_clients fills in the figures."""

    def __init__(self, host, processes, groups, pids, env=None, alone=None):
        self.host, self.processes, self.groups, self.pids = host, processes, groups, pids
        self.env, self.alone = env, alone
        self.setup = []  # (began, ready) of each connection, on the monotonic clock
        self.setup_from = 0.0  # when the connections were let go
        self.outcome = []
        self.rss = []  # (seconds since the start, [KiB per serving process])
        self.cpu = []  # (seconds since the start, [processor seconds per serving process])
        self.client_cpu = []  # (seconds since the start, [processor seconds per worker])
        self.switches = []  # (seconds since the start, [context switches per serving process])
        self.worker_pids = []
        self.machine = None  # the bystander's figures


def run_clients(way, settings, duration):
    """Runs each group of the way in a worker process of its own. The workers connect at one
    common moment (the set-up of all sessions at once) and send from one common start;
    meanwhile the resident memory and the processor time of the serving processes and of
    the workers are sampled. Yields "connected" once every client is connected, then None
    once the way has its figures."""
    # Every way's workers start alike: fresh interpreters (the service's must, to carry a
    # logon session of their own in their environment), with the clients' allocator setting.
    ctx = multiprocessing.get_context("spawn")
    go, start_event, start_at, over = ctx.Event(), ctx.Event(), ctx.Value("d", 0.0), ctx.Event()
    spawned, ready, results, watched = ctx.Queue(), ctx.Queue(), ctx.Queue(), ctx.Queue()
    workers = []
    watcher = ctx.Process(target=bystander, args=(start_event, start_at, duration, over, watched))
    try:
        watcher.start()
        for index, mine in enumerate(way.groups):
            p = ctx.Process(target=worker, args=(mine, settings, go, start_event, start_at, spawned, ready, results))
            saved = dict(os.environ)
            try:
                os.environ.update(CLIENT_ENV, **(way.env(index) if way.env else {}))
                p.start()
            finally:
                os.environ.clear()
                os.environ.update(saved)
            workers.append(p)
            way.worker_pids.append(p.pid)
        for _ in workers:
            spawned.get(timeout=LIMIT_S * 2)
        way.setup_from = time.monotonic()
        go.set()
        for _ in workers:
            way.setup += ready.get(timeout=LIMIT_S * 2)
        yield "connected"
        start_at.value = time.monotonic() + 2
        start_event.set()
        end = start_at.value + duration + 12
        while time.monotonic() < end and any(p.is_alive() for p in workers) and results.empty():
            time.sleep(RSS_PERIOD_S)
            pids = way.pids()
            rss = [rss_kib(pid) for pid in pids]
            cpu = [cpu_seconds(pid) for pid in pids]
            switches = [context_switches(pid) for pid in pids]
            clients = [cpu_seconds(pid) for pid in way.worker_pids]
            at = time.monotonic() - start_at.value
            # Only while every process runs and the clients send.
            if 0 <= at <= duration and all(rss):
                way.rss.append((at, rss))
                way.cpu.append((at, cpu))
                way.switches.append((at, switches))
                way.client_cpu.append((at, clients))
        for _ in workers:
            way.outcome += results.get(timeout=LIMIT_S * 2)
        # A round whose clients all ended early (none could be served) ends here, not after
        # the schedule's whole duration.
        over.set()
        way.machine = watched.get(timeout=LIMIT_S)
        yield None
    finally:
        deadline = time.monotonic() + LIMIT_S
        for p in workers + [watcher]:
            p.join(timeout=max(0.0, deadline - time.monotonic()))
            if p.is_alive():
                p.kill()


def start_jobs(args, config_text, probe):
    """The main jobs, one per client, and the way through them; with probe, first what one
    main job does with a second desktop application. Gives the way and the jobs."""
    if probe:
        probe_port = free_ports(1)[0]
        probing = Job(args.exe, args.echo_exe, config_text, probe_port)
        try:
            verdict = asyncio.run(probe_one_job(probe_port))
        finally:
            stop_all([probing])
        print(f"one main job: {verdict}; so every client gets a main job of its own")
    ports = free_ports(args.clients)
    jobs = [Job(args.exe, args.echo_exe, config_text, port) for port in ports]
    n = min(args.workers, args.clients)
    groups = [[(cid, ports[cid]) for cid in range(w, args.clients, n)] for w in range(n)]
    way = Way(f"{len(jobs)} main jobs", "the main jobs", groups, lambda: [j.proc.pid for j in jobs])
    return way, jobs


def stop_jobs(jobs, way):
    """Stops the main jobs; the folder of each whose client lost sends is kept (said where)."""
    by_port = {job.port: job for job in jobs}
    ports = dict(client for group in way.groups for client in group)
    losers = [r for r in losing_clients(way) if ports.get(r["cid"]) in by_port]
    kept = {by_port[ports[r["cid"]]] for r in losers}
    codes = stop_all(jobs, keep=kept)
    for r in losers:
        keep_for_tracing(by_port[ports[r["cid"]]].folder, [r], "its main job's folder")
    if any(c != 0 for c in codes):
        print(f"main jobs' exit codes: {codes}")
        return False
    return True


class QuietService:
    """The host service in a folder of its own (service_e2e.Service's folder), its log in its
    files only, its standard output on /dev/null: its "SrvJs" port is chosen here, its user
    processes are its children. All clients run as one account, so its per-account caps on
    sessions and on connections being set up are raised to serve them all at once."""

    def __init__(self, exe, echo_exe, user_config, sessions):
        self.folder = Folder(exe, echo_exe, user_config)
        self.js_port = free_ports(1)[0]
        path = os.path.join(self.folder.path, "service_config.ini")
        with open(path, "w") as f:
            f.write(f"VelVdiWebSocketListenPort = {self.js_port}\nVelKeyValueSrvPort = 0\nAllowMultipleInstances = 1\n"
                    f"VelServiceMaxSessionsPerAccount = {sessions}\nVelServiceMaxLookupsPerAccount = {sessions}\n")
        os.chmod(path, 0o644)
        logs_in_folder(self.folder, "service_config.ini")
        logs_in_folder(self.folder)  # its user processes'
        env = dict(os.environ, XDG_RUNTIME_DIR=self.folder.runtime,
                   XDG_DATA_HOME=os.path.join(self.folder.path, "data"))
        # In a session of its own, as systemd starts the service: where the kernel groups
        # processes by session for its scheduler (autogroup), the service otherwise shared
        # one share of the processors with this script's 50 clients, while each of its user
        # processes (a session each) had a whole one.
        self.proc = subprocess.Popen([self.folder.exe, "modeService"], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                                     cwd=self.folder.path, start_new_session=True, preexec_fn=on_bridge_processors)
        deadline = time.monotonic() + LIMIT_S
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.js_port), timeout=1).close()
                break
            except OSError:
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    raise AssertionError(f"the service does not listen on {self.js_port}")
                time.sleep(0.05)  # polls the listener's start, bounded

    def url(self):
        return f"ws://127.0.0.1:{self.js_port}/"

    def user_processes(self):
        """{pid: XDG_SESSION_ID} of the service's children that run "modeUser"."""
        found = {}
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            try:
                with open(f"/proc/{name}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                if ppid != self.proc.pid or service_e2e.proc_argv(int(name))[1:2] != ["modeUser"]:
                    continue
                with open(f"/proc/{name}/environ", "rb") as f:
                    env = dict(v.split(b"=", 1) for v in f.read().split(b"\0") if b"=" in v)
                found[int(name)] = env.get(b"XDG_SESSION_ID", b"").decode()
            except (OSError, IndexError, ValueError):
                continue  # gone meanwhile
        return found

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        expect_exit(self.proc, 0)

    def close(self, keep=False):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if not keep:
            self.folder.remove()


async def probe_service(service):
    """What the host service does with a second desktop application of the same logon
    session (this process): the first one's fate."""
    first = await service_e2e.connect(service)
    await service_e2e.wait_type(first, "status")
    second = await service_e2e.connect(service)
    await service_e2e.wait_type(second, "status")
    try:
        await asyncio.wait_for(service_e2e.wait_closed(first), 5)
        verdict = "replaced"
    except asyncio.TimeoutError:
        verdict = "served beside"
        await first.close()
    await second.close()
    return verdict


def start_service(args, config_text, probe):
    """One host service and the way through it, each client in a process of its own with an
    XDG_SESSION_ID of its own; with probe, first what the service does with a second
    desktop application of one logon session. The service keeps one session per logon
    session: a client of a logon session already served replaces the older one. A logon
    session here is the account and the kernel's audit session, or, where the kernel gives
    none, the process's XDG_SESSION_ID. Gives the way (None when the clients could not be
    served at once: said why), the service and a function that finds its user processes
    once the clients are connected."""
    # The user processes log as shipped (to their files).
    # The probe's two connections take a logon session of their own.
    service = QuietService(args.exe, args.echo_exe, config_text, args.clients + 1)
    if probe:
        audit = open("/proc/self/sessionid").read().strip()
        try:
            verdict = asyncio.run(probe_service(service))
        except BaseException:
            service.close()
            raise
        if verdict == "replaced":
            print("host service: a second desktop application of the same logon session replaces the first "
                  "(the first one's connection closed): clients of one logon session cannot be served at once")
            if audit != str(NO_AUDIT_SESSION):
                print(f"this process has the kernel's audit session {audit}, which its children keep: "
                      f"one logon session for every client, so only one could be served")
                return None, service, None
            print("so each client runs in a process of its own with an XDG_SESSION_ID of its own "
                  "(no audit session here), i.e. one logon session per client")
        else:
            print("host service: a second desktop application of the same logon session is served beside the first")
    groups = [[(cid, service.js_port)] for cid in range(args.clients)]
    base = SESSION_BASE + os.getpid() % 1000 * 1000
    sessions = {str(base + index) for index in range(args.clients)}
    users = []
    way = Way("1 host service", "the service and its user processes", groups, lambda: [service.proc.pid] + users,
              env=lambda index: {"XDG_SESSION_ID": str(base + index)}, alone="service")

    def find_users():
        deadline = time.monotonic() + LIMIT_S
        while True:
            found = {pid: sid for pid, sid in service.user_processes().items() if sid in sessions}
            if len(found) >= args.clients or time.monotonic() > deadline:
                break
            time.sleep(0.1)  # the starts come from the service's workers, bounded
        users.extend(sorted(found))
        way.host = f"1 host service with {len(users)} user processes"
        if probe:
            print(f"{len(users)} user processes for {len(set(found.values()))} logon sessions")

    return way, service, find_users


def stop_service(service, way):
    """Stops the service; its folder (its log and its user processes') is kept when a client
    lost sends (said where)."""
    ok = True
    try:
        service.stop()
    except AssertionError as e:
        print(f"the service's stop: {e}")
        ok = False
    losers = losing_clients(way) if way is not None else []
    service.close(keep=bool(losers))
    if losers:
        keep_for_tracing(service.folder, losers, "the service's folder (its log and its user processes')")
    return ok


def serve_once(args, config_text, settings, kind, probe=True):
    """One run of the clients through the main jobs ("jobs") or one host service
    ("service"), from start to stop. Gives the way with its figures (None when it could not
    run) and whether everything stopped as it should."""
    if kind == "service" and os.geteuid() != 0:
        print("the host service starts user processes as root only: run as root")
        return None, False
    if kind == "jobs":
        way, jobs = start_jobs(args, config_text, probe)
        when_connected, stop = (lambda: None), (lambda: stop_jobs(jobs, way))
    else:
        way, service, when_connected = start_service(args, config_text, probe)
        stop = lambda: stop_service(service, way)  # noqa: E731
    stopped = False
    try:
        if way is not None:
            run = run_clients(way, settings, args.duration)
            try:
                next(run)
                when_connected()
                next(run)
            finally:
                run.close()
    finally:
        stopped = stop()
    return way, stopped


def through_one(args, config_text, settings):
    way, stopped = serve_once(args, config_text, settings, args.through)
    if way is None:
        return False
    ok = report(args, way)
    print(f"  {bystander_text(way.machine)}")
    return ok and stopped


def through_both(args, config_text, settings):
    """The main jobs and the host service in one run, taking turns: --rounds rounds of
    each, the main jobs first in each, every round with processes of its own; then the
    service's figures against the main jobs', each the median of its rounds, so that one
    burst of other load on a noisy machine cannot decide the ratio."""
    # The service's clients need a process each (a logon session each); the main jobs' get
    # the same, so that the clients take as much of the machine on both sides.
    args.workers = args.clients
    print(f"the clients of both run in a process each ({args.clients} processes), as the service's must")
    ways = {"jobs": [], "service": []}
    ok = True
    for index in range(args.rounds):
        for kind in ("jobs", "service"):
            way, stopped = serve_once(args, config_text, settings, kind, probe=index == 0)
            if way is None:
                return False
            ways[kind].append(way)
            ok = summary_line(f"round {index + 1}, {way.host}", way) and stopped and ok
    compare(args, ways["jobs"], ways["service"])
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("exe")
    parser.add_argument("echo_exe")
    parser.add_argument("config")
    parser.add_argument("--through", choices=("jobs", "service", "both"), default="jobs")
    parser.add_argument("--clients", type=int, default=50)
    parser.add_argument("--duration", type=float, default=60)
    parser.add_argument("--interval-ms", type=float, default=10)
    parser.add_argument("--size", type=int, default=1024)
    parser.add_argument("--workers", type=int, default=5)
    parser.add_argument("--phase", choices=("spread", "aligned"), default="spread")
    parser.add_argument("--burst", type=int, default=1)
    parser.add_argument("--window", type=int, default=0,
                        help="top rate: each client keeps N sends in flight (0: the schedule)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--bridge-processors", type=int, default=4,
                        help="the first N processors run the bridge, the rest its clients (0: no placement)")
    args = parser.parse_args()
    if (args.clients < 1 or args.duration <= 0 or args.interval_ms <= 0 or args.size < 16 or args.workers < 1
            or args.burst < 1 or args.window < 0 or args.rounds < 1 or args.bridge_processors < 0):
        parser.print_usage()
        return 2
    place(args.bridge_processors)
    config_text = open(args.config).read()
    # The folders hold hard links to the executable: a copy on another file system is large.
    tmp = os.environ.get("TMPDIR", "/tmp")
    if os.stat(tmp).st_dev != os.stat(args.exe).st_dev:
        os.environ["TMPDIR"] = os.path.dirname(os.path.abspath(args.exe))
    settings = {"duration": args.duration, "interval_ms": args.interval_ms, "size": args.size,
                "clients": args.clients, "spread": args.phase == "spread", "burst": args.burst,
                "window": args.window}
    ok = (through_both if args.through == "both" else through_one)(args, config_text, settings)
    load = os.getloadavg()
    print(f"machine: {os.cpu_count()} processors, load {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
    monitors = memory_monitors()
    if monitors:
        print("  the kernel's memory monitor (DAMON) was on, sampling every " + ", ".join(monitors) + ": its"
              " sampling clears the accessed bits of the pages that the serving processes use, which shows in p99"
              " on some virtual machines (it did not hold up the bystander above, which touches few pages)")
    return 0 if ok else 1


def memory_monitors():
    """The sampling intervals of the kernel's DAMON monitors that are on, as texts."""
    root = "/sys/kernel/mm/damon/admin/kdamonds"
    found = []
    try:
        names = sorted(os.listdir(root))
    except OSError:
        return found
    for name in names:
        try:
            with open(f"{root}/{name}/state") as f:
                if f.read().strip() != "on":
                    continue
            for context in sorted(os.listdir(f"{root}/{name}/contexts")):
                with open(f"{root}/{name}/contexts/{context}/monitoring_attrs/intervals/sample_us") as f:
                    found.append(f"{int(f.read()) / 1000:g} ms")
        except (OSError, ValueError):
            continue
    return found


def bystander_text(machine):
    return (f"a bystander process, no part of the bridge, sleeping {BYSTANDER_SLEEP_S * 1000:g} ms at a time: "
            f"woke over {BYSTANDER_LATE_S * 1000:g} ms late {machine['over']} times, at most "
            f"{machine['max'] * 1000:.2f} ms late, p99 {machine['p99'] * 1000:.2f} ms")


def latencies_of(way):
    return [lat for r in way.outcome for _, lat in r["latencies"]]


def counts(way):
    """Sent, answered in order, lost, and the problems as (client id, text)."""
    return (sum(r["sent"] for r in way.outcome), sum(r["answered"] for r in way.outcome),
            sum(r["lost"] for r in way.outcome), [(r["cid"], p) for r in way.outcome for p in r["problems"]])


def setup_span(way):
    """Seconds from the moment the connections were let go until the last one was served,
    and each connection's own p50 and largest; None without connections."""
    if not way.setup:
        return None
    each = [served - began for began, served in way.setup]
    return max(served for _, served in way.setup) - way.setup_from, percentile(each, 0.5), max(each)


def answers_per_second(way, duration):
    """The answers that came back within the clients' duration, per second, all clients
    together."""
    answered = sum(1 for r in way.outcome for sent, lat in r["latencies"] if sent + lat <= duration)
    return answered / duration


def per_round_trip(way, which=slice(None), samples=None, scale=1000):
    """Processor milliseconds (or, of other samples, their count times scale) that the serving
    processes which picks (a slice of the pid list) used per round trip answered over the
    sampled span; None without one."""
    samples = way.cpu if samples is None else samples
    if len(samples) < 2:
        return None
    (t0, first), (t1, last) = samples[0], samples[-1]
    used = sum(last[which]) - sum(first[which])
    answers = sum(1 for r in way.outcome for sent, lat in r["latencies"] if t0 <= sent + lat <= t1)
    return used / answers * scale if answers else None


def growth(way, which=slice(None)):
    """The largest growth in MiB of one of the processes which picks from 10 s to the end,
    and whether that counts as flat; None with too few samples."""
    after = [item for item in way.rss if 10 <= item[0]]
    if len(after) < 2:
        return None
    first, last = after[0][1][which], after[-1][1][which]
    grown = max((b - a) / 1024 for a, b in zip(first, last))
    return grown, grown <= max(FLAT_MIB, FLAT_SHARE * max(first) / 1024)


def milliseconds(value, digits=3):
    return "n/a" if value is None or value != value else f"{value:.{digits}f} ms"


def report(args, way):
    outcome, rss, cpu, processes = way.outcome, way.rss, way.cpu, way.processes
    sent, answered, lost, problems = counts(way)
    latencies = latencies_of(way)
    what = f"a {args.size}-byte \"send\"" if args.burst == 1 else f"{args.burst} {args.size}-byte \"send\"s"
    if args.window:
        print(f"{args.clients} clients, {way.host}, {args.size}-byte \"send\"s at top rate, {args.window} in flight "
              f"each, for {args.duration:g} s")
    else:
        print(f"{args.clients} clients, {way.host}, {what} every {args.interval_ms:g} ms "
              f"for {args.duration:g} s each, schedules {args.phase}")
    print(f"  sent {sent}, answered in order {answered}, lost {lost}, problems {len(problems)}")
    print(f"  answered per second (all clients): {answers_per_second(way, args.duration):.0f}")
    for cid, p in problems[:10]:
        print(f"    client {cid}: {p}")
    print(f"  round trip: p50 {percentile(latencies, 0.5) * 1000:.2f} ms, p99 {percentile(latencies, 0.99) * 1000:.2f}"
          f" ms, max {max(latencies, default=float('nan')) * 1000:.2f} ms (target p99 < 5 ms)")
    window = 10
    spans = []
    for start in range(0, int(args.duration), window):
        part = [lat for r in outcome for t, lat in r["latencies"] if start <= t < start + window]
        spans.append(f"{start}-{start + window} s {percentile(part, 0.99) * 1000:.2f}")
    print("  p99 per 10 s (ms): " + ", ".join(spans))
    setup = setup_span(way)
    if setup:
        print(f"  set-up: {len(way.setup)} connections made at once were all served in {setup[0]:.2f} s "
              f"(each: p50 {setup[1]:.2f} s, largest {setup[2]:.2f} s)")
    alone = f", {way.alone}" if way.alone else ""
    print(f"  resident memory of {processes} (MiB: sum, largest{alone}):")
    marks = [s for s in range(0, int(args.duration) + 1, 5)]
    for mark in marks:
        near = min(rss, key=lambda item: abs(item[0] - mark), default=None)
        if near is None:
            break
        first = f"  {near[1][0] / 1024:6.1f}" if way.alone else ""
        print(f"    {near[0]:5.1f} s  {sum(near[1]) / 1024:8.1f}  {max(near[1]) / 1024:6.1f}{first}")
    grown = growth(way)
    if grown:
        print(f"  largest growth of one of {processes} from 10 s to the end: {grown[0]:.1f} MiB "
              f"({'flat' if grown[1] else 'GROWS'})")
    if len(cpu) >= 2 and cpu[-1][0] > cpu[0][0]:
        span = cpu[-1][0] - cpu[0][0]
        busy = (sum(cpu[-1][1]) - sum(cpu[0][1])) / span
        print(f"  processor time of {processes}: {busy:.2f} processors on average, "
              f"{busy / len(cpu[-1][1]) * 100:.1f} % of one per process")
        if way.alone:
            own = (cpu[-1][1][0] - cpu[0][1][0]) / span
            itself, others = per_round_trip(way, slice(0, 1)), per_round_trip(way, slice(1, None))
            print(f"  processor time per round trip: {processes} together {milliseconds(per_round_trip(way))} "
                  f"(the {way.alone} itself {milliseconds(itself)} ({own:.2f} processors), its other processes "
                  f"{milliseconds(others)})")
        else:
            print(f"  processor time per round trip: {processes} {milliseconds(per_round_trip(way))}")
        switches = per_round_trip(way, samples=way.switches, scale=1)
        if switches is not None:
            itself = per_round_trip(way, slice(0, 1), samples=way.switches, scale=1) if way.alone else None
            print(f"  context switches per round trip: {processes} {switches:.2f}"
                  + (f" (the {way.alone} itself {itself:.2f})" if itself is not None else ""))
        clients = (sum(way.client_cpu[-1][1]) - sum(way.client_cpu[0][1])) / span
        print(f"  processor time of the clients (this script's {len(way.worker_pids)} workers): "
              f"{clients:.2f} processors on average")
    print(f"  {client_lag_text(way)}")
    if void(way):
        print("  VOID ROUND: its round trips are the load generator's lag as much as the bridge's")
    return lost == 0 and not problems and answered == sent


def client_lag(way):
    """How far the clients themselves fell behind: the largest p99 and the largest lateness
    of a client's sends against its schedule (seconds), the most bytes seen waiting unread
    for one client, the largest processor share of one worker process (None without
    samples), and whether they kept up."""
    timed = [r for r in way.outcome if "late" in r]
    p99 = max((r["late"][0] for r in timed), default=0.0)
    most = max((r["late"][1] for r in timed), default=0.0)
    unread = max((r["unread"] for r in timed), default=0)
    share = None
    if len(way.client_cpu) >= 2 and way.client_cpu[-1][0] > way.client_cpu[0][0]:
        (t0, first), (t1, last) = way.client_cpu[0], way.client_cpu[-1]
        share = max((b - a for a, b in zip(first, last)), default=0.0) / (t1 - t0)
    return p99, most, unread, share, p99 <= CLIENT_LATE_S and unread <= CLIENT_UNREAD_BYTES


def void(way):
    """A round whose clients fell behind: its figures do not measure the bridge."""
    return not client_lag(way)[4]


def client_lag_text(way):
    p99, most, unread, share, kept_up = client_lag(way)
    busiest = "n/a" if share is None else f"{share * 100:.0f} %"
    figures = (f"sends late against their schedule p99 {p99 * 1000:.2f} ms (largest {most * 1000:.2f} ms), at most "
               f"{unread} bytes waiting unread for one client, the busiest client process {busiest} of a processor")
    if kept_up:
        return f"the clients kept up: {figures}"
    return (f"THE CLIENTS FELL BEHIND (over {CLIENT_LATE_S * 1000:g} ms late or {CLIENT_UNREAD_BYTES} bytes unread): "
            f"{figures}; the round trips include the load generator's own lag, not only the bridge's")


def summary_line(title, way):
    """One line of a way's figures; true when every message came back in order."""
    sent, answered, lost, problems = counts(way)
    latencies = latencies_of(way)
    setup = setup_span(way)
    grown = growth(way, slice(0, 1) if way.alone else slice(None))
    cpu = milliseconds(per_round_trip(way))
    if way.alone:
        cpu += f" ({way.processes} together; the {way.alone} itself {milliseconds(per_round_trip(way, slice(0, 1)))})"
    else:
        cpu += f" ({processes_short(way)})"
    title += " (VOID: the clients fell behind)" if void(way) else ""
    print(f"{title}: lost {lost} of {sent}, p50 {percentile(latencies, 0.5) * 1000:.2f} ms, p99 "
          f"{percentile(latencies, 0.99) * 1000:.2f} ms, processor per round trip {cpu}, "
          f"context switches per round trip {per_round_trip(way, samples=way.switches, scale=1) or 0:.2f}, "
          f"set-up {'n/a' if not setup else f'{setup[0]:.2f} s'}, memory growth "
          f"{'n/a' if not grown else f'{grown[0]:.1f} MiB'}; {bystander_text(way.machine)}; {client_lag_text(way)}")
    for cid, p in problems[:3]:
        print(f"    client {cid}: {p}")
    return lost == 0 and not problems and answered == sent


def processes_short(way):
    return "a main job" if way.processes == "the main jobs" else way.processes


def compare(args, jobs, service):
    """The service's figures against the main jobs', each the median of its rounds that
    are not void (lost counts every round); where rounds were void, the medians of every
    round follow for reference, marked as such."""
    voids = [way for way in jobs + service if void(way)]
    counted = ([way for way in jobs if not void(way)], [way for way in service if not void(way)])
    print(f"side by side in one run ({args.rounds} rounds each, taking turns; medians of the rounds that are not "
          f"void; service / main jobs):")
    print(f"  void rounds (the clients fell behind): {len(voids)} of {len(jobs) + len(service)} "
          f"({len(jobs) - len(counted[0])} of the main jobs', {len(service) - len(counted[1])} of the service's)")
    lost = [sum(counts(way)[2] for way in ways) for ways in (service, jobs)]
    sent = [sum(counts(way)[0] for way in ways) for ways in (service, jobs)]
    print(f"  lost: {lost[0]} of {sent[0]} through the service, {lost[1]} of {sent[1]} through the main jobs")
    medians(args, *counted, "  ")
    if voids:
        print("  for reference only, the medians of every round, void ones included (the clients' lag counted in):")
        medians(args, jobs, service, "    ")


def medians(args, jobs, service, indent):
    """The medians of the rounds given: round trips, processor per round trip, memory growth
    and set-up."""
    def median(values):
        values = [v for v in values if v is not None and v == v]
        return percentile(values, 0.5) if values else None

    def ratio(a, b):
        return "n/a" if a is None or b is None or b == 0 else f"{a / b:.2f}"

    def figure(ways, fn):
        return median([fn(way) for way in ways])

    for name, share in (("p50", 0.5), ("p99", 0.99)):
        a, b = (figure(ways, lambda way: percentile(latencies_of(way), share) * 1000) for ways in (service, jobs))
        print(f"{indent}round trip {name}: {milliseconds(a, 2)} / {milliseconds(b, 2)} = {ratio(a, b)}")
    total = figure(service, per_round_trip)
    own = figure(service, lambda way: per_round_trip(way, slice(0, 1)))
    users = figure(service, lambda way: per_round_trip(way, slice(1, None)))
    job = figure(jobs, per_round_trip)
    print(f"{indent}processor time per round trip: the service's way {milliseconds(total)} (the service itself "
          f"{milliseconds(own)} + its user processes {milliseconds(users)}) against a main job's {milliseconds(job)}: "
          f"{ratio(total, job)} (user processes / main jobs = {ratio(users, job)})")
    grown = [figure(service, lambda way: (growth(way, slice(0, 1)) or [None])[0]),
             figure(jobs, lambda way: (growth(way) or [None])[0])]
    texts = ["n/a" if g is None else f"{g:.1f} MiB" for g in grown]
    print(f"{indent}memory from 10 s to the end: the service grew {texts[0]}, the largest main job {texts[1]}")
    setups = [figure(ways, lambda way: (setup_span(way) or [None])[0]) for ways in (service, jobs)]
    print(f"{indent}set-up of {args.clients} sessions at once: "
          f"{'n/a' if setups[0] is None else f'{setups[0]:.2f} s'} through the service, "
          f"{'n/a' if setups[1] is None else f'{setups[1]:.2f} s'} for as many main jobs (started before)")


if __name__ == "__main__":
    sys.exit(main())
