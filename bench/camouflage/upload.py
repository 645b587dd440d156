"""Uploads FILE COUNT times at once through a SOCKS5 proxy to the sink (sink_server.py) and fails
unless the sink counted every byte of each. Usage: upload.py SOCKS_PORT SINK_PORT FILE COUNT"""
import os
import socket
import struct
import sys
import threading


def upload(socks_port, sink_port, path, failures):
    try:
        with socket.create_connection(("127.0.0.1", socks_port)) as s, open(path, "rb") as f:
            s.sendall(b"\x05\x01\x00")
            assert s.recv(2) == b"\x05\x00"
            s.sendall(b"\x05\x01\x00\x01" + socket.inet_aton("127.0.0.1") + struct.pack(">H", sink_port))
            reply = s.recv(10)
            assert reply[:2] == b"\x05\x00", reply
            size = os.fstat(f.fileno()).st_size
            s.sendfile(f)
            s.shutdown(socket.SHUT_WR)
            counted = b""
            while len(counted) < 8:
                piece = s.recv(8 - len(counted))
                if not piece:
                    break
                counted += piece
            if int.from_bytes(counted, "big") != size:
                failures.append(f"the sink counted {counted!r} of {size} bytes")
    except Exception as error:  # every failure counts, whatever its kind
        failures.append(repr(error))


def main():
    socks_port, sink_port, path, count = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
    failures = []
    threads = [threading.Thread(target=upload, args=(socks_port, sink_port, path, failures)) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if failures:
        sys.exit("; ".join(failures[:3]))


main()
