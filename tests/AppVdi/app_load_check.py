#!/usr/bin/python3
"""The load script's round in which no client could be served: two clients whose port has no
listener. The round must end (its bystander with it) well before the schedule's duration,
count every send of both schedules as lost, and its figures (the round's line, the side by
side of two such rounds) must print without a failure. Prints "no client served: 2 of 2
schedules lost, figures printed" when all went so.

    app_load_check.py
"""
import argparse
import contextlib
import io
import os
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import app_load  # noqa: E402

# Connections are given up after this; the schedule is far longer, so a round that waits
# for its schedule (or a bystander that does) shows.
app_load.LIMIT_S = 5
DURATION_S = 60
INTERVAL_MS = 10


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]  # nothing listens once it is closed


def one_round(port, settings):
    way = app_load.Way("2 unserved clients", "the main jobs", [[(0, port)], [(1, port)]], lambda: [])
    run = app_load.run_clients(way, settings, DURATION_S)
    try:
        for _ in run:
            pass
    finally:
        run.close()
    return way


def main():
    settings = {"duration": DURATION_S, "interval_ms": INTERVAL_MS, "size": 64, "clients": 2, "spread": False,
                "burst": 1}
    port = closed_port()
    began = time.monotonic()
    ways = [one_round(port, settings) for _ in range(2)]
    took = time.monotonic() - began
    if took > DURATION_S:
        print(f"FAIL: two rounds without a client took {took:.1f} s, the schedule's {DURATION_S} s or more")
        return 1
    per_client = int(DURATION_S * 1000 / INTERVAL_MS)
    sent, answered, lost, _ = app_load.counts(ways[0])
    if (sent, answered, lost) != (2 * per_client, 0, 2 * per_client):
        print(f"FAIL: sent {sent}, answered {answered}, lost {lost}; expected every send of both schedules lost")
        return 1
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        app_load.summary_line("round 1", ways[0])
        app_load.compare(argparse.Namespace(rounds=1, clients=2), [ways[0]], [ways[1]])
    text = out.getvalue()
    for expected in (f"lost {lost} of {sent}", f"lost: {lost} of {sent} through the service", "round trip p99: n/a"):
        if expected not in text:
            print(f"FAIL: {expected!r} not in the figures:\n{text}")
            return 1
    print("no client served: 2 of 2 schedules lost, figures printed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
