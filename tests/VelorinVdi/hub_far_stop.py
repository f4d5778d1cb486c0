#!/usr/bin/env python3
"""A far hub stopped under a stream of sends: two bridge hubs over TCP on 127.0.0.1
(hub-host), the virtual-desktop side's application sending 100-byte "send"s as fast as its
hub takes them to the endpoint side's application. A quarter into the run the endpoint
side's hub is stopped (SIGSTOP) for STOP_S, past the stall limit of both hubs: the
virtual-desktop side cuts the link that takes nothing, answers every send the far hub had
not counted (tens of thousands, far past the 16,384 messages an application's connection
queues) as its application takes them, and refuses the sends that come while the link is
down; then the far hub runs again, connects again (as the endpoint side's in-process client
does) and the desktop side's application, still sending, is told the link is back; its sends
are delivered again, and then they stop. Every send is delivered or answered, none answered
twice, none delivered twice, and the application's connection stays.

    hub_far_stop.py HUB_HOST [--keepalive server|client]

With --keepalive the desktop side's hub has the role named (the far one the other) and its
application keeps its library's default keep-alive (a ping every 20 s, 20 s for its pong). Its
sends are random text (nothing the link could shrink), as fast as its socket takes them: it
writes the next once its library holds nothing unsent, so that a ping is written when it is
due, not queued in the library behind sends (the library starts a ping's wait only once it has
written it); once its hub has held them for KEEPALIVE_HELD_S, one every KEEPALIVE_PACE_S. The
hubs have no stall limit, so the link is never cut and the desktop side's hub holds its
application's reading for the whole stop of KEEPALIVE_STOP_S unless it reads on: past its
bound of a hold it reads on (answering the pings, queueing sends for the link up to its bound
and refusing the rest), and the application keeps its connection through the stop. Once the
far hub runs again, what waited is delivered; every send is delivered or refused, once.

Runs in the current folder (its configuration files go there). Prints "hub far stop: all
checks passed" and exits 0, else prints the failure and exits 1.
"""
import asyncio
import base64
import contextlib
import os
import sys
import time

import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hub_pair  # noqa: E402
from hub_pair import App, Host, check, script_main, wait_linked, write_config  # noqa: E402
from proc_sockets import own_tcp_rows  # noqa: E402

# Starting hubs on a busy machine: the link comes up within this.
hub_pair.LIMIT_S = 30
# The stall limit of both hubs (their applications and the link): the desktop side cuts the
# link this long after the stopped hub's sockets stopped taking its bytes.
STALL_LIMIT_MS = 3000
# Sends at full speed before the stop, so that the sockets' buffers have grown to what that
# takes (some MiB, tens of thousands of these sends); and the stop.
BEFORE_STOP_S = 4
STOP_S = 12
SEND_SIZE = 100
# Every send is delivered or answered within this after the last one.
SETTLE_S = 120
# The link is back, and the application told so, within this after the far hub runs again
# (its client connects again within some seconds: the answers that wait go first).
LINK_BACK_S = 60
# Sends after the application is told the link is back, each to be delivered.
AFTER_BACK = 1000
LOST = "may not have handled them"
# With --keepalive: the stop (the hubs have no stall limit: the link is never cut). The hub
# leaves the application's bytes unread for at least KEEPALIVE_HELD_S at a time, or it held
# them too briefly for the case; once it has, the application sends one "send" every
# KEEPALIVE_PACE_S: a burst all through the stop would have its hub refuse some million sends,
# more answers than this process reads in time to see its pongs.
KEEPALIVE_STOP_S = 75
KEEPALIVE_HELD_S = 5
KEEPALIVE_PACE_S = 0.02


def peak_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def random_text(size):
    """size characters of random base64: no compression shrinks them."""
    return base64.b64encode(os.urandom(size * 3 // 4 + 3)).decode()[:size]


async def socket_room(ws):
    """Until ws's library holds no unsent bytes (its socket took all)."""
    while ws.transport.get_write_buffer_size():
        await asyncio.sleep(0.01)


class UnreadWatch:
    """How long at most the socket of hub pid for a peer at port left bytes unread, growing or
    still (its hub reading none), in samples taken by sample()."""

    def __init__(self, pid, port):
        self.pid, self.port = pid, port
        self.since, self.last, self.longest = None, 0, 0.0

    def sample(self):
        unread = next((int(fields[4].split(":")[1], 16) for fields in own_tcp_rows(self.pid)  # tx_queue:rx_queue
                       if int(fields[2].split(":")[1], 16) == self.port), 0)  # the peer's address:port
        now = time.monotonic()
        if unread and unread >= self.last:
            self.since = self.since or now
            self.longest = max(self.longest, now - self.since)
        else:
            self.since = None
        self.last = unread


async def run(exe, keepalive_role=None):
    extra = f"VelVdiWsStallLimitMs = {0 if keepalive_role else STALL_LIMIT_MS}\n"
    stop_s = KEEPALIVE_STOP_S if keepalive_role else STOP_S
    near_role = keepalive_role or "server"
    far_role = "client" if near_role == "server" else "server"
    near_host = await Host(exe, ["--role", near_role, "--ws-port", "0", "--tcp-listen", "0",
                                 "--config", write_config("near.ini", extra)]).start(["ws", "tcp"])
    far_host = await Host(exe, ["--role", far_role, "--ws-port", "0", "--tcp-connect",
                                f"127.0.0.1:{near_host.ports['tcp']}", "--tcp-reconnect",
                                "--config", write_config("far.ini", extra)]).start(["ws"])
    # Without keep-alive pings (the stopped hub answers none), but for the application whose
    # keep-alive is the case.
    near = await App("desktop app").connect(near_host.ports["ws"], ping_interval=20 if keepalive_role else None)
    far = await App("endpoint app").connect(far_host.ports["ws"], ping_interval=None)
    await wait_linked(near)
    await wait_linked(far)

    sent = []
    stop = []
    back = []  # the first send after the application was told the link is back

    # With --keepalive: how long the desktop side's hub leaves its application's bytes unread.
    unread = UnreadWatch(near_host.proc.pid, near.ws.transport.get_extra_info("sockname")[1])

    async def send_all():
        with contextlib.suppress(websockets.ConnectionClosed):
            while not stop and not (back and len(sent) >= back[0] + AFTER_BACK):
                if keepalive_role:
                    await socket_room(near.ws)
                    sent.append(await near.send("send", data=random_text(SEND_SIZE)))
                    if unread.longest >= KEEPALIVE_HELD_S:
                        await asyncio.sleep(KEEPALIVE_PACE_S)
                    elif len(sent) % 64 == 0:
                        await asyncio.sleep(0)  # the library's reader and keep-alive get their turns
                else:
                    sent.append(await near.send("send", data=f"{len(sent):08}".ljust(SEND_SIZE, "s")))

    ended_at = []
    near.task.add_done_callback(lambda _: ended_at.append(time.monotonic()))
    sender = asyncio.ensure_future(send_all())
    began = time.monotonic()
    stopped_at = await hub_pair.stop_far_while_sending(
        far_host.proc, near, sent, sender, stop, back,
        {"before": BEFORE_STOP_S, "stop": stop_s, "back": 0 if keepalive_role else LINK_BACK_S, "settle": SETTLE_S},
        unread.sample if keepalive_role else lambda: None)

    answers, delivered, missing = await hub_pair.settle(near, far, sent, SETTLE_S)
    lost = sum(1 for m in near.got if m["type"] == "error" and LOST in m.get("info", ""))
    both = set(answers) & set(delivered)
    report = (f"{len(sent)} sends, the far hub stopped at send {stopped_at} for {stop_s} s: {len(set(delivered))} "
              f"delivered, {len(answers)} answered ({lost} as possibly not handled at the link's end, {len(both)} of "
              f"them delivered all the same), the desktop side's hub peak {peak_mib(near_host.proc.pid):.0f} MiB")
    if keepalive_role:
        report = (f"the desktop side's hub as {near_role}: {report}; it left the application's bytes unread for "
                  f"{unread.longest:.1f} s at most")
    ended_s = ended_at[0] - began - BEFORE_STOP_S if ended_at else 0
    check(not near.task.done() and near.ws.close_code is None,
          f"{report}; the application's connection ended about {ended_s:.0f} s after the stop (its close frame "
          f"{near.ws.close_sent}, the hub's {near.ws.close_rcvd}), "
          f"{len(missing)} sends neither delivered nor answered; its hub said {near_host.lines[-3:]}")
    check(not missing, f"{report}; {len(missing)} neither delivered nor answered within {SETTLE_S} s: "
                       f"{sorted(missing)[:10]}")
    twice = sorted(i for i, n in answers.items() if n > 1)
    check(not twice, f"{report}; answered more than once: {twice[:10]}")
    check(len(delivered) == len(set(delivered)), f"{report}; some delivered twice")
    check(None not in answers, f"{report}; errors that name no send")
    if keepalive_role:
        check(unread.longest >= KEEPALIVE_HELD_S,
              f"{report}; the desktop side's hub never left the application's bytes unread for {KEEPALIVE_HELD_S} s, "
              f"so the case was not tested")
    else:
        check(back, f"{report}; the application was not told the link is back within {LINK_BACK_S} s of the far hub "
                    f"running again; the desktop side's hub said {near_host.lines[-3:]}, the endpoint side's "
                    f"{far_host.lines[-3:]}")
        late = [i for i in sent if i >= back[0]]
        undelivered = sorted(set(late) - set(delivered))
        check(late and not undelivered, f"{report}; {len(undelivered)} of the {len(late)} sends made after the link "
                                        f"was back were not delivered: {undelivered[:10]}")
        check(lost > 16384, f"{report}; the link's end answered no more than the application's connection queues, "
                            f"so the case was not tested")

    near.task.cancel()
    far.task.cancel()
    await far_host.close_stdin()
    await near_host.close_stdin()
    print("hub far stop: " + report)


if __name__ == "__main__":
    role = None
    if len(sys.argv) == 4 and sys.argv[2] == "--keepalive" and sys.argv[3] in ("server", "client"):
        role = sys.argv.pop(3)
        sys.argv.pop(2)
    sys.exit(script_main(__doc__, lambda exe: run(exe, role), "hub far stop"))
