#!/usr/bin/env python3
"""Runs "VchSrvTranspTestTcp" from a folder of its own; every wait is bounded. Prints what it
saw and PASS when every check held.

    transp_test_driver.py EXE run      # both peers exchange until a key, then print their sessions
    transp_test_driver.py EXE busy     # the server's port is taken: it retries, a second apart
    transp_test_driver.py EXE payload  # a payload size that is no number is refused at start
"""
import re
import socket
import sys
import time

sys.dont_write_bytecode = True  # the shared module leaves no cache beside the sources
from tool_folder import Checks, ToolFolder

CONFIG = "LogToFileEnabled = 0\n"
SESSION = r"^{}: 0: \d\d:\d\d:\d\d\.\d{{6}}; lasts [0-9:.]+; send packs (\d+), total \S+bytes, speed \S+bytes/sec; recv packs (\d+), "


def run_case(folder, checks):
    tool = folder.start("VchSrvTranspTestTcp", "0")
    found = [tool.wait_for(r"^(Srv|Client): connected$") for _ in range(2)]
    checks.expect(sorted(f.group(1) for f in found if f) == ["Client", "Srv"], "both peers connect")
    tool.send_key()
    code, out = tool.finish()
    print(f"--- exit {code}:\n{out}---")
    checks.expect(code == 0, "the run ends with 0 after the key")
    for name in ("Srv", "Client"):
        found = re.search(SESSION.format(name), out, re.M)
        checks.expect(found is not None, f"{name} prints its session")
        if found:
            checks.expect(int(found.group(1)) > 0 and int(found.group(2)) > 0,
                          f"{name} counted packets both ways ({found.group(1)} sent, {found.group(2)} received)")


def busy_case(folder, checks):
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        tool = folder.start("VchSrvTranspTestTcp", str(holder.getsockname()[1]))
        first = tool.wait_for(r"^Srv: disconnected; state: FatalError")
        start = time.monotonic()
        second = tool.wait_for(r"^Srv: disconnected; state: FatalError")
        gap = time.monotonic() - start
        tool.send_key()
        code, out = tool.finish()
    print(f"--- exit {code}:\n{out}---")
    checks.expect(first is not None and second is not None, "the server reports its failure again after a retry")
    checks.expect(0.9 <= gap, f"the retry waits about a second ({gap:.2f} s)")
    checks.expect(code == 0, "the run ends with 0 after the key")


def payload_case(folder, checks):
    bad = ToolFolder(folder.exe, CONFIG + "VelTranspTestPayloadSize = 12k\n")
    try:
        code, out = bad.run("VchSrvTranspTestTcp", "0")
    finally:
        bad.remove()
    print(f"--- exit {code}:\n{out}---")
    checks.expect(code == 2, "the run ends with 2")
    checks.expect("error: bad VelTranspTestPayloadSize '12k' (a number, 0..16777216)\n" in out, "the key is named")


def main():
    exe, mode = sys.argv[1], sys.argv[2]
    folder = ToolFolder(exe, CONFIG)
    checks = Checks()
    try:
        {"run": run_case, "busy": busy_case, "payload": payload_case}[mode](folder, checks)
    finally:
        folder.remove()
    return checks.verdict()


if __name__ == "__main__":
    sys.exit(main())
