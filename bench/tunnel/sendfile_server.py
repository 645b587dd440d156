"""A bulk HTTP source for benchmarks: answers every GET with one file, sent with sendfile so the
source costs next to nothing. Usage: sendfile_server.py PORT FILE"""
import os
import socket
import sys
import threading


def serve(conn, path):
    with conn, open(path, "rb") as f:
        conn.recv(65536)  # the request; its content does not matter
        size = os.fstat(f.fileno()).st_size
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % size)
        offset = 0
        while offset < size:
            offset += os.sendfile(conn.fileno(), f.fileno(), offset, size - offset)


def main():
    port, path = int(sys.argv[1]), sys.argv[2]
    listener = socket.create_server(("127.0.0.1", port), reuse_port=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, path), daemon=True).start()


main()
