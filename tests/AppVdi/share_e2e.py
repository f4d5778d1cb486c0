#!/usr/bin/env python3
"""The host service ("app modeService") takes no more of the processors than its sessions
give it, and what it starts for its sessions runs as an ordinary program, end to end as root:
the service and its user processes are real processes.

    share_e2e.py <case> <velorin-vdi> <velorin-media-echo>
        flood  the service (in a session of its own, as systemd starts it) and a busy process
               of another account (daemon, a session of its own) on one processor; the busy
               process's share of it is measured over BASE_S beside the idle service, then
               over FLOOD_S while nobody floods both ports (desktop and key-value, CONNECTIONS
               each, connecting again each one the service closes) from processes that each
               hold DESCRIPTORS descriptors of a file DEPTH folders deep, which every look-up
               of theirs reads: the busy process keeps at least KEPT of its share, while the
               flood keeps the service busy (at least SERVICE_BUSY of the processor).
        media  a session of an ordinary account (daemon, logged in), whose user process runs
               the endpoint side with the media stand-in: the media process runs under the
               ordinary scheduling policy (SCHED_OTHER) at the user process's own nice (the
               service's), though the user process starts it from a thread below normal
               priority and may not lower a nice itself, while the service runs under batch
               scheduling.
Prints the figures and "<case>: ok" when all went as expected, "FAIL: ..." (exit 1)
otherwise, and "skipped: ..." when not run as root.

    share_e2e.py flood-part <port> <count> <descriptors> <depth>
        the part of nobody (run through setpriv): holds the descriptors, then keeps count
        connections to the port as fairness_e2e.py's "connect" does, and ends at the end of
        its standard input.
"""
import os
import pwd
import resource
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from endpoint_e2e import Lines  # noqa: E402
from fairness_e2e import ServiceWithKeyValue, connect as keep_connections  # noqa: E402
from free_ports import free_port  # noqa: E402
from lookup_e2e import deep_file, remove_deep  # noqa: E402
from service_e2e import (AS_NOBODY, IN_PROCESS_MEDIA_AT_ONCE, Desktop, as_account, expect_exit,  # noqa: E402
                         proc_uid, service_case_args, verdict)

PY = "/usr/bin/python3"
BUSY_ACCOUNT = pwd.getpwnam("daemon")
CONNECTIONS = 40
DESCRIPTORS = 19000  # as the other attack tests hold: the hard limit here may be 20,000
DEPTH = 2000
BASE_S = 5.0
FLOOD_S = 10.0
KEPT = 0.4
SERVICE_BUSY = 0.2
TICKS = os.sysconf("SC_CLK_TCK")
BUSY_LOOP = "while True: pass"


def flood_part(port, count, descriptors, depth):
    top, first = deep_file(depth)
    held = [first] + [os.dup(first) for _ in range(descriptors - 1)]
    try:
        keep_connections(port, count)
    finally:
        for fd in held:
            os.close(fd)
        remove_deep(top, depth)


def processor_seconds(pid):
    """The processor time of a whole process (its threads' user and system time)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def share_over(pids, seconds):
    """Each process's share of a processor over the next seconds of wall time."""
    since, before = time.monotonic(), [processor_seconds(pid) for pid in pids]
    time.sleep(seconds)  # the span measured, not a wait for an event
    span = time.monotonic() - since
    return [(processor_seconds(pid) - b) / span for pid, b in zip(pids, before)]


class OnOneProcessor(ServiceWithKeyValue):
    """The service with its key-value server, on one processor, in a session of its own."""

    def __init__(self, exe, echo_exe, kv_port, processor):
        self.processor = processor
        super().__init__(exe, echo_exe, "", kv_port)

    def start(self, args):
        # taskset and setsid run the program in their own process (no fork: not a group leader).
        self.prefix = ("taskset", "-c", str(self.processor), "setsid", "--")
        return super().start(args)


class FloodPart:
    """A process of nobody holding deep descriptors and flooding a port."""

    def __init__(self, port):
        def limit():
            wanted = DESCRIPTORS + CONNECTIONS + 100
            resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, wanted))  # as root, before setpriv
        self.proc = subprocess.Popen([*AS_NOBODY, PY, os.path.abspath(__file__), "flood-part", str(port),
                                      str(CONNECTIONS), str(DESCRIPTORS), str(DEPTH)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, preexec_fn=limit, cwd="/")
        self.lines = Lines(self.proc, f"nobody-flood-{port}")

    def end(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            expect_exit(self.proc, 0, 120)


def case_flood(exe, echo_exe, services):
    processor = sorted(os.sched_getaffinity(0))[-1]
    kv_port = free_port()
    service = OnOneProcessor(exe, echo_exe, kv_port, processor)
    services.append(service)
    service.lines.mute(False)  # the flood's refusals fill it
    busy = subprocess.Popen(["taskset", "-c", str(processor), *as_account(BUSY_ACCOUNT), PY, "-c", BUSY_LOOP],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            cwd="/", start_new_session=True)
    floods = []
    try:
        service_base, busy_base = share_over([service.proc.pid, busy.pid], BASE_S)
        print(f"beside the idle service on processor {processor}: the busy process of {BUSY_ACCOUNT.pw_name} "
              f"{busy_base * 100:.1f} %, the service {service_base * 100:.1f} %", flush=True)
        floods = [FloodPart(service.js_port), FloodPart(kv_port)]
        for part in floods:
            part.lines.wait_for(r"^connected$", 120)
        service_flood, busy_flood = share_over([service.proc.pid, busy.pid], FLOOD_S)
        print(f"while nobody floods both ports with {CONNECTIONS} connections each from processes holding "
              f"{DESCRIPTORS} descriptors of a file {DEPTH} folders deep: the busy process {busy_flood * 100:.1f} %, "
              f"the service {service_flood * 100:.1f} %; kept {busy_flood / busy_base:.2f} of its share", flush=True)
        if service_flood < SERVICE_BUSY:
            raise AssertionError(f"the flood kept the service busy {service_flood * 100:.1f} % of the processor only: "
                                 f"nothing measured")
        if busy_flood < KEPT * busy_base:
            raise AssertionError(f"the busy process kept {busy_flood / busy_base:.2f} of its share, less than {KEPT}")
    finally:
        for part in floods:
            part.end()
        busy.kill()
        busy.wait()
    service.stop()


def scheduling_of(pid):
    """The policy of a process's main thread and its nice."""
    return os.sched_getscheduler(pid), os.getpriority(os.PRIO_PROCESS, pid)


def policy_name(policy):
    return {os.SCHED_OTHER: "SCHED_OTHER", os.SCHED_BATCH: "SCHED_BATCH", os.SCHED_IDLE: "SCHED_IDLE"}.get(
        policy, str(policy))


def children_of(pid):
    """The processes whose parent is pid (read from each one's stat)."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                    found.append(int(name))
        except (OSError, IndexError, ValueError):
            continue  # gone meanwhile
    return found


MEDIA_ACCOUNT = pwd.getpwnam("daemon")


def case_media(service):
    desktop = Desktop(service, MEDIA_ACCOUNT)
    # The media process has connected once the endpoint side says its peer is there.
    desktop.lines.wait_for(r'^got .*"type": "transport_state".*"remote_connected": true')
    user = service.spawned()
    if proc_uid(user) != MEDIA_ACCOUNT.pw_uid:
        raise AssertionError(f"the user process {user} runs as {proc_uid(user)}, not {MEDIA_ACCOUNT.pw_name}")
    children = children_of(user)
    media = [child for child in children
             if os.path.basename(os.readlink(f"/proc/{child}/exe")) == "velorin-media-echo"]
    if len(media) != 1:
        raise AssertionError(f"the user process {user} has children {children}, not one media process")
    for name, pid in (("the service", service.proc.pid), ("its user process", user),
                      ("the media process", media[0])):
        policy, nice = scheduling_of(pid)
        print(f"{name} ({pid}): {policy_name(policy)}, nice {nice}", flush=True)
    if scheduling_of(service.proc.pid)[0] != os.SCHED_BATCH:
        raise AssertionError("the service does not run under batch scheduling: nothing to pass on")
    policy, nice = scheduling_of(media[0])
    if (policy, nice) != (os.SCHED_OTHER, scheduling_of(service.proc.pid)[1]):
        raise AssertionError(f"the media process runs under {policy_name(policy)} at nice {nice}")
    desktop.finish()
    service.stop()


CASES = ("flood", "media")


def main():
    if len(sys.argv) == 6 and sys.argv[1] == "flood-part":
        flood_part(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
        return 0
    if isinstance(args := service_case_args(CASES, __doc__), int):
        return args
    case, exe, echo_exe = args
    services = []

    def run():
        if case == "flood":
            case_flood(exe, echo_exe, services)
            return
        services.append(ServiceWithKeyValue(exe, echo_exe, IN_PROCESS_MEDIA_AT_ONCE, free_port()))
        case_media(services[0])
    return verdict(case, run, lambda: [service.close() for service in services])


if __name__ == "__main__":
    sys.exit(main())
