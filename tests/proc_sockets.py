"""The TCP sockets a process holds, and whether it is stopped, as the kernel's tables under /proc show them (Linux)."""
import os


def socket_inodes(pid):
    """The inodes of the sockets process pid holds."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            link = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue  # closed meanwhile
        if link.startswith("socket:["):
            inodes.add(link[len("socket:["):-1])
    return inodes


def own_tcp_rows(pid):
    """The rows of the kernel's TCP tables (split into fields) of the sockets process pid holds."""
    inodes = socket_inodes(pid)
    for table in ("tcp", "tcp6"):
        with open(f"/proc/{pid}/net/{table}") as rows:
            for row in list(rows)[1:]:
                fields = row.split()
                if fields[9] in inodes:
                    yield fields


def socket_unread_bytes(pid):
    """What waits unread in the TCP sockets of process pid."""
    return sum(int(fields[4].split(":")[1], 16) for fields in own_tcp_rows(pid))  # tx_queue:rx_queue


def all_threads_stopped(pid):
    """Whether every thread of process pid is stopped (state T): a SIGSTOP takes effect in each
    thread only as that thread next runs, so a thread still runnable may yet read its sockets."""
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] != "T":
                    return False
        except OSError:
            continue  # ended meanwhile
    return True
