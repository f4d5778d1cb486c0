#!/usr/bin/env python3
"""Two bridge hubs end to end: a virtual-desktop side (hub-host --role server) and an
endpoint side (--role client) joined by the media-bridge link over TCP on 127.0.0.1, each
with a desktop application played by the "websockets" package (not our WebSocket code).

    hub_pair.py HUB_HOST

Runs in the current folder (its configuration files go there). Prints "hub pair: all checks
passed" and exits 0, else prints the failure and exits 1.
"""
import asyncio
import contextlib
import json
import os
import signal
import subprocess
import sys
import time

import websockets

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from free_ports import port_with_command_port  # noqa: E402
from proc_sockets import own_tcp_rows  # noqa: E402

LIMIT_S = 10
# The hubs' resuming delay; main() raises it where starting a hub takes longer.
DISC_DELAY_MS = 300
COUNT = 1000
# A far application that stops reading this long loses nothing: the hubs hold its sender back.
STALL_S = 3
STALL_COUNT = 2000
# A desktop application that stops reading for good is cut off after this long.
CUT_LIMIT_MS = 1000
# The most the cut may take to reach the sender: until the hubs hold the sender, the links'
# buffers take what it sends, and a sanitizer's build moves it several times slower.
CUT_WAIT_S = 60
REPLACE_ATTEMPTS = 3


def start_up_ms(exe):
    """How long a hub-host takes here to start and end (on a bad argument)."""
    began = time.monotonic()
    subprocess.run([exe, "--no-such-option"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=LIMIT_S, check=False)
    return (time.monotonic() - began) * 1000


def write_config(name, extra=""):
    path = os.path.abspath(name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(f"VelVdiWebSocketListenPort = {port_with_command_port()}\n"
                f"VelVdiDiscDelayMs = {DISC_DELAY_MS}\n"
                "VelVdiJsReconnIntervalMs = 0\n"
                "VelVdiTxDataFilter = heart.?beat\n" + extra)
    return path


def listening_ports(pid):
    """The TCP ports process pid listens on, from the kernel's tables and its sockets."""
    return {int(fields[1].split(":")[1], 16) for fields in own_tcp_rows(pid) if fields[3] == "0A"}  # LISTEN


class Host:
    """One hub-host process; its announced ports and its exit."""

    def __init__(self, exe, args, env=None):
        self.exe, self.args, self.env = exe, args, env or {}
        self.ports = {}
        self.lines = []

    async def start(self, want):
        env = dict(os.environ, XDG_DATA_HOME=os.getcwd(), **self.env)
        self.proc = await asyncio.create_subprocess_exec(
            self.exe, *self.args, stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE, env=env)
        while not all(k in self.ports for k in want):
            line = await asyncio.wait_for(self.proc.stdout.readline(), LIMIT_S)
            if not line:
                raise AssertionError(f"hub-host {self.args} ended before announcing {want}: {self.lines}")
            self.note(line)
        self.reader = asyncio.ensure_future(self.read_rest())
        return self

    def note(self, line):
        text = line.decode().rstrip("\n")
        self.lines.append(text)
        for kind in ("ws", "tcp"):
            if text.startswith(f"{kind} port "):
                self.ports[kind] = int(text.split()[-1])

    async def read_rest(self):
        while line := await self.proc.stdout.readline():
            self.note(line)

    async def ended(self):
        code = await asyncio.wait_for(self.proc.wait(), LIMIT_S)
        await self.reader
        if code != 0 or "hub stopped" not in self.lines:
            raise AssertionError(f"hub-host {self.args} ended with {code}: {self.lines[-5:]}")

    async def close_stdin(self):
        self.proc.stdin.close()
        await self.ended()


class App:
    """A desktop application: sends JSON messages, keeps every message it got."""

    def __init__(self, name):
        self.name = name
        self.got = []
        self.queue = asyncio.Queue()
        self.next_id = 0
        self.reading = asyncio.Event()
        self.reading.set()

    async def connect(self, port, max_queue=32, ping_interval=20):
        """max_queue: the messages the library keeps read ahead while the application reads none;
        ping_interval: the library's own keep-alive (None: none), whose pong a paused
        application does not read."""
        self.ws = await websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=LIMIT_S, max_size=None,
                                           max_queue=max_queue, ping_interval=ping_interval)
        self.task = asyncio.ensure_future(self.read())
        return self

    async def read(self):
        try:
            async for text in self.ws:
                # While paused, the library's own queue fills and it stops reading the socket.
                await self.reading.wait()
                msg = json.loads(text)
                msg["_arrived"] = time.monotonic()
                self.got.append(msg)
                await self.queue.put(msg)
        except websockets.ConnectionClosed:
            pass

    async def send(self, type_, **fields):
        self.next_id += 1
        await self.ws.send(json.dumps({"ver": "1.1", "type": type_, "id": self.next_id, **fields}))
        return self.next_id

    async def expect(self, what, pred):
        """The next message that matches; those before it are skipped."""
        deadline = time.monotonic() + LIMIT_S
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                last = [{k: (v[:40] + f"... ({len(v)} characters)" if isinstance(v, str) and len(v) > 60 else v)
                         for k, v in m.items()} for m in self.got[-3:]]
                raise AssertionError(f"{self.name}: no {what} within {LIMIT_S} s; last: {last}")
            try:
                msg = await asyncio.wait_for(self.queue.get(), left)
            except asyncio.TimeoutError:
                continue
            if pred(msg):
                return msg

    async def next_state(self):
        return await self.expect("transport_state", lambda m: m["type"] == "transport_state")

    async def close(self):
        await self.ws.close()
        await self.task


def state(m):
    return (m["connected"], m["remote_connected"], m.get("resuming", False))  # written only when true


def check(cond, text):
    if not cond:
        raise AssertionError(text)


def script_main(doc, run, name):
    """The main of a check that takes HUB_HOST: runs run(exe) and prints "<name>: all checks
    passed" (0), the usage (2) or the failure (1)."""
    if len(sys.argv) != 2:
        print(doc)
        return 2
    try:
        asyncio.run(run(sys.argv[1]))
    except Exception as e:  # noqa: BLE001 - any failure is the verdict
        print(f"FAIL: {type(e).__name__}: {e}")
        return 1
    print(f"{name}: all checks passed")
    return 0


def told_back(app, since):
    """Whether app was told, after its since-th message, that the link is back."""
    return any(m["type"] == "transport_state" and state(m) == (True, True, False) for m in app.got[since:])


async def stop_far_while_sending(far_proc, near, sent, sender, stop, back, times, watch=lambda: None):
    """Runs while sender sends near's "send"s (their ids into sent, until stop is set or it has
    made its sends after the link came back): after times["before"] s the far hub (far_proc) is
    stopped for times["stop"] s, then it runs again; once near is told the link is back
    (within times["back"] s), the id of the next send goes into back, and sender gets
    times["settle"] s to end. watch() runs while the far hub is stopped and until the link is
    back. Returns how many sends were made when the far hub stopped."""
    stopped_at = None
    try:
        await asyncio.sleep(times["before"])
        far_proc.send_signal(signal.SIGSTOP)
        stopped_at = len(sent)
        until = time.monotonic() + times["stop"]
        while time.monotonic() < until:
            watch()
            await asyncio.sleep(0.2)
        far_proc.send_signal(signal.SIGCONT)
        continued_at = len(near.got)
        deadline = time.monotonic() + times["back"]
        while not told_back(near, continued_at) and not sender.done() and time.monotonic() < deadline:
            watch()
            await asyncio.sleep(0.1)
        if told_back(near, continued_at):
            back.append(near.next_id + 1)  # the next send starts after the news
            with contextlib.suppress(asyncio.TimeoutError):
                await asyncio.wait_for(asyncio.shield(sender), times["settle"])
    finally:
        far_proc.send_signal(signal.SIGCONT)
        stop.append(True)
        with contextlib.suppress(asyncio.TimeoutError):
            await asyncio.wait_for(sender, times["settle"])
    return stopped_at


async def settle(near, far, sent, limit):
    """Waits until every one of the sent ids is delivered to far (a "recv" naming it) or answered
    to near (an "error" naming it), near's connection ends, or limit seconds pass. Returns the
    answers (id -> how many), the ids delivered (in order, repeats kept) and the ids missing."""
    deadline = time.monotonic() + limit
    while True:
        answers = {}
        for m in near.got:
            if m["type"] == "error":
                answers[m.get("id_orig")] = answers.get(m.get("id_orig"), 0) + 1
        delivered = [m["id_orig"] for m in far.got if m["type"] == "recv"]
        missing = set(sent) - set(answers) - set(delivered)
        if not missing or near.task.done() or time.monotonic() > deadline:
            return answers, delivered, missing
        await asyncio.sleep(0.2)


async def wait_linked(app, remote=True):
    await app.expect(f"transport_state connected, remote {remote}",
                     lambda m: m["type"] == "transport_state" and state(m) == (True, remote, False))


async def traffic(src, dst, count=COUNT, payloads=("0123456789", "x" * 2048)):
    """count sends (payloads in turn), in one burst, arrive as recv in order, equal; the
    sender gets no "error"."""
    sent = []

    async def send_all():
        for i in range(count):
            data = f"{i:05}" + payloads[i % len(payloads)][5:]
            sent.append((src.next_id + 1, data))  # before the send: its recv may come first
            await src.send("send", data=data)

    async def receive_all():
        for i in range(count):
            m = await dst.expect("recv", lambda m: m["type"] in ("recv", "error"))
            check(m["type"] == "recv", f"{dst.name}: {m}")
            id_, data = sent[i]
            check((m["id_orig"], m["data"]) == (id_, data),
                  f"{dst.name}: expected id_orig {id_} and {data[:10]}..., got {m['id_orig']} {m['data'][:10]}...")

    await asyncio.gather(send_all(), receive_all())
    errors = [m for m in src.got if m["type"] == "error"]
    check(not errors, f"{src.name} got errors: {errors[:3]}")


async def stalled_reader(src, dst, count=STALL_COUNT, payloads=("y" * 2048,)):
    """dst reads nothing for STALL_S while src sends count of payloads (2 KiB): all arrive."""
    dst.reading.clear()
    resume = asyncio.get_running_loop().call_later(STALL_S, dst.reading.set)
    try:
        await traffic(src, dst, count, payloads)
    finally:
        resume.cancel()
        dst.reading.set()


async def cut_reader(exe):
    """The server's application stops reading for good while the client's sends 2 KiB each:
    it is cut off after the stall limit, and the client's application hears why in an
    "error" for a send of its own. Returns how many it sent until then."""
    extra = f"VelVdiWsStallLimitMs = {CUT_LIMIT_MS}\n"
    server = await Host(exe, ["--role", "server", "--ws-port", "0", "--tcp-listen", "0",
                              "--config", write_config("cut_server.ini", extra)]).start(["ws", "tcp"])
    client = await Host(exe, ["--role", "client", "--ws-port", "0", "--tcp-connect",
                              f"127.0.0.1:{server.ports['tcp']}",
                              "--config", write_config("cut_client.ini", extra)]).start(["ws"])
    s = await App("stalled server app").connect(server.ports["ws"])
    c = await App("client app").connect(client.ports["ws"])
    await wait_linked(s)
    await wait_linked(c)
    s.reading.clear()
    ids = set()
    start = time.monotonic()
    deadline = start + CUT_WAIT_S
    # A send the hub takes before it has handled the cut is refused as "not connected" only.
    def names_cut(m):
        return m["type"] == "error" and "has read nothing for" in m.get("info", "")
    while not any(names_cut(m) for m in c.got):
        errors = [m for m in c.got if m["type"] == "error"]
        check(time.monotonic() < deadline and len(errors) < 10,
              f"no error naming the cut within {time.monotonic() - start:.0f} s after {len(ids)} sends: {errors[:3]}")
        ids.add(await asyncio.wait_for(c.send("send", data="z" * 2048), LIMIT_S))
        # The application reads its answers while it sends, as a real one does: a send that
        # does not have to wait for the socket gives the reader no turn of its own.
        await asyncio.sleep(0)
    error = next(m for m in c.got if names_cut(m))
    check(error["id_orig"] in ids, f"the error names no send of ours: {error}")
    s.task.cancel()
    await c.close()
    await client.close_stdin()
    await server.close_stdin()
    return len(ids), time.monotonic() - start


async def run(exe):
    server = await Host(exe, ["--role", "server", "--ws-port", "0", "--tcp-listen", "0",
                              "--config", write_config("server.ini")]).start(["ws", "tcp"])
    link = f"127.0.0.1:{server.ports['tcp']}"
    client_cfg = write_config("client.ini")

    def client_host():
        return Host(exe, ["--role", "client", "--ws-port", "0", "--tcp-connect", link, "--config", client_cfg])

    client = await client_host().start(["ws"])
    s = await App("server app").connect(server.ports["ws"])
    c = await App("client app").connect(client.ports["ws"])
    c_apps = [c]
    await s.expect("status", lambda m: m["type"] == "status")
    await wait_linked(s)
    await wait_linked(c)

    # Served on a port the system picks, a hub has no external-command port, whatever port
    # its configuration names: it listens only where it said.
    for host, kinds in ((server, ("ws", "tcp")), (client, ("ws",))):
        ports = listening_ports(host.proc.pid)
        check(ports == {host.ports[k] for k in kinds}, f"hub-host {host.args} listens on {sorted(ports)}")

    # Both ways at once, each a burst.
    await asyncio.gather(traffic(s, c), traffic(c, s))
    await stalled_reader(s, c)
    await stalled_reader(c, s)

    # A filtered payload never arrives; the one behind it does.
    await s.send("send", data="my heartbeat")
    marker = await s.send("send", data="after the filter")
    m = await c.expect("recv", lambda m: m["type"] == "recv")
    check(m["id_orig"] == marker, f"the filtered payload arrived: {m}")

    # "remote_connected" follows the other application.
    await c.close()
    await wait_linked(s, remote=False)
    c = await App("client app 2").connect(client.ports["ws"])
    c_apps.append(c)
    await wait_linked(s, remote=True)

    # The endpoint side stops: the server side resumes for a while, then gives up.
    await c.send("request_exit", reason="test")
    await client.ended()
    m = await s.next_state()
    check(state(m) == (True, True, True), f"no resuming period: {m}")
    lost = m["_arrived"]
    m = await s.next_state()
    waited_ms = (m["_arrived"] - lost) * 1000
    check(state(m) == (False, False, False), f"resuming ended with {m}")
    check(waited_ms >= DISC_DELAY_MS * 0.9, f"resuming ended after {waited_ms:.0f} ms")

    # A new endpoint side, stopped and replaced at once: the loss stays hidden. Starting a
    # process may take longer than the delay on a loaded machine (sanitizers): a replacement
    # that provably came late (its link reported after the delay) is tried again.
    client = await client_host().start(["ws"])
    check(state(await s.next_state())[0], "the new link did not connect")
    for attempt in range(1, REPLACE_ATTEMPTS + 1):
        c = await App(f"client app {len(c_apps) + 1}").connect(client.ports["ws"])
        c_apps.append(c)
        await wait_linked(s, remote=True)
        await c.send("request_exit", reason="test")
        m = await s.next_state()
        check(state(m) == (True, True, True), f"no resuming period: {m}")
        lost = m["_arrived"]
        stopped, client = client, await client_host().start(["ws"])
        await stopped.ended()
        m = await s.next_state()
        took_ms = (m["_arrived"] - lost) * 1000
        if state(m)[0] and not state(m)[2]:
            break
        check(state(m) == (False, False, False), f"resuming ended with {m}")
        back = await s.next_state()
        late_ms = (back["_arrived"] - lost) * 1000
        check(state(back)[0] and late_ms >= DISC_DELAY_MS,
              f"resuming ended after {took_ms:.0f} ms although the link was back after {late_ms:.0f} ms")
        check(attempt < REPLACE_ATTEMPTS, f"each replacement came too late, the last after {late_ms:.0f} ms")

    # "status" only on the virtual-desktop side.
    for app in c_apps:
        check(all(m["type"] != "status" for m in app.got), f"{app.name} got a status")
    check(any(m["type"] == "status" for m in s.got), "the server app got no status")

    await s.close()
    await client.close_stdin()
    await server.close_stdin()
    cut_after, cut_s = await cut_reader(exe)
    print(f"hub pair: {COUNT} sends each way in order, {STALL_COUNT} to a reader stalled for {STALL_S} s; "
          f"a replacement connected {took_ms:.0f} ms after the loss (attempt {attempt}); a reader that stopped "
          f"for good cut off with an error to the sender after {cut_after} sends, {cut_s:.1f} s")


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    # A replacement endpoint side starts once the old one's link is lost, and must link up
    # within the delay: on a machine where a sanitizer's build takes half a second to start,
    # 300 ms could never be met.
    global DISC_DELAY_MS
    DISC_DELAY_MS = max(DISC_DELAY_MS, round(2 * start_up_ms(sys.argv[1])))
    try:
        asyncio.run(run(sys.argv[1]))
    except Exception as e:  # noqa: BLE001 - any failure is the verdict
        print(f"FAIL: {type(e).__name__}: {e}")
        return 1
    print("hub pair: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
