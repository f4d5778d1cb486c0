#!/usr/bin/env python3
"""hub-host started as a service manager starts a program, its standard input /dev/null or
closed: it serves (a desktop application gets its greeting) and runs until a signal stops it,
then ends with 0 and "hub stopped". SIGTERM, SIGINT and SIGHUP each stop it.

    hub_host_detached.py HUB_HOST

Prints "hub host detached: all checks passed" and exits 0, else prints the failure and
exits 1.
"""
import asyncio
import json
import os
import signal
import subprocess
import sys
import tempfile

import websockets

LIMIT_S = 20
STDINS = {"/dev/null": {"stdin": subprocess.DEVNULL},
          "closed": {"stdin": None, "preexec_fn": lambda: os.close(0)}}
SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


def read_line(proc):
    line = proc.stdout.readline()
    if not line:
        raise AssertionError(f"hub-host ended (exit {proc.wait()}) before it said it listens")
    return line


async def greeting(port):
    async with websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=LIMIT_S) as ws:
        return json.loads(await asyncio.wait_for(ws.recv(), LIMIT_S))


def check(exe, folder, stdin, sig):
    config = os.path.join(folder, "config.ini")
    with open(config, "w") as f:
        f.write("VelVdiJsReconnIntervalMs = 0\n")
    env = dict(os.environ, XDG_DATA_HOME=folder)
    proc = subprocess.Popen([exe, "--role", "server", "--ws-port", "0", "--tcp-listen", "0", "--config", config],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env, cwd=folder,
                            **STDINS[stdin])
    try:
        while not (line := read_line(proc)).startswith("ws port "):
            pass
        got = asyncio.run(greeting(int(line.split()[2])))
        if got.get("type") not in ("status", "transport_state"):
            raise AssertionError(f"greeted with {got!r}")
        # Served, and still there: the end of its standard input was no end.
        if proc.poll() is not None:
            raise AssertionError(f"ended by itself with {proc.returncode}")
        proc.send_signal(sig)
        rest, _ = proc.communicate(timeout=LIMIT_S)
        if proc.returncode != 0 or not rest.rstrip("\n").endswith("hub stopped"):
            raise AssertionError(f"after {sig.name}: exit {proc.returncode}, output ends {rest[-200:]!r}")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def main():
    exe = sys.argv[1]
    try:
        for stdin in STDINS:
            for sig in SIGNALS:
                with tempfile.TemporaryDirectory(prefix="hub-host-") as folder:
                    try:
                        check(exe, folder, stdin, sig)
                    except Exception as e:
                        raise AssertionError(f"standard input {stdin}, {sig.name}: {e}") from e
    except Exception as e:  # noqa: BLE001 - any failure is the verdict
        print(f"FAIL: {e}")
        return 1
    print("hub host detached: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
