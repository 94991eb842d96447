"""The Python package against the real library and a private sound server playing a tone."""

import array
import gc
import itertools
import math
import os
import re
import shutil
import time
from pathlib import Path

import pytest

import halvane

ROOT = Path(__file__).resolve().parents[2]
BANDS = [250, 1000, 4000]
MONITOR = "Monitor of Test_Sink"
# The private server's tone player, listed after the sources as what one application plays.
PLAYER = "Application: halvane-tone"
LEVELS_LINE = re.compile(r"^-?\d+\.\d\d( -?\d+\.\d\d)*$")


def collect(analyzer, seconds):
    """Every frame of `seconds` of capture, drained as a host's redraws would."""
    frames = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        time.sleep(0.02)
        frames += analyzer.frames()
    return frames + analyzer.frames()


def share_led_by(frames, index):
    """The share of frames whose highest level is band `index`."""
    leading = [max(range(len(levels)), key=lambda band: levels[band]) for levels in frames]
    return leading.count(index) / len(leading)


def parse_lines(text):
    return [[float(word) for word in line.split()] for line in text.splitlines() if LEVELS_LINE.match(line)]


def test_devices_are_the_servers_sources():
    assert sorted(halvane.devices()) == [PLAYER, MONITOR, "Silence"]


@pytest.mark.parametrize("hz", BANDS)
def test_the_band_of_the_tone_leads(tone, hz):
    if hz != 1000:
        tone(hz)
    with halvane.Analyzer() as analyzer:
        analyzer.start(BANDS, device="Monitor of")
        frames = collect(analyzer, 0.6)
    # 0.6 s is about 176 frames of 150 samples at 44100 Hz.
    assert len(frames) > 100
    assert all(len(levels) == len(BANDS) for levels in frames)
    assert share_led_by(frames, BANDS.index(hz)) > 0.8


@pytest.mark.parametrize("device", ["index", "Monitor of", "monitor OF test", "_sink"])
def test_device_by_index_or_part_of_its_description(device):
    with halvane.Analyzer() as analyzer:
        if device == "index":
            device = analyzer.devices().index(MONITOR)
        analyzer.start(BANDS, rate=44100, device=device)
        assert analyzer.device == MONITOR
        frames = collect(analyzer, 0.3)
    assert share_led_by(frames, BANDS.index(1000)) > 0.8


def test_the_default_device_is_the_servers_default_source():
    with halvane.Analyzer() as analyzer:
        analyzer.start(BANDS)
        assert analyzer.device is None
        frames = collect(analyzer, 0.3)
    # The server's default source is the monitor of the sink the tone plays into.
    assert share_led_by(frames, BANDS.index(1000)) > 0.8


@pytest.mark.parametrize("device, message", [
    ("xyz", "no capture device matches 'xyz'"),
    (3, "no capture device has index 3 (there are 3 devices)"),
    (-1, "no capture device has index -1 (there are 3 devices)"),
])
def test_no_matching_device_raises_with_a_plain_message(device, message):
    with halvane.Analyzer() as analyzer:
        with pytest.raises(halvane.NoDeviceError) as raised:
            analyzer.start(BANDS, device=device)
        assert str(raised.value).startswith(message)
        assert isinstance(raised.value, halvane.HalvaneError)
        assert analyzer.frame() is None


def test_capture_that_cannot_start_raises_and_leaves_nothing_running(sound_server):
    with halvane.Analyzer() as analyzer:
        analyzer.start(BANDS, device=MONITOR)
        # No sound server records at a million samples a second.
        with pytest.raises(halvane.StartError) as raised:
            analyzer.start(BANDS, rate=1_000_000, device=MONITOR)
        assert str(raised.value).startswith(f"capture cannot start on '{MONITOR}' at 1000000 Hz")
        assert sound_server.source_outputs() == []
        assert analyzer.frame() is None


@pytest.mark.parametrize("bands, error", [
    ([], ValueError),
    ([-1.0], ValueError),
    ([250, -0.5, 4000], ValueError),
    ([float("nan")], ValueError),
    ([250, float("inf")], ValueError),
    (None, TypeError),
    (1000, TypeError),
    ("1000", TypeError),
    (["1000"], TypeError),
    ([True], TypeError),
])
def test_a_bad_band_list_raises_and_what_ran_keeps_running(bands, error):
    with halvane.Analyzer() as analyzer:
        analyzer.start(BANDS, device=MONITOR)
        with pytest.raises(error):
            analyzer.start(bands, device=MONITOR)
        assert analyzer.bands == tuple(float(hz) for hz in BANDS)
        frames = collect(analyzer, 0.2)
    assert len(frames) > 20 and all(len(levels) == len(BANDS) for levels in frames)


@pytest.mark.parametrize("arguments, error", [
    ({"rate": 0}, ValueError),
    ({"rate": -44100}, ValueError),
    ({"rate": 44100.0}, TypeError),
    ({"device": ""}, ValueError),
    ({"device": 1.0}, TypeError),
])
def test_bad_rates_and_devices_raise(arguments, error):
    with halvane.Analyzer() as analyzer:
        with pytest.raises(error):
            analyzer.start(BANDS, **arguments)


def test_zero_hz_and_numpy_numbers_are_bands():
    numpy = pytest.importorskip("numpy")
    with halvane.Analyzer() as analyzer:
        analyzer.start(numpy.array([0.0, 1000.0]), device=MONITOR)
        assert analyzer.bands == (0.0, 1000.0)
        frames = collect(analyzer, 0.2)
    assert frames and all(len(levels) == 2 for levels in frames)


def test_frames_drains_every_waiting_frame():
    with halvane.Analyzer(use_numpy=False) as analyzer:
        analyzer.start(BANDS, device=MONITOR)
        time.sleep(0.4)
        waiting = analyzer.frames()
        drained = time.monotonic()
        again = analyzer.frames()
        between = time.monotonic() - drained
    # 0.4 s is about 118 frames; a drain leaves less than one frame's samples behind,
    # and a busy machine may deliver more before the second drain: judged by the clock.
    assert len(waiting) > 60
    assert len(again) <= 3 + 44100 / 150 * between, f"{len(again)} frames in {between:.3f} s"
    assert all(len(levels) == len(BANDS) for levels in waiting)


def test_frames_of_more_samples_take_more_of_the_ring():
    with halvane.Analyzer(use_numpy=False) as analyzer:
        analyzer.start(BANDS, device=MONITOR)
        started = time.monotonic()
        time.sleep(0.4)
        large = analyzer.frames(samples=4096)
        waited = time.monotonic() - started
        time.sleep(0.4)
        small = analyzer.frames()
    # 0.4 s at 44100 Hz is about 17640 samples: 4 frames of 4096, 117 of 150. A busy
    # machine may sleep longer: the most is judged by the time measured.
    assert 2 <= len(large) <= 2 + 44100 / 4096 * waited, f"{len(large)} frames in {waited:.3f} s"
    assert len(small) > 60


@pytest.mark.parametrize("samples, error", [(0, ValueError), (-150, ValueError), (150.0, TypeError)])
def test_bad_sample_counts_raise(samples, error):
    with halvane.Analyzer() as analyzer:
        analyzer.start(BANDS, device=MONITOR)
        with pytest.raises(error):
            analyzer.frame(samples)


def test_stop_ends_the_frames_and_start_brings_them_back(sound_server):
    with halvane.Analyzer() as analyzer:
        analyzer.start(BANDS, device=MONITOR)
        time.sleep(0.1)
        analyzer.stop()
        assert sound_server.source_outputs() == []
        assert analyzer.frame() is None
        assert analyzer.frames() == []
        analyzer.stop()
        analyzer.start(BANDS, device=MONITOR)
        frames = collect(analyzer, 0.2)
    assert len(frames) > 20


def test_frame_before_any_start_is_none():
    with halvane.Analyzer() as analyzer:
        time.sleep(0.05)
        assert analyzer.frame() is None
        assert analyzer.frames() == []


def test_levels_are_numpy_arrays_when_numpy_is_there():
    numpy = pytest.importorskip("numpy")
    with halvane.Analyzer(use_numpy=True) as analyzer:
        analyzer.start(BANDS, device=MONITOR)
        frames = collect(analyzer, 0.2)
    assert len(frames) >= 2
    first, second = frames[-2], frames[-1]
    assert isinstance(first, numpy.ndarray) and first.dtype == numpy.float64 and first.shape == (3,)
    # Each frame is a copy, not a view of the buffer the library writes.
    assert first is not second and not numpy.shares_memory(first, second)


def test_levels_are_lists_of_floats_on_request():
    with halvane.Analyzer(use_numpy=False) as analyzer:
        analyzer.start(BANDS, device=MONITOR)
        frames = collect(analyzer, 0.2)
    assert frames
    assert all(type(levels) is list and all(type(level) is float for level in levels) for levels in frames)
    assert all(math.isfinite(level) for levels in frames for level in levels)


# A fresh interpreter decides at import whether levels come as arrays.
LEVEL_TYPE = """
import time, halvane
with halvane.Analyzer() as analyzer:
    analyzer.start([1000], device="Monitor of")
    time.sleep(0.1)
    print(type(analyzer.frames()[-1]).__name__)
"""


@pytest.mark.parametrize("prelude, env, expected", [
    ("", {"HALVANE_NO_NUMPY": None}, "ndarray"),
    ("", {"HALVANE_NO_NUMPY": "1"}, "list"),
    # As on a machine without NumPy: its import fails.
    ("import sys; sys.modules['numpy'] = None\n", {"HALVANE_NO_NUMPY": None}, "list"),
])
def test_the_default_level_type_follows_numpy(run_python, prelude, env, expected):
    if expected == "ndarray":
        pytest.importorskip("numpy")
    result = run_python("-c", prelude + LEVEL_TYPE, env=env)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == [expected]


def test_leaving_the_block_releases_the_analyzer(sound_server):
    with halvane.Analyzer() as analyzer:
        analyzer.start(BANDS, device=MONITOR)
        assert len(sound_server.source_outputs()) == 1
    assert analyzer.closed
    assert sound_server.source_outputs() == []
    analyzer.close()
    assert analyzer.frame() is None and analyzer.devices() == []
    with pytest.raises(halvane.HalvaneError, match="closed"):
        analyzer.start(BANDS)


def test_a_collected_analyzer_is_released(sound_server):
    analyzer = halvane.Analyzer()
    analyzer.start(BANDS, device=MONITOR)
    assert len(sound_server.source_outputs()) == 1
    del analyzer
    gc.collect()
    assert sound_server.source_outputs() == []


def test_a_bad_library_path_is_a_plain_error(run_python, tmp_path):
    missing = tmp_path / "libhalvane.so"
    result = run_python("-c", "import halvane; halvane.devices()", env={"HALVANE_LIBRARY": str(missing)})
    assert result.returncode != 0
    assert f"halvane.LibraryNotFoundError: cannot load the Halvane library named by HALVANE_LIBRARY ({missing})" \
        in result.stderr


def test_the_library_next_to_the_package_is_found(run_python, tmp_path):
    shutil.copytree(ROOT / "python" / "halvane", tmp_path / "halvane")
    shutil.copy(os.environ["HALVANE_LIBRARY"], tmp_path / "halvane" / "libhalvane.so")
    script = "import halvane, halvane._native as n; print(halvane.devices()); print(n.library()._name)"
    result = run_python("-c", script, env={"HALVANE_LIBRARY": None}, path=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [repr(halvane.devices()), str(tmp_path / "halvane" / "libhalvane.so")]


def readme_python_example():
    """The code block of the README's Python section (a section of "Use it")."""
    readme = (ROOT / "README.md").read_text()
    section = readme.split("\n### Python\n", 1)[1].split("\n## ", 1)[0].split("\n### ", 1)[0]
    return section.split("```python\n", 1)[1].split("```", 1)[0]


def test_the_readme_example_is_the_example_file_and_runs(run_python):
    example = ROOT / "examples" / "python" / "levels.py"
    assert readme_python_example() == example.read_text()
    assert len(example.read_text().splitlines()) == 10
    result = run_python(str(example))
    assert result.returncode == 0, result.stderr
    output = result.stdout.splitlines()
    assert output[0] == repr(halvane.devices())
    lines = parse_lines("\n".join(output[1:]))
    assert len(lines) == len(output) - 1 >= 8
    assert share_led_by(lines, 1) > 0.8


# No sound server, and no ALSA devices to fall back on (an empty ALSA configuration).
NO_SERVER = {"PULSE_SERVER": "unix:/nonexistent/native", "ALSA_CONFIG_PATH": "/dev/null"}
START_WITHOUT_SERVER = """
import halvane
print(halvane.devices())
try:
    halvane.Analyzer().start([1000])
except halvane.StartError as error:
    print(error)
"""


def test_without_a_sound_server_there_are_no_devices_and_capture_cannot_start(run_python):
    result = run_python("-c", START_WITHOUT_SERVER, env=NO_SERVER)
    assert result.returncode == 0, result.stderr
    lines = [line for line in result.stdout.splitlines() if line != "fail to DSCapture::Start()"]
    assert lines[0] == "[]"
    assert lines[1].startswith("capture cannot start on the default device at 44100 Hz")


def mean_db(values):
    """The mean power of values in dB, as a power in dB."""
    return 10 * math.log10(sum(10 ** (value / 10) for value in values) / len(values))


def settled_decibels(analyzer, seconds):
    """Each band's mean power in dB over the last half of `seconds` of frames."""
    frames = collect_pairs(analyzer, seconds)
    half = frames[len(frames) // 2:]
    return [mean_db([decibels[band] for _, decibels in half]) for band in range(len(half[0][1]))]


def collect_pairs(analyzer, seconds):
    pairs = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        time.sleep(0.02)
        pairs += analyzer.frames(decibels=True)
    return pairs + analyzer.frames(decibels=True)


def test_decibels_say_how_loud_the_tone_is_in_its_band():
    # The session's tone: 1 kHz at half full scale on both channels, 6 dB down.
    with halvane.Analyzer() as analyzer:
        analyzer.start(BANDS, device=MONITOR)
        time.sleep(0.2)
        analyzer.frames()
        db = settled_decibels(analyzer, 0.6)
    assert db[1] == pytest.approx(-6.0, abs=0.5)
    assert db[0] < -50 and db[2] < -50


def test_silence_reads_far_below_in_every_band():
    with halvane.Analyzer() as analyzer:
        analyzer.start(BANDS, device="Silence")
        db = settled_decibels(analyzer, 0.4)
    assert all(value < -80 for value in db), db


@pytest.mark.parametrize("use_numpy", [True, False])
def test_a_frame_with_decibels_is_a_pair_of_the_levels_kind(use_numpy):
    if use_numpy:
        numpy = pytest.importorskip("numpy")
    with halvane.Analyzer(use_numpy=use_numpy) as analyzer:
        analyzer.start(BANDS, device=MONITOR)
        time.sleep(0.1)
        pairs = analyzer.frames(decibels=True) + analyzer.frames(samples=300, decibels=True)
        time.sleep(0.05)
        single = analyzer.frame(decibels=True)
    assert len(pairs) > 10 and single is not None
    for levels, decibels in pairs + [single]:
        if use_numpy:
            assert isinstance(levels, numpy.ndarray) and isinstance(decibels, numpy.ndarray)
            assert levels.shape == decibels.shape == (3,)
            assert not numpy.shares_memory(levels, decibels)
        else:
            assert type(levels) is list and type(decibels) is list and len(levels) == len(decibels) == 3
        assert all(-200 <= value < 10 for value in decibels)


def test_state_follows_start_and_stop():
    with halvane.Analyzer() as analyzer:
        assert analyzer.state is halvane.State.IDLE
        analyzer.start(BANDS, device=MONITOR)
        assert analyzer.state is halvane.State.RUNNING
        analyzer.stop()
        assert analyzer.state == 0
    assert analyzer.state is halvane.State.IDLE


# A server of its own, which the child kills while it captures.
STATE_WHEN_SERVER_DIES = """
import os, signal, time, halvane
with halvane.Analyzer() as analyzer:
    analyzer.start([1000], device="Monitor of")
    print(analyzer.state.name)
    time.sleep(0.2)
    analyzer.frames()
    os.kill(int(open(os.environ["SERVER_PID_FILE"]).read().split()[0]), signal.SIGKILL)
    end = time.monotonic() + 5
    while analyzer.state is not halvane.State.LOST and time.monotonic() < end:
        analyzer.frames()
        time.sleep(0.01)
    print(analyzer.state.name, analyzer.frame())
"""


def test_state_is_lost_when_the_server_dies(run_python, tmp_path):
    from conftest import PULSE_SERVER, read_env
    import subprocess

    directory = tmp_path / "pulse"
    subprocess.run([str(PULSE_SERVER), "start", str(directory), str(os.getpid())], check=True,
                   capture_output=True)
    try:
        env = read_env(directory / "env")
        env["SERVER_PID_FILE"] = str(directory / "server.pid")
        result = run_python("-c", STATE_WHEN_SERVER_DIES, env=env)
    finally:
        subprocess.run([str(PULSE_SERVER), "stop", str(directory)], capture_output=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["RUNNING", "LOST", "None"]


# The C library's rand() in this process, seeded before a start and read after frames,
# for each own_dither value named on the command line.
RAND_AFTER_FRAMES = """
import ctypes, sys, time, halvane
values = {"True": True, "False": False}
if any(name.startswith("numpy.") for name in sys.argv[1:]):
    import numpy
    values.update({"numpy.True_": numpy.True_, "numpy.False_": numpy.False_})
libc = ctypes.CDLL(None)
libc.srand(7)
expected = [libc.rand() for _ in range(4)]
for name in sys.argv[1:]:
    with halvane.Analyzer() as analyzer:
        libc.srand(7)
        analyzer.start([250, 1000], device="Monitor of", own_dither=values[name])
        time.sleep(0.2)
        frames = analyzer.frames()
        print(name, len(frames) > 20, [libc.rand() for _ in range(4)] == expected)
"""


def test_own_dither_leaves_the_hosts_rand_alone(run_python):
    result = run_python("-c", RAND_AFTER_FRAMES, "True", "False")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["True True True", "False True False"]


def test_numpy_bools_are_flags(run_python):
    pytest.importorskip("numpy")
    result = run_python("-c", RAND_AFTER_FRAMES, "numpy.True_", "numpy.False_")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["numpy.True_ True True", "numpy.False_ True False"]


def endless(value):
    """An iterator without end that fails the test once read past one item beyond the
    band bound (a start that kept reading would run the machine out of memory)."""
    for count in itertools.count():
        assert count <= 100_001, "the iterator was read past the bound"
        yield value


@pytest.mark.parametrize("options, error, message", [
    ({"widths": [1.0, 1.0]}, ValueError, "widths has 2 widths for 3 bands"),
    ({"widths": [1.0, 0.01, 1.0]}, ValueError, "a band width must be 0 (narrow) or from 0.02 to 2 octaves: 0.01"),
    ({"widths": [1.0, 2.5, 1.0]}, ValueError, "from 0.02 to 2 octaves: 2.5"),
    ({"widths": [-1.0, 1.0, 1.0]}, ValueError, "from 0.02 to 2 octaves: -1.0"),
    ({"widths": [float("nan")] * 3}, ValueError, "from 0.02 to 2 octaves: nan"),
    ({"widths": ["1", 1, 1]}, TypeError, "a band width must be a number of octaves, not '1'"),
    ({"widths": 1.0}, TypeError, "widths must be a sequence of widths in octaves, not float"),
    ({"channel": 3}, ValueError, "channel must be 0 (the mean), 1 (the first) or 2 (the second): 3"),
    ({"channel": -1}, ValueError, "channel must be 0 (the mean)"),
    ({"channel": 1.0}, TypeError, "channel must be 0, 1 or 2, not 1.0"),
    ({"channel": True}, TypeError, "channel must be 0, 1 or 2, not True"),
    ({"own_dither": "yes"}, TypeError, "own_dither must be True or False, not 'yes'"),
    ({"own_dither": 2}, TypeError, "own_dither must be True or False, not 2"),
    ({"widths": [1.0, 10**400, 1.0]}, ValueError, "from 0.02 to 2 octaves: 1000000"),
    ({"widths": endless(1.0)}, ValueError, "at most 100000 band widths"),
    ({"widths": [1.0] * 100_001}, ValueError, "at most 100000 band widths"),
    ({"rate": 2**31}, ValueError, "rate must be at most 2147483647 Hz: 2147483648"),
    ({"rate": 0}, ValueError, "rate must be above 0 Hz: 0"),
    ({"bands": [10**400]}, ValueError, "a band frequency must be a finite number of Hz, 0 or more: 1000000"),
    ({"bands": [-10**400]}, ValueError, "a band frequency must be a finite number of Hz, 0 or more: -1000000"),
    ({"bands": endless(1000.0)}, ValueError, "at most 100000 band frequencies"),
    ({"bands": (1000.0 for _ in range(100_001))}, ValueError, "at most 100000 band frequencies"),
])
def test_bad_options_raise_and_what_ran_keeps_running(options, error, message):
    with halvane.Analyzer() as analyzer:
        analyzer.start(BANDS, device=MONITOR)
        with pytest.raises(error) as raised:
            analyzer.start(**{"bands": BANDS, **options}, device=MONITOR)
        assert message in str(raised.value)
        assert analyzer.state is halvane.State.RUNNING
        frames = collect(analyzer, 0.2)
    assert len(frames) > 20


def test_the_most_bands_start_from_any_iterable():
    with halvane.Analyzer() as analyzer:
        analyzer.start(itertools.repeat(1000.0, 100_000), device=MONITOR, widths=iter([0.5] * 100_000))
        assert len(analyzer.bands) == 100_000
        assert analyzer.state is halvane.State.RUNNING


def test_widths_reach_each_band_in_order():
    # The session's 1 kHz tone at -6 dBFS: the upper edge of a one-octave band at 707 Hz,
    # two octaves below one at 4 kHz; the last band is narrow.
    with halvane.Analyzer() as analyzer:
        analyzer.start([707.1, 1000, 4000, 4000], device=MONITOR, widths=[1.0, 1.0, 1.0, 0])
        time.sleep(0.2)
        analyzer.frames()
        db = settled_decibels(analyzer, 0.6)
    assert db[1] == pytest.approx(-6.0, abs=1.0)
    assert db[0] == pytest.approx(db[1] - 3, abs=0.75)
    assert db[1] - 45 < db[2] < db[1] - 25
    # A narrow band hears far less of a tone two octaves away than a one-octave band.
    assert db[3] < db[2] - 20


def left_tone(path, seconds):
    """A raw file of 16-bit stereo at 44100 Hz: a 1 kHz sine at -6 dBFS on the left, nothing on the right."""
    frames = array.array("h")
    for n in range(int(seconds * 44100)):
        frames.extend((round(16384 * math.sin(2 * math.pi * 1000 * n / 44100)), 0))
    path.write_bytes(frames.tobytes())


def test_a_channel_is_heard_alone(sound_server, tmp_path):
    left_tone(tmp_path / "left.raw", 4)
    player = sound_server.play_file(tmp_path / "left.raw")
    try:
        heard = {}
        for channel in (1, 2, 0):
            with halvane.Analyzer() as analyzer:
                analyzer.start([1000], device=MONITOR, channel=channel)
                time.sleep(0.2)
                analyzer.frames()
                heard[channel] = settled_decibels(analyzer, 0.5)[0]
    finally:
        player.kill()
        player.wait()
        sound_server.play(1000)
    assert heard[1] == pytest.approx(-6.0, abs=0.5)
    assert heard[2] < -60
    # The mean of the two channels: half the amplitude.
    assert heard[0] == pytest.approx(-12.0, abs=0.5)
    # A mono source has no second channel.
    with halvane.Analyzer() as analyzer:
        with pytest.raises(halvane.StartError) as raised:
            analyzer.start([1000], device="Silence", channel=2)
        assert str(raised.value).startswith("capture cannot start on 'Silence' at 44100 Hz, channel 2 (")
        assert analyzer.state is halvane.State.IDLE
