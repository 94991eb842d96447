"""The terminal meter of python -m halvane: its options, its bars' bands, and the meter against the server."""

import math
import os
import shlex
import subprocess
import sys
import time

import pytest

from conftest import PYTHON_DIR, SoundServer, read_env
from halvane import __main__ as meter
from halvane import __version__

OCTAVE = meter.PRESETS["octave"][1]
THIRD = meter.PRESETS["third"][1]


@pytest.mark.parametrize("argv, expected", [
    ([], dict(device=None, bands=meter.Bars(list(OCTAVE), 1.0), rate=44100, db=False, gate=-70.0,
              seconds=None, plain=False)),
    (["--device", "default"], dict(device="default")),
    (["--device", "2"], dict(device=2)),
    (["--device=monitor of"], dict(device="monitor of")),
    (["--db", "--gate", "-50.5"], dict(db=True, gate=-50.5)),
    (["--gate=-200"], dict(gate=-200.0)),
    (["--gate", "0"], dict(gate=0.0)),
    (["--bands", "third"], dict(bands=meter.Bars(list(THIRD), 1 / 3))),
    (["--bands", "63,250.5"], dict(bands=meter.Bars([63.0, 250.5], 0.0))),
    (["--seconds", "0.5", "--plain", "--rate", "48000"], dict(seconds=0.5, plain=True, rate=48000)),
])
def test_options(argv, expected):
    args = vars(meter.options(argv))
    assert {name: args[name] for name in expected} == expected


@pytest.mark.parametrize("argv, message", [
    (["--gate", "1"], "argument --gate: not a level from -200 to 0 dB: '1'"),
    (["--gate", "-200.5"], "argument --gate: not a level from -200 to 0 dB: '-200.5'"),
    (["--gate", "nan"], "argument --gate: not a level from -200 to 0 dB: 'nan'"),
    (["--gate", "loud"], "argument --gate: not a level from -200 to 0 dB: 'loud'"),
    (["--gate"], "argument --gate: expected one argument"),
    (["--seconds", "0"], "argument --seconds: not a number of seconds above 0: '0'"),
    (["--seconds", "inf"], "argument --seconds: not a number of seconds above 0: 'inf'"),
    (["--device", ""], "argument --device: empty device name"),
    (["--db=yes"], "argument --db: ignored explicit argument 'yes'"),
    (["--loud"], "unrecognized arguments: --loud"),
])
def test_bad_options_are_usage_errors(capsys, argv, message):
    with pytest.raises(SystemExit) as exited:
        meter.options(argv, prog="halvane-meter")
    assert exited.value.code == meter.EXIT_USAGE
    assert capsys.readouterr().err.splitlines()[-1] == f"halvane-meter: {message}"


def test_version_is_the_packages(capsys):
    with pytest.raises(SystemExit) as exited:
        meter.options(["--version"], prog="halvane-meter")
    assert exited.value.code == 0
    assert capsys.readouterr().out == f"halvane-meter {__version__}\n"


@pytest.mark.parametrize("wanted, names, device", [
    (None, ["Mic", "Monitor of A", "Loopback: B", "Monitor of C"], 2),
    (None, ["Mic", "Monitor of A", "Monitor of C"], 1),
    (None, ["Mic", "Line in (Monitor of nothing)"], None),
    (None, [], None),
    ("default", ["Mic", "Monitor of A"], None),
    (0, ["Mic", "Monitor of A"], 0),
    ("mic", ["Mic", "Monitor of A"], "mic"),
])
def test_the_chosen_device_is_what_plays_unless_asked(wanted, names, device):
    assert meter.chosen_device(wanted, names) == device


@pytest.mark.parametrize("width, count", [(1.0, 15), (1 / 3, 5), (0.1, 3), (0.05, 1), (0.0, 1)])
def test_bands_per_bar_is_odd_and_close_enough(width, count):
    assert meter.bands_per_bar(width) == count


def bar_sizes(bands):
    return [end - first for first, end in zip(bands._first, bands._first[1:])]


@pytest.mark.parametrize("preset, rate, sizes", [
    # The top octave bar's highest band, 16 kHz * 2^(7/15), is above 22050 Hz.
    ("octave", 44100, [15] * 9 + [14]),
    ("octave", 48000, [15] * 10),
    ("third", 44100, [5] * 30),
    # At 8000 Hz the 4 kHz bar keeps the two bands below it; bars above keep their centre.
    ("third", 8000, [5] * 22 + [2] + [1] * 7),
])
def test_each_preset_bar_is_bands_across_its_width(preset, rate, sizes):
    width, centres = meter.PRESETS[preset]
    bands = meter.BarBands(meter.parse_bands(preset), rate)
    assert bar_sizes(bands) == sizes
    for centre, first, end in zip(centres, bands._first, bands._first[1:]):
        spread = bands.analysed[first:end]
        if len(spread) == 1 and centre >= rate / 2:
            assert spread == [centre]
            continue
        assert all(hz < rate / 2 for hz in spread)
        assert spread[0] == pytest.approx(centre * 2 ** (width * (0.5 / meter.bands_per_bar(width) - 0.5)))
        assert all(high / low == pytest.approx(2 ** (width / meter.bands_per_bar(width)))
                   for low, high in zip(spread, spread[1:]))
        if len(spread) == meter.bands_per_bar(width):
            assert spread[len(spread) // 2] == centre


def test_a_list_in_hz_is_one_band_per_bar():
    bands = meter.BarBands(meter.parse_bands("63,1000,30000"), 44100)
    assert bands.analysed == [63.0, 1000.0, 30000.0]
    levels, decibels = bands.combine([0.1, 0.7, 0.3], [-40.0, -3.0, -250.0])
    assert levels == [0.1, 0.7, 0.3]
    assert decibels == pytest.approx([-40.0, -3.0, -200.0])


NAN = float("nan")


@pytest.mark.parametrize("levels, decibels, level, db", [
    ([0.2, 0.9, 0.5], [-10.0, -10.0, -10.0], 0.9, -10 + 10 * math.log10(3)),
    ([0.2, 0.9, 0.5], [-200.0, -3.0, -200.0], 0.9, -3.0),
    ([NAN, 0.3, 0.1], [-6.0, -6.0, NAN], 0.3, -6 + 10 * math.log10(2)),
    ([-0.1, -0.2, -0.3], [-200.0, -200.0, -200.0], -0.1, -200.0),
    ([0.0, 0.0, 0.0], [-199.0, -300.0, -200.0], 0.0, -199.0),
])
def test_a_bar_is_the_largest_level_and_the_power_sum(levels, decibels, level, db):
    # Two bars of three bands each (0.2 octave wide); the second is the first reversed.
    bands = meter.BarBands(meter.Bars([100.0, 1000.0], 0.2), 44100)
    assert bar_sizes(bands) == [3, 3]
    bar_levels, bar_decibels = bands.combine(levels + levels[::-1], decibels + decibels[::-1])
    assert bar_levels == [level, level]
    assert bar_decibels == pytest.approx([db, db])


@pytest.mark.parametrize("argv, heights", [
    ([], [0.0, 0.0, 0.5, 1.25]),
    (["--gate", "-200"], [0.25, 0.75, 0.5, 1.25]),
    (["--db"], [0.0, 0.0, 1 / 3, 1.0]),
    (["--db", "--gate", "-90"], [0.0, 19.5 / 90, 1 / 3, 1.0]),
    (["--db", "--gate", "-100"], [-1 / 9, 19.5 / 90, 1 / 3, 1.0]),
])
def test_bar_heights_follow_the_gate_and_the_scale(argv, heights):
    levels, decibels = [0.25, 0.75, 0.5, 1.25], [-100.0, -70.5, -60.0, 0.0]
    assert meter.bar_heights(levels, decibels, meter.options(argv)) == pytest.approx(heights)


def test_plain_lines():
    assert meter.plain_line([-0.5, 0.125, 0.5, 1.5]) == "0.00 0.12 0.50 1.00"
    assert meter.decibels_line([-200.0, -5.04, 0.25]) == "-200.0 -5.0 0.2"


def numbers(text):
    """The --plain lines after the first, which names the bars."""
    first, *lines = text.splitlines()
    assert first == "# 31 63 125 250 500 1k 2k 4k 8k 16k"
    return [[float(word) for word in line.split()] for line in lines]


@pytest.fixture
def default_source_silence(sound_server):
    """The server's default source is Silence for one test: the meter must still find the sink's monitor."""
    subprocess.run(["pactl", "set-default-source", "silence"], check=True)
    yield
    subprocess.run(["pactl", "set-default-source", "testsink.monitor"], check=True)


def test_by_default_the_meter_shows_what_plays(run_python, default_source_silence):
    result = run_python("-m", "halvane", "--plain", "--seconds", "1.5")
    assert result.returncode == 0, result.stderr
    lines = numbers(result.stdout)
    assert len(lines) > 30 and all(len(heights) == 10 for heights in lines)
    # The 1k bar is the loudest on nearly every line.
    assert sum(max(range(10), key=heights.__getitem__) == 5 for heights in lines) > 0.9 * len(lines)

    result = run_python("-m", "halvane", "--plain", "--db", "--seconds", "1.5")
    assert result.returncode == 0, result.stderr
    lines = numbers(result.stdout)
    settled = [decibels[5] for decibels in lines[10:]]
    assert len(settled) > 30
    # The tone is at -6 dBFS; the bar's neighbouring bands add about 1 dB to its centre's.
    assert sum(settled) / len(settled) == pytest.approx(-5.0, abs=1.0)
    assert all(-200 <= db < -40 for decibels in lines[10:] for i, db in enumerate(decibels) if i != 5)


def test_the_meter_finds_its_device_again_after_losing_it(tmp_path):
    server = SoundServer(tmp_path / "pulse")
    server._call("start", str(server.directory), str(os.getpid()))
    env = {**os.environ, **read_env(server.directory / "env"), "PYTHONPATH": str(PYTHON_DIR)}
    try:
        server.play(1000)
        child = subprocess.Popen([sys.executable, "-m", "halvane", "--plain", "--seconds", "5"], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(1.5)
        server.remove_sink(env)
        time.sleep(1.5)
        server.bring_back_sink(env)
        out, err = child.communicate(timeout=30)
    finally:
        server.stop()
    assert child.returncode == 0, err
    assert err.splitlines() == [
        "halvane: capture lost on Monitor of Test_Sink; looking for it again every second",
        "halvane: capture is back on Monitor of Test_Sink",
    ]
    # After its return, the 1k bar leads again.
    after = numbers(out)[-20:]
    assert len(after) == 20 and all(max(range(10), key=heights.__getitem__) == 5 for heights in after)



def test_q_quits_the_bars_on_a_terminal(run_python):
    # script gives the meter a terminal; q is typed a second after it starts.
    command = f"{shlex.quote(sys.executable)} -m halvane --seconds 15"
    started = time.monotonic()
    result = run_python("-c", f"""
import subprocess, time
child = subprocess.Popen(["script", "-qfec", {command!r}, "/dev/null"], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE)
time.sleep(1)
child.stdin.write(b"q")
child.stdin.flush()
out = child.communicate(timeout=20)[0]
print(child.returncode, out.count(b"\\x1b[?25l"), out.count(b"\\x1b[?25h"), b"Monitor of Test_Sink  44100 Hz  10 bands" in out)
""", timeout=30)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["0", "1", "1", "True"]
    assert time.monotonic() - started < 8
