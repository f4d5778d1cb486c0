#!/usr/bin/env python3
"""scripts/talk.py, the README's interactive desktop application, against a server that
answers as the bridge does, with JSON written over several lines: each answer is one line
of its own, whole, and the end of input closes the connection politely.

    talk_check.py <scripts/talk.py>

Prints "talk: ok", else "FAIL: ..." and exits 1.
"""
import asyncio
import json
import subprocess
import sys

LIMIT_S = 30
GREETING = {"ver": "1.1", "type": "status", "vdi_detected": True, "vdi_info": "line one\nline two"}


async def check(talk):
    import websockets
    closed = asyncio.get_running_loop().create_future()

    async def serve(ws, path=None):
        await ws.send(json.dumps(GREETING, indent=4))
        async for text in ws:
            sent = json.loads(text)
            await ws.send(json.dumps({"ver": "1.1", "type": "recv", "id_orig": sent["id"],
                                      "data": "echo: " + sent["data"]}, indent=4))
        closed.set_result(ws.close_code)

    async with websockets.serve(serve, "127.0.0.1", 0) as server:
        port = server.sockets[0].getsockname()[1]
        proc = await asyncio.create_subprocess_exec(
            sys.executable, talk, f"ws://127.0.0.1:{port}", stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT)
        # The line goes in once the greeting is out, so the output's order is known.
        first = await asyncio.wait_for(proc.stdout.readline(), LIMIT_S)
        second = await asyncio.wait_for(proc.stdout.readline(), LIMIT_S)
        proc.stdin.write(b'{"ver":"1.1","type":"send","id":1,"data":"hello"}\n')
        await proc.stdin.drain()
        third = await asyncio.wait_for(proc.stdout.readline(), LIMIT_S)
        proc.stdin.close()
        rest, _ = await asyncio.wait_for(proc.communicate(), LIMIT_S)
        code = await asyncio.wait_for(closed, LIMIT_S)
    lines = [line.decode() for line in (first, second, third)] + rest.decode().splitlines(True)
    expected = [
        f"Connected to ws://127.0.0.1:{port}; type a message and Enter, Ctrl-D to close.\n",
        "< " + json.dumps(GREETING, separators=(",", ":")) + "\n",
        '< {"ver":"1.1","type":"recv","id_orig":1,"data":"echo: hello"}\n',
        "Connection closed: 1000\n",
    ]
    if lines != expected:
        raise AssertionError(f"printed {lines!r}, expected {expected!r}")
    if proc.returncode != 0 or code != 1000:
        raise AssertionError(f"exit {proc.returncode}, close code at the server {code}")


def main():
    try:
        asyncio.run(check(sys.argv[1]))
    except Exception as e:
        print(f"FAIL: {e!r}")
        return 1
    print("talk: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
