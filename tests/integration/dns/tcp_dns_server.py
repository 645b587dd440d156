#!/usr/bin/env python3
"""A small DNS-over-TCP server on loopback for the forwarder's end-to-end test.

small.test A  -> 127.0.0.7
big.test TXT  -> ten TXT records of 200 bytes (an answer of about 2 KB)
anything that does not parse -> FORMERR with the query's ID
Each query it answers is printed as "query NAME TYPE".
"""
import socketserver
import struct
import sys


def parse_question(message):
    if len(message) < 12:
        raise ValueError("short")
    if struct.unpack(">H", message[4:6])[0] != 1:
        raise ValueError("not one question")
    at, labels = 12, []
    while True:
        length = message[at]
        if length == 0:
            break
        if length & 0xC0:
            raise ValueError("compressed name in a question")
        labels.append(message[at + 1:at + 1 + length].decode("ascii"))
        at += 1 + length
    qtype = struct.unpack(">H", message[at + 1:at + 3])[0]
    return ".".join(labels), qtype, message[12:at + 5]


def answer(message):
    try:
        name, qtype, question = parse_question(message)
    except (ValueError, IndexError, UnicodeDecodeError):
        ident = message[:2] if len(message) >= 2 else b"\0\0"
        return ident + struct.pack(">HHHHH", 0x8001, 0, 0, 0, 0), None
    records = []
    if name == "small.test" and qtype == 1:
        records.append(struct.pack(">HHHIH", 0xC00C, 1, 1, 60, 4) + bytes([127, 0, 0, 7]))
    elif name == "big.test" and qtype == 16:
        for i in range(10):
            text = bytes([ord("a") + i]) * 199
            records.append(struct.pack(">HHHIH", 0xC00C, 16, 1, 60, 200) + bytes([199]) + text)
    rcode = 0 if records else 3
    header = message[:2] + struct.pack(">HHHHH", 0x8180 | rcode, 1, len(records), 0, 0)
    return header + question + b"".join(records), (name, qtype)


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        while True:
            length = self.request.recv(2, 0x100)  # MSG_WAITALL
            if len(length) < 2:
                return
            size = struct.unpack(">H", length)[0]
            message = self.request.recv(size, 0x100) if size else b""
            reply, asked = answer(message)
            print("query %s %s" % asked if asked else "malformed query", flush=True)
            self.request.sendall(struct.pack(">H", len(reply)) + reply)


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


if __name__ == "__main__":
    host = sys.argv[2] if len(sys.argv) > 2 else "127.0.0.1"
    with Server((host, int(sys.argv[1])), Handler) as server:
        print("listening", flush=True)
        server.serve_forever()
