#!/usr/bin/env python3
"""How soon each program shows a tone burst, and how soon it lets go: halvane-sync's
WLED packets, a sender with WLED's own analysis (written here) and cava, all at once
on one private sound server, each against the same moment the sound reached the server.

  sync_latency.py SYNC PORT RUNS

The player sends bursts of 63, 250, 1000 and 4000 Hz, with random gaps so that onsets
fall anywhere in an update's interval, into the server's sink. One low-latency capture
of the sink's monitor (2 ms fragments) finds each burst's first and last sample and the
moment it reached the monitor, and also feeds the FFT sender: 512 samples at 22050 Hz
under a Blackman-Harris window every 441 samples (50 a second, as WLED's own), each
WLED channel the mean of the magnitudes of its bins, no smoothing. halvane-sync runs
twice (--fps 90, and --fps 90 --decay 0 for the falls); cava at a framerate of 100,
autosens, integral, monstercat and gravity off. A program's onset is when the value
of the tone's channel (cava: its bar that reads the tone highest) first crosses half
of its plateau (between its level before the burst and during it); its fall, when it
first drops below that half after the burst ends. Prints one line per program and
frequency with the medians over the runs of each run's median, in ms.
"""
import math
import os
import random
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

RATE = 44100
FFT_RATE = 22050
FREQS = (63, 250, 1000, 4000)
# WLED's channel edges, in its 43 Hz bins: channel k is bins EDGES[k] .. EDGES[k+1] - 1.
EDGES_HZ = (43, 86, 129, 216, 301, 430, 560, 818, 1120, 1421, 1895, 2412, 3015, 3704, 4479, 7106, 9259)
BIN_HZ = FFT_RATE / 512
EDGES = [int(round(hz / BIN_HZ)) for hz in EDGES_HZ]


def channel_of(hz):
    for k in range(16):
        if EDGES_HZ[k] <= hz < EDGES_HZ[k + 1]:
            return k
    return 15


def blackman_harris(n):
    x = 2 * np.pi * np.arange(n) / (n - 1)
    return 0.35875 - 0.48829 * np.cos(x) + 0.14128 * np.cos(2 * x) - 0.01168 * np.cos(3 * x)


class Series:
    """(time, values) as they arrive, from one thread."""

    def __init__(self):
        self.times, self.values, self.lock = [], [], threading.Lock()

    def add(self, t, values):
        with self.lock:
            self.times.append(t)
            self.values.append(values)


def receive_wled(sock, series, stop):
    sock.settimeout(0.1)
    while not stop.is_set():
        try:
            data = sock.recv(2048)
        except socket.timeout:
            continue
        if len(data) == 44 and data[:6] == b"00002\0":
            series.add(time.monotonic(), list(data[18:34]))


def capture_monitor(proc, raw, fft, stop):
    """The monitor at 44100 Hz mono: every sample with its arrival time, and the FFT
    sender's updates on every 441 samples at 22050 Hz (every second sample, after a
    half-band average)."""
    window = blackman_harris(512)
    history = np.zeros(512)
    pending = np.zeros(0)
    total = 0
    while not stop.is_set():
        chunk = proc.stdout.read(2 * 88)  # 2 ms
        if not chunk:
            break
        now = time.monotonic()
        samples = np.frombuffer(chunk, dtype="<i2").astype(np.float64)
        raw.add(now, (total, samples))
        total += len(samples)
        pending = np.concatenate([pending, samples])
        # 2:1 to 22050 Hz: the mean of each pair (a gentle low-pass, as a codec's would be).
        usable = len(pending) // 882 * 882
        while usable >= 882:
            block, pending = pending[:882], pending[882:]
            usable -= 882
            down = 0.5 * (block[0::2] + block[1::2])
            history = np.concatenate([history[441:], down])
            spectrum = np.abs(np.fft.rfft(history * window))
            channels = [float(np.mean(spectrum[EDGES[k]:EDGES[k + 1]])) for k in range(16)]
            fft.add(now, channels)


def read_cava(path, series, stop):
    with open(path, "rb") as fifo:
        while not stop.is_set():
            frame = fifo.read(32)
            if len(frame) < 32:
                break
            series.add(time.monotonic(), list(struct.unpack("<16H", frame)))


def bursts(rng):
    """Samples (stereo frames) and the bursts as (freq, start, end) sample indices."""
    amplitude = 0.25  # -12 dBFS
    plan, t = [], int(0.8 * RATE)
    for _ in range(6):
        for hz in FREQS:
            length = int(0.45 * RATE)
            plan.append((hz, t, t + length))
            t += length + int(rng.uniform(0.35, 0.75) * RATE)
    samples = np.zeros(t + RATE)
    for hz, start, end in plan:
        n = np.arange(end - start)
        samples[start:end] = amplitude * np.sin(2 * np.pi * hz * n / RATE)
    pcm = np.repeat(np.round(samples * 32767).astype("<i2"), 2)
    return pcm.tobytes(), plan


def monitor_times(raw, plan):
    """Each burst's first and last sample as the monitor caught them: the arrival time
    of the fragment holding it, less the samples that came after it in that fragment."""
    starts = [(n0, len(s), t) for t, (n0, s) in zip(raw.times, raw.values)]
    data = np.concatenate([s for _, (_, s) in zip(raw.times, raw.values)])
    loud = np.abs(data) > 0.05 * 32767 * 0.25
    found = []
    # The monitor's stream is the played one, delayed: find the lag by the first burst.
    first = int(np.argmax(loud))
    lag = first - plan[0][1]
    for hz, start, end in plan:
        a, b = start + lag, end + lag
        lo, hi = max(0, a - 2000), min(len(data), b + 2000)
        idx = np.nonzero(loud[lo:hi])[0]
        if len(idx) == 0:
            found.append(None)
            continue
        on, off = lo + idx[0], lo + idx[-1]
        found.append((hz, when(starts, on), when(starts, off)))
    return found


def when(starts, n):
    for n0, length, t in starts:
        if n0 <= n < n0 + length:
            return t - (n0 + length - 1 - n) / RATE
    return None


def crossings(series, channel, on, off, next_on):
    """Onset and fall latencies (s) of one burst in one program's series, or None."""
    times = np.array(series.times)
    if channel is None:
        return None
    values = np.array([v[channel] for v in series.values], dtype=float)
    before = values[(times > on - 0.25) & (times < on - 0.02)]
    during = values[(times > on + 0.2) & (times < off - 0.02)]
    if len(before) == 0 or len(during) == 0:
        return None
    low, plateau = float(np.median(before)), float(np.median(during))
    if plateau <= low:
        return None
    half = 0.5 * (low + plateau)
    rise = next((t for t, v in zip(times, values) if t > on - 0.002 and v >= half), None)
    fall = next((t for t, v in zip(times, values) if t > off and v < half), None)
    if rise is None or fall is None or fall > next_on:
        return None
    return rise - on, fall - off


def one_run(sync, port, run, env, tmp):
    rng = random.Random(1000 + run)
    pcm, plan = bursts(rng)
    stop = threading.Event()
    series = {"halvane-sync": Series(), "halvane-sync --decay 0": Series(), "FFT sender": Series(),
              "cava": Series()}
    raw = Series()
    sockets, threads = [], []
    for offset, name in ((0, "halvane-sync"), (1, "halvane-sync --decay 0")):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind(("127.0.0.1", port + offset))
        sockets.append(sock)
        threads.append(threading.Thread(target=receive_wled, args=(sock, series[name], stop)))
    fifo = os.path.join(tmp, "cava.fifo")
    if not os.path.exists(fifo):
        os.mkfifo(fifo)
    conf = os.path.join(tmp, "cava.conf")
    with open(conf, "w") as out:
        out.write(f"[general]\nbars = 16\nframerate = 100\nautosens = 0\nsensitivity = 100\n"
                  f"[input]\nmethod = pulse\nsource = testsink.monitor\n"
                  f"[output]\nmethod = raw\nraw_target = {fifo}\ndata_format = binary\nbit_format = 16bit\n"
                  f"[smoothing]\nintegral = 0\nmonstercat = 0\ngravity = 0\nnoise_reduction = 0\n")
    procs = []
    parec = subprocess.Popen(["parec", "-d", "testsink.monitor", "--raw", "--format=s16le", f"--rate={RATE}",
                              "--channels=1", "--latency-msec=2"], stdout=subprocess.PIPE, env=env, bufsize=0)
    procs.append(parec)
    threads.append(threading.Thread(target=capture_monitor, args=(parec, raw, series["FFT sender"], stop)))
    cava = subprocess.Popen(["cava", "-p", conf], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env=env)
    procs.append(cava)
    threads.append(threading.Thread(target=read_cava, args=(fifo, series["cava"], stop)))
    for offset, extra in ((0, []), (1, ["--decay", "0"])):
        procs.append(subprocess.Popen([sync, "--wled", f"127.0.0.1:{port + offset}", "--fps", "90", "--quiet"] + extra,
                                      stdin=subprocess.DEVNULL, env=env))
    for thread in threads:
        thread.start()
    time.sleep(1.5)
    player = subprocess.Popen(["pacat", "-d", "testsink", "--raw", "--format=s16le", f"--rate={RATE}",
                               "--channels=2", "--latency-msec=10"], stdin=subprocess.PIPE, env=env)
    player.stdin.write(pcm)
    player.stdin.close()
    player.wait()
    time.sleep(1.0)
    stop.set()
    for proc in procs:
        proc.terminate()
    for proc in procs:
        proc.wait()
    for thread in threads:
        thread.join(timeout=2)
    for sock in sockets:
        sock.close()

    found = monitor_times(raw, plan)
    results = {}
    for name, s in series.items():
        for i, burst in enumerate(found):
            if burst is None:
                continue
            hz, on, off = burst
            next_on = found[i + 1][1] if i + 1 < len(found) and found[i + 1] else off + 0.3
            if name == "cava":
                # cava's bars are its own: the one that reads this tone highest.
                during = [v for t, v in zip(s.times, s.values) if on + 0.2 < t < off - 0.02]
                channel = int(np.argmax(np.median(np.array(during), axis=0))) if during else None
            else:
                channel = channel_of(hz)
            got = crossings(s, channel, on, off, next_on)
            if got:
                results.setdefault((name, hz), []).append(got)
    return results


def main():
    sync, port, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    env = dict(os.environ)
    per_run = {}
    with tempfile.TemporaryDirectory() as tmp:
        for run in range(runs):
            for key, values in one_run(sync, port, run, env, tmp).items():
                rises = [1000 * r for r, _ in values]
                falls = [1000 * f for _, f in values]
                per_run.setdefault(key, []).append((statistics.median(rises), statistics.median(falls)))
            print(f"run {run + 1} of {runs} done", file=sys.stderr, flush=True)
    names = ("halvane-sync", "halvane-sync --decay 0", "FFT sender", "cava")
    print("program                  " + "".join(f"{hz:>8} Hz     " for hz in FREQS))
    for name in names:
        cells = []
        for hz in FREQS:
            runs_of = per_run.get((name, hz), [])
            if not runs_of:
                cells.append(f"{'-':>14}")
                continue
            rise = statistics.median(r for r, _ in runs_of)
            fall = statistics.median(f for _, f in runs_of)
            cells.append(f"{rise:6.1f} /{fall:6.1f}")
        print(f"{name:<24} " + "  ".join(cells))
    print("(onset / fall, ms: medians over the runs of each run's median)")


if __name__ == "__main__":
    main()
