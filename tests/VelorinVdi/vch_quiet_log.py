#!/usr/bin/env python3
"""Two bridge hubs joined by our virtual channel (as vch_pair.py starts them) at the shipped
log level carry 20,000 sends from one desktop application to the other, each arriving in
order: each hub's log stays under 1 MB (a line per record received over the channel wrote
some 2 MB). The hubs run in a folder of their own: their configurations, their logs and a
private runtime folder.

    vch_quiet_log.py HUB_HOST

Prints "vch quiet log: all checks passed" and exits 0, else prints the failure and exits 1.
"""
import asyncio
import os
import sys
import tempfile

from hub_pair import App, Host, check, traffic, wait_linked, write_config

SENDS = 20000
LOG_LIMIT = 1000 * 1000


def log_bytes(folder, pid):
    """The bytes of the log files process pid wrote under folder."""
    total, files = 0, []
    for top, _, names in os.walk(folder):
        for name in names:
            if name.startswith("log_") and f"_pid{pid}" in name:
                files.append(name)
                total += os.path.getsize(os.path.join(top, name))
    check(files, f"no log file of process {pid} under {folder}")
    return total


async def run(exe, runtime):
    env = {"XDG_RUNTIME_DIR": runtime}
    # Root's log folder is the host's: the logs go to a folder of this run's own.
    logs = f"LogToFilePath = {os.path.abspath('logs')}\n"
    server = await Host(exe, ["--vch", "--role", "server", "--ws-port", "0", "--config",
                              write_config("server.ini", "RemotingMode = rdp\n" + logs)], env).start(["ws"])
    client = await Host(exe, ["--vch", "--role", "client", "--ws-port", "0", "--config",
                              write_config("client.ini", logs)], env).start(["ws"])
    s = await App("server app").connect(server.ports["ws"])
    c = await App("client app").connect(client.ports["ws"])
    await s.expect("status", lambda m: m["type"] == "status")
    await wait_linked(s)
    await wait_linked(c)
    await traffic(s, c, SENDS, ("0123456789",))
    await s.close()
    await c.close()
    await client.close_stdin()
    await server.close_stdin()
    sizes = {name: log_bytes(os.getcwd(), host.proc.pid) for name, host in (("server", server), ("client", client))}
    for name, size in sizes.items():
        check(size < LOG_LIMIT, f"the {name} hub logged {size} bytes for {SENDS} sends (at most {LOG_LIMIT})")
    print(f"vch quiet log: {SENDS} sends; logs: server {sizes['server']} bytes, client {sizes['client']} bytes")


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    exe = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="vch-quiet-") as folder:
        runtime = os.path.join(folder, "runtime")
        os.mkdir(runtime, 0o700)
        os.chdir(folder)  # the hubs' configurations and data folders (their logs) go here
        try:
            asyncio.run(run(exe, runtime))
        except Exception as e:  # noqa: BLE001 - any failure is the verdict
            print(f"FAIL: {type(e).__name__}: {e}")
            return 1
        finally:
            os.chdir("/")
    print("vch quiet log: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
