"""python -m halvane: a terminal meter, one bar per band, redrawn about 30 times a second.
The installed package also has it as the command halvane-meter.

On each redraw it drains every waiting frame and draws the last one. With --plain, or
when the output is not a terminal, it prints one line of levels (0.00 to 1.00) per
redraw that brought new frames instead.
"""

import argparse
import math
import shutil
import sys
import time

from . import Analyzer, HalvaneError

EXIT_USAGE = 1
EXIT_NO_CAPTURE = 2
REDRAW_PERIOD = 1 / 30

PRESETS = {
    "octave": (31.5, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000),
    "third": (25, 31.5, 40, 50, 63, 80, 100, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000,
              1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000),
}

# U+258F..U+2589: a cell filled 1/8 to 7/8 from the left; U+2588: a full cell.
EIGHTHS = ("", "\u258f", "\u258e", "\u258d", "\u258c", "\u258b", "\u258a", "\u2589")
FULL = "\u2588"


class Parser(argparse.ArgumentParser):
    def error(self, message):
        self.print_usage(sys.stderr)
        self.exit(EXIT_USAGE, f"{self.prog}: {message}\n")


def parse_bands(text):
    if text in PRESETS:
        return [float(hz) for hz in PRESETS[text]]
    if not text:
        raise argparse.ArgumentTypeError("the band list is empty")
    if "," not in text and text[0] not in "0123456789.":
        raise argparse.ArgumentTypeError(
            f"unknown band preset {text!r} (presets: {', '.join(PRESETS)}; or a list such as 63,250,1000)")
    bands = []
    for item in text.split(","):
        try:
            hz = float(item)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a frequency in Hz: {item!r}") from None
        if not math.isfinite(hz) or hz <= 0:
            raise argparse.ArgumentTypeError(f"a band frequency must be above 0 Hz: {item!r}")
        bands.append(hz)
    return bands


def parse_rate(text):
    if not text.isdigit() or not 1 <= int(text) <= 1_000_000:
        raise argparse.ArgumentTypeError(f"not a rate from 1 to 1000000 Hz: {text!r}")
    return int(text)


def parse_seconds(text):
    try:
        seconds = float(text)
    except ValueError:
        seconds = math.nan
    if not math.isfinite(seconds) or seconds <= 0:
        raise argparse.ArgumentTypeError(f"not a number of seconds above 0: {text!r}")
    return seconds


def parse_device(text):
    if not text:
        raise argparse.ArgumentTypeError("empty device name")
    return int(text) if text.isdigit() else text


def options(argv, prog="python -m halvane"):
    parser = Parser(prog=prog, description="Shows live band levels of a capture device.")
    parser.add_argument("--list", action="store_true", help="list the capture devices and exit")
    parser.add_argument("--device", type=parse_device,
                        help="an index from --list, or a part of a device description (default: the system's)")
    parser.add_argument("--bands", type=parse_bands, default=parse_bands("octave"),
                        help="octave (default), third, or centre frequencies in Hz such as 63,250,1000")
    parser.add_argument("--rate", type=parse_rate, default=44100, help="sample rate in Hz (default 44100)")
    parser.add_argument("--seconds", type=parse_seconds, help="stop after this many seconds (default: Ctrl-C)")
    parser.add_argument("--plain", action="store_true", help="print lines of levels instead of bars")
    return parser.parse_args(argv)


def label(hz):
    if hz < 1000:
        return f"{math.floor(hz):.0f}"
    return f"{hz / 1000:.2f}".rstrip("0").rstrip(".") + "k"


def clamp(level):
    return min(max(float(level), 0.0), 1.0)


def plain_line(levels):
    return " ".join(f"{clamp(level):.2f}" for level in levels)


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


def run(analyzer, args, out):
    """Polls until the time is up; returns the number of frames taken."""
    bars = not args.plain and out.isatty()
    screen = BarScreen(args.bands, out) if bars else None
    where = analyzer.device or "default device"
    last = [0.0] * len(args.bands)
    start = time.monotonic()
    next_redraw = start
    total = 0
    window_start, in_window, per_second = start, 0, 0
    if bars:
        out.write("\x1b[?25l")
    try:
        while True:
            fresh = analyzer.frames()
            now = time.monotonic()
            total += len(fresh)
            in_window += len(fresh)
            if now - window_start >= 1:
                window_start, in_window, per_second = now, 0, in_window
            if fresh:
                last = fresh[-1]
            if bars:
                state = f"{per_second} frames/s" if total else "waiting for audio"
                screen.draw(last, f"halvane  {where}  {args.rate} Hz  {len(args.bands)} bands  {state}"
                                  "  Ctrl-C stops")
            elif fresh:
                out.write(plain_line(last) + "\n")
                out.flush()
            if args.seconds is not None and now - start >= args.seconds:
                return total
            next_redraw += REDRAW_PERIOD
            # After a stall, keep the period from now on instead of catching up.
            if next_redraw < now:
                next_redraw = now + REDRAW_PERIOD
            time.sleep(max(0.0, next_redraw - time.monotonic()))
    except KeyboardInterrupt:
        return total
    finally:
        if bars:
            out.write("\x1b[?25h")
            out.flush()


def main(argv=None, prog_name="python -m halvane"):
    args = options(sys.argv[1:] if argv is None else argv, prog_name)
    prog = "halvane"
    try:
        with Analyzer() as analyzer:
            names = analyzer.devices()
            if not names:
                print(f"{prog}: no capture device found (is a sound server running?)", file=sys.stderr)
                return EXIT_NO_CAPTURE
            if args.list:
                for index, name in enumerate(names):
                    print(f"{index}: {name}")
                return 0
            analyzer.start(args.bands, rate=args.rate, device=args.device)
            began = time.monotonic()
            frames = run(analyzer, args, sys.stdout)
            analyzer.stop()
            if frames == 0:
                where = analyzer.device or "the default device"
                print(f"{prog}: no audio arrived from {where} in {time.monotonic() - began:.0f} s",
                      file=sys.stderr)
            return 0
    except HalvaneError as error:
        sys.stdout.flush()
        print(f"{prog}: {error}", file=sys.stderr)
        return EXIT_NO_CAPTURE
    except KeyboardInterrupt:
        return 130


def meter():
    """The console script halvane-meter."""
    return main(prog_name="halvane-meter")


if __name__ == "__main__":
    sys.exit(main())
