"""Drives the tunnel client for the overhead benchmark: the time of sequential SOCKS5 CONNECTs
(TCP connect to reply), and the client's resident memory idle and with many open relays.
Usage: overhead.py SOCKS_PORT DEST_IPV4 DEST_PORT CLIENT_PID CONNECTS OPEN_RELAYS"""
import socket
import statistics
import sys
import time


def connect(socks_port, dest, dest_port):
    s = socket.create_connection(("127.0.0.1", socks_port))
    s.sendall(b"\x05\x01\x00")
    s.recv(2)
    s.sendall(b"\x05\x01\x00\x01" + socket.inet_aton(dest) + dest_port.to_bytes(2, "big"))
    reply = s.recv(10)
    if len(reply) < 2 or reply[1] != 0:
        raise RuntimeError("SOCKS5 reply %r" % reply)
    return s


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def main():
    dest = sys.argv[2]
    socks_port, dest_port, pid, connects, relays = map(int, sys.argv[1:2] + sys.argv[3:])
    times = []
    for _ in range(connects):
        start = time.perf_counter()
        s = connect(socks_port, dest, dest_port)
        times.append((time.perf_counter() - start) * 1000)
        s.close()
    times.sort()
    print("  %d sequential CONNECTs: p50 %.2f ms, p99 %.2f ms, mean %.2f ms"
          % (connects, times[len(times) // 2], times[int(len(times) * 0.99) - 1], statistics.mean(times)))

    time.sleep(1)
    idle = rss_kib(pid)
    open_sockets = []
    for _ in range(relays):
        s = connect(socks_port, dest, dest_port)
        s.sendall(b"x")  # one byte through each relay, so every buffer is in use
        s.recv(1)
        open_sockets.append(s)
    time.sleep(1)
    loaded = rss_kib(pid)
    print("  resident memory: idle %d KiB, with %d open relays %d KiB: %.1f KiB per relay"
          % (idle, relays, loaded, (loaded - idle) / relays))
    for s in open_sockets:
        s.close()


main()
