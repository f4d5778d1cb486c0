#!/usr/bin/env python3
"""Plays the bridge's media WebSocket server for velorin-media-echo, with the "websockets"
package: starts the stand-in with --ws-port and switches it must ignore, sends it two "recv"
messages, expects a "send" with "echo: " and the data for each, closes the connection and
expects exit code 0. Prints "media echo: 2 answers, exit 0" when all went so.

    media_echo_check.py <velorin-media-echo>
"""
import asyncio
import json
import sys

import websockets

LIMIT_S = 10


async def run(exe):
    answered = asyncio.get_running_loop().create_future()

    async def serve(ws, path=None):
        answers = []
        for n, data in enumerate(["hello", "{\"k\":1}"]):
            await ws.send(json.dumps({"ver": "1.1", "type": "recv", "id": n, "id_orig": 7, "data": data}))
            reply = json.loads(await asyncio.wait_for(ws.recv(), LIMIT_S))
            if reply.get("type") != "send" or reply.get("data") != "echo: " + data:
                raise AssertionError(f"unexpected answer {reply!r}")
            answers.append(reply)
        if [a["id"] for a in answers] != [0, 1]:
            raise AssertionError(f"ids {[a['id'] for a in answers]}")
        answered.set_result(len(answers))

    async with websockets.serve(serve, "127.0.0.1", 0) as server:
        port = server.sockets[0].getsockname()[1]
        child = await asyncio.create_subprocess_exec(
            exe, "--start-hidden", "--log-dir=", f"--ws-port={port}", "--ws-reconn-interval-ms=5000")
        count = await asyncio.wait_for(answered, LIMIT_S)
    code = await asyncio.wait_for(child.wait(), LIMIT_S)
    return count, code


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    try:
        count, code = asyncio.run(run(sys.argv[1]))
    except Exception as e:  # noqa: BLE001 - any failure is the verdict
        print(f"FAIL: {type(e).__name__}: {e}")
        return 1
    print(f"media echo: {count} answers, exit {code}")
    return 0 if code == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
