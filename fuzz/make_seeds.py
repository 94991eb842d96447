#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz target (fuzz/corpus/) from readable programs.

The fuzz target decodes its input with FuzzedDataProvider, which takes integers
from the end of the input, the first one taken being the most significant byte;
this encoder emits the same values in the order FuzzExports.cpp asks for them and
reverses the bytes at the end. When the target's decoding changes, change the
encoder with it and run this again (the seeds stay valid inputs either way; they
would only stop being the programs named here).

    fuzz/make_seeds.py [DIR]        default: fuzz/corpus next to this script
"""
import os
import sys

INT_MIN = -(2**31)
U64_MAX = 2**64 - 1

ACTIONS = ["Create", "Release", "NumDevs", "DevName", "Start", "Stop", "Spect", "Spect2", "Deliver",
           "SetWrite", "FailCall", "FailAlways", "ReportFormat", "SetDevices", "Frame", "State", "AdvanceClock",
           "ChooseBankPath"]
OPS = ["Enumerate", "Create", "CreateBuffer", "GetFormat", "GetCaps", "GetPosition", "Lock", "Unlock",
       "Start", "Stop"]
SIGNALS = ["silence", "fullscale", "tone", "noise"]
BANK_PATHS = ["scalar", "sse2", "avx2", "avx512", "neon"]  # kBankPaths' order
NULL = 2  # the handle choice that means the null handle
LONG_DELIVERY = 256 * 1024
# HlvStartEx's option values the target names.
WIDTHS = [0.0, 0.02, 0.074, 1.0 / 3.0, 1.0, 2.0, 0.0199, -0.5, 2.0001, 1e-300, -0.0, 0.5]
CHANNELS = [0, 0, 1, 2, -1, 3, INT_MIN, 2**31 - 1]
DITHERS = [0, 1, 1, 2, -1, 2**31 - 1]
SIGNAL_START_RANGE = 64 * 1024


class Input:
    def __init__(self):
        self.taken = []  # bytes in the order the target takes them

    def in_range(self, lo, hi, value):
        assert lo <= value <= hi, (lo, hi, value)
        span, result, shift = hi - lo, value - lo, 0
        count = 0
        while shift < 64 and (span >> shift) > 0:
            count += 1
            shift += 8
        self.taken += list(result.to_bytes(count, "big")) if count else []

    def int32(self, value):
        self.in_range(INT_MIN, 2**31 - 1, value)

    def uint32(self, value):
        self.in_range(0, 2**32 - 1, value)

    def boolean(self, value):
        self.in_range(0, 255, 1 if value else 0)

    def probability(self, p):
        self.in_range(0, U64_MAX, min(U64_MAX, int(round(p * U64_MAX))))

    def data(self):
        return bytes(reversed(self.taken))


class Program:
    """One call per method, named after the target's actions."""

    def __init__(self, devices=3, primary_at=0, numbers=None):
        self.input = Input()
        self._devices(devices, primary_at, numbers)

    def _action(self, name):
        self.input.in_range(0, len(ACTIONS) - 1, ACTIONS.index(name))

    def _pick_int(self, value, specials):
        if value in specials:
            self.input.boolean(True)
            self.input.in_range(0, len(specials) - 1, specials.index(value))
        else:
            self.input.boolean(False)
            self.input.int32(value)

    def _device_index(self, value):
        self._pick_int(value, [-1, 0, 1, 2, 15, 16, 17, INT_MIN, 2**31 - 1])

    def _rate(self, value):
        self._pick_int(value, [0, -1, 1, 2, 50, 7999, 8000, 22050, 44100, 48000, 384000, 384001, 33554433, -44100,
                               INT_MIN, 2**31 - 1])

    def _sample_count(self, value):
        self._pick_int(value, [0, -1, 1, 2, 149, 150, 151, 1024, 4095, 4096, 4097, 5000, INT_MIN, 2**31 - 1])

    def _band_count(self, value):
        if value == 0:
            self.input.in_range(0, 15, 0)
        elif 1 <= value <= 4:
            self.input.in_range(0, 15, 8)
            self.input.in_range(1, 4, value)
        elif 1 <= value <= 64:
            self.input.in_range(0, 15, 5)
            self.input.in_range(1, 64, value)
        elif 65 <= value <= 100000:
            self.input.in_range(0, 15, 2)
            self.input.in_range(65, 100000, value)
        elif value < 0:
            self.input.in_range(0, 15, 3)
            self.input.in_range(INT_MIN, -1, value)
        else:
            self.input.in_range(0, 15, 4)
            self.input.int32(value)

    def _frequency(self, value):
        """A number in 0..24000 Hz, or one of the named special values."""
        specials = {"zero": 0, "-zero": 1, "nan": 2, "-nan": 3, "inf": 4, "-inf": 5, "denorm": 7, "max": 8,
                    "half": 9, "min": 11}
        if isinstance(value, str):
            self.input.in_range(0, 15, specials[value])
        elif value < 0:
            self.input.in_range(0, 15, 6)
            self.input.probability(-value / 1e6)
        else:
            self.input.in_range(0, 15, 13)
            self.input.probability(value / 24000.0)

    def _handle(self, slot):
        self.input.in_range(0, 2, slot)

    def _op(self, name):
        self.input.in_range(0, len(OPS) - 1, OPS.index(name))

    def _devices(self, count, primary_at, numbers):
        numbers = numbers or list(range(1, count + 1))
        self.input.in_range(0, 20, count)
        self.input.in_range(-1, count, primary_at)
        for n in numbers[:count]:
            self.input.in_range(0, 40, n)

    # ---- actions ----

    def create(self, slot=0):
        self._action("Create")
        self.input.in_range(0, 1, slot)
        return self

    def release(self, slot=0):
        self._action("Release")
        self._handle(slot)
        return self

    def num_devs(self, slot=0):
        self._action("NumDevs")
        self._handle(slot)
        return self

    def dev_name(self, slot, index):
        self._action("DevName")
        self._handle(slot)
        self._device_index(index)
        return self

    def start(self, slot=0, device=-1, rate=44100, bands=(250.0, 1000.0, 4000.0), count=None, null_array=False,
              ex=None):
        """HlvStart; with `ex`, HlvStartEx: "null" for no options, else a dict of the
        record's size ("two-fields", "known", "later", "later-byte"), widths (a list
        of WIDTHS names or numbers in 0..3, or None), channel and own_dither."""
        self._action("Start")
        self._handle(slot)
        self._device_index(device)
        self._rate(rate)
        self._band_count(len(bands) if count is None else count)
        self.input.in_range(0, 7, 0 if null_array else 1)
        if not null_array:
            values = list(bands) or [1000.0]
            self.input.in_range(1, 8, len(values))
            for v in values:
                self._frequency(v)
        if ex is None:
            self.input.in_range(0, 3, 0)
        elif ex == "null":
            self.input.in_range(0, 3, 2)
        else:
            self.input.in_range(0, 3, 3)
            self._options(ex)
        return self

    def _options(self, o):
        size = o.get("size", "known")
        self.input.in_range(0, 7, {"two-fields": 0, "later": 2, "later-byte": 3, "known": 4}[size])
        if size == "later-byte":
            self.input.in_range(0, 7, 7)
            self.input.in_range(1, 255, 1)
        widths = o.get("widths")
        self.input.boolean(widths is not None)
        if widths is not None:
            self.input.in_range(1, 4, len(widths))
            for w in widths:
                if isinstance(w, str):
                    self.input.in_range(0, 7, {"nan": 0, "inf": 1}[w])
                elif w in WIDTHS:
                    self.input.in_range(0, 7, 3)
                    self.input.in_range(0, len(WIDTHS) - 1, WIDTHS.index(w))
                else:
                    self.input.in_range(0, 7, 2)
                    self.input.probability(w / 3.0)
        self.input.in_range(0, 7, CHANNELS.index(o.get("channel", 0)))
        self.input.in_range(0, 5, DITHERS.index(o.get("own_dither", 0)))

    def stop(self, slot=0):
        self._action("Stop")
        self._handle(slot)
        return self

    def spect(self, slot=0, null_levels=False):
        self._action("Spect")
        self._handle(slot)
        self.input.in_range(0, 7, 0 if null_levels else 1)
        return self

    def spect2(self, slot, samples, null_levels=False):
        self._action("Spect2")
        self._handle(slot)
        self._sample_count(samples)
        self.input.in_range(0, 7, 0 if null_levels else 1)
        return self

    def frame(self, slot, samples, null_levels=False, null_decibels=False):
        self._action("Frame")
        self._handle(slot)
        self._sample_count(samples)
        self.input.in_range(0, 7, 0 if null_levels else 1)
        self.input.in_range(0, 3, 0 if null_decibels else 1)
        return self

    def state(self, slot=0):
        self._action("State")
        self._handle(slot)
        return self

    def advance_clock(self, ms):
        self._action("AdvanceClock")
        self.input.in_range(0, 15, 1)
        self.input.in_range(0, 2500, ms)
        return self

    def deliver(self, nbytes, signal="tone", start=0):
        self._action("Deliver")
        if nbytes <= 3 * 4096:
            self.input.in_range(0, 3 * 4096, nbytes)
            self.input.in_range(0, 15, 1)
        else:
            self.input.in_range(0, 3 * 4096, 0)
            self.input.in_range(0, 15, 0)
            self.input.in_range(0, LONG_DELIVERY, nbytes)
        self.input.in_range(0, len(SIGNALS) - 1, SIGNALS.index(signal))
        self.input.in_range(0, SIGNAL_START_RANGE, start)
        return self

    def set_write(self, position, ring_open=True):
        self._action("SetWrite")
        self.input.uint32(position)
        if ring_open:
            self.input.boolean(False)
        return self

    def fail_call(self, op, n=1):
        self._action("FailCall")
        self._op(op)
        self.input.in_range(1, 6, n)
        return self

    def fail_always(self, op, on=True):
        self._action("FailAlways")
        self._op(op)
        self.input.boolean(on)
        return self

    def report_format(self, rate=0, align=0):
        self._action("ReportFormat")
        self.input.boolean(rate == 0)
        if rate != 0:
            self._rate(rate)
        self.input.in_range(0, 3, [0, 1, 2, 4].index(align))
        return self

    def set_devices(self, count, primary_at=-1, numbers=None):
        self._action("SetDevices")
        self._devices(count, primary_at, numbers)
        return self

    def choose_bank_path(self, name):
        self._action("ChooseBankPath")
        self.input.in_range(0, len(BANK_PATHS) - 1, BANK_PATHS.index(name))
        return self

    def data(self):
        return self.input.data()


def seeds():
    frame = 300  # bytes of a default frame
    yield "frames", (Program().create().num_devs().dev_name(0, 0).start(device=0).deliver(3 * frame + 1)
                     .spect().spect().spect().spect().stop().release())
    # A frame needs strictly more than its bytes waiting.
    yield "exactly-enough", (Program().create().start(rate=8000, bands=[1000.0]).deliver(frame).spect()
                             .deliver(1).spect().spect2(0, 5000).spect2(0, 0).spect2(0, -1).release())
    yield "read-faults", (Program().create().start().fail_call("GetCaps").fail_call("Lock", 2)
                          .fail_call("Unlock", 3).deliver(10 * frame).spect().spect().spect().spect().spect()
                          .release())
    yield "start-faults", (Program().create().fail_call("GetFormat", 2).start().fail_always("Create")
                           .start().fail_always("Create", False).fail_call("CreateBuffer").start().start()
                           .deliver(frame + 1).spect().release())
    yield "two-analyzers", (Program().create(0).create(1).start(0).deliver(2 * frame).start(1).deliver(2 * frame)
                            .spect(0).spect(1).release(0).spect(1).stop(1).spect(1).release(1))
    yield "odd-bands", (Program().create().start(bands=["nan", "inf", "zero", "-zero", "denorm", "max", 24000.0])
                        .deliver(2 * 4096 + 2, "fullscale").spect2(0, 4096).deliver(2 * 4097 + 2, "noise")
                        .spect2(0, 4097).start(bands=[1000.0, -1.0]).start(count=5, null_array=True).release())
    # A 16000-byte ring at 8000 Hz, read up to just before its end, then reads that
    # wrap around it.
    yield "wrap", (Program().create().start(rate=8000, bands=[500.0, 2000.0]).set_write(15000)
                   .spect2(0, 4096).spect2(0, 2500).spect2(0, 900).deliver(1108, "noise").spect2(0, 520)
                   .spect2(0, 20).spect2(0, 20).deliver(20).spect2(0, 20).deliver(150, "noise").spect2(0, 20)
                   .release())
    yield "many-devices", (Program(devices=20, primary_at=3, numbers=list(range(20))).create().num_devs()
                           .dev_name(0, 15).dev_name(0, 16).dev_name(0, -1).start(device=15)
                           .set_devices(2).start(device=3).start(device=1).release().release(NULL))
    # Decibels with and without levels, the state through a lost ring and a frozen one.
    yield "decibels-and-state", (Program().create().state().start().state().deliver(3 * frame + 1)
                                 .frame(0, 150).frame(0, 150, null_levels=True).frame(0, 150, null_decibels=True)
                                 .frame(0, 150, True, True).fail_call("GetPosition").state().frame(0, 150)
                                 .start().state().advance_clock(400).state().advance_clock(400).state()
                                 .advance_clock(400).state().advance_clock(400).state().advance_clock(400)
                                 .state().advance_clock(400).state().frame(0, 150).stop().state().release())
    # Every bank path in turn on one running bank of 40 bands (passes of each kind),
    # and back to the first.
    paths = Program().create().start(bands=[31.5, 250.0, 1000.0, 4000.0, 16000.0], count=40)
    for name in BANK_PATHS + ["scalar"]:
        paths.choose_bank_path(name).deliver(frame + 1, "noise").spect()
    paths.choose_bank_path("avx512").deliver(4097 * 2 + 1, "noise").spect2(0, 4097)
    yield "bank-paths", paths.release()
    yield "formats", (Program().create().report_format(48000).start().report_format(0, 4).start()
                      .report_format().start().deliver(frame + 1).spect().release())
    # HlvStartEx: no options, widths and the own dither, then refused records.
    yield "start-ex", (Program().create().start(ex="null").deliver(frame + 1).spect()
                       .start(bands=[63.0, 1000.0], ex={"widths": [1.0, 1.0 / 3.0], "own_dither": 1})
                       .deliver(2 * frame + 1).frame(0, 150).spect()
                       .start(ex={"size": "two-fields", "widths": [0.0]}).deliver(frame + 1).spect()
                       .start(ex={"size": "later", "widths": [2.0, 0.02]}).deliver(frame + 1).frame(0, 150)
                       .start(ex={"widths": [0.0199]}).start(ex={"widths": ["nan"]}).start(ex={"channel": 3})
                       .start(ex={"own_dither": 2}).start(ex={"size": "later-byte"}).start(ex={"channel": 2})
                       .spect().release())
    # Channels: the first alone from a device of one channel, over a ring of two
    # channels' length that wraps; the second refused there; a device reporting two
    # channels serves the second and refuses the mono mix.
    # Channels: the first alone from a device of one channel, over a ring of two
    # channels' length (32000 bytes at 8000 Hz) read across its end; the second
    # refused there; a device reporting two channels serves the second, across the
    # end too, and refuses the mono mix.
    yield "channels", (Program().create().start(rate=8000, bands=[1000.0], ex={"channel": 1}).set_write(31960)
                       .deliver(100, "noise").spect2(0, 20).spect2(0, 20).start(ex={"channel": 2})
                       .report_format(0, 4).start(rate=8000, bands=[1000.0], ex={"channel": 2}).set_write(31960)
                       .deliver(200, "noise").spect2(0, 20).spect2(0, 20).frame(0, 20).start()
                       .report_format().start(ex={"channel": 1}).deliver(2 * frame + 1).spect().release())
    yield "null-handles", (Program().num_devs(NULL).dev_name(NULL, 0).start(NULL).stop(NULL).spect(NULL)
                           .spect2(NULL, 150).release(NULL).create().start(count=2**31 - 1, null_array=True)
                           .start(count=INT_MIN).spect(0, null_levels=True).release())


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "corpus")
    os.makedirs(out, exist_ok=True)
    for name, program in seeds():
        with open(os.path.join(out, name), "wb") as f:
            f.write(program.data())


if __name__ == "__main__":
    main()
