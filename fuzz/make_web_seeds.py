#!/usr/bin/env python3
"""Writes the seed corpus of the web server's fuzz target (fuzz/corpus-web/).

Each seed is FuzzWeb.cpp's input: a byte of flags (1: serving the network; 2: an origin
allowed; 4: an update published after each piece), a byte giving the size of the pieces
(that byte plus one), then what the client sends: requests, and after an upgrade
WebSocket frames, masked as a client's are.

    fuzz/make_web_seeds.py [DIR]        default: fuzz/corpus-web next to this script
"""
import os
import struct
import sys

HOST = b"Host: 127.0.0.1:8080\r\n"
UPGRADE = (b"GET /levels HTTP/1.1\r\n" + HOST + b"Upgrade: websocket\r\nConnection: Upgrade\r\n"
           b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n")


def frame(opcode, payload, fin=True, length=None):
    """A client's frame: masked, with the length as given (a lie, where it differs)."""
    mask = b"\x11\x22\x33\x44"
    n = len(payload) if length is None else length
    head = bytes([(0x80 if fin else 0) | opcode])
    if n < 126:
        head += bytes([0x80 | n])
    elif n < 65536:
        head += bytes([0x80 | 126]) + struct.pack(">H", n)
    else:
        head += bytes([0x80 | 127]) + struct.pack(">Q", n)
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


SEEDS = {
    "page-twice": (0, 255, b"GET / HTTP/1.1\r\n" + HOST + b"\r\nGET /?transparent HTTP/1.1\r\n" + HOST + b"\r\n"),
    "page-http10-close": (0, 7, b"GET / HTTP/1.0\r\n" + HOST + b"Connection: close\r\n\r\n"),
    "wrong-host": (0, 255, b"GET / HTTP/1.1\r\nHost: rebound.example:8080\r\n\r\n"),
    "network-any-host": (1, 255, b"GET / HTTP/1.1\r\nHost: my-pc.lan:8080\r\n\r\n"),
    "not-found": (0, 255, b"GET /../../etc/passwd HTTP/1.1\r\n" + HOST + b"\r\n"),
    "malformed": (0, 3, b"GET / HTTP/1.1\r\n" + HOST + b"no colon\r\n\r\nGET / HTTP/1.1\r\n\r\n"),
    "huge-header": (0, 255, b"GET / HTTP/1.1\r\n" + HOST + b"X-Big: " + b"a" * 9000 + b"\r\n\r\n"),
    "many-fields": (0, 255, b"GET / HTTP/1.1\r\n" + HOST + b"X-A: 1\r\n" * 70 + b"\r\n"),
    "chunked-post": (0, 255, b"POST / HTTP/1.1\r\n" + HOST + b"Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"),
    "chunked-trailer-bytewise": (0, 0, b"POST / HTTP/1.1\r\n" + HOST +
                                 b"Transfer-Encoding: chunked\r\n\r\n0\r\nhello\r\n0\r\n\r\n"),
    "stream-no-upgrade": (0, 255, b"GET /levels HTTP/1.1\r\n" + HOST + b"\r\n"),
    "stream-bad-version": (0, 255, UPGRADE.replace(b"Version: 13", b"Version: 8") + b"\r\n"),
    "stream-other-origin": (0, 255, UPGRADE + b"Origin: https://attacker.example\r\n\r\n"),
    "stream-allowed-origin": (6, 40, UPGRADE + b"Origin: http://studio.example:3000\r\n\r\n" + frame(0x9, b"ping")),
    "stream-frames": (4, 16, UPGRADE + b"\r\n" + frame(0x1, b"hello") + frame(0x9, b"are you there") +
                      frame(0x1, b"part", fin=False) + frame(0x0, b" two") + frame(0x8, b"\x03\xe8bye")),
    "stream-oversized": (4, 255, UPGRADE + b"\r\n" + frame(0x2, b"x" * 64, length=1 << 40)),
    "stream-bad-opcode": (0, 255, UPGRADE + b"\r\n" + frame(0x3, b"??") + frame(0x1, b"\xff\xfe not utf-8")),
    "stream-unmasked": (4, 255, UPGRADE + b"\r\n" + b"\x81\x05hello"),
    "stream-big-message": (4, 255, UPGRADE + b"\r\n" + frame(0x1, b"y" * 2000)),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus-web")
    os.makedirs(out, exist_ok=True)
    for name, (flags, piece, body) in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(bytes([flags, piece]) + body)
    print(f"wrote {len(SEEDS)} seeds to {out}")


if __name__ == "__main__":
    main()
