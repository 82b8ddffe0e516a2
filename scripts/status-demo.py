#!/usr/bin/env python3
"""Players for a look at the status page: one fake game server on 127.0.0.1
that speaks NetQuake's connection requests and QuakeWorld's handshake, two
NetQuake players and one QuakeWorld player, all sending game datagrams
through a running relay at a steady rate until the time is up.

  python3 scripts/status-demo.py --relay-port 26000 --server-port 26001 --seconds 600

The relay's relvane.ini must name the server: RemoteHost=127.0.0.1,
RemotePort=<server port>."""

import argparse
import select
import socket
import struct
import threading
import time

FF4 = b"\xff\xff\xff\xff"


def udp(port=0):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", port))
    return s


def serve(control, stop):
    """The fake server: a game socket per NetQuake player, QuakeWorld on the control port."""
    sockets = [control]
    sequence = 0
    while not stop.is_set():
        readable, _, _ = select.select(sockets, [], [], 0.2)
        for s in readable:
            data, source = s.recvfrom(8192)
            if s is not control:
                s.sendto(b"update " + data[:16], source)  # a NetQuake game reply
            elif data[:1] == b"\x80" and len(data) > 4 and data[4] == 1:
                game = udp()
                sockets.append(game)
                port = game.getsockname()[1]
                control.sendto(bytes([0x80, 0, 0, 9, 0x81, port & 0xFF, port >> 8, 0, 0]), source)
            elif data.startswith(FF4 + b"getchallenge"):
                control.sendto(FF4 + b"c4242", source)
            elif data.startswith(FF4 + b"connect"):
                control.sendto(FF4 + b"j", source)
            elif len(data) >= 10 and not data.startswith(FF4):
                sequence += 1
                client_sequence = struct.unpack("<I", data[:4])[0]
                control.sendto(struct.pack("<II", sequence, client_sequence) + b"x" * 60, source)


def netquake_player(relay_port, rate, until):
    s = udp()
    s.settimeout(2)
    s.sendto(bytes([0x80, 0, 0, 12, 1]) + b"QUAKE\x00\x03", ("127.0.0.1", relay_port))
    accept, _ = s.recvfrom(64)
    endpoint = accept[5] | (accept[6] << 8)
    n = 0
    while time.time() < until:
        s.sendto(b"move %d" % n, ("127.0.0.1", endpoint))
        try:
            s.recvfrom(8192)
        except socket.timeout:
            pass
        n += 1
        time.sleep(1.0 / rate)


def quakeworld_player(relay_port, rate, until, qport=4711):
    s = udp()
    s.settimeout(2)
    relay = ("127.0.0.1", relay_port)
    s.sendto(FF4 + b"getchallenge\n", relay)
    challenge = s.recvfrom(64)[0][5:]
    s.sendto(FF4 + b'connect 28 %d %s "\\name\\demo"\n' % (qport, challenge), relay)
    s.recvfrom(64)
    n = 0
    while time.time() < until:
        n += 1
        s.sendto(struct.pack("<IIH", n, n - 1, qport) + b"qw move", relay)
        try:
            s.recvfrom(8192)
        except socket.timeout:
            pass
        time.sleep(1.0 / rate)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--relay-port", type=int, required=True)
    parser.add_argument("--server-port", type=int, required=True)
    parser.add_argument("--seconds", type=int, default=600)
    parser.add_argument("--rate", type=int, default=72, help="datagrams a second per player")
    args = parser.parse_args()
    stop = threading.Event()
    server = threading.Thread(target=serve, args=(udp(args.server_port), stop), daemon=True)
    server.start()
    until = time.time() + args.seconds
    players = [threading.Thread(target=netquake_player, args=(args.relay_port, args.rate, until)) for _ in range(2)]
    players.append(threading.Thread(target=quakeworld_player, args=(args.relay_port, args.rate, until)))
    for player in players:
        player.start()
        time.sleep(0.5)
    for player in players:
        player.join()
    stop.set()


if __name__ == "__main__":
    main()
