#!/usr/bin/env python3
"""Runs "velorin-vdi /entry WsSockPing" until its first periodic status line shows echoes,
then gives it one byte on standard input and expects a final "status: count ..." line and
exit code 0. Prints "ping: <final status line>, exit 0" when all went so.

    ws_ping_run.py <velorin-vdi>
"""
import re
import subprocess
import sys
import threading

LIMIT_S = 40
STATUS = re.compile(r"^status: count [1-9][0-9]*, avg [0-9]+ ms, max [0-9]+ ms$")


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    proc = subprocess.Popen([sys.argv[1], "/entry", "WsSockPing"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    timer = threading.Timer(LIMIT_S, proc.kill)
    timer.start()
    statuses = []
    try:
        for line in proc.stdout:
            line = line.rstrip("\n")
            print("| " + line)
            if not line.startswith("status: "):
                continue
            statuses.append(line)
            if len(statuses) == 1:
                if not STATUS.match(line):
                    print(f"FAIL: first status without echoes: {line!r}")
                    return 1
                proc.stdin.write("q")
                proc.stdin.flush()
            else:
                break
        code = proc.wait()
    finally:
        timer.cancel()
        if proc.poll() is None:
            proc.kill()
    if len(statuses) != 2 or not STATUS.match(statuses[1]):
        print(f"FAIL: status lines {statuses!r}")
        return 1
    print(f"ping: {statuses[1]}, exit {code}")
    return 0 if code == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
