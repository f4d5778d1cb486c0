#!/usr/bin/env python3
"""Runs "TcpClientEchoTest" from a folder of its own against a peer played here on 127.0.0.1;
every wait is bounded. Prints what it saw and PASS when every check held.

    tcp_echo_client_driver.py EXE echo      # a true echo: the four lines, exit 0, the text a second late
    tcp_echo_client_driver.py EXE refused   # nothing listens: "Socket error: ", non-zero
    tcp_echo_client_driver.py EXE other     # other bytes come back: the check fails, non-zero
    tcp_echo_client_driver.py EXE early     # the peer speaks first: the check fails, non-zero
"""
import socket
import sys
import threading
import time

sys.dont_write_bytecode = True  # the shared module leaves no cache beside the sources
from tool_folder import LIMIT_S, Checks, ToolFolder

CONFIG = "LogToFileEnabled = 0\n"
ECHOED = "Connecting...\nConnected\ngot echo!\nBreak thread!\n"


class Peer:
    """One connection served on a thread of its own: how it answers is the case's."""

    def __init__(self, answer):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(LIMIT_S)
        self.port = self.listener.getsockname()[1]
        self.answer = answer
        self.first_after_s = None  # from the accept to the first bytes
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        with conn:
            conn.settimeout(LIMIT_S)
            accepted = time.monotonic()
            if self.answer == "early":
                conn.sendall(b"before you")
            try:
                data = conn.recv(4096)
            except OSError:
                return
            self.first_after_s = time.monotonic() - accepted
            if data:
                conn.sendall(data if self.answer == "echo" else data.upper())
            try:
                while conn.recv(4096):  # until the tool has gone
                    pass
            except OSError:
                pass

    def close(self):
        self.listener.close()
        self.thread.join(LIMIT_S)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(folder, port):
    code, out = folder.run("TcpClientEchoTest", str(port))
    print(f"--- exit {code}:\n{out}---")
    return code, out


def echo_case(folder, checks):
    peer = Peer("echo")
    code, out = run(folder, peer.port)
    peer.close()
    checks.expect(out == ECHOED, "exactly the four lines")
    checks.expect(code == 0, "exit 0")
    late = peer.first_after_s
    checks.expect(late is not None and late >= 0.95, f"the text left a second after the connection ({late} s)")


def refused_case(folder, checks):
    code, out = run(folder, free_port())
    lines = out.splitlines()
    checks.expect(lines[:1] == ["Connecting..."] and lines[-1:] == ["Break thread!"], "connecting, then the break")
    checks.expect(len(lines) == 3 and lines[1].startswith("Socket error: ") and len(lines[1]) > 14,
                  "one socket error with its text between them")
    checks.expect(code == 1, "exit 1")


def failed_case(answer, condition):
    def case(folder, checks):
        peer = Peer(answer)
        code, out = run(folder, peer.port)
        peer.close()
        checks.expect("got echo!" not in out, "no echo is reported")
        checks.expect(f"Check failed: {condition}\nBreak thread!\n" in out, f"the failed condition is named: {condition}")
        checks.expect(code == 1, "exit 1")
    return case


def main():
    exe, mode = sys.argv[1], sys.argv[2]
    cases = {"echo": echo_case, "refused": refused_case,
             "other": failed_case("other", "m_waitData == data->m_data"),
             "early": failed_case("early", "!m_waitData.IsEmpty()")}
    folder = ToolFolder(exe, CONFIG)
    checks = Checks()
    try:
        cases[mode](folder, checks)
    finally:
        folder.remove()
    return checks.verdict()


if __name__ == "__main__":
    sys.exit(main())
