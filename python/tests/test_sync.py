"""python -m halvane sync: its options, and its packets as receivers read them.

WLED packets are decoded here from the firmware's published layout; OSC bundles are read
by liblo's oscdump. Everything is sent to 127.0.0.1, except in a network namespace of the
test's own where nothing can leave.
"""

import array
import math
import os
import random
import re
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

import pytest

from conftest import PULSE_SERVER, PYTHON_DIR, SoundServer, read_env
from halvane import _sync as sync
from halvane import __version__

# WLED's channels 818-1120 Hz: the session's 1 kHz tone.
TONE_CHANNEL = 7
STATUS_LINE = re.compile(r"^(?P<device>.+?)  WLED (?P<wled>\S+) (?P<wled_sent>\d+)  OSC (?P<osc>\S+) (?P<osc_sent>\d+) "
                         r"sent  (?P<state>.+)$")


@pytest.mark.parametrize("argv, expected", [
    (["--osc", "127.0.0.1:9000"], dict(device=None, rate=44100, bands=sync.parse_layout("wled"), wled=None,
                                       osc=sync.Destination("127.0.0.1", 9000), fps=50, gate=-70.0,
                                       seconds=None, quiet=False)),
    (["--wled"], dict(wled=sync.Destination("239.0.0.1", 11988), osc=None)),
    (["--wled", "--osc", "localhost:1"], dict(wled=sync.Destination("239.0.0.1", 11988),
                                             osc=sync.Destination("localhost", 1))),
    (["--wled", "led-strip.local"], dict(wled=sync.Destination("led-strip.local", 11988))),
    (["--wled=10.0.0.7:21324"], dict(wled=sync.Destination("10.0.0.7", 21324))),
    (["--wled", "[::1]"], dict(wled=sync.Destination("::1", 11988))),
    (["--osc", "[fe80::1]:65535"], dict(osc=sync.Destination("fe80::1", 65535))),
    (["--osc", "a:1", "--fps", "30", "--gate", "-50", "--rate", "8000", "--quiet", "--seconds", "2.5"],
     dict(fps=30, gate=-50.0, rate=8000, quiet=True, seconds=2.5)),
    (["--osc", "a:1", "--bands", "octave", "--device", "2"], dict(device=2)),
    (["--list"], dict(list=True, wled=None, osc=None)),
])
def test_options(argv, expected):
    args = vars(sync.options(argv))
    assert {name: args[name] for name in expected} == expected


def test_layouts():
    wled = sync.parse_layout("wled")
    assert wled.edges[0] == (43.0, 86.0) and wled.edges[-1] == (7106.0, 9259.0) and len(wled.edges) == 16
    assert all(low < centre < high for centre, (low, high) in zip(wled.centres, wled.edges))
    octave = sync.parse_layout("octave")
    assert octave.centres[5] == 1000.0 and octave.edges[5] == pytest.approx((707.107, 1414.214))
    assert sync.parse_layout("63,250") == sync.Layout([63.0, 250.0])


@pytest.mark.parametrize("argv, message", [
    ([], "nothing to send: give --wled, --osc or both"),
    (["--osc", "127.0.0.1"], "argument --osc: no port in '127.0.0.1' (HOST:PORT)"),
    (["--osc", "127.0.0.1:"], "argument --osc: not a port (1 to 65535): ''"),
    (["--osc", ":9000"], "argument --osc: not a host name or address: ''"),
    (["--osc", "::1:9000"], "argument --osc: an IPv6 address goes in brackets, as [::1:9000]:PORT"),
    (["--osc", "[::1]9000"], "argument --osc: unexpected '9000' after the address in '[::1]9000'"),
    (["--osc", "[::1:9000"], "argument --osc: no closing ']' in '[::1:9000'"),
    (["--osc", "[nohost]:9000"], "argument --osc: not an IPv6 address: 'nohost'"),
    (["--osc", "300.1.1.1:9000"], "argument --osc: not a host name or address: '300.1.1.1'"),
    (["--osc", "bad_name:9000"], "argument --osc: not a host name or address: 'bad_name'"),
    (["--osc", "host:0"], "argument --osc: not a port (1 to 65535): '0'"),
    (["--osc", "host:65536"], "argument --osc: not a port (1 to 65535): '65536'"),
    (["--osc", "host:http"], "argument --osc: not a port (1 to 65535): 'http'"),
    (["--wled", "host:-1"], "argument --wled: not a port (1 to 65535): '-1'"),
    (["--wled", ""], "argument --wled: not a host name or address: ''"),
    (["--osc", "a:1", "--rate", "7999"], "argument --rate: not a rate from 8000 to 384000 Hz: '7999'"),
    (["--osc", "a:1", "--rate", "384001"], "argument --rate: not a rate from 8000 to 384000 Hz: '384001'"),
    (["--osc", "a:1", "--fps", "0"], "argument --fps: out of range (1 to 1000): 0"),
    (["--osc", "a:1", "--fps", "2.5"], "argument --fps: not a whole number of updates a second: '2.5'"),
    (["--osc", "a:1", "--bands", "loud"],
     "argument --bands: unknown band preset 'loud' (presets: octave, third, wled; or a list such as 63,250,1000)"),
    (["--osc", "a:1", "--gate", "3"], "argument --gate: not a level from -200 to 0 dB: '3'"),
])
def test_bad_options_are_usage_errors(capsys, argv, message):
    with pytest.raises(SystemExit) as exited:
        sync.options(argv, prog="halvane-sync")
    assert exited.value.code == 1
    assert capsys.readouterr().err.splitlines()[-1] == f"halvane-sync: {message}"


def test_version_and_a_usage_error_through_the_module(run_python):
    result = run_python("-m", "halvane", "sync", "--version")
    assert (result.returncode, result.stdout) == (0, f"python -m halvane sync {__version__}\n")
    result = run_python("-m", "halvane", "sync", "--osc", "127.0.0.1:99999")
    assert result.returncode == 1 and result.stdout == ""
    assert result.stderr.splitlines()[-1] == "python -m halvane sync: argument --osc: not a port (1 to 65535): '99999'"


def test_list_needs_no_destination(run_python):
    result = run_python("-m", "halvane", "sync", "--list")
    assert result.returncode == 0, result.stderr
    assert sorted(line.split(": ", 1)[1] for line in result.stdout.splitlines()) == ["Monitor of Test_Sink", "Silence"]


@pytest.mark.parametrize("signal_number", [signal.SIGTERM, signal.SIGINT])
def test_a_signal_to_stop_ends_it_at_once(sound_server, receiver, signal_number):
    child = subprocess.Popen(sync_command("--wled", f"127.0.0.1:{receiver.port}", "--quiet"),
                             env={**os.environ, "PYTHONPATH": str(PYTHON_DIR)}, stderr=subprocess.PIPE, text=True)
    # Once it sends: an interpreter starting on a busy machine may take a while.
    waited = time.monotonic() + 15
    while len(receiver.packets) < 20 and time.monotonic() < waited:
        time.sleep(0.05)
    assert len(receiver.packets) >= 20
    child.send_signal(signal_number)
    stopped = time.monotonic()
    error = child.communicate(timeout=10)[1]
    assert (child.returncode, error) == (0, "")
    assert time.monotonic() - stopped < 1


def decode_wled(packet):
    """A WLED audio sync packet, version 2, read from its published layout: 44 bytes, packed, little-endian."""
    assert len(packet) == 44
    return {
        "header": packet[0:6],
        "reserved": packet[6:8],
        "sampleRaw": struct.unpack_from("<f", packet, 8)[0],
        "sampleSmth": struct.unpack_from("<f", packet, 12)[0],
        "samplePeak": packet[16],
        "frameCounter": packet[17],
        "fftResult": list(packet[18:34]),
        "reserved2": struct.unpack_from("<H", packet, 34)[0],
        "FFT_Magnitude": struct.unpack_from("<f", packet, 36)[0],
        "FFT_MajorPeak": struct.unpack_from("<f", packet, 40)[0],
    }


class Receiver:
    """A UDP socket on 127.0.0.1 that keeps each datagram with the time it came."""

    def __init__(self):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", 0))
        self.socket.settimeout(0.1)
        self.port = self.socket.getsockname()[1]
        self.packets = []
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._receive)
        self._thread.start()

    def _receive(self):
        while not self._done.is_set():
            try:
                data = self.socket.recv(2048)
            except socket.timeout:
                continue
            self.packets.append((time.monotonic(), data))

    def close(self):
        self._done.set()
        self._thread.join()
        self.socket.close()


@pytest.fixture
def receiver():
    receiving = Receiver()
    yield receiving
    receiving.close()


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class OscDump:
    """liblo's oscdump on a port of 127.0.0.1, its lines kept with the time each came."""

    def __init__(self):
        self.port = free_port()
        self.process = subprocess.Popen(["oscdump", "-L", str(self.port)], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.lines = []
        self._thread = threading.Thread(target=self._read)
        self._thread.start()
        time.sleep(0.2)

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))

    def bundles(self):
        """Each bundle's messages as {path: [values]}, a bundle beginning at each /halvane/bands."""
        bundles = []
        for line in self.lines:
            words = line.split()
            path, types, values = words[1], words[2], words[3:]
            assert len(types) == len(values), line
            parsed = [int(value) if kind == "i" else float(value) for kind, value in zip(types, values)]
            if path == "/halvane/bands":
                bundles.append({})
            bundles[-1][path] = parsed
        return bundles

    def close(self):
        self.process.terminate()
        self.process.wait()
        self._thread.join()
        return self.process.stderr.read()


def sync_command(*args):
    return [sys.executable, "-m", "halvane", "sync", *args]


def run_sync(run_python, *args, timeout=60):
    return run_python("-m", "halvane", "sync", *args, timeout=timeout)


def test_the_tone_reaches_wled_and_osc_as_one_band(run_python, receiver):
    dump = OscDump()
    try:
        began = time.monotonic()
        result = run_sync(run_python, "--device", "Monitor of", "--wled", f"127.0.0.1:{receiver.port}",
                          "--osc", f"127.0.0.1:{dump.port}", "--seconds", "3")
        elapsed = time.monotonic() - began
        time.sleep(0.2)
    finally:
        errors = dump.close()
    assert result.returncode == 0, result.stderr
    assert result.stderr == "" and errors == ""

    packets = [decode_wled(data) for _, data in receiver.packets]
    # 50 a second over 3 s, judged against the time the program really ran.
    assert 0.8 * 50 * 3 <= len(packets) <= 50 * elapsed + 2
    for previous, packet in zip(packets, packets[1:]):
        assert packet["frameCounter"] == (previous["frameCounter"] + 1) % 256
    for packet in packets:
        assert (packet["header"], packet["reserved"], packet["reserved2"]) == (b"00002\0", b"\0\0", 0)
        assert packet["samplePeak"] in (0, 1)
        assert 0 <= packet["sampleRaw"] <= 255 and 0 <= packet["sampleSmth"] <= 255
        assert packet["FFT_Magnitude"] == max(packet["fftResult"])
    settled = packets[len(packets) // 2:]
    for packet in settled:
        fft = packet["fftResult"]
        assert fft[TONE_CHANNEL] >= 200, fft
        # Channels an octave and more away stay dark.
        assert all(value <= 40 for index, value in enumerate(fft) if abs(index - TONE_CHANNEL) >= 3), fft
        assert 900 <= packet["FFT_MajorPeak"] <= 1100
        assert packet["sampleSmth"] >= 200
    # A steady tone is no beat.
    assert sum(packet["samplePeak"] for packet in settled) == 0

    bundles = dump.bundles()
    assert 0.8 * 50 * 3 <= len(bundles) <= 50 * elapsed + 2
    paths = ["/halvane/bands"] + [f"/halvane/band/{k}" for k in range(16)] + ["/halvane/level", "/halvane/beat"]
    for bundle in bundles:
        assert list(bundle) == paths
        bands = bundle["/halvane/bands"]
        assert len(bands) == 16 and all(0 <= value <= 1 for value in bands)
        assert [bundle[f"/halvane/band/{k}"] == [value] for k, value in enumerate(bands)] == [True] * 16
        assert 0 <= bundle["/halvane/level"][0] <= 1 and bundle["/halvane/beat"] in ([0], [1])
    for bundle in bundles[len(bundles) // 2:]:
        bands = bundle["/halvane/bands"]
        assert max(range(16), key=bands.__getitem__) == TONE_CHANNEL
        assert bands[TONE_CHANNEL] == pytest.approx(sync.TOP, abs=0.05)
        assert bundle["/halvane/beat"] == [0]


def test_silence_sends_zeros(run_python, receiver):
    result = run_sync(run_python, "--device", "Silence", "--wled", f"127.0.0.1:{receiver.port}", "--seconds", "2",
                      "--quiet")
    assert result.returncode == 0, result.stderr
    assert result.stdout == ""
    packets = [decode_wled(data) for _, data in receiver.packets]
    assert len(packets) > 50
    for packet in packets:
        assert packet["fftResult"] == [0] * 16
        values = [packet[name] for name in ("sampleRaw", "sampleSmth", "FFT_Magnitude")]
        assert values == [0.0] * 3 and packet["samplePeak"] == 0
        # No peak reads 1 Hz, as from halvane-sync: never 0, whose logarithm receivers would take.
        assert packet["FFT_MajorPeak"] == 1.0


def test_the_gain_settles_within_a_second_and_a_half_after_a_step_either_way(sound_server, receiver):
    # The tone at -6 dBFS, 24 dB down, and back, 3 s each.
    child = subprocess.Popen(sync_command("--device", "Monitor of", "--wled", f"127.0.0.1:{receiver.port}",
                                          "--seconds", "10", "--quiet"),
                             env={**os.environ, "PYTHONPATH": str(PYTHON_DIR)}, stderr=subprocess.PIPE, text=True)
    try:
        time.sleep(3)
        down = time.monotonic()
        sound_server._call("play", str(sound_server.directory), "1000", str(0.5 / 10 ** (24 / 20)))
        time.sleep(3)
        up = time.monotonic()
        sound_server.play(1000)
        error = child.communicate(timeout=30)[1]
    finally:
        sound_server.play(1000)
    assert child.returncode == 0, error
    packets = [(arrived, decode_wled(data)["fftResult"][TONE_CHANNEL] / 255) for arrived, data in receiver.packets]

    def tone_channel(since, until):
        return [value for arrived, value in packets if since <= arrived < until]

    def seen(since, moved):
        """When the step shows in the packets: the first after `since` whose value moved."""
        return next(arrived for arrived, value in packets if arrived >= since and moved(value))

    before = tone_channel(down - 1, down)
    assert before and min(before) >= 0.8
    # The band darkens at the step down and fills at the step up, until the gain makes up.
    steps = [seen(down, lambda value: value < before[-1] - 0.3), seen(up, lambda value: value > before[-1] + 0.05)]
    for step in steps:
        # From 1.5 s after the step for most of a second.
        after = tone_channel(step + 1.5, step + 2.4)
        assert len(after) > 30
        assert all(abs(value - before[-1]) <= 0.15 for value in after), (step - down, after)


def test_a_lost_device_sends_zeros_and_is_found_again(tmp_path, receiver):
    server = SoundServer(tmp_path / "pulse")
    server._call("start", str(server.directory), str(os.getpid()))
    env = {**os.environ, **read_env(server.directory / "env"), "PYTHONPATH": str(PYTHON_DIR)}
    try:
        server.play(1000)
        child = subprocess.Popen(sync_command("--wled", f"127.0.0.1:{receiver.port}", "--seconds", "6", "--quiet"),
                                 env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(1.5)
        server.remove_sink(env)
        gone = time.monotonic()
        time.sleep(2)
        server.bring_back_sink(env)
        back = time.monotonic()
        out, err = child.communicate(timeout=30)
    finally:
        server.stop()
    assert child.returncode == 0, err
    assert err.splitlines() == [
        "halvane: capture lost on Monitor of Test_Sink; sending zeros, starting it again every second",
        "halvane: capture is back on Monitor of Test_Sink",
    ]
    packets = [(arrived, decode_wled(data)) for arrived, data in receiver.packets]
    # Packets keep coming at the same rate while the device is away, all zeros once it is noticed.
    away = [packet for arrived, packet in packets if gone + 1.2 <= arrived < back]
    assert len(away) >= 0.8 * 50 * (back - gone - 1.2)
    assert all(packet["fftResult"] == [0] * 16 and packet["sampleSmth"] == 0 for packet in away)
    for previous, packet in zip(packets, packets[1:]):
        assert packet[1]["frameCounter"] == (previous[1]["frameCounter"] + 1) % 256
    # Found again within the second it is looked for, and the tone is back in its channel.
    again = [packet for arrived, packet in packets if arrived >= back + 1.5]
    assert again and all(packet["fftResult"][TONE_CHANNEL] >= 200 for packet in again)


def test_the_status_line_says_where_it_sends_and_how_many(run_python, receiver):
    osc_port = free_port()
    result = run_sync(run_python, "--device", "Monitor of", "--wled", f"127.0.0.1:{receiver.port}", "--osc",
                      f"127.0.0.1:{osc_port}", "--seconds", "2.5")
    assert result.returncode == 0, result.stderr
    first, *rest = result.stdout.splitlines()
    assert first == "# 60 105 166 254 359 490 676 957 1.26k 1.64k 2.14k 2.7k 3.34k 4.07k 5.64k 8.11k"
    lines = [STATUS_LINE.match(line) for line in rest]
    # Not a terminal: a line a second, after the one naming the bands.
    assert len(lines) == 3 and all(lines), result.stdout
    assert {(line["device"], line["wled"], line["osc"]) for line in lines} == {
        ("Monitor of Test_Sink", f"127.0.0.1:{receiver.port}", f"127.0.0.1:{osc_port}")}
    for name in ("wled_sent", "osc_sent"):
        sent = [int(line[name]) for line in lines]
        assert sent[0] == 1 and 40 <= sent[1] <= 60 and 90 <= sent[2] <= 110, sent
    # The tone's channel, 818 to 1120 Hz, with its level: the -6 dBFS tone, less where the
    # band is narrower than the channel.
    loudest = re.fullmatch(r"loudest 957 Hz (-\d+) dB", lines[-1]["state"])
    assert loudest and -20 <= int(loudest[1]) <= -5, lines[-1]["state"]


@pytest.mark.parametrize("output, reason", [("closed pipe", "Broken pipe"), ("/dev/full", "No space left on device")])
def test_a_status_line_that_cannot_be_written_ends_the_program(sound_server, receiver, output, reason):
    env = {**os.environ, "PYTHONPATH": str(PYTHON_DIR)}
    command = sync_command("--wled", f"127.0.0.1:{receiver.port}", "--seconds", "10")
    if output == "/dev/full":
        with open("/dev/full", "w") as full:
            child = subprocess.Popen(command, env=env, stdout=full, stderr=subprocess.PIPE, text=True)
    else:
        child = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        child.stdout.close()
    error = child.communicate(timeout=20)[1]
    assert child.returncode == 1
    assert error.splitlines() == [f"halvane: cannot write to standard output: {reason}"]


def strace(run_python, tmp_path, *args, seconds="2.5"):
    """The program inside a network namespace of its own, whose only interface, lo, is down:
    every send fails at once. Returns the result and strace's lines."""
    trace = tmp_path / "trace"
    command = ["unshare", "-n", "strace", "-f", "-o", str(trace), "-e",
               "trace=sendto,setsockopt,bind,listen,accept,accept4,recvfrom",
               sys.executable, "-m", "halvane", "sync", *args, "--seconds", seconds]
    result = run_python("-c", f"import subprocess, sys; sys.exit(subprocess.run({command!r}).returncode)")
    return result, trace.read_text().splitlines()


def test_by_default_wled_goes_to_its_multicast_group_with_a_ttl_of_1(run_python, tmp_path):
    result, trace = strace(run_python, tmp_path, "--device", "Monitor of", "--wled", "--quiet")
    assert result.returncode == 0, result.stderr
    # Reported once, tried again every second, never stopping the program.
    assert result.stderr.splitlines() == [
        "halvane: cannot send to 239.0.0.1:11988: Network is unreachable; trying again"]
    sends = [line for line in trace if "sendto(" in line and "AF_INET" in line]
    assert 3 <= len(sends) <= 4, sends
    assert all('sin_port=htons(11988), sin_addr=inet_addr("239.0.0.1")' in line for line in sends)
    assert all("ENETUNREACH" in line for line in sends)
    assert any("IP_MULTICAST_TTL, [1]" in line for line in trace), trace
    # It only sends: nothing of it is bound, listens or receives.
    assert not [line for line in trace if re.search(r"\b(bind|listen|accept4?|recvfrom)\(", line)]


def test_each_unreachable_destination_is_reported_once_and_tried_every_second(run_python, tmp_path):
    result, trace = strace(run_python, tmp_path, "--device", "Monitor of", "--osc", "127.0.0.1:9", "--wled",
                           "[::1]:9", "--quiet")
    assert result.returncode == 0, result.stderr
    assert sorted(result.stderr.splitlines()) == [
        "halvane: cannot send to 127.0.0.1:9: Network is unreachable; trying again",
        "halvane: cannot send to [::1]:9: Cannot assign requested address; trying again",
    ]
    for family in ("AF_INET,", "AF_INET6,"):
        sends = [line for line in trace if "sendto(" in line and family in line]
        assert 3 <= len(sends) <= 4, sends


RATE = 44100


def kick_fixture(path):
    """Sixteen kick drums at irregular times over quiet noise, then two seconds of silence,
    as 16-bit stereo at 44100 Hz. Returns the kicks' times in seconds from the start."""
    generator = random.Random(16)
    kicks, at = [], 1.0
    for _ in range(16):
        kicks.append(at)
        at += generator.uniform(0.35, 0.8)
    length = int((at + 0.5) * RATE)
    # Noise 50 dB below full scale.
    samples = [generator.gauss(0, 32767 * 10 ** (-50 / 20)) for _ in range(length)]
    for kick in kicks:
        start, phase = int(kick * RATE), 0.0
        # A sweep from 120 Hz down to 50 Hz, decaying to nothing in about half a second.
        for n in range(int(0.6 * RATE)):
            t = n / RATE
            phase += 2 * math.pi * (50 + 70 * math.exp(-t / 0.04)) / RATE
            samples[start + n] += 0.8 * 32767 * math.exp(-t / 0.1) * math.sin(phase)
    frames = array.array("h")
    for value in samples + [0.0] * (2 * RATE):
        sample = int(max(-32767, min(32767, value)))
        frames.extend((sample, sample))
    path.write_bytes(frames.tobytes())
    return kicks, at + 0.5


def test_kicks_are_marked_as_beats_and_silence_has_none(sound_server, receiver, tmp_path):
    kicks, end = kick_fixture(tmp_path / "kicks.raw")
    subprocess.run([str(PULSE_SERVER), "quiet", str(sound_server.directory)], check=True)
    child = subprocess.Popen(sync_command("--device", "Monitor of", "--wled", f"127.0.0.1:{receiver.port}",
                                          "--seconds", str(end + 3), "--quiet"),
                             env={**os.environ, "PYTHONPATH": str(PYTHON_DIR)}, stderr=subprocess.PIPE, text=True)
    try:
        time.sleep(0.5)
        began = time.monotonic()
        player = sound_server.play_file(tmp_path / "kicks.raw")
        error = child.communicate(timeout=60)[1]
        player.wait(timeout=10)
    finally:
        sound_server.play(1000)
    assert child.returncode == 0, error
    beats = [arrived - began for arrived, data in receiver.packets if decode_wled(data)["samplePeak"]]

    def matched(delay):
        return [kick for kick in kicks if any(abs(beat - kick - delay) <= 0.035 for beat in beats)]

    # The path's own latency: the one delay that lines up the most kicks.
    delay = max((beat - kick for beat in beats for kick in kicks if 0 <= beat - kick <= 1), key=lambda d: len(matched(d)))
    hits = matched(delay)
    false = [beat for beat in beats if not any(abs(beat - kick - delay) <= 0.035 for kick in kicks)]
    print(f"{len(hits)} of {len(kicks)} kicks marked after {delay * 1000:.0f} ms, {len(false)} false beats")
    assert len(hits) >= 15
    assert len(false) <= 2
    assert not [beat for beat in beats if beat > kicks[-1] + delay + 0.5]


def test_a_destination_reached_again_is_said_once(run_python):
    # In a network namespace of its own whose lo comes up after a second and a half.
    script = (f"{sys.executable} -m halvane sync --device 'Monitor of' --osc 127.0.0.1:9 --seconds 3.5 --quiet & "
              f"sleep 1.5; ip link set lo up; wait $!")
    result = run_python("-c", f"import subprocess, sys; sys.exit(subprocess.run(['unshare', '-n', 'sh', '-c', {script!r}]).returncode)")
    assert result.returncode == 0, result.stderr
    assert result.stderr.splitlines() == [
        "halvane: cannot send to 127.0.0.1:9: Network is unreachable; trying again",
        "halvane: sending to 127.0.0.1:9 again",
    ]
