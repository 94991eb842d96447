"""What the package's programs share: options, the device to capture from, and the capture
that is looked for again when lost."""

import argparse
import collections
import math
import sys
import time

from . import Analyzer, HalvaneError, State

EXIT_USAGE = 1
EXIT_NO_CAPTURE = 2
# While capture does not run, it is started again this often.
RETRY_PERIOD = 1.0
# What Capture.watch() says.
LOST, BACK = "lost", "back"
# The --device value that asks for the system's default capture device.
DEFAULT_DEVICE = "default"
# What --device picks when not given: what the machine plays. Windows lists the default
# output's loopback entry first among them, the Linux sound server its default output's
# monitor first among the monitors.
PLAYING_PREFIXES = ("Loopback: ", "Monitor of ")
FLOOR_DB = -200.0
# Neighbouring bands a fifteenth of an octave apart cross about 3 dB below their peaks,
# so a tone anywhere in a bar reads within about 4 dB of one at its centre.
MAX_SPACING_OCTAVES = 0.0667

# Each preset: the width of its bars in octaves, and their centres in Hz.
PRESETS = {
    "octave": (1.0, (31.5, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000)),
    "third": (1 / 3, (25, 31.5, 40, 50, 63, 80, 100, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000,
                      1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000)),
}

# The bars to draw: their centres in Hz, and the width each covers in octaves (0 for a
# list in Hz, one band per bar).
Bars = collections.namedtuple("Bars", "centres width")


class Parser(argparse.ArgumentParser):
    def error(self, message):
        self.print_usage(sys.stderr)
        self.exit(EXIT_USAGE, f"{self.prog}: {message}\n")


def parse_bands(text):
    if text in PRESETS:
        width, centres = PRESETS[text]
        return Bars([float(hz) for hz in centres], width)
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
    return Bars(bands, 0.0)


MIN_RATE, MAX_RATE = 8000, 384000


def parse_rate(text):
    """A sample rate the programs take, refused as a usage error before the library is asked."""
    if not text.isdigit() or not MIN_RATE <= int(text) <= MAX_RATE:
        raise argparse.ArgumentTypeError(f"not a rate from {MIN_RATE} to {MAX_RATE} Hz: {text!r}")
    return int(text)


def parse_number(text, what, fits):
    try:
        number = float(text)
    except ValueError:
        number = math.nan
    if not math.isfinite(number) or not fits(number):
        raise argparse.ArgumentTypeError(f"not {what}: {text!r}")
    return number


def parse_seconds(text):
    return parse_number(text, "a number of seconds above 0", lambda seconds: seconds > 0)


def parse_gate(text):
    return parse_number(text, "a level from -200 to 0 dB", lambda db: FLOOR_DB <= db <= 0)


def parse_device(text):
    if not text:
        raise argparse.ArgumentTypeError("empty device name")
    return int(text) if text.isdigit() else text


def default_device(names):
    """The index of what the machine is playing, or None for the default capture device."""
    for prefix in PLAYING_PREFIXES:
        for index, name in enumerate(names):
            if name.startswith(prefix):
                return index
    return None


def chosen_device(wanted, names):
    """The device for Analyzer.start(): --device's value, or what the machine is playing."""
    if wanted is None:
        return default_device(names)
    return None if wanted == DEFAULT_DEVICE else wanted


def label(hz):
    if hz < 1000:
        return f"{math.floor(hz):.0f}"
    return f"{hz / 1000:.2f}".rstrip("0").rstrip(".") + "k"


def complain(message):
    print(f"halvane: {message}", file=sys.stderr, flush=True)


class Capture:
    """The analyzer a program polls, and the device to find again by its description
    while capture does not run."""

    def __init__(self, analyzer, use_numpy=None, **options):
        """analyzer: started, as Analyzer(use_numpy) with these start() options."""
        self.analyzer = analyzer
        self.use_numpy = use_numpy
        self.options = options
        self.device = analyzer.device
        self.label = self.device or "default device"
        self.lost = False
        self._next_try = 0.0

    @property
    def running(self):
        return self.analyzer.state is State.RUNNING

    def watch(self, now):
        """LOST when capture stops running, BACK when a start brought it back, else None.

        While capture does not run, whatever the state says, it is started again once a
        second (RETRY_PERIOD).
        """
        if not self.lost:
            if self.running:
                return None
            self.lost = True
            self._next_try = now + RETRY_PERIOD
            return LOST
        if now < self._next_try:
            return None
        back = self.reconnect()
        self._next_try = time.monotonic() + RETRY_PERIOD
        if not back:
            return None
        self.lost = False
        return BACK

    def reconnect(self):
        """Captures from the device again with a new analyzer, if a new listing has it and it starts."""
        analyzer = Analyzer(use_numpy=self.use_numpy)
        try:
            device = None if self.device is None else analyzer.devices().index(self.device)
            analyzer.start(self.analyzer.bands, rate=self.analyzer.rate, device=device, **self.options)
        except (ValueError, HalvaneError):
            analyzer.close()
            return False
        self.analyzer.close()
        self.analyzer = analyzer
        return True

    def close(self):
        self.analyzer.close()


class Pacer:
    """Waits from one update to the next, `period` seconds apart."""

    def __init__(self, period, start):
        self.period = period
        self._next = start

    def wait(self, now):
        self._next += self.period
        # After a stall, keep the period from now on instead of catching up.
        if self._next < now:
            self._next = now + self.period
        time.sleep(max(0.0, self._next - time.monotonic()))


def stop_on_signal(number, frame):
    raise KeyboardInterrupt


def list_devices(names):
    for index, name in enumerate(names):
        print(f"{index}: {name}")
    return 0


def device_names(analyzer, list_only):
    """(names, None) of the analyzer's devices to capture from; or (names, exit status)
    when there is none, or when only their list was asked for (it is printed)."""
    names = analyzer.devices()
    if not names:
        complain("no capture device found (is a sound server running?)")
        return names, EXIT_NO_CAPTURE
    return names, list_devices(names) if list_only else None


def bands_per_bar(width):
    """How many bands a bar `width` octaves wide is analysed as: an odd number, so that
    one sits on the bar's centre."""
    if width <= 0:
        return 1
    count = math.ceil(width / MAX_SPACING_OCTAVES - 1e-9)
    return count if count % 2 else count + 1
