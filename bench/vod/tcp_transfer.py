"""One timed TCP transfer for the tunnel benchmark.
  tcp_transfer.py sink PORT            accepts one connection, reads it to the end, answers with the
                                       byte count and exits
  tcp_transfer.py source HOST PORT FILE  sends FILE with sendfile, waits for the sink's count and
                                       prints "BYTES SECONDS"; fails when the count differs"""
import os
import socket
import sys
import time


def sink(port):
    listener = socket.create_server(("0.0.0.0", port), reuse_port=True)
    conn, _ = listener.accept()
    buffer = bytearray(1 << 20)
    total = 0
    while True:
        n = conn.recv_into(buffer)
        if n == 0:
            break
        total += n
    conn.sendall(b"%d\n" % total)
    conn.close()


def source(host, port, path):
    size = os.path.getsize(path)
    for _ in range(100):
        try:
            conn = socket.create_connection((host, port))
            break
        except OSError:
            time.sleep(0.1)
    else:
        sys.exit("sink %s:%d never answered" % (host, port))
    started = time.monotonic()
    with open(path, "rb") as f:
        offset = 0
        while offset < size:
            offset += os.sendfile(conn.fileno(), f.fileno(), offset, size - offset)
    conn.shutdown(socket.SHUT_WR)
    received = int(conn.makefile().readline() or 0)
    took = time.monotonic() - started
    if received != size:
        sys.exit("sink received %d of %d bytes" % (received, size))
    print(size, "%.6f" % took)


if sys.argv[1] == "sink":
    sink(int(sys.argv[2]))
else:
    source(sys.argv[2], int(sys.argv[3]), sys.argv[4])
