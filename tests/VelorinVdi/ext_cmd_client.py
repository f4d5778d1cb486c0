#!/usr/bin/env python3
"""An external-command sender that is not ours: connects to the command port on 127.0.0.1,
sends command lines and checks each reply. A line for an unknown command is followed by a
known one: the first reply that comes must be the known one's, so the unknown got none.
Prints PASS and exits 0 on success; prints the failure and exits 1 otherwise.

    ext_cmd_client.py PORT
"""
import asyncio
import sys

import websockets

# (line, expected reply); None: no reply of its own.
EXCHANGES = [
    ("add 2 3", "5"),
    ('echo "a b" 3', "a b|3"),
    ("quiet", "OK"),
    ("fail now", "no such channel"),
    ("add 1", "1"),
    ("intThrows", "unknown exception"),
    ("nosuch 1", None),
    ("Add 1", None),
    ("", None),
    ("add 7", "7"),
]
LIMIT_S = 10


async def exchange(port):
    uri = f"ws://127.0.0.1:{port}/"
    async with websockets.connect(uri, open_timeout=LIMIT_S) as ws:
        for line, expected in EXCHANGES:
            await ws.send(line)
            if expected is None:
                continue
            reply = await asyncio.wait_for(ws.recv(), LIMIT_S)
            if reply != expected:
                raise AssertionError(f"{line!r}: expected {expected!r}, got {reply!r}")


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    try:
        asyncio.run(exchange(int(sys.argv[1])))
    except Exception as e:  # noqa: BLE001 - any failure is the verdict
        print(f"FAIL: {type(e).__name__}: {e}")
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
