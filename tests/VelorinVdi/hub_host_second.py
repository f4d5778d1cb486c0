#!/usr/bin/env python3
"""A second endpoint hub-host of the account (--role client --vch) while the first holds the
channel: it ends at once with exit code 1 and the one line "hub-host: channel 'ObVlDVCh' has a
host already", leaving no log file in the temporary folder, and the first keeps serving until
SIGTERM stops it with 0.

    hub_host_second.py HUB_HOST

Prints "hub host second: all checks passed" and exits 0, else prints the failure and exits 1.
"""
import glob
import os
import signal
import subprocess
import sys
import tempfile

LIMIT_S = 20
LINE = "hub-host: channel 'ObVlDVCh' has a host already\n"


def start(exe, env, folder):
    return subprocess.Popen([exe, "--role", "client", "--vch", "--ws-port", "0"], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env, cwd=folder)


def check(exe, folder):
    runtime = os.path.join(folder, "run")
    os.mkdir(runtime, 0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, XDG_DATA_HOME=folder)
    first = start(exe, env, folder)
    try:
        # It listens on the channel before its WebSocket server says its port.
        while not (line := first.stdout.readline()).startswith("ws port "):
            if not line:
                raise AssertionError(f"the first hub-host ended (exit {first.wait()}) before it listened")
        second = start(exe, env, folder)
        try:
            out, _ = second.communicate(timeout=LIMIT_S)
        except subprocess.TimeoutExpired:
            second.kill()
            second.wait()
            raise AssertionError(f"the second hub-host still ran after {LIMIT_S} s") from None
        if second.returncode != 1 or out != LINE:
            raise AssertionError(f"the second hub-host: exit {second.returncode}, printed {out[-600:]!r}; "
                                 f"expected exit 1 and {LINE!r}")
        # It never served: its start-up log file is gone from the temporary folder.
        left = glob.glob(os.path.join(tempfile.gettempdir(), f"log_*_pid{second.pid}.log"))
        if left:
            raise AssertionError(f"the second hub-host left {left}")
        if first.poll() is not None:
            raise AssertionError(f"the first hub-host ended with {first.returncode} meanwhile")
        first.send_signal(signal.SIGTERM)
        rest, _ = first.communicate(timeout=LIMIT_S)
        if first.returncode != 0 or not rest.rstrip("\n").endswith("hub stopped"):
            raise AssertionError(f"the first hub-host: exit {first.returncode}, output ends {rest[-200:]!r}")
    finally:
        if first.poll() is None:
            first.kill()
            first.wait()


def main():
    try:
        with tempfile.TemporaryDirectory() as folder:
            check(sys.argv[1], folder)
    except Exception as e:
        print(f"FAIL: {e}")
        return 1
    print("hub host second: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
