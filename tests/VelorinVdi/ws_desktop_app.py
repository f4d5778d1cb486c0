#!/usr/bin/env python3
"""Plays the desktop application against the bridge's WebSocket server on 127.0.0.1, with
the "websockets" package (not our WebSocket code). Exits 0 when its part went as expected,
else prints the failure and exits 1.

    ws_desktop_app.py binary PORT    sends a binary frame, then the text "after-binary";
                                     waits for "bye"
    ws_desktop_app.py first PORT     sends "hello", waits for "drop", closes
    ws_desktop_app.py second PORT N  takes N texts, answers "got:" and them joined by "|";
                                     waits for "bye"
    ws_desktop_app.py closed PORT CODE REASON
                                     sends "hello", then waits until the server ends the
                                     connection with a close frame of that code and reason
"""
import asyncio
import sys

import websockets

LIMIT_S = 10


async def expect(ws, text):
    got = await asyncio.wait_for(ws.recv(), LIMIT_S)
    if got != text:
        raise AssertionError(f"expected {text!r}, got {got!r}")


async def expect_closed(ws, code, reason):
    try:
        while True:
            await asyncio.wait_for(ws.recv(), LIMIT_S)
    except websockets.ConnectionClosed:
        pass
    if (ws.close_code, ws.close_reason) != (code, reason):
        raise AssertionError(f"closed with {ws.close_code} {ws.close_reason!r}, expected {code} {reason!r}")


async def run(mode, port, count, reason=""):
    async with websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=LIMIT_S) as ws:
        if mode == "binary":
            await ws.send(b"\x00\x01\x02")
            await ws.send("after-binary")
            await expect(ws, "bye")
        elif mode == "first":
            await ws.send("hello")
            await expect(ws, "drop")
        elif mode == "second":
            texts = [await asyncio.wait_for(ws.recv(), LIMIT_S) for _ in range(count)]
            await ws.send("got:" + "|".join(texts))
            await expect(ws, "bye")
        elif mode == "closed":
            await ws.send("hello")
            await expect_closed(ws, count, reason)
        else:
            raise ValueError(f"unknown mode {mode}")


def main():
    if len(sys.argv) not in (3, 4, 5):
        print(__doc__)
        return 2
    try:
        asyncio.run(run(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) if len(sys.argv) >= 4 else 0, *sys.argv[4:]))
    except Exception as e:  # noqa: BLE001 - any failure is the verdict
        print(f"FAIL: {type(e).__name__}: {e}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
