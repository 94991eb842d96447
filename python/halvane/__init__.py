"""Live audio capture turned into band levels, over the Halvane shared library.

    import halvane

    print(halvane.devices())
    with halvane.Analyzer() as analyzer:
        analyzer.start([250, 1000, 4000], device="Monitor of")
        ...
        for levels in analyzer.frames():
            ...

Capture runs in the sound system; each poll takes the next block of captured samples
and gives one level per band, on a scale that the loudest and quietest bands of recent
frames pin near 1 and 0 (in the first 170 or so frames after a start, while the scale
catches up, levels can lie far outside 0..1, at tens). A redraw drains every waiting
frame with frames() and shows the last one.

Levels are relative: they show the shape of the spectrum whatever its loudness. For
how loud each band is, ask for decibels too: frame(decibels=True) and
frames(decibels=True) give (levels, decibels) pairs, each band's power in dB of a
full-scale sine at its centre (0 dB), down to -200 dB. Use decibels for one band, to
tell silence from sound, and to compare loudness over time. Analyzer.state says
whether capture runs (State.RUNNING) or the sound system has lost it (State.LOST).

Levels and decibels come as NumPy arrays of float64 when NumPy can be imported,
otherwise as lists of floats. Setting HALVANE_NO_NUMPY=1 before the import, or Analyzer(use_numpy=False),
gives lists even when NumPy is installed.

Threading: each call on an analyzer runs alone (the analyzer holds a lock around its
calls into the library), so one thread may stop or close an analyzer while another
polls it; the poll then ends before the analyzer is released. Frames go to whichever
thread asks for them, so poll one analyzer from one thread. Separate analyzers share
nothing and may run on separate threads. The analysis runs in the calling thread; while
capture runs, the platform fills the capture ring on a thread of its own (halvane.h says
which, on each platform).
"""

import ctypes
import enum
import math
import numbers
import os
import sys
import threading

from . import _native
from ._errors import HalvaneError, LibraryNotFoundError, NoDeviceError, StartError

__all__ = [
    "Analyzer",
    "HalvaneError",
    "LibraryNotFoundError",
    "NoDeviceError",
    "StartError",
    "State",
    "devices",
]

__version__ = "0.1.0"


def _import_numpy():
    if os.environ.get("HALVANE_NO_NUMPY", "") not in ("", "0"):
        return None
    try:
        import numpy
    except ImportError:
        return None
    return numpy


_numpy = _import_numpy()

# Device descriptions are 8-bit strings: UTF-8 from the Linux sound server, the ANSI
# code page from Windows' DirectSound.
_NAME_ENCODING = "mbcs" if sys.platform == "win32" else "utf-8"

_INT_MAX = 2**31 - 1


def _plain_number(value):
    return isinstance(value, numbers.Real) and not isinstance(value, bool)


def _whole_number(value):
    return isinstance(value, numbers.Integral) and not isinstance(value, bool)


# The most bands (or widths) a start takes: far more than any display or analysis
# needs, and few enough that a list of them costs little memory.
_MAX_BANDS = 100_000


def _floats(values, sequence, item, plural):
    """(value, float) pairs of an iterable of at most _MAX_BANDS plain numbers.

    `sequence` and `item` word the TypeErrors, `plural` the ValueError for too many. A
    number too large for a float becomes inf, for the caller's range check to refuse.
    An endless iterator is read no further than one item past the bound.
    """
    if isinstance(values, (str, bytes)) or not hasattr(values, "__iter__"):
        raise TypeError(f"{sequence}, not {type(values).__name__}")
    too_many = ValueError(f"at most {_MAX_BANDS} {plural}")
    if hasattr(values, "__len__") and len(values) > _MAX_BANDS:
        raise too_many
    pairs = []
    for value in values:
        if len(pairs) == _MAX_BANDS:
            raise too_many
        if not _plain_number(value):
            raise TypeError(f"{item}, not {value!r}")
        try:
            number = float(value)
        except OverflowError:
            number = math.inf if value > 0 else -math.inf
        pairs.append((value, number))
    return pairs


def _check_bands(bands):
    """The band centre frequencies as a tuple of floats; raises on anything else."""
    checked = []
    for hz, value in _floats(bands, "bands must be a sequence of frequencies in Hz",
                             "a band frequency must be a number of Hz", "band frequencies"):
        if not math.isfinite(value) or value < 0:
            raise ValueError(f"a band frequency must be a finite number of Hz, 0 or more: {hz!r}")
        checked.append(value)
    if not checked:
        raise ValueError("the band list is empty")
    return tuple(checked)


def _check_rate(rate):
    if not _whole_number(rate):
        raise TypeError(f"rate must be a whole number of Hz, not {rate!r}")
    if rate < 1:
        raise ValueError(f"rate must be above 0 Hz: {rate!r}")
    if rate > _INT_MAX:
        raise ValueError(f"rate must be at most {_INT_MAX} Hz: {rate!r}")
    return int(rate)


def _check_widths(widths, count):
    """The band widths as a tuple of floats, or None when every band is narrow."""
    if widths is None:
        return None
    checked = []
    for width, value in _floats(widths, "widths must be a sequence of widths in octaves",
                                "a band width must be a number of octaves", "band widths"):
        if not (value == 0 or 0.02 <= value <= 2):
            raise ValueError(f"a band width must be 0 (narrow) or from 0.02 to 2 octaves: {width!r}")
        checked.append(value)
    if len(checked) != count:
        raise ValueError(f"widths has {len(checked)} widths for {_count(count, 'band')}")
    return tuple(checked) if any(checked) else None


def _check_channel(channel):
    if not _whole_number(channel):
        raise TypeError(f"channel must be 0, 1 or 2, not {channel!r}")
    if channel not in (0, 1, 2):
        raise ValueError(f"channel must be 0 (the mean), 1 (the first) or 2 (the second): {channel!r}")
    return int(channel)


def _is_numpy_bool(value):
    # Whoever holds a NumPy bool has imported NumPy; nothing is imported here for it.
    numpy = sys.modules.get("numpy")
    return numpy is not None and isinstance(value, numpy.bool_)


def _check_flag(value, name):
    if isinstance(value, bool) or _is_numpy_bool(value) or (_whole_number(value) and value in (0, 1)):
        return bool(value)
    raise TypeError(f"{name} must be True or False, not {value!r}")


def _check_samples(samples):
    if samples is None:
        return None
    if not _whole_number(samples):
        raise TypeError(f"samples must be a whole number, not {samples!r}")
    if samples < 1:
        raise ValueError(f"samples must be 1 or more: {samples!r}")
    return min(int(samples), 4096)


class State(enum.IntEnum):
    """What capture is doing, as Analyzer.state gives it."""

    IDLE = 0  # nothing runs: never started, stopped, the last start failed, or closed
    RUNNING = 1
    LOST = 2  # capture ran and the sound system lost it; no frame comes until a new start


def _count(number, thing):
    return f"{number} {thing}" if number == 1 else f"{number} {thing}s"


class Analyzer:
    """One analyzer of the library: a capture device list, a capture and its bands.

    Use it as a context manager, or call close(), to release it; it is also released
    when collected. Its calls run one at a time: close() or stop() from another thread
    waits for a poll that runs.
    """

    def __init__(self, use_numpy=None):
        """Creates the analyzer, which lists the capture devices once.

        use_numpy: None gives NumPy arrays when NumPy is available, lists otherwise;
        False always gives lists; True needs NumPy (ImportError without it).
        """
        # Held around every use of the handle, so that no call into the library runs
        # while another thread releases the analyzer under it.
        self._lock = threading.RLock()
        self._handle = None
        self._levels = None
        self._decibels = None
        self._bands = ()
        self._rate = None
        self._device = None
        if use_numpy is None:
            self._numpy = _numpy
        elif use_numpy:
            import numpy

            self._numpy = numpy
        else:
            self._numpy = None
        lib = _native.library()
        handle = lib.HlvCreate()
        if not handle:
            raise MemoryError("cannot create an analyzer: out of memory")
        self._lib = lib
        self._handle = handle

    # Lifetime

    def close(self):
        """Stops capture and releases the analyzer. Harmless when repeated."""
        with self._lock:
            handle, self._handle = self._handle, None
            self._levels = None
            self._decibels = None
            if handle:
                self._lib.HlvRelease(handle)

    @property
    def closed(self):
        """True once the analyzer has been released."""
        return self._handle is None

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        self.close()

    def __del__(self):
        # Also runs for an analyzer whose __init__ failed half way.
        if getattr(self, "_handle", None):
            self.close()

    # Devices

    def devices(self):
        """The descriptions of the capture devices, as listed when the analyzer was created.

        An index into this list names a device in start(). Empty once closed.
        """
        with self._lock:
            if self._handle is None:
                return []
            names = []
            for index in range(self._lib.HlvGetNumDevs(self._handle)):
                raw = self._lib.HlvGetDevName(self._handle, index)
                names.append(raw.decode(_NAME_ENCODING, errors="replace") if raw is not None else "")
            return names

    def _device_index(self, device):
        """The library's index for `device`: -1 for the default device."""
        if device is None:
            return -1
        names = self.devices()
        if _whole_number(device):
            if 0 <= device < len(names):
                return int(device)
            raise NoDeviceError(
                f"no capture device has index {device} (there {'is' if len(names) == 1 else 'are'} "
                f"{_count(len(names), 'device')})"
            )
        if isinstance(device, str):
            if not device:
                raise ValueError("the device description to look for is empty")
            wanted = device.casefold()
            for index, name in enumerate(names):
                if wanted in name.casefold():
                    return index
            listed = ", ".join(repr(name) for name in names) if names else "none found"
            raise NoDeviceError(f"no capture device matches {device!r} (devices: {listed})")
        raise TypeError(f"device must be an index, a part of a description or None, not {device!r}")

    # Capture

    def start(self, bands, rate=44100, device=None, *, widths=None, channel=0, own_dither=False):
        """Starts capture at `rate` Hz with one band per centre frequency in `bands`.

        bands: a non-empty sequence (any iterable) of at most 100,000 frequencies in
        Hz, each finite and 0 or more (centres at or above half the rate count as half
        the rate); levels come in this order. rate: a whole number of Hz, 1 to
        2147483647 (the library serves 8000 to 384000). device: None for the system's default capture device, an index
        into devices(), or a part of a device description (the first description
        containing it, ignoring case).

        widths: None for narrow bands, or one width per band (any iterable) in
        octaves between the band's -3 dB points: 0 (a narrow band) or 0.02 to 2. A
        wide band follows a change of its sound sooner than a narrow one. A band
        whose upper edge would pass 0.45 of the rate is narrowed about its centre
        until that edge lies there.
        channel: 0 for the mean of the device's channels, 1 for its first (left)
        alone, 2 for its second (right) alone; a device without that channel does
        not start (StartError). own_dither: True (or NumPy's True) to take the dither
        from the analyzer's own generator rather than the C library's rand(), so that threads
        of the host that use rand() are left alone.

        Widths, a channel and own_dither need a library that has HlvStartEx; an older
        library raises HalvaneError for them (and starts as before without them).

        Whatever ran before is stopped first, and the bands start afresh. Raises
        TypeError or ValueError for bad arguments (then what ran keeps running),
        NoDeviceError when no device matches, StartError when capture cannot start
        (then nothing runs).
        """
        checked = _check_bands(bands)
        rate = _check_rate(rate)
        widths = _check_widths(widths, len(checked))
        channel = _check_channel(channel)
        own_dither = _check_flag(own_dither, "own_dither")
        with self._lock:
            if self._handle is None:
                raise HalvaneError("the analyzer is closed")
            extended = widths is not None or channel != 0 or own_dither
            if extended and not hasattr(self._lib, "HlvStartEx"):
                raise HalvaneError(
                    f"this Halvane library ({self._lib._name}) has no HlvStartEx: widths, channel and "
                    f"own_dither need a newer one"
                )
            index = self._device_index(device)
            frequencies = (ctypes.c_double * len(checked))(*checked)
            levels = (ctypes.c_double * len(checked))()
            decibels = (ctypes.c_double * len(checked))()
            if extended:
                band_widths = None if widths is None else (ctypes.c_double * len(widths))(*widths)
                options = _native.HlvOptions(ctypes.sizeof(_native.HlvOptions), band_widths, channel, int(own_dither))
                started = self._lib.HlvStartEx(self._handle, index, rate, len(checked), frequencies,
                                               ctypes.byref(options))
            else:
                started = self._lib.HlvStart(self._handle, index, rate, len(checked), frequencies)
            if not started:
                self._levels = None
                self._decibels = None
                self._device = None
                where = "the default device" if index < 0 else repr(self.devices()[index])
                if channel:
                    raise StartError(
                        f"capture cannot start on {where} at {rate} Hz, channel {channel} "
                        f"(the device is busy, gone, has no such channel, or refuses that format)"
                    )
                raise StartError(
                    f"capture cannot start on {where} at {rate} Hz, 16-bit mono "
                    f"(the device is busy, gone, or refuses that format)"
                )
            self._levels = levels
            self._decibels = decibels
            self._bands = checked
            self._rate = rate
            self._device = None if index < 0 else self.devices()[index]

    def stop(self):
        """Stops capture and closes the device; the level scale carries on at the next start.

        Harmless when nothing runs.
        """
        with self._lock:
            if self._handle is not None:
                self._lib.HlvStop(self._handle)

    @property
    def bands(self):
        """The band centre frequencies of the last successful start, as floats."""
        return self._bands

    @property
    def rate(self):
        """The sample rate of the last successful start, or None."""
        return self._rate

    @property
    def device(self):
        """The description of the device of the last successful start; None for the default."""
        return self._device

    @property
    def state(self):
        """What capture is doing: State.IDLE, State.RUNNING or State.LOST.

        LOST: capture ran and the sound system then lost it (the device was removed,
        the sound server went away); no frame comes again until a new start(), which
        raises StartError while the device is still away.
        """
        with self._lock:
            if self._handle is None:
                return State.IDLE
            return State(self._lib.HlvGetState(self._handle))

    def _array(self, values):
        if self._numpy is not None:
            return self._numpy.frombuffer(values, dtype=self._numpy.float64).copy()
        return values[:]

    def frame(self, samples=None, decibels=False):
        """The levels of the next frame, or None when no frame is waiting.

        A frame takes the next 150 captured samples, or `samples` of them (at most
        4096). None also when capture is stopped, has failed, or never started: it
        is not an error; poll again on the next redraw.

        decibels=True gives a pair (levels, decibels) instead: the same levels, and
        each band's power in dB relative to a full-scale sine at the band's centre
        (such a sine reads 0 dB once the band has settled; silence reads far below;
        nothing below -200 dB).
        """
        samples = _check_samples(samples)
        with self._lock:
            levels, band_decibels = self._levels, self._decibels
            if self._handle is None or levels is None:
                return None
            if decibels:
                got = self._lib.HlvGetFrame(self._handle, levels, band_decibels, 150 if samples is None else samples)
            elif samples is None:
                got = self._lib.HlvGetSpect(self._handle, levels)
            else:
                got = self._lib.HlvGetSpect2(self._handle, levels, samples)
            if not got:
                return None
            if decibels:
                return self._array(levels), self._array(band_decibels)
            return self._array(levels)

    def frames(self, samples=None, decibels=False):
        """Every frame waiting now, oldest first, as a list of what frame() returns.

        A host redrawing at its own pace drains with this on each redraw and shows
        the last frame, so it never falls behind the one-second capture ring.
        """
        drained = []
        while True:
            frame = self.frame(samples, decibels)
            if frame is None:
                return drained
            drained.append(frame)

    def __repr__(self):
        if self._handle is None:
            state = "closed"
        elif self._levels is None:
            state = "idle"
        else:
            state = f"{len(self._bands)} bands at {self._rate} Hz on {self._device or 'the default device'}"
        return f"<halvane.Analyzer {state}>"


def devices():
    """The descriptions of the machine's capture devices; an index into this list names a device."""
    with Analyzer(use_numpy=False) as analyzer:
        return analyzer.devices()
