#!/usr/bin/env python3
"""The client of bench/sync-web.sh: OSC bundles on 127.0.0.1:OSC_PORT and, with
WEB_PORT, the WebSocket stream of halvane-sync --web at 127.0.0.1:WEB_PORT/levels, read
in one loop and stamped as they arrive, for SECONDS. The k-th OSC bundle of the run is
update k (the receiver is up before the sender starts); a stream message names its
update by "seq". Prints the updates both brought as 'seq osc_time web_time' lines.

  sync_web_client.py OSC_PORT WEB_PORT|- SECONDS
"""
import base64
import json
import os
import select
import socket
import struct
import sys
import time


def open_stream(port, deadline):
    while True:
        try:
            sock = socket.create_connection(("127.0.0.1", port), timeout=1)
            break
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall(f"GET /levels HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                 f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n".encode())
    head = b""
    while b"\r\n\r\n" not in head:
        head += sock.recv(4096)
    if not head.startswith(b"HTTP/1.1 101"):
        raise SystemExit("no stream: " + head.split(b"\r\n")[0].decode())
    sock.setblocking(False)
    return sock, head.split(b"\r\n\r\n", 1)[1]


def frames(buffer):
    """Complete text frames at the start of `buffer` (the server's are unmasked); the rest."""
    out = []
    while len(buffer) >= 2:
        length, at = buffer[1] & 0x7F, 2
        if length == 126:
            if len(buffer) < 4:
                break
            length, at = struct.unpack(">H", buffer[2:4])[0], 4
        elif length == 127:
            if len(buffer) < 10:
                break
            length, at = struct.unpack(">Q", buffer[2:10])[0], 10
        if len(buffer) < at + length:
            break
        if buffer[0] & 0x0F == 1:
            out.append(buffer[at:at + length])
        buffer = buffer[at + length:]
    return out, buffer


def main():
    osc_port, web_port, seconds = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
    osc = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    osc.bind(("127.0.0.1", osc_port))
    print("ready", file=sys.stderr, flush=True)
    end = time.monotonic() + seconds
    stream, pending, opened = None, b"", False
    osc_times, web_times, count = {}, {}, 0
    while time.monotonic() < end:
        # Once the sender runs (its first bundle is in), and only once: it closes the
        # stream when it ends.
        if not opened and web_port != "-" and count > 0:
            stream, pending = open_stream(int(web_port), end)
            opened = True
        ready, _, _ = select.select([osc] + ([stream] if stream else []), [], [], 0.1)
        now = time.monotonic()
        for sock in ready:
            if sock is osc:
                osc.recv(65536)
                osc_times[count] = now
                count += 1
            else:
                data = stream.recv(65536)
                if not data:
                    stream = None
                    continue
                texts, pending = frames(pending + data)
                for text in texts:
                    web_times[json.loads(text)["seq"]] = now
    for seq in sorted(set(osc_times) & set(web_times)):
        print(f"{seq} {osc_times[seq]:.6f} {web_times[seq]:.6f}")
    print(f"osc {count} web {len(web_times)}", file=sys.stderr)


if __name__ == "__main__":
    main()
