"""An upload sink for benchmarks: on each connection it reads until the client's end of stream,
then answers with the byte count (8 bytes, big-endian) and closes. Usage: sink_server.py PORT"""
import socket
import sys
import threading


def serve(conn):
    with conn:
        total = 0
        buffer = bytearray(1 << 20)
        while True:
            n = conn.recv_into(buffer)
            if n == 0:
                break
            total += n
        conn.sendall(total.to_bytes(8, "big"))


def main():
    listener = socket.create_server(("127.0.0.1", int(sys.argv[1])), reuse_port=True, backlog=512)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


main()
