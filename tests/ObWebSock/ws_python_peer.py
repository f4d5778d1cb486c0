#!/usr/bin/env python3
"""A WebSocket client that is not ours: connects to an echo endpoint on 127.0.0.1, sends text
and binary messages and checks that each comes back unchanged. Prints PASS and exits 0 on
success; prints the failure and exits 1 otherwise.

    ws_python_peer.py PORT
"""
import asyncio
import sys

import websockets

MESSAGES = [
    "hello \u00fc\u20ac",
    b"\x00\x01\xfe\xff",
    "x" * 100,
    bytes(range(256)) * 64,
    "",
]
LIMIT_S = 10


async def exchange(port):
    uri = f"ws://127.0.0.1:{port}/"
    async with websockets.connect(uri, open_timeout=LIMIT_S, max_size=2**22) as ws:
        for i, message in enumerate(MESSAGES):
            await ws.send(message)
            reply = await asyncio.wait_for(ws.recv(), LIMIT_S)
            if reply != message:
                raise AssertionError(f"message {i}: sent {message[:40]!r}, got {reply[:40]!r}")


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
