"""python -m halvane sync: the music's band levels sent to WLED controllers and to OSC receivers.

It captures what the machine plays (as the meter does), turns each band into a value
from 0 to 1 on a decibel scale that a gain control keeps filled, marks beats from the
bass bands, and sends --fps updates a second: WLED audio sync packets (version 2) and
OSC bundles. It only sends: no socket of it listens and it reads nothing from the
network. When capture is lost it says so, sends zeros, and looks for the device again
every second; a destination that cannot be reached is reported once and tried again
every second, and never stops the program.
"""

import argparse
import collections
import errno
import ipaddress
import math
import os
import re
import shutil
import signal
import socket
import sys
import time

from . import Analyzer, HalvaneError, __version__
from . import _native, _wire
from ._tools import (BACK, EXIT_NO_CAPTURE, FLOOR_DB, LOST, MAX_RATE, MIN_RATE, PRESETS, RETRY_PERIOD, Capture,
                     Pacer, Parser, bands_per_bar, chosen_device, complain, label, device_names, parse_bands, parse_device,
                     parse_gate, parse_rate, parse_seconds, stop_on_signal)

WLED_GROUP = "239.0.0.1"
WLED_PORT = 11988
# WLED's sixteen channels, as its firmware groups its FFT bins, in Hz.
WLED_EDGES = ((43, 86), (86, 129), (129, 216), (216, 301), (301, 430), (430, 560), (560, 818), (818, 1120),
              (1120, 1421), (1421, 1895), (1895, 2412), (2412, 3015), (3015, 3704), (3704, 4479), (4479, 7106),
              (7106, 9259))
EXIT_FAILURE = 1
MAX_FPS = 1000
FRAME_SAMPLES = 150
STATUS_PERIOD = 0.25

# The display scale: the gain control holds the loudest band at TOP, and the scale spans
# SPAN_DB below full scale.
TOP = 0.9
SPAN_DB = 36.0
# The gain follows a louder sound within about a tenth of a second and a quieter one
# within about a second: a step of 24 dB either way is made up to 2 dB (0.06 of the
# scale) in 1.5 s.
GAIN_UP_SECONDS = 0.1
GAIN_DOWN_SECONDS = 0.5
ATTACK_SECONDS = 0.025
DECAY_SECONDS = 0.25
# A value that decays below half a step of the 0..255 scale is sent as 0.
ZERO_BELOW = 0.5 / 255
# Beats: the bass bands' power rising this many times above its least over the window
# before, to this far above the gate, with this much time since the last beat at least.
BASS_BELOW_HZ = 180.0
BEAT_RISE = 4.0
BEAT_WINDOW_SECONDS = 0.06
BEAT_ABOVE_GATE_DB = 10.0
BEAT_GAP_SECONDS = 0.15

_HOST_LABEL = re.compile(r"(?!-)[A-Za-z0-9-]{1,63}(?<!-)")


# Options

class Layout:
    """The bars to send: their centres in Hz, and their edges (None for a list in Hz)."""

    def __init__(self, centres, edges=None):
        self.centres = list(centres)
        self.edges = None if edges is None else list(edges)

    def __eq__(self, other):
        return isinstance(other, Layout) and (self.centres, self.edges) == (other.centres, other.edges)

    def __repr__(self):
        return f"Layout({self.centres!r}, {self.edges!r})"


def parse_layout(text):
    if text == "wled":
        return Layout([math.sqrt(low * high) for low, high in WLED_EDGES], [(float(low), float(high))
                                                                              for low, high in WLED_EDGES])
    try:
        bars = parse_bands(text)
    except argparse.ArgumentTypeError as error:
        message = str(error)
        if message.startswith("unknown band preset"):
            message = f"unknown band preset {text!r} (presets: {', '.join(PRESETS)}, wled; or a list such as 63,250,1000)"
        raise argparse.ArgumentTypeError(message) from None
    if not bars.width:
        return Layout(bars.centres)
    half = bars.width / 2
    return Layout(bars.centres, [(hz * 2 ** -half, hz * 2 ** half) for hz in bars.centres])


def parse_fps(text):
    if not text.isdigit() or len(text) > 9:
        raise argparse.ArgumentTypeError(f"not a whole number of updates a second: {text!r}")
    if not 1 <= int(text) <= MAX_FPS:
        raise argparse.ArgumentTypeError(f"out of range (1 to {MAX_FPS}): {text}")
    return int(text)


class Destination:
    """Where packets go: a host (a name or an address) and a port."""

    def __init__(self, host, port):
        self.host, self.port = host, port

    def __eq__(self, other):
        return isinstance(other, Destination) and (self.host, self.port) == (other.host, other.port)

    def __repr__(self):
        return f"Destination({self.host!r}, {self.port!r})"

    def __str__(self):
        return f"[{self.host}]:{self.port}" if ":" in self.host else f"{self.host}:{self.port}"


def _valid_host(host):
    if not host:
        return False
    if re.fullmatch(r"[0-9.]+", host):
        try:
            ipaddress.IPv4Address(host)
        except ValueError:
            return False
        return True
    name = host[:-1] if host.endswith(".") else host
    return len(name) <= 253 and all(_HOST_LABEL.fullmatch(part) for part in name.split("."))


def parse_destination(text, default_port=None):
    """HOST:PORT, or HOST alone where there is a default port. HOST is a name, an IPv4
    address, or an IPv6 address in brackets."""
    if text.startswith("["):
        host, bracket, rest = text[1:].partition("]")
        if not bracket:
            raise argparse.ArgumentTypeError(f"no closing ']' in {text!r}")
        try:
            ipaddress.IPv6Address(host)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not an IPv6 address: {host!r}") from None
        if rest and not rest.startswith(":"):
            raise argparse.ArgumentTypeError(f"unexpected {rest!r} after the address in {text!r}")
    else:
        if text.count(":") > 1:
            raise argparse.ArgumentTypeError(f"an IPv6 address goes in brackets, as [{text}]:PORT")
        host, colon, port = text.partition(":")
        rest = colon + port
        if not _valid_host(host):
            raise argparse.ArgumentTypeError(f"not a host name or address: {host!r}")
    if not rest:
        if default_port is None:
            raise argparse.ArgumentTypeError(f"no port in {text!r} (HOST:PORT)")
        return Destination(host, default_port)
    port = rest[1:]
    if not port.isdigit() or len(port) > 5 or not 1 <= int(port) <= 65535:
        raise argparse.ArgumentTypeError(f"not a port (1 to 65535): {port!r}")
    return Destination(host, int(port))


def parse_wled(text):
    return parse_destination(text, WLED_PORT)


def options(argv, prog="python -m halvane sync"):
    parser = Parser(
        prog=prog, formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Sends the band levels of a capture device to WLED controllers (audio sync)\n"
                    "and to OSC receivers, live.",
        epilog="HOST is a name, an IPv4 address, or an IPv6 address in brackets, as\n"
               "[::1]:9000. At least one of --wled and --osc is needed; both may be given.\n"
               "The program only sends: it opens no listening socket and reads nothing\n"
               "from the network. A destination that cannot be reached is reported once\n"
               "and tried again; it never stops the program.\n"
               "\n"
               f"Levels are decibels under a gain control: the loudest band sends just\n"
               f"below full scale, and the scale spans {SPAN_DB:.0f} dB below it. The gain follows a\n"
               "louder sound within a tenth of a second and a quieter one within about a\n"
               "second; silence below the gate sends zeros and leaves it alone. Bands rise\n"
               "within about 25 ms and fall within about 250 ms. Beats are the onsets of\n"
               "the bass.\n"
               "\n"
               "The status line (device, destinations, packets sent, the loudest band) is\n"
               "redrawn in place on a terminal, else printed once a second after a first\n"
               "line naming the bands ('#' and each band's label). When capture is lost,\n"
               "the program says so, sends zeros, and starts capture again every second\n"
               "until it runs.\n"
               "\n"
               "Exit status: 0 when done or stopped with Ctrl-C; 1 for a usage error or\n"
               "when standard output cannot be written; 2 when there is no capture device,\n"
               "none matches, or capture cannot start.")
    parser.add_argument("--list", action="store_true", help="list the capture devices with their index, and exit")
    parser.add_argument("--device", type=parse_device,
                        help="capture from DEVICE: an index from --list, part of a description (any case; the "
                             "first match wins), or 'default' for the system's default capture device. Default: "
                             "what the machine is playing (the monitor of the default output, or its loopback "
                             "entry), where the device list has one; else the default capture device")
    parser.add_argument("--rate", type=parse_rate, default=44100, metavar="HZ",
                        help=f"sample rate, {MIN_RATE} to {MAX_RATE} (default 44100)")
    parser.add_argument("--bands", type=parse_layout, default=parse_layout("wled"),
                        help="bands: 'wled' (WLED's sixteen channels, 43 Hz to 9259 Hz, the default), 'octave' "
                             "(31.5 Hz to 16 kHz), 'third' (ISO third-octaves, 25 Hz to 20 kHz), or a "
                             "comma-separated list in Hz, such as 63,250,1000,4000")
    parser.add_argument("--wled", type=parse_wled, nargs="?", const=Destination(WLED_GROUP, WLED_PORT),
                        metavar="HOST[:PORT]",
                        help=f"send WLED audio sync packets (version 2) to HOST (default port {WLED_PORT}); "
                             f"without HOST to WLED's multicast group {WLED_GROUP}, port {WLED_PORT}, with a TTL of 1")
    parser.add_argument("--osc", type=parse_destination, metavar="HOST:PORT",
                        help="send OSC bundles to HOST: /halvane/bands (one float per band, 0 to 1, low to high), "
                             "/halvane/band/K (one float each), /halvane/level (one float, 0 to 1) and "
                             "/halvane/beat (int 1 when a beat began, else 0)")
    parser.add_argument("--fps", type=parse_fps, default=50, metavar="N",
                        help="updates a second, of both outputs (default 50)")
    parser.add_argument("--gate", type=parse_gate, default=-70.0, metavar="DB",
                        help="bands below DB (default -70) send 0, so silence is dark")
    parser.add_argument("--seconds", type=parse_seconds, metavar="N",
                        help="stop after N seconds (default: run until Ctrl-C)")
    parser.add_argument("--quiet", action="store_true", help="no status line")
    parser.add_argument("--version", action="version", version=f"%(prog)s {__version__}",
                        help="print the version and exit")
    args = parser.parse_args(argv)
    if not args.list and args.wled is None and args.osc is None:
        parser.error("nothing to send: give --wled, --osc or both")
    return args


# From frames to values

class SyncBands:
    """The bands the analyzer runs for the bars, and how their decibels make each bar's.

    With band widths (a library with HlvStartEx), a bar with edges is one band as wide
    as the bar; otherwise it is narrow bands spread across it, as the meter does.
    """

    def __init__(self, layout, rate, wide):
        self.analysed, self.widths, self._first = [], [], [0]
        for index, centre in enumerate(layout.centres):
            width = 0.0 if layout.edges is None else math.log2(layout.edges[index][1] / layout.edges[index][0])
            if wide and width > 0:
                spread, widths = [centre], [min(max(width, 0.02), 2.0)]
            else:
                count = bands_per_bar(width)
                offsets = (width * ((k + 0.5) / count - 0.5) for k in range(count))
                spread = [hz for hz in (centre * 2 ** offset for offset in offsets) if hz < rate / 2] or [centre]
                widths = [0.0] * len(spread)
            self.analysed += spread
            self.widths += widths
            self._first.append(len(self.analysed))
        if not any(self.widths):
            self.widths = None

    def combine(self, decibels):
        """Each bar's power in dB: the power sum of its bands, never below -200."""
        bars = []
        for first, end in zip(self._first, self._first[1:]):
            power = sum(10 ** (db / 10) for db in decibels[first:end] if db > FLOOR_DB)
            bars.append(10 * math.log10(power) if power > 10 ** (FLOOR_DB / 10) else FLOOR_DB)
        return bars


def _follow(seconds, frame_seconds):
    """The share of the distance to a target that one frame covers, for a time constant."""
    return 1 - math.exp(-frame_seconds / seconds)


class Gain:
    """The display scale's gain: it holds the loudest of the values it follows at TOP.

    Below the gate it holds still, so silence never raises the gain into the dither.
    """

    def __init__(self, gate, frame_seconds):
        self.gate = gate
        self.reference = None
        self._up = _follow(GAIN_UP_SECONDS, frame_seconds)
        self._down = _follow(GAIN_DOWN_SECONDS, frame_seconds)

    def follow(self, loudest):
        if loudest < self.gate:
            return
        if self.reference is None:
            self.reference = loudest
        else:
            self.reference += (loudest - self.reference) * (self._up if loudest > self.reference else self._down)

    def value(self, db):
        """db on the display scale, 0 to 1; 0 below the gate."""
        if self.reference is None or db < self.gate:
            return 0.0
        return min(max(TOP + (db - self.reference) / SPAN_DB, 0.0), 1.0)


class Smoother:
    """Attack and decay: values rise within about 25 ms and fall within about 250 ms."""

    def __init__(self, count, frame_seconds):
        self.values = [0.0] * count
        self._attack = _follow(ATTACK_SECONDS, frame_seconds)
        self._decay = _follow(DECAY_SECONDS, frame_seconds)

    def follow(self, targets):
        for index, target in enumerate(targets):
            value = self.values[index]
            value += (target - value) * (self._attack if target > value else self._decay)
            self.values[index] = value if value >= ZERO_BELOW else 0.0

    def reset(self):
        self.values = [0.0] * len(self.values)


class Beats:
    """Beats from the bass bands' power: a sharp rise above the least power of the last
    moments, to well above the gate. A kick that comes while the last one still decays
    is a rise from that decay; a steady sound never rises, and noise near the gate
    (its onset included) stays below the floor of a beat."""

    def __init__(self, gate, frame_seconds):
        self.floor_power = 10 ** ((gate + BEAT_ABOVE_GATE_DB) / 10)
        self.frame_seconds = frame_seconds
        self._recent = collections.deque(maxlen=max(1, round(BEAT_WINDOW_SECONDS / frame_seconds)))
        self._since = math.inf

    def follow(self, power):
        """True when a beat begins at this frame."""
        self._since += self.frame_seconds
        beat = bool(self._recent) and power > self.floor_power and power > BEAT_RISE * min(self._recent) \
            and self._since >= BEAT_GAP_SECONDS
        if beat:
            self._since = 0.0
        self._recent.append(power)
        return beat


class Levels:
    """What the destinations are sent, from the frames' band decibels."""

    def __init__(self, bands, centres, gate, frame_seconds):
        self.bands = bands
        self.centres = centres
        self.gate = gate
        self.bar_gain = Gain(gate, frame_seconds)
        self.level_gain = Gain(gate, frame_seconds)
        self.smoothed = Smoother(len(centres) + 1, frame_seconds)
        self.beats = Beats(gate, frame_seconds)
        self.bass = [index for index, hz in enumerate(centres) if hz < BASS_BELOW_HZ]
        self.decibels = [FLOOR_DB] * len(centres)
        self.raw_level = 0.0
        self.beat = False

    def follow(self, band_decibels):
        bars = self.bands.combine(band_decibels)
        powers = [10 ** (db / 10) for db in bars]
        total = 10 * math.log10(sum(powers)) if sum(powers) > 0 else FLOOR_DB
        self.bar_gain.follow(max(bars))
        self.level_gain.follow(total)
        self.raw_level = self.level_gain.value(total)
        self.smoothed.follow([self.bar_gain.value(db) for db in bars] + [self.raw_level])
        if self.bass and self.beats.follow(sum(powers[index] for index in self.bass)):
            self.beat = True
        self.decibels = bars

    def silence(self):
        """Capture does not run: every value is 0."""
        self.smoothed.reset()
        self.decibels = [FLOOR_DB] * len(self.centres)
        self.raw_level = 0.0
        self.beat = False

    @property
    def bars(self):
        return self.smoothed.values[:-1]

    @property
    def level(self):
        return self.smoothed.values[-1]

    def take_beat(self):
        """Whether a beat began since the last call."""
        beat, self.beat = self.beat, False
        return beat

    def loudest(self):
        """The index of the loudest bar, or None when every bar is below the gate."""
        index = max(range(len(self.decibels)), key=self.decibels.__getitem__)
        return index if self.decibels[index] >= self.gate else None

    def major_peak(self):
        """The loudest bar's frequency in Hz, moved towards its louder neighbour by a parabola
        through the three bars' decibels; 0 when every bar is below the gate."""
        index = self.loudest()
        if index is None:
            return 0.0
        db, hz = self.decibels, self.centres
        if index == 0 or index == len(db) - 1:
            return hz[index]
        below, peak, above = db[index - 1], db[index], db[index + 1]
        curve = below - 2 * peak + above
        offset = 0.5 * (below - above) / curve if curve < 0 else 0.0
        neighbour = hz[index + 1] if offset > 0 else hz[index - 1]
        return hz[index] * (neighbour / hz[index]) ** abs(offset)


def wled_channels(centres):
    """For each of WLED's channels, the bars it shows: those whose centres lie in it, else the nearest."""
    channels = []
    for low, high in WLED_EDGES:
        inside = [index for index, hz in enumerate(centres) if low <= hz < high]
        if not inside:
            middle = math.log2(math.sqrt(low * high))
            inside = [min(range(len(centres)), key=lambda index: abs(math.log2(centres[index]) - middle))]
        channels.append(inside)
    return channels


# Sending

class Sender:
    """One destination's socket. A send that fails is reported once, and the destination
    is tried again every second, its name looked up again, until a send succeeds."""

    def __init__(self, kind, destination):
        self.kind, self.destination = kind, destination
        self.label = f"{kind} {destination}"
        self.where = str(destination)
        self.sent = 0
        self._socket = None
        self._address = None
        self._failing = False
        self._next_try = 0.0

    def _open(self):
        found = socket.getaddrinfo(self.destination.host, self.destination.port, type=socket.SOCK_DGRAM)
        family, kind, protocol, _, address = found[0]
        sock = socket.socket(family, kind, protocol)
        sock.setblocking(False)
        # A multicast group hears it on this network only.
        if family == socket.AF_INET6:
            sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_HOPS, 1)
        else:
            sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
        self._socket, self._address = sock, address

    def send(self, packet, now):
        if self._failing and now < self._next_try:
            return
        try:
            if self._socket is None:
                self._open()
            self._socket.sendto(packet, self._address)
        except BlockingIOError:
            # A full send buffer drops this packet; the next one follows soon.
            return
        except OSError as error:
            if not self._failing:
                reason = error.strerror or str(error)
                complain(f"cannot send to {self.where}: {reason}; trying again")
            self._failing = True
            self._next_try = now + RETRY_PERIOD
            self.close()
            return
        self.sent += 1
        if self._failing:
            self._failing = False
            complain(f"sending to {self.where} again")

    def close(self):
        if self._socket is not None:
            self._socket.close()
            self._socket = None


class Outputs:
    """The packets of one update, to every destination."""

    def __init__(self, args, centres):
        self.wled = Sender("WLED", args.wled) if args.wled is not None else None
        self.osc = Sender("OSC", args.osc) if args.osc is not None else None
        self.channels = wled_channels(centres)
        self.counter = 0
        self.updates = 0

    @property
    def senders(self):
        return [sender for sender in (self.wled, self.osc) if sender is not None]

    def send(self, levels, now):
        bars, beat = levels.bars, levels.take_beat()
        if self.wled is not None:
            channels = [255 * max(bars[index] for index in inside) for inside in self.channels]
            # The magnitude is the loudest channel's byte as sent. The peak is never 0:
            # receivers take its logarithm, and 1 Hz reads as no peak.
            packet = _wire.wled_packet(255 * levels.raw_level, 255 * levels.level, beat, self.counter, channels,
                                       max(map(_wire.byte_of, channels)), max(levels.major_peak(), 1.0))
            self.wled.send(packet, now)
        if self.osc is not None:
            messages = [_wire.osc_message("/halvane/bands", *bars)]
            messages += [_wire.osc_message(f"/halvane/band/{index}", value) for index, value in enumerate(bars)]
            messages += [_wire.osc_message("/halvane/level", levels.level),
                         _wire.osc_message("/halvane/beat", 1 if beat else 0)]
            self.osc.send(_wire.osc_bundle(messages), now)
        self.counter = (self.counter + 1) % 256
        self.updates += 1

    def close(self):
        for sender in self.senders:
            sender.close()


# Running

class Status:
    """The status line: redrawn in place on a terminal, else a line a second."""

    def __init__(self, out, quiet):
        self.out = None if quiet else out
        self.terminal = self.out is not None and out.isatty()
        self.period = STATUS_PERIOD if self.terminal else 1.0
        self.next_show = 0.0

    def begin(self, centres):
        """Plain lines are preceded by one naming the bands, as the meter's --plain output is."""
        if self.out is not None and not self.terminal:
            self.out.write("# " + " ".join(label(hz) for hz in centres) + "\n")
            self.out.flush()

    def show(self, text, now):
        if self.out is None or now < self.next_show:
            return
        self.next_show = now + self.period
        if self.terminal:
            # A line longer than the terminal would wrap, and the next redraw would not cover it.
            self.out.write(f"\r{text[:shutil.get_terminal_size().columns - 1]}\x1b[K")
        else:
            self.out.write(text + "\n")
        self.out.flush()

    def end(self):
        if self.terminal:
            self.out.write("\n")
            self.out.flush()


def status_text(capture, outputs, levels):
    sent = "  ".join(f"{sender.label} {sender.sent}" for sender in outputs.senders)
    status = f"{capture.label}  {sent} sent  "
    if capture.lost:
        return status + "capture lost: starting it again every second"
    loudest = levels.loudest()
    if loudest is None:
        return status + "silence"
    return status + f"loudest {label(levels.centres[loudest])} Hz {levels.decibels[loudest]:.0f} dB"


def run(capture, levels, outputs, args, status):
    """Sends --fps updates a second until the time is up, Ctrl-C or SIGTERM."""
    start = time.monotonic()
    pacer = Pacer(1 / args.fps, start)
    try:
        while True:
            if not capture.lost:
                for _, decibels in capture.analyzer.frames(decibels=True):
                    levels.follow(decibels)
            now = time.monotonic()
            event = capture.watch(now)
            if event == LOST:
                complain(f"capture lost on {capture.label}; sending zeros, starting it again every second")
            elif event == BACK:
                complain(f"capture is back on {capture.label}")
            if capture.lost:
                levels.silence()
            outputs.send(levels, now)
            status.show(status_text(capture, outputs, levels), now)
            if args.seconds is not None and now - start >= args.seconds:
                break
            pacer.wait(now)
    except KeyboardInterrupt:
        pass


def main(argv, prog="python -m halvane sync"):
    args = options(argv, prog)
    for name in ("SIGTERM", "SIGHUP"):
        if hasattr(signal, name):
            signal.signal(getattr(signal, name), stop_on_signal)
    status = Status(sys.stdout, args.quiet)
    try:
        with Analyzer(use_numpy=False) as analyzer:
            names, finished = device_names(analyzer, args.list)
            if finished is not None:
                return finished
            # A library from before band widths analyses each bar as narrow bands.
            wide = hasattr(_native.library(), "HlvStartEx")
            bands = SyncBands(args.bands, args.rate, wide)
            analyzer.start(bands.analysed, rate=args.rate, device=chosen_device(args.device, names),
                           widths=bands.widths)
            capture = Capture(analyzer, use_numpy=False, widths=bands.widths)
            levels = Levels(bands, args.bands.centres, args.gate, FRAME_SAMPLES / args.rate)
            outputs = Outputs(args, args.bands.centres)
            try:
                status.begin(args.bands.centres)
                run(capture, levels, outputs, args, status)
                status.end()
            finally:
                outputs.close()
                capture.close()
            return 0
    except HalvaneError as error:
        sys.stdout.flush()
        complain(str(error))
        return EXIT_NO_CAPTURE
    except OSError as error:
        if error.errno not in (errno.EPIPE, errno.EBADF, errno.ENOSPC, errno.EIO):
            raise
        # Nothing more reaches that output, not even the interpreter's last flush.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        complain(f"cannot write to standard output: {error.strerror}")
        return EXIT_FAILURE
    except KeyboardInterrupt:
        return 130
