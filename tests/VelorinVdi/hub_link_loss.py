#!/usr/bin/env python3
"""A lost link names what it lost: two bridge hubs over TCP on 127.0.0.1 (hub-host), the
virtual-desktop side's application sending a "send" every 2 ms to the endpoint side's
application, while the endpoint side's hub is killed (SIGKILL) under the traffic and a new
one takes its place; once in a burst of small sends, once stopped before a 1 MiB send. Every
send must come back to its sender as an "error" naming it, or arrive at an application on
the other side, and none may arrive twice. Then, with a stall limit of 1 s, the endpoint
side's hub is stopped (SIGSTOP) under sends: the desktop side cuts the link that takes
nothing, and its application hears of it in an "error" naming a send. Last, the endpoint
side's hub is killed while sends wait in it for its application: each is answered; and
killed while it holds sends its application has not read: each is delivered or answered.

    hub_link_loss.py HUB_HOST

Runs in the current folder (its configuration files go there). Prints "hub link loss: all
checks passed" and exits 0, else prints the failure and exits 1.
"""
import asyncio
import base64
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hub_pair import App, Host, LIMIT_S, check, wait_linked, write_config, script_main  # noqa: E402
from proc_sockets import all_threads_stopped, socket_unread_bytes  # noqa: E402

INTERVAL_S = 0.002
SENDS = 1500
# Where the endpoint side's hub is killed, and whether it is stopped first and a 1 MiB send
# goes to it meanwhile.
KILLS = ((300, False), (900, True))
BIG = "b" * (1024 * 1024)
# The least the link carries of it, compressed.
BIG_ON_THE_WIRE = 512
# Every send is answered or delivered within this after the last one.
SETTLE_S = 30
# The stall limit of both sides when the endpoint side's hub is stopped, and the most the
# cut may take: the link's buffers take some megabytes first.
STALL_LIMIT_MS = 1000
STALL_WAIT_S = 20
# Sends that wait in the endpoint side's hub for its application when that hub is killed.
AWAY_SENDS = 50
# A send that does not end within this has backed up to its sender; and the most sends of
# 16 KiB that may go before they do (the sockets' buffers and the hubs' queues hold some
# tens of megabytes).
STALL_GIVE_S = 2
UNREAD_MAX_SENDS = 20000


async def wait_stopped(pid):
    deadline = time.monotonic() + LIMIT_S
    while not all_threads_stopped(pid):
        check(time.monotonic() < deadline, f"process {pid} did not stop within {LIMIT_S} s")
        await asyncio.sleep(0.01)


async def wait_unread_grows(pid, before, by):
    deadline = time.monotonic() + LIMIT_S
    while socket_unread_bytes(pid) < before + by:
        check(time.monotonic() < deadline, f"the stopped hub's sockets did not receive {by} more bytes within {LIMIT_S} s")
        await asyncio.sleep(0.01)


class FarSide:
    """The endpoint side's hub and its application, replaced after each kill."""

    def __init__(self, exe, link, config):
        self.exe, self.link, self.config = exe, link, config
        self.apps = []
        self.host = None

    async def start(self):
        self.host = await Host(self.exe, ["--role", "client", "--ws-port", "0", "--tcp-connect", self.link,
                                          "--config", self.config]).start(["ws"])
        app = await App(f"endpoint app {len(self.apps) + 1}").connect(self.host.ports["ws"])
        self.apps.append(app)
        return app

    async def kill(self):
        self.host.proc.kill()
        await asyncio.wait_for(self.host.proc.wait(), LIMIT_S)
        await self.host.reader

    def delivered(self):
        ids = []
        for app in self.apps:
            ids += [m["id_orig"] for m in app.got if m["type"] == "recv"]
        return ids


async def linked_pair(exe, prefix="", extra=""):
    """Both hubs linked, each with its application, extra in both configurations: (near host,
    far side, far app, near app)."""
    near_host = await Host(exe, ["--role", "server", "--ws-port", "0", "--tcp-listen", "0",
                                 "--config", write_config(f"{prefix}near.ini", extra)]).start(["ws", "tcp"])
    far = FarSide(exe, f"127.0.0.1:{near_host.ports['tcp']}", write_config(f"{prefix}far.ini", extra))
    far_app = await far.start()
    near = await App("desktop app").connect(near_host.ports["ws"])
    await wait_linked(near)
    await wait_linked(far_app)
    return near_host, far, far_app, near


async def settle(near, far, ids):
    """Waits up to SETTLE_S for every send of ids to be refused to near or delivered on the far
    side: (refused, delivered, missing)."""
    deadline = time.monotonic() + SETTLE_S
    while True:
        refused = {m["id_orig"] for m in near.got if m["type"] == "error" and "id_orig" in m}
        delivered = set(far.delivered())
        missing = [i for i in ids if i not in refused and i not in delivered]
        if not missing or time.monotonic() > deadline:
            return refused, delivered, missing
        await asyncio.sleep(0.05)


async def run(exe):
    near_host, far, far_app, near = await linked_pair(exe)

    sent = []
    big_ids = []
    kills = dict(KILLS)
    restart = None
    next_at = time.monotonic()
    for i in range(1, SENDS + 1):
        big = kills.get(i)
        if big is not None:
            if restart:
                await restart
            if big:
                # Stopped first, it cannot count the big send as taken: its sender must hear
                # of it when the link ends. Killed only once the send has reached it, or the
                # desktop side would find the link gone before it wrote the send.
                far.host.proc.send_signal(signal.SIGSTOP)
                await wait_stopped(far.host.proc.pid)
                unread = socket_unread_bytes(far.host.proc.pid)
                sent.append(await near.send("send", data=BIG))
                big_ids.append(sent[-1])
                await wait_unread_grows(far.host.proc.pid, unread, BIG_ON_THE_WIRE)
            await far.kill()
            # The new one starts while the sends go on.
            restart = asyncio.ensure_future(far.start())
        sent.append(await near.send("send", data=f"{i:05}"))
        next_at += INTERVAL_S
        await asyncio.sleep(max(0.0, next_at - time.monotonic()))
    await restart
    refused, delivered, missing = await settle(near, far, sent)
    delivered_list = far.delivered()
    twice = sorted({i for i in delivered_list if delivered_list.count(i) > 1})
    errors = [m for m in near.got if m["type"] == "error"]
    unnamed = [m for m in errors if "id_orig" not in m]
    check(not unnamed, f"errors that name no send: {unnamed[:3]}")
    check(not missing, f"{len(missing)} of {len(sent)} sends neither delivered nor refused within {SETTLE_S} s: "
                       f"ids {missing[:10]}{' ...' if len(missing) > 10 else ''} "
                       f"({len(delivered)} delivered, {len(refused)} refused)")
    check(not twice, f"delivered twice: {twice[:10]}")
    lost_texts = [m for m in errors if "may not have handled them" in m.get("info", "")]
    check(lost_texts, "no error said that the far side may not have handled a send")
    big_answers = [m.get("info", "") for m in lost_texts if m["id_orig"] in big_ids]
    check(len(big_answers) == len(big_ids),
          f"the big sends the stopped hub received were not answered as possibly unhandled: "
          f"{[m.get('info', '')[:120] for m in errors if m['id_orig'] in big_ids]}")
    both = sorted(refused & delivered)

    for app in far.apps + [near]:
        app.task.cancel()
    await far.host.close_stdin()
    await near_host.close_stdin()
    print(f"hub link loss: {len(sent)} sends, the endpoint side killed {len(KILLS)} times: {len(delivered)} "
          f"delivered, {len(refused)} refused ({len(lost_texts)} as possibly unhandled, {len(both)} of them "
          f"delivered all the same), none lost, none twice")
    took = await stopped_far_hub(exe)
    print(f"hub link loss: a stopped endpoint side's link cut after {took:.1f} s (stall limit {STALL_LIMIT_MS} ms)")
    waited = await far_hub_killed_while_its_application_is_away(exe)
    print(f"hub link loss: {waited} sends waiting for the endpoint side's application, its hub killed: all answered")
    queued, delivered, refused = await far_hub_killed_while_its_application_reads_nothing(exe)
    print(f"hub link loss: {queued} sends queued for an application that read nothing, its hub killed: "
          f"{delivered} delivered, {refused} refused, none lost")


async def far_hub_killed_while_its_application_is_away(exe):
    """Sends that wait in the endpoint side's hub for its application (a media process that
    is starting) are not taken yet: killed then, that hub leaves every one of them to be
    answered by the desktop side, none lost unseen. Returns their number."""
    near_host = await Host(exe, ["--role", "server", "--ws-port", "0", "--tcp-listen", "0",
                                 "--config", write_config("away_near.ini")]).start(["ws", "tcp"])
    far_host = await Host(exe, ["--role", "client", "--ws-port", "0", "--tcp-connect",
                                f"127.0.0.1:{near_host.ports['tcp']}",
                                "--config", write_config("away_far.ini", f"VelVdiMediaWaitMaxCount = {AWAY_SENDS}\n")
                                ]).start(["ws"])
    near = await App("desktop app").connect(near_host.ports["ws"])
    await wait_linked(near, remote=False)
    ids = [await near.send("send", data=f"waits {i}") for i in range(AWAY_SENDS)]
    # One more than may wait: its refusal comes back once the far hub holds all the others.
    full = await near.send("send", data="no room")
    await near.expect("the refusal of the send beyond the wait",
                      lambda m: m["type"] == "error" and m.get("id_orig") == full)
    far_host.proc.kill()
    deadline = time.monotonic() + SETTLE_S
    await asyncio.wait_for(far_host.proc.wait(), LIMIT_S)
    await far_host.reader
    while True:
        refused = {m["id_orig"] for m in near.got if m["type"] == "error" and "id_orig" in m}
        missing = [i for i in ids if i not in refused]
        if not missing or time.monotonic() > deadline:
            break
        await asyncio.sleep(0.05)
    check(not missing, f"{len(missing)} of {len(ids)} sends that waited for the far application were neither "
                       f"delivered nor answered within {SETTLE_S} s: ids {missing[:10]}")
    near.task.cancel()
    await near_host.close_stdin()
    return len(ids)


async def far_hub_killed_while_its_application_reads_nothing(exe):
    """The endpoint side's application reads nothing until the sends back up to its sender;
    the endpoint side's hub, holding what its application's socket does not take, is killed.
    What that hub had not written to its application's socket is gone with it: its senders
    must hear so from the desktop side, never find it counted as taken. The application then
    reads on: every send is delivered or refused. Returns the sends, delivered, refused."""
    near_host, far, far_app, near = await linked_pair(exe, "unread_")
    far_app.reading.clear()
    ids = []
    while True:
        # Random data does not compress: the sockets' buffers fill in some megabytes.
        data = base64.b64encode(os.urandom(12288)).decode()
        try:
            ids.append(await asyncio.wait_for(near.send("send", data=data), STALL_GIVE_S))
        except asyncio.TimeoutError:
            ids.append(near.next_id)  # written to the library's buffer: it goes out once the hub reads
            break  # backed up to the sender: the endpoint side's hub holds what its application did not take
        check(len(ids) < UNREAD_MAX_SENDS, f"{len(ids)} sends of 16 KiB never backed up to the sender")
    await far.kill()
    far_app.reading.set()
    refused, delivered, missing = await settle(near, far, ids)
    check(not missing, f"{len(missing)} of {len(ids)} sends held for an application that read nothing were neither "
                       f"delivered nor refused within {SETTLE_S} s after its hub was killed "
                       f"({len(delivered)} delivered, {len(refused)} refused): ids {missing[:10]}")
    for app in far.apps + [near]:
        app.task.cancel()
    await near_host.close_stdin()
    return len(ids), len(delivered), len(refused)


async def stopped_far_hub(exe):
    """The endpoint side's hub stopped (SIGSTOP) under 64 KiB sends, with a stall limit of
    STALL_LIMIT_MS on both sides: once the link has taken nothing for the limit, the
    desktop side cuts it, and its application hears of it in an "error" naming a send.
    Returns how long that took from the stop."""
    near_host, far, far_app, near = await linked_pair(exe, "stall_", f"VelVdiWsStallLimitMs = {STALL_LIMIT_MS}\n")
    far.host.proc.send_signal(signal.SIGSTOP)
    stopped = time.monotonic()

    def names_stall(m):
        return m["type"] == "error" and f"has read nothing for {STALL_LIMIT_MS} ms" in m.get("info", "")

    ids = set()
    try:
        while not any(names_stall(m) for m in near.got):
            check(time.monotonic() - stopped < STALL_WAIT_S,
                  f"no error naming the stalled link within {STALL_WAIT_S} s after {len(ids)} sends")
            # The hub holds the application back once the link is full: a send may wait.
            try:
                # Data that does not compress: the link's buffers fill in a few sends, also
                # on a slow (sanitized) build.
                data = base64.b64encode(os.urandom(49152)).decode()
                ids.add(await asyncio.wait_for(near.send("send", data=data), 0.5))
            except asyncio.TimeoutError:
                pass
            await asyncio.sleep(0)
        took = time.monotonic() - stopped
        error = next(m for m in near.got if names_stall(m))
        check(error["id_orig"] in ids, f"the error names no send of ours: {error}")
    finally:
        far.host.proc.send_signal(signal.SIGCONT)
    for app in far.apps + [near]:
        app.task.cancel()
    await far.host.close_stdin()
    await near_host.close_stdin()
    return took


if __name__ == "__main__":
    sys.exit(script_main(__doc__, run, "hub link loss"))
