"""Runs "NetStatExec <port>" against a loopback listener with one established connection
and checks that it prints the listener's line and the connection's line of that port."""
import re
import socket
import subprocess
import sys


def main(exe):
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        port = listener.getsockname()[1]
        with socket.create_connection(("127.0.0.1", port), timeout=10) as client:
            accepted, _ = listener.accept()
            with accepted:
                run = subprocess.run([exe, "/entry", "NetStatExec", str(port)], capture_output=True, text=True,
                                     timeout=60)
                client_port = client.getsockname()[1]
    out = run.stdout
    print(out, end="")
    header = "port {}:\n".format(port)
    lines = out[out.find(header) + len(header):].splitlines() if header in out else []
    local = re.compile(r"^\S+\s+\S+\s+\S+\s+\S*:{}\s".format(port))
    listening = [l for l in lines if l.startswith("LISTEN") and local.match(l)]
    established = [l for l in lines if l.startswith("ESTAB") and local.match(l) and ":{}".format(client_port) in l]
    if run.returncode == 0 and listening and established:
        print("PASS: listening and established lines of port {}".format(port))
        return 0
    print("FAIL: exit {}, listening {}, established {}".format(run.returncode, listening, established))
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
