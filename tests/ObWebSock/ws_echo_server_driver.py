#!/usr/bin/env python3
"""Runs the echo server run mode on an ephemeral loopback port, lets a client talk to it and
stops the server with SIGTERM; every wait is bounded. Prints what the programs printed and
PASS when the client and the server both succeeded.

    ws_echo_server_driver.py EXE client   # our "WebSocketClient" run mode as the client
    ws_echo_server_driver.py EXE python   # ws_python_peer.py (Python "websockets")
    ws_echo_server_driver.py EXE busy     # the server on a port another socket holds
"""
import os
import re
import signal
import socket
import subprocess
import sys
import threading

LIMIT_S = 60
HERE = os.path.dirname(os.path.abspath(__file__))


def run_on_busy_port(exe):
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        run = subprocess.run([exe, "/entry", "WebSocketServer", str(holder.getsockname()[1])],
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=LIMIT_S)
    print(f"server exit {run.returncode}:\n{run.stdout}{run.stderr}")
    return 0 if run.returncode == 1 else 1


def main():
    exe, client = sys.argv[1], sys.argv[2]
    if client == "busy":
        return run_on_busy_port(exe)
    server = subprocess.Popen([exe, "/entry", "WebSocketServer", "0"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    lines = []
    port = None
    # The server prints its address once it listens; a timer ends a server that never does.
    killer = threading.Timer(LIMIT_S, server.kill)
    killer.start()
    try:
        for line in server.stdout:
            lines.append(line)
            found = re.match(r"listening on 127\.0\.0\.1:(\d+)", line)
            if found:
                port = found.group(1)
                break
        if port is None:
            print("".join(lines) + "FAIL: the server did not listen")
            return 1
        if client == "client":
            command = [exe, "/entry", "WebSocketClient", port]
        else:
            # Debian's interpreter: the one python3-websockets installs into.
            command = ["/usr/bin/python3", os.path.join(HERE, "ws_python_peer.py"), port]
        run = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=LIMIT_S)
        print(f"client exit {run.returncode}:\n{run.stdout}{run.stderr}")
        server.send_signal(signal.SIGTERM)
        rest, _ = server.communicate(timeout=LIMIT_S)
        lines.append(rest)
        print(f"server exit {server.returncode}:\n{''.join(lines)}")
        if run.returncode == 0 and server.returncode == 0:
            print("PASS")
            return 0
        return 1
    finally:
        killer.cancel()
        if server.poll() is None:
            server.kill()
            server.wait()


if __name__ == "__main__":
    sys.exit(main())
