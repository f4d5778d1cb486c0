#!/usr/bin/env python3
"""The external-command run modes end to end: "ExecExtCmdTestSrv" serves, "ExecExtCmd"
sends. A copy of the program runs from a folder of its own with a "debug.mode" marker and a
"config.ini" whose WebSocket listen port and external-command port (+5) are both free.

    exec_ext_cmd.py <velorin-vdi>
Prints "exec ext cmd: <n> cases passed" when every case passed."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time


sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from free_ports import port_with_command_port  # noqa: E402


def main():
    exe = sys.argv[1]
    work = tempfile.mkdtemp(prefix="exec-ext-cmd-")
    try:
        return run(exe, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run(exe, work):
    program = os.path.join(work, "velorin-vdi")
    try:
        os.link(exe, program)
    except OSError:
        shutil.copy2(exe, program)
    open(os.path.join(work, "debug.mode"), "w").close()
    port = port_with_command_port() + 5  # the external-command port
    with open(os.path.join(work, "config.ini"), "w") as config:
        config.write("VelVdiWebSocketListenPort = %d\n" % (port - 5))
    # The sender's wait for a reply: short, since one case waits it out, but long enough for
    # the server to answer where a sanitizer's build needs half a second just to start, or
    # where parallel builds load the machine (one timed start is no measure of the next).
    began = time.monotonic()
    subprocess.run([program, "/entry", "ExecExtCmd"], cwd=work, capture_output=True, timeout=60)
    reply_ms = max(2000, round(4 * (time.monotonic() - began) * 1000))
    env = dict(os.environ, VDI_EXT_CMD_TIMEOUT_MS=str(reply_ms))
    failures = []
    passed = 0

    def send(args, want_code, want_text):
        nonlocal passed
        res = subprocess.run([program, "/entry", "ExecExtCmd"] + args, cwd=work, env=env,
                             capture_output=True, text=True, timeout=60)
        if res.returncode != want_code or want_text not in res.stdout:
            failures.append("%s: exit %d, output %r (wanted %d, %r)"
                            % (args, res.returncode, res.stdout + res.stderr, want_code, want_text))
        else:
            passed += 1
        return res.stdout

    usage = "usage: [SelfHosted] [port] commandName [args...]"
    send([], 2, usage)
    send(["SelfHosted"], 2, usage)
    send([str(port)], 2, usage)
    send(["add", 'a"b'], 2, 'Error: a double quote cannot be sent: a"b')
    send(["SelfHosted", "add", "5"], 0, "Result: 5\n")
    # Nobody listens yet.
    send(["add", "1", "2"], 1, "Error: ")

    server = subprocess.Popen([program, "/entry", "ExecExtCmdTestSrv"], cwd=work, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        line = server.stdout.readline()
        if "serving" not in line:
            failures.append("the test server said %r" % line)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        send(["add", "2147483647", "1"], 0, "Result: -2147483648\n")
        send([str(port), "add", "1", "2"], 0, "Result: 3\n")
        send(["add", "1", "x"], 0, "Result: ")
        send(["dir", "a", "b"], 0, "Result: Expected max 1 arg -- directory\n")
        send(["dir", "/no/such/folder"], 0, "Result: not a folder: /no/such/folder\n")
        listing = send([str(port), "dir"], 0, "Result: ")
        if os.path.join(work, "config.ini") not in listing:
            failures.append("dir lists %r" % listing)
        # A command the server does not know gets no answer.
        send(["nosuchcommand"], 1, "Error: no reply within %d ms" % reply_ms)
        # The self-hosted server cannot take the port of the running one; the sender goes
        # to the explicit port all the same.
        send(["SelfHosted", str(port), "add", "7"], 0, "Result: 7\n")
    finally:
        server.send_signal(signal.SIGTERM)
        try:
            code = server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            server.kill()
            code = "killed"
    if code != 0:
        failures.append("the test server ended with %s on SIGTERM" % code)
    else:
        passed += 1
    if failures:
        for failure in failures:
            print("FAILED: " + failure)
        return 1
    print("exec ext cmd: %d cases passed" % passed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
