#!/usr/bin/python3
"""The main job ("app") or the host service ("app modeService") under load: desktop
applications (Python "websockets" clients), each sending a 1 KiB "send" every 10 ms, whose
"recv" must come back from the media stand-in as "echo: " followed by the data sent, every
one, in order. Prints the round-trip latency (p50, p99, max, and p99 per 10 s), what was
lost or out of order, the resident memory of the serving processes over time, which
should be flat after the first 10 s, and their processor time. A bystander process that
only sleeps 1 ms at a time shows how late the machine itself wakes a process meanwhile.

    app_load.py <velorin-vdi> <velorin-media-echo> <shipped config.ini> [--through jobs|service]
                [--clients 50] [--duration 60] [--interval-ms 10] [--size 1024] [--workers 5]
                [--phase spread|aligned] [--burst 1]

--phase spread (the default): the applications send on schedules shifted against each
other by an equal share of the interval, as independent applications do; aligned: all of
them send at the same instants, a burst of one message per application every interval
(the worst case for the host, which takes a burst one message after the other).

--burst N: each application sends N messages back to back at each of its instants (N times
as many messages); the later ones of a burst should come back as fast as the first.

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

Exits 0 when every message came back in order, 1 otherwise, 2 on bad arguments.
"""
import argparse
import asyncio
import json
import multiprocessing
import os
import random
import signal
import socket
import subprocess
import sys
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
# Growth after the first 10 s that still counts as flat.
FLAT_MIB, FLAT_SHARE = 2.0, 0.05
# /proc/<pid>/sessionid of a process outside any audit session.
NO_AUDIT_SESSION = 4294967295
# The clients' XDG_SESSION_ID lie above this, far from the numbers of real logins.
SESSION_BASE = 3_000_000_000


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


class Job:
    """One main job from a folder of its own, output discarded (the stand-in prints every message)."""

    def __init__(self, exe, echo_exe, config_text, port):
        self.folder = Folder(exe, echo_exe, config_text)
        self.port = port
        env = dict(os.environ, XDG_RUNTIME_DIR=self.folder.runtime,
                   XDG_DATA_HOME=os.path.join(self.folder.path, "data"))
        self.proc = subprocess.Popen([self.folder.exe, str(port)], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                                     cwd=self.folder.path)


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


def stop_all(jobs, limit=20):
    """Waits for the jobs that were asked to exit, ends the others with SIGTERM, then SIGKILL.
    Gives the exit codes ("killed" for SIGKILL)."""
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
        job.folder.remove()
    return codes


async def connect(port, limit=LIMIT_S):
    """A connection to the job, once its server listens, and the job's channel is up."""
    import websockets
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
    burst = args["burst"]
    count = int(args["duration"] * 1000 / args["interval_ms"]) * burst
    sent_at = [0.0] * count
    latencies = []  # (seconds since the start, round trip in seconds)
    problems = []
    pad = "x" * args["size"]

    def data_of(seq):
        head = f"{cid:03d}:{seq:07d}:"
        return head + pad[len(head):]

    state = {"next": 0}
    # Independent applications keep independent clocks: spread, each client's schedule is
    # shifted by its share of the interval; aligned, all send at the same instants (bursts).
    phase = cid % args["clients"] * args["interval_ms"] / args["clients"] / 1000 if args["spread"] else 0.0

    async def reader():
        while state["next"] < count:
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

    read = asyncio.ensure_future(reader())
    try:
        for seq in range(count):
            delay = start + phase + seq // burst * args["interval_ms"] / 1000 - time.monotonic()
            if delay > 0:
                await asyncio.sleep(delay)
            if read.done():
                break
            sent_at[seq] = time.monotonic()
            await ws.send(json.dumps({"ver": "1.1", "type": "send", "id": seq, "data": data_of(seq)}))
        # An overloaded bridge answers late, not never: the answers are waited for while
        # they still come, up to 10 s without one.
        while not read.done():
            before = state["next"]
            try:
                await asyncio.wait_for(asyncio.shield(read), 10)
            except asyncio.TimeoutError:
                if state["next"] == before:
                    raise
    except (asyncio.TimeoutError, websockets.ConnectionClosed) as e:
        problems.append(f"{type(e).__name__} after {state['next']} answers")
    read.cancel()
    await request_exit(ws)
    return {"cid": cid, "sent": count, "answered": state["next"], "lost": count - state["next"],
            "problems": problems[:3], "latencies": latencies}


def worker(clients, args, start_event, start_at, ready, results):
    """Connects its clients, says so, waits for the common start and runs them."""
    async def main():
        try:
            sockets = await asyncio.gather(*(connect(port) for _, port in clients))
        finally:
            ready.put(len(clients))
        await asyncio.get_running_loop().run_in_executor(None, start_event.wait)
        runs = (run_client(cid, ws, args, start_at.value) for (cid, _), ws in zip(clients, sockets))
        return await asyncio.gather(*runs, return_exceptions=True)

    try:
        out = asyncio.run(main())
    except Exception as e:  # noqa: BLE001 - reported as the worker's outcome
        out = [e]
    results.put([r if isinstance(r, dict) else {"cid": -1, "sent": 0, "answered": 0, "lost": 0,
                                                 "problems": [f"{type(r).__name__}: {r}"], "latencies": []}
                 for r in out])


def bystander(start_event, start_at, duration, out):
    """Sleeps 1 ms at a time for the clients' duration and notes how late it wakes: what the
    machine does to a process that has nothing to do with the bridge. A process of its own,
    so that this script's own work cannot make it late."""
    start_event.wait()
    time.sleep(max(0.0, start_at.value - time.monotonic()))
    end = time.monotonic() + duration
    late = []
    while (before := time.monotonic()) < end:
        time.sleep(BYSTANDER_SLEEP_S)
        late.append(time.monotonic() - before - BYSTANDER_SLEEP_S)
    out.put({"p99": percentile(late, 0.99), "max": max(late, default=0.0),
             "over": sum(1 for x in late if x > BYSTANDER_LATE_S)})


def percentile(values, share):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def run_clients(groups, settings, serving, duration, spawn_env=None):
    """Runs each group of (client id, port) in a worker process of its own, all from a
    common start, sampling the resident memory and the processor time of the serving
    processes (serving() gives their pids) meanwhile. With spawn_env, each worker is a fresh
    interpreter started with spawn_env(group index) added to its environment (its
    /proc/<pid>/environ). Gives the clients' outcomes and the samples."""
    ctx = multiprocessing.get_context("spawn" if spawn_env else "fork")
    start_event, start_at = ctx.Event(), ctx.Value("d", 0.0)
    ready, results, watched = ctx.Queue(), ctx.Queue(), ctx.Queue()
    workers = []
    watcher = ctx.Process(target=bystander, args=(start_event, start_at, duration, watched))
    try:
        watcher.start()
        for index, mine in enumerate(groups):
            p = ctx.Process(target=worker, args=(mine, settings, start_event, start_at, ready, results))
            saved = dict(os.environ)
            try:
                os.environ.update(spawn_env(index) if spawn_env else {})
                p.start()
            finally:
                os.environ.clear()
                os.environ.update(saved)
            workers.append(p)
        for _ in workers:
            ready.get(timeout=LIMIT_S * 2)
        yield "connected"
        start_at.value = time.monotonic() + 2
        start_event.set()
        rss = []  # (seconds since the start, [KiB per process])
        cpu = []  # (seconds since the start, processor seconds of all of them, how many)
        end = start_at.value + duration + 12
        while time.monotonic() < end and any(p.is_alive() for p in workers) and results.empty():
            time.sleep(RSS_PERIOD_S)
            pids = serving()
            sample = [rss_kib(pid) for pid in pids]
            used = sum(cpu_seconds(pid) for pid in pids)
            at = time.monotonic() - start_at.value
            # Only while every process runs and the clients send.
            if 0 <= at <= duration and all(sample):
                rss.append((at, sample))
                cpu.append((at, used, len(pids)))
        outcome = []
        for _ in workers:
            outcome += results.get(timeout=LIMIT_S * 2)
        yield outcome, rss, cpu, watched.get(timeout=LIMIT_S)
    finally:
        deadline = time.monotonic() + LIMIT_S
        for p in workers + [watcher]:
            p.join(timeout=max(0.0, deadline - time.monotonic()))
            if p.is_alive():
                p.kill()


def through_jobs(args, config_text, settings):
    probe_port = free_ports(1)[0]
    probe = Job(args.exe, args.echo_exe, config_text, probe_port)
    try:
        verdict = asyncio.run(probe_one_job(probe_port))
    finally:
        stop_all([probe])
    print(f"one main job: {verdict}; so every client gets a main job of its own")

    ports = free_ports(args.clients)
    jobs = [Job(args.exe, args.echo_exe, config_text, port) for port in ports]
    ok = False
    try:
        n = min(args.workers, args.clients)
        groups = [[(cid, ports[cid]) for cid in range(w, args.clients, n)] for w in range(n)]
        run = run_clients(groups, settings, lambda: [j.proc.pid for j in jobs], args.duration)
        try:
            next(run)
            outcome, rss, cpu, machine = next(run)
        finally:
            run.close()
        ok = report(args, outcome, rss, cpu, machine, f"{len(jobs)} main jobs", "the main jobs")
    finally:
        codes = stop_all(jobs)
        if any(c != 0 for c in codes):
            print(f"main jobs' exit codes: {codes}")
            ok = False
    return ok


class QuietService:
    """The host service in a folder of its own (service_e2e.Service's folder), its log in its
    files only, its standard output on /dev/null: its "SrvJs" port is chosen here, its user
    processes are its children. All clients run as one account, so its per-account session
    cap is raised to serve them all."""

    def __init__(self, exe, echo_exe, user_config, sessions):
        self.folder = Folder(exe, echo_exe, user_config)
        self.js_port = free_ports(1)[0]
        path = os.path.join(self.folder.path, "service_config.ini")
        with open(path, "w") as f:
            f.write(f"VelVdiWebSocketListenPort = {self.js_port}\nVelKeyValueSrvPort = 0\nAllowMultipleInstances = 1\n"
                    f"VelServiceMaxSessionsPerAccount = {sessions}\n")
        os.chmod(path, 0o644)
        env = dict(os.environ, XDG_RUNTIME_DIR=self.folder.runtime,
                   XDG_DATA_HOME=os.path.join(self.folder.path, "data"))
        self.proc = subprocess.Popen([self.folder.exe, "modeService"], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                                     cwd=self.folder.path)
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

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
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


def through_service(args, config_text, settings):
    """The clients through one host service. The service keeps one session per logon
    session: a client of a logon session already served replaces the older one. A logon
    session here is the account and the kernel's audit session, or, where the kernel gives
    none, the process's XDG_SESSION_ID: so each client runs in a process of its own whose
    environment names a session of its own."""
    if os.geteuid() != 0:
        print("the host service starts user processes as root only: run as root")
        return False
    audit = open("/proc/self/sessionid").read().strip()
    # The user processes log as shipped (to their files).
    # The probe's two connections take a logon session of their own.
    service = QuietService(args.exe, args.echo_exe, config_text, args.clients + 1)
    ok = False
    try:
        verdict = asyncio.run(probe_service(service))
        if verdict == "replaced":
            print("host service: a second desktop application of the same logon session replaces the first "
                  "(the first one's connection closed): clients of one logon session cannot be served at once")
            if audit != str(NO_AUDIT_SESSION):
                print(f"this process has the kernel's audit session {audit}, which its children keep: "
                      f"one logon session for every client, so only one could be served")
                return False
            print("so each client runs in a process of its own with an XDG_SESSION_ID of its own "
                  "(no audit session here), i.e. one logon session per client")
        else:
            print("host service: a second desktop application of the same logon session is served beside the first")
        groups = [[(cid, service.js_port)] for cid in range(args.clients)]
        base = SESSION_BASE + os.getpid() % 1000 * 1000
        sessions = {str(base + index) for index in range(args.clients)}
        pids = []

        def sample():
            return [service.proc.pid] + pids

        run = run_clients(groups, settings, sample, args.duration,
                          spawn_env=lambda index: {"XDG_SESSION_ID": str(base + index)})
        try:
            next(run)
            deadline = time.monotonic() + LIMIT_S
            while True:
                users = {pid: sid for pid, sid in service.user_processes().items() if sid in sessions}
                if len(users) >= args.clients or time.monotonic() > deadline:
                    break
                time.sleep(0.1)  # the starts come from the service's workers, bounded
            pids += sorted(users)
            print(f"{len(pids)} user processes for {len(set(users.values()))} logon sessions")
            outcome, rss, cpu, machine = next(run)
        finally:
            run.close()
        ok = report(args, outcome, rss, cpu, machine, f"1 host service with {len(pids)} user processes",
                    "the service and its user processes", first_alone="service")
    finally:
        try:
            service.stop()
        except AssertionError as e:
            print(f"the service's stop: {e}")
            ok = False
        service.close()
    return ok


def main():
    parser = argparse.ArgumentParser(description="the main job or the host service under load")
    parser.add_argument("exe")
    parser.add_argument("echo_exe")
    parser.add_argument("config")
    parser.add_argument("--through", choices=("jobs", "service"), default="jobs")
    parser.add_argument("--clients", type=int, default=50)
    parser.add_argument("--duration", type=float, default=60)
    parser.add_argument("--interval-ms", type=float, default=10)
    parser.add_argument("--size", type=int, default=1024)
    parser.add_argument("--workers", type=int, default=5)
    parser.add_argument("--phase", choices=("spread", "aligned"), default="spread")
    parser.add_argument("--burst", type=int, default=1)
    args = parser.parse_args()
    if (args.clients < 1 or args.duration <= 0 or args.interval_ms <= 0 or args.size < 16 or args.workers < 1
            or args.burst < 1):
        parser.print_usage()
        return 2
    config_text = open(args.config).read()
    # The folders hold hard links to the executable: a copy on another file system is large.
    tmp = os.environ.get("TMPDIR", "/tmp")
    if os.stat(tmp).st_dev != os.stat(args.exe).st_dev:
        os.environ["TMPDIR"] = os.path.dirname(os.path.abspath(args.exe))
    settings = {"duration": args.duration, "interval_ms": args.interval_ms, "size": args.size,
                "clients": args.clients, "spread": args.phase == "spread", "burst": args.burst}
    ok = (through_service if args.through == "service" else through_jobs)(args, config_text, settings)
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


def report(args, outcome, rss, cpu, machine, host, processes, first_alone=None):
    sent = sum(r["sent"] for r in outcome)
    answered = sum(r["answered"] for r in outcome)
    lost = sum(r["lost"] for r in outcome)
    problems = [(r["cid"], p) for r in outcome for p in r["problems"]]
    latencies = [lat for r in outcome for _, lat in r["latencies"]]
    what = f"a {args.size}-byte \"send\"" if args.burst == 1 else f"{args.burst} {args.size}-byte \"send\"s"
    print(f"{args.clients} clients, {host}, {what} every {args.interval_ms:g} ms "
          f"for {args.duration:g} s each, schedules {args.phase}")
    print(f"  sent {sent}, answered in order {answered}, lost {lost}, problems {len(problems)}")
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
    print(f"  a bystander process, no part of the bridge, sleeping {BYSTANDER_SLEEP_S * 1000:g} ms at a time: "
          f"woke over {BYSTANDER_LATE_S * 1000:g} ms late {machine['over']} times, at most {machine['max'] * 1000:.2f} "
          f"ms late, p99 {machine['p99'] * 1000:.2f} ms")
    alone = f", {first_alone}" if first_alone else ""
    print(f"  resident memory of {processes} (MiB: sum, largest{alone}):")
    marks = [s for s in range(0, int(args.duration) + 1, 5)]
    for mark in marks:
        near = min(rss, key=lambda item: abs(item[0] - mark), default=None)
        if near is None:
            break
        first = f"  {near[1][0] / 1024:6.1f}" if first_alone else ""
        print(f"    {near[0]:5.1f} s  {sum(near[1]) / 1024:8.1f}  {max(near[1]) / 1024:6.1f}{first}")
    flat = True
    after = [item for item in rss if 10 <= item[0] <= args.duration]
    if len(after) >= 2:
        first, last = after[0][1], after[-1][1]
        growth = max((b - a) / 1024 for a, b in zip(first, last))
        base = max(first) / 1024
        flat = growth <= max(FLAT_MIB, FLAT_SHARE * base)
        print(f"  largest growth of one of {processes} from 10 s to the end: {growth:.1f} MiB "
              f"({'flat' if flat else 'GROWS'})")
    if len(cpu) >= 2 and cpu[-1][0] > cpu[0][0]:
        busy = (cpu[-1][1] - cpu[0][1]) / (cpu[-1][0] - cpu[0][0])
        print(f"  processor time of {processes}: {busy:.2f} processors on average, "
              f"{busy / cpu[-1][2] * 100:.1f} % of one per process")
    return lost == 0 and not problems and answered == sent


if __name__ == "__main__":
    sys.exit(main())
