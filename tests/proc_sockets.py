"""The TCP sockets a process holds, as the kernel's tables under /proc show them (Linux)."""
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
