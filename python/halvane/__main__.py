"""python -m halvane: a terminal meter, one bar per band, redrawn about 40 times a second.
The installed package also has it as the command halvane-meter.

By default it shows what the machine is playing: the first "Loopback: " device, else the
first "Monitor of " device, else the system's default capture device. On each redraw it
drains every waiting frame and draws the last one; when capture is lost it says so and
looks for the same device again every second. With --plain, or when the output is not
a terminal, it prints one line per redraw that brought new frames instead: each bar's
height (0.00 to 1.00), or with --db each bar's dB.

python -m halvane sync ... sends the levels to WLED controllers and OSC receivers instead
(python -m halvane sync --help).
"""

import argparse
import math
import os
import shutil
import signal
import sys
import time

from . import Analyzer, HalvaneError, __version__
# The names the meter shares with the other programs, also read as the meter's own.
from ._tools import (BACK, DEFAULT_DEVICE, EXIT_NO_CAPTURE, EXIT_USAGE, FLOOR_DB, LOST, MAX_SPACING_OCTAVES,
                     PLAYING_PREFIXES, PRESETS, RETRY_PERIOD, Bars, Capture, Pacer, Parser, bands_per_bar,
                     chosen_device, complain, default_device, label, device_names, list_devices, parse_bands, parse_device,
                     parse_gate, parse_number, parse_rate, parse_seconds, stop_on_signal)

try:
    import termios
except ImportError:
    termios = None
try:
    import msvcrt
except ImportError:
    msvcrt = None

REDRAW_PERIOD = 0.025
# --db bars run from here (empty) to 0 dB (full).
BAR_FLOOR_DB = -90.0
# U+258F..U+2589: a cell filled 1/8 to 7/8 from the left; U+2588: a full cell.
EIGHTHS = ("", "\u258f", "\u258e", "\u258d", "\u258c", "\u258b", "\u258a", "\u2589")
FULL = "\u2588"

def options(argv, prog="python -m halvane"):
    parser = Parser(prog=prog, description="Shows live band levels of a capture device.",
                    epilog=f"{prog} sync --help: the sender of the levels to WLED and OSC.")
    parser.add_argument("--list", action="store_true", help="list the capture devices and exit")
    parser.add_argument("--device", type=parse_device,
                        help="an index from --list, a part of a device description, or 'default' for the "
                             "system's default capture device (default: what the machine is playing)")
    parser.add_argument("--bands", type=parse_bands, default=parse_bands("octave"),
                        help="octave (default), third, or centre frequencies in Hz such as 63,250,1000")
    parser.add_argument("--rate", type=parse_rate, default=44100, help="sample rate, 8000 to 384000 (default 44100)")
    parser.add_argument("--db", action="store_true", help="draw bars from -90 dB to 0 dB instead of relative levels")
    parser.add_argument("--gate", type=parse_gate, default=-70.0,
                        help="bars below this many dB draw empty (default -70)")
    parser.add_argument("--seconds", type=parse_seconds, help="stop after this many seconds (default: q or Ctrl-C)")
    parser.add_argument("--plain", action="store_true",
                        help="print a first line naming the bars ('#' and each bar's label), then lines of "
                             "bar heights (with --db: of dB) instead of bars")
    parser.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    return parser.parse_args(argv)


class BarBands:
    """The bands the analyzer runs for the bars, and how their results make each bar.

    Each band hears only a narrow slice around its centre, so a preset's bar is analysed
    as bands spread evenly across its width; a bar given in Hz stays one band.
    """

    def __init__(self, bars, rate):
        per_bar = bands_per_bar(bars.width)
        self.analysed = []
        self._first = [0]
        for centre in bars.centres:
            if per_bar == 1:
                spread = [centre]
            else:
                offsets = (bars.width * ((k + 0.5) / per_bar - 0.5) for k in range(per_bar))
                spread = [hz for hz in (centre * 2 ** offset for offset in offsets) if hz < rate / 2] or [centre]
            self.analysed += spread
            self._first.append(len(self.analysed))

    def combine(self, levels, decibels):
        """Each bar's level (the largest of its bands') and dB (their power sum, never below -200)."""
        bar_levels, bar_decibels = [], []
        for first, end in zip(self._first, self._first[1:]):
            level, power = levels[first], 0.0
            for i in range(first, end):
                # A NaN band never hides the others.
                if math.isnan(level) or levels[i] > level:
                    level = levels[i]
                if decibels[i] > FLOOR_DB:
                    power += 10 ** (decibels[i] / 10)
            total = 10 * math.log10(power) if power > 0 else FLOOR_DB
            bar_levels.append(float(level))
            bar_decibels.append(float(total) if total > FLOOR_DB else FLOOR_DB)
        return bar_levels, bar_decibels


def bar_heights(levels, decibels, args):
    """What each bar draws: its level, or with --db its place from -90 to 0 dB; empty below the gate."""
    return [0.0 if db < args.gate else (db - BAR_FLOOR_DB) / -BAR_FLOOR_DB if args.db else level
            for level, db in zip(levels, decibels)]


def clamp(level):
    return min(max(float(level), 0.0), 1.0)


def plain_line(heights):
    return " ".join(f"{clamp(height):.2f}" for height in heights)


def decibels_line(decibels):
    return " ".join(f"{db:.1f}" for db in decibels)


def bar(level, width):
    eighths = round(clamp(level) * width * 8)
    return (FULL * (eighths // 8) + EIGHTHS[eighths % 8]).ljust(width)


class BarScreen:
    """One row per band, drawn over the previous picture in place."""

    def __init__(self, bands, out):
        self.labels = [label(hz) for hz in bands]
        self.label_width = max(map(len, self.labels))
        self.out = out
        self.drawn = 0

    def draw(self, levels, status):
        columns = shutil.get_terminal_size().columns
        # Label, blank, bar, blank, "0.00", and a free last column against wrapping.
        room = max(1, columns - self.label_width - 7)
        rows = [status[:columns - 1]]
        rows += [f"{name:>{self.label_width}} {bar(level, room)} {clamp(level):.2f}"
                 for name, level in zip(self.labels, levels)]
        up = f"\x1b[{self.drawn}F" if self.drawn else ""
        self.out.write(up + "".join(f"\r{row}\x1b[K\n" for row in rows))
        self.out.flush()
        self.drawn = len(rows)


class Keys:
    """The keyboard while the bars run: typed keys not echoed over them, and read without waiting."""

    def __init__(self):
        self._saved = None

    def __enter__(self):
        if termios is not None and sys.stdin.isatty():
            fd = sys.stdin.fileno()
            try:
                self._saved = termios.tcgetattr(fd)
                quiet = termios.tcgetattr(fd)
                quiet[3] &= ~(termios.ECHO | termios.ICANON)
                # Reads return at once with what was typed.
                quiet[6][termios.VMIN] = 0
                quiet[6][termios.VTIME] = 0
                termios.tcsetattr(fd, termios.TCSANOW, quiet)
            except termios.error:
                self._saved = None
        return self

    def __exit__(self, *exc):
        if self._saved is not None:
            # What was typed meanwhile is dropped, not handed to the shell.
            termios.tcflush(sys.stdin.fileno(), termios.TCIFLUSH)
            termios.tcsetattr(sys.stdin.fileno(), termios.TCSANOW, self._saved)

    def quit_pressed(self):
        if msvcrt is not None:
            typed = []
            while msvcrt.kbhit():
                typed.append(msvcrt.getwch())
            return any(key in "qQ" for key in typed)
        if self._saved is None:
            return False
        typed = b""
        while True:
            got = os.read(sys.stdin.fileno(), 32)
            if not got:
                return b"q" in typed.lower()
            typed += got


class FrameRate:
    """Frames per second over the last whole second."""

    def __init__(self, start):
        self.window_start, self.in_window, self.per_second = start, 0, 0

    def count(self, frames, now):
        self.in_window += frames
        if now - self.window_start >= 1:
            self.window_start, self.in_window, self.per_second = now, 0, self.in_window


def status_line(capture, args, total, per_second, seconds_left, lost):
    if lost:
        state = "capture lost: looking for it again every second"
    else:
        state = f"{per_second} frames/s" if total else "waiting for audio"
    left = f"  {math.ceil(max(seconds_left, 0))} s left" if args.seconds is not None else ""
    return f"{capture.label}  {args.rate} Hz  {len(args.bands.centres)} bands  {state}{left}  q or Ctrl-C stops"


def run(capture, bands, args, out, keys):
    """Polls until the time is up, q is typed or Ctrl-C; returns the number of frames taken.

    While capture does not run (lost, or a start again failed) it starts it again every second.
    """
    screen = BarScreen(args.bands.centres, out) if not args.plain and out.isatty() else None
    heights = [0.0] * len(args.bands.centres)
    start = time.monotonic()
    pacer = Pacer(REDRAW_PERIOD, start)
    rate = FrameRate(start)
    total = 0
    if screen is None:
        # Plain lines are named first, so a reader of the columns knows which bar is which.
        out.write("# " + " ".join(label(hz) for hz in args.bands.centres) + "\n")
        out.flush()
    try:
        while not keys.quit_pressed():
            fresh = capture.analyzer.frames(decibels=True)
            now = time.monotonic()
            total += len(fresh)
            rate.count(len(fresh), now)
            if fresh:
                bar_levels, bar_decibels = bands.combine(*fresh[-1])
                heights = bar_heights(bar_levels, bar_decibels, args)
            event = capture.watch(now)
            if event == LOST:
                heights = [0.0] * len(heights)
                if screen is None:
                    complain(f"capture lost on {capture.label}; looking for it again every second")
            elif event == BACK and screen is None:
                complain(f"capture is back on {capture.label}")
            if screen is not None:
                left = (args.seconds or 0) - (now - start)
                screen.draw(heights, status_line(capture, args, total, rate.per_second, left, capture.lost))
            elif fresh:
                out.write((decibels_line(bar_decibels) if args.db else plain_line(heights)) + "\n")
                out.flush()
            if args.seconds is not None and now - start >= args.seconds:
                break
            pacer.wait(now)
    except KeyboardInterrupt:
        pass
    return total


class NoKeys:
    """The keys when no bars are drawn: q is an ordinary input, and Ctrl-C stops."""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        pass

    @staticmethod
    def quit_pressed():
        return False


def measure(capture, bands, args, out):
    """Runs the meter; on a terminal with the cursor hidden and keys read, put back however it
    ends (q, Ctrl-C, a signal to stop). Returns the number of frames taken."""
    if args.plain or not out.isatty():
        return run(capture, bands, args, out, NoKeys())
    for name in ("SIGTERM", "SIGHUP"):
        if hasattr(signal, name):
            signal.signal(getattr(signal, name), stop_on_signal)
    out.write("\x1b[?25l")
    try:
        with Keys() as keys:
            return run(capture, bands, args, out, keys)
    finally:
        out.write("\x1b[?25h")
        out.flush()


def main(argv=None, prog_name="python -m halvane"):
    argv = sys.argv[1:] if argv is None else argv
    if argv[:1] == ["sync"]:
        from . import _sync

        return _sync.main(argv[1:], f"{prog_name} sync")
    args = options(argv, prog_name)
    try:
        with Analyzer() as analyzer:
            names, finished = device_names(analyzer, args.list)
            if finished is not None:
                return finished
            bands = BarBands(args.bands, args.rate)
            analyzer.start(bands.analysed, rate=args.rate, device=chosen_device(args.device, names))
            capture = Capture(analyzer)
            began = time.monotonic()
            try:
                frames = measure(capture, bands, args, sys.stdout)
            finally:
                capture.close()
            seconds = time.monotonic() - began
            if frames == 0:
                complain(f"no audio arrived from {capture.label} in {seconds:.0f} s")
            elif not args.plain and sys.stdout.isatty():
                print(f"{frames} frames in {seconds:.1f} s from {capture.label}")
            return 0
    except HalvaneError as error:
        sys.stdout.flush()
        complain(str(error))
        return EXIT_NO_CAPTURE
    except KeyboardInterrupt:
        return 130


def meter():
    """The console script halvane-meter."""
    return main(prog_name="halvane-meter")


if __name__ == "__main__":
    sys.exit(main())
