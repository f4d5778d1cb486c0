#!/usr/bin/env python3
"""A far hub that refuses everything: the endpoint side (hub-host --role client) with no
application and no room for data to wait for one, linked over TCP to the desktop side,
whose application (Python's "websockets") sends a "send" every 2 ms. At a send chosen by
the seed the far hub is killed (SIGKILL) and a new one takes its place while the sends go
on. Every send must be answered exactly once with an "error" naming it: refused by the far
hub, by the desktop side while the link is down, or as possibly unhandled when the link
ends; also the first sends of the new connection, which the new far hub may refuse before
it has heard that the desktop side counts what it takes. Three seeds, a new pair each.

    hub_refusing_far_side.py HUB_HOST

Runs in the current folder (its configuration files go there). Prints "hub refusing far
side: all checks passed" and exits 0, else prints the failure and exits 1.
"""
import asyncio
import collections
import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hub_pair import LIMIT_S, App, Host, check, state, wait_linked, write_config, script_main  # noqa: E402

SEEDS = (1, 2, 3)
INTERVAL_S = 0.002
# The far hub is killed at a send in this range.
KILL_AT = (100, 300)
# Sends that go on once the desktop application has seen the new link.
AFTER_LINK = 100
# Every send is answered within this after the last one.
SETTLE_S = 20


def answers(app):
    return collections.Counter(m["id_orig"] for m in app.got if m["type"] == "error" and "id_orig" in m)


async def far_hub(exe, link, config):
    return await Host(exe, ["--role", "client", "--ws-port", "0", "--tcp-connect", link,
                            "--config", config]).start(["ws"])


async def one_seed(exe, seed):
    rng = random.Random(seed)
    kill_at = rng.randint(*KILL_AT)
    near_host = await Host(exe, ["--role", "server", "--ws-port", "0", "--tcp-listen", "0",
                                 "--config", write_config(f"refusing_near_{seed}.ini")]).start(["ws", "tcp"])
    link = f"127.0.0.1:{near_host.ports['tcp']}"
    far_config = write_config(f"refusing_far_{seed}.ini", "VelVdiMediaWaitMaxCount = 0\n")
    far = await far_hub(exe, link, far_config)
    near = await App("desktop app").connect(near_host.ports["ws"])
    await wait_linked(near, remote=False)

    sent = []
    killed_at = None
    restart = None
    after = 0
    next_at = time.monotonic()
    deadline = next_at + 4 * LIMIT_S
    while after < AFTER_LINK:
        check(time.monotonic() < deadline, f"seed {seed}: the new far hub's link was not seen within {4 * LIMIT_S} s")
        if len(sent) + 1 == kill_at:
            far.proc.kill()
            await asyncio.wait_for(far.proc.wait(), LIMIT_S)
            await far.reader
            killed_at = time.monotonic()
            restart = asyncio.ensure_future(far_hub(exe, link, far_config))
        sent.append(await near.send("send", data=f"seed {seed} send {len(sent) + 1}"))
        if killed_at is not None and (after > 0 or any(
                m["type"] == "transport_state" and m["_arrived"] > killed_at and state(m) == (True, False, False)
                for m in near.got)):
            after += 1
        next_at += INTERVAL_S
        await asyncio.sleep(max(0.0, next_at - time.monotonic()))
    far = await restart

    settle_by = time.monotonic() + SETTLE_S
    while True:
        got = answers(near)
        missing = [i for i in sent if got[i] == 0]
        if not missing or time.monotonic() > settle_by:
            break
        await asyncio.sleep(0.05)
    check(not missing, f"seed {seed}, far hub killed at send {kill_at}: {len(missing)} of {len(sent)} sends not "
                       f"answered within {SETTLE_S} s: ids {missing[:10]}")
    # A last send's answer comes behind any late second answer of the link it went over.
    last = await near.send("send", data="last")
    await near.expect("the last send's answer", lambda m: m["type"] == "error" and m.get("id_orig") == last)
    got = answers(near)
    twice = sorted(i for i in sent if got[i] > 1)
    check(not twice, f"seed {seed}: sends answered more than once: {twice[:10]}")
    delivered = [m for m in near.got if m["type"] == "recv"]
    check(not delivered, f"seed {seed}: the refusing far side delivered something: {delivered[:3]}")
    refused_far = sum(1 for m in near.got if m["type"] == "error" and "no more data may wait" in m.get("info", ""))
    check(refused_far > 0, f"seed {seed}: no send was refused by the far hub")

    near.task.cancel()
    await far.close_stdin()
    await near_host.close_stdin()
    return kill_at, len(sent), refused_far


async def run(exe):
    for seed in SEEDS:
        kill_at, sent, refused_far = await one_seed(exe, seed)
        print(f"hub refusing far side: seed {seed}, far hub killed at send {kill_at}: {sent} sends each answered "
              f"once ({refused_far} refused by the far hub)")


if __name__ == "__main__":
    sys.exit(script_main(__doc__, run, "hub refusing far side"))
