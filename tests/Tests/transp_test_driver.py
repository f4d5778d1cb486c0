#!/usr/bin/env python3
"""Runs "VchSrvTranspTestTcp" or "VchSrvTranspTest" from a folder of its own; every wait is
bounded. Prints what it saw and PASS when every check held.

    transp_test_driver.py EXE run      # both peers exchange until a key, then print their sessions
    transp_test_driver.py EXE busy     # the server's port is taken: it retries, a second apart
    transp_test_driver.py EXE payload  # a payload size that is no number is refused at start
    transp_test_driver.py EXE vch PARTNER         # the channel mode against PARTNER at the far end
    transp_test_driver.py EXE vchpayload PARTNER  # more payload than a channel packet carries
"""
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # the shared module leaves no cache beside the sources
from tool_folder import Checks, Running, ToolFolder

CONFIG = "LogToFileEnabled = 0\n"
SESSION = (r"^{}: 0: \d\d:\d\d:\d\d\.\d{{6}}; lasts [0-9:.]+; send packs (\d+), total \S+bytes, speed \S+bytes/sec; "
           r"recv packs (\d+), total ([0-9.]+)([KMG]?)bytes")
UNITS = {"": 1, "K": 1024, "M": 1024 ** 2, "G": 1024 ** 3}


def run_case(folder, checks):
    tool = folder.start("VchSrvTranspTestTcp", "0")
    found = [tool.wait_for(r"^(Srv|Client): connected$") for _ in range(2)]
    checks.expect(sorted(f.group(1) for f in found if f) == ["Client", "Srv"], "both peers connect")
    tool.send_key()
    code, out = tool.finish()
    print(f"--- exit {code}:\n{out}---")
    checks.expect(code == 0, "the run ends with 0 after the key")
    check_sessions(checks, out, ["Srv", "Client"])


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


def check_sessions(checks, out, names, min_received=0):
    """min_received: bytes each peer must have received, more than confirmations alone carry."""
    for name in names:
        found = re.search(SESSION.format(name), out, re.M)
        checks.expect(found is not None, f"{name} prints its session")
        if found:
            checks.expect(int(found.group(1)) > 0 and int(found.group(2)) > 0,
                          f"{name} counted packets both ways ({found.group(1)} sent, {found.group(2)} received)")
            received = float(found.group(3)) * UNITS[found.group(4)]
            checks.expect(received > min_received, f"{name} received {received:.0f} bytes (> {min_received})")


class ChannelFolder:
    """The tool in the channel server's set-up and its partner, with one runtime folder of
    their own (the channel's sockets live in its "vch/")."""

    def __init__(self, exe, partner, payload):
        key = f"VelTranspTestPayloadSize = {payload}\n"
        self.tool = ToolFolder(exe, CONFIG + "RemotingMode = rdp\n" + key)
        self.runtime = tempfile.mkdtemp(prefix="runtime-", dir=self.tool.dir)
        self.tool.env["XDG_RUNTIME_DIR"] = self.runtime
        self.partner_config = os.path.join(self.tool.dir, "partner.ini")
        with open(self.partner_config, "w") as f:
            f.write(CONFIG + key)
        self.partner = partner

    def start_partner(self):
        return Running(subprocess.Popen([self.partner, self.partner_config], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                        env=self.tool.env, errors="replace"))

    def remove(self):
        self.tool.remove()


def vch_case(exe, partner, checks):
    # The most payload a channel packet carries.
    folder = ChannelFolder(exe, partner, 1520)
    far = tool = None
    try:
        far = folder.start_partner()
        tool = folder.tool.start("VchSrvTranspTest")
        checks.expect(tool.wait_for(r"^Srv: connected$") is not None, "the tool connects")
        checks.expect(far.wait_for(r"^Client: connected$") is not None, "its partner connects")
        tool.send_key()
        code, out = tool.finish()
        print(f"--- tool, exit {code}:\n{out}---")
        checks.expect(code == 0, "the tool ends with 0 after the key")
        checks.expect(far.wait_for(r"^Client: disconnected; state: ") is not None, "the partner sees the tool go")
        far.send_key()
        far_code, far_out = far.finish()
        print(f"--- partner, exit {far_code}:\n{far_out}---")
        checks.expect(far_code == 0, "the partner ends with 0 after the key")
        # Data, not only confirmations, both ways: more than a window of full packets.
        window_bytes = 8 * (8 + 1520)
        check_sessions(checks, out, ["Srv"], window_bytes)
        check_sessions(checks, far_out, ["Client"], window_bytes)
    finally:
        for running in (tool, far):
            if running and running.proc.poll() is None:
                running.proc.kill()
        folder.remove()


def vch_payload_case(exe, partner, checks):
    folder = ChannelFolder(exe, partner, 1521)
    try:
        code, out = folder.tool.run("VchSrvTranspTest")
    finally:
        folder.remove()
    print(f"--- exit {code}:\n{out}---")
    checks.expect(code == 2, "the run ends with 2")
    checks.expect("error: bad VelTranspTestPayloadSize '1521' (a number, 0..1520)\n" in out, "the key is named")


def main():
    exe, mode = sys.argv[1], sys.argv[2]
    checks = Checks()
    if mode in ("vch", "vchpayload"):
        {"vch": vch_case, "vchpayload": vch_payload_case}[mode](exe, sys.argv[3], checks)
        return checks.verdict()
    folder = ToolFolder(exe, CONFIG)
    try:
        {"run": run_case, "busy": busy_case, "payload": payload_case}[mode](folder, checks)
    finally:
        folder.remove()
    return checks.verdict()


if __name__ == "__main__":
    sys.exit(main())
