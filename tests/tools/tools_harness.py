#!/usr/bin/env python3
"""Pieces the tools' end-to-end scripts run: receivers that decode what halvane-sync
sends from the published layouts, the fixtures played into the private server, the beat
score, and the programs on a terminal of their own or on a full pipe.

  tools_harness.py wled PORT SECONDS          WLED packets on 127.0.0.1:PORT, one line each
  tools_harness.py stamp                      standard input, each line after its arrival time
  tools_harness.py steps FILE                 a 1 kHz tone at -6, -30, -6 dBFS, 4 s each
  tools_harness.py kicks FILE.raw FILE.wav    16 kicks over quiet noise, then silence; prints the kick times
  tools_harness.py score KICKS BEATS          the beats matched to the kicks after one fixed delay
  tools_harness.py noise FILE                 pink and white noise at -40, -12 and 0 dBFS, with gaps; prints the parts
  tools_harness.py signals COMMAND...         COMMAND on a terminal through Ctrl-Z, SIGCONT and Ctrl-\\
  tools_harness.py keys COMMAND...            + + - and q typed into COMMAND on a terminal
  tools_harness.py full-pipe SECONDS COMMAND...  COMMAND writing to a pipe no one reads
  tools_harness.py stopped-terminal SECONDS COMMAND...  COMMAND on a terminal stopped by Ctrl-S for SECONDS
  tools_harness.py sized-terminal COLUMNS ROWS COMMAND...  COMMAND on a terminal of that size, then q
"""
import fcntl
import math
import os
import random
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import termios
import time
import tty
import wave

RATE = 44100


def wled(port, seconds):
    """Decodes each packet by the offsets of WLED's audio sync v2 layout."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", int(port)))
    sock.settimeout(0.2)
    end = time.monotonic() + float(seconds)
    print("ready", flush=True)
    while time.monotonic() < end:
        try:
            data = sock.recv(2048)
        except socket.timeout:
            continue
        now = time.monotonic()
        if len(data) != 44:
            print(f"{now:.4f} size {len(data)}", flush=True)
            continue
        header = data[0:6]
        reserved1 = int.from_bytes(data[6:8], "little")
        sample_raw = struct.unpack("<f", data[8:12])[0]
        sample_smth = struct.unpack("<f", data[12:16])[0]
        peak = data[16]
        counter = data[17]
        fft = list(data[18:34])
        reserved2 = int.from_bytes(data[34:36], "little")
        magnitude = struct.unpack("<f", data[36:40])[0]
        major_peak = struct.unpack("<f", data[40:44])[0]
        print(f"{now:.4f} {header.hex()} {reserved1} {reserved2} {sample_raw:.3f} {sample_smth:.3f} {peak} "
              f"{counter} {magnitude:.3f} {major_peak:.2f} " + " ".join(map(str, fft)), flush=True)


def stamp():
    for line in sys.stdin:
        sys.stdout.write(f"{time.monotonic():.4f} {line}")
        sys.stdout.flush()


def write_raw(path, samples):
    """Mono samples (-1..1) as 16-bit stereo frames."""
    with open(path, "wb") as out:
        frames = bytearray()
        for x in samples:
            v = max(-32767, min(32767, int(round(x * 32767))))
            frames += struct.pack("<hh", v, v)
        out.write(frames)


def steps(path):
    samples = []
    for db in (-6, -30, -6):
        amplitude = 10 ** (db / 20)
        start = len(samples)
        samples += [amplitude * math.sin(2 * math.pi * 1000 * (start + n) / RATE) for n in range(4 * RATE)]
    write_raw(path, samples)


def kicks(raw_path, wav_path):
    """Kick drums (a beater's click, then a sine falling from 150 Hz to 50 Hz, its
    envelope decaying over about 150 ms, never cut off) at irregular intervals over
    quiet noise, then silence."""
    rng = random.Random(19)
    times, t = [], 0.6
    for _ in range(16):
        times.append(round(t, 3))
        t += rng.uniform(0.3, 0.7)
    noise_end = t + 0.2
    total = noise_end + 2.5
    samples = [0.0] * int(total * RATE)
    for n in range(int(noise_end * RATE)):
        samples[n] = rng.gauss(0.0, 0.002)
    for start in times:
        phase, first = 0.0, int(start * RATE)
        for n in range(int(0.6 * RATE)):
            age = n / RATE
            freq = 50 + 100 * math.exp(-age / 0.03)
            phase += 2 * math.pi * freq / RATE
            attack = min(1.0, age / 0.002)
            # The beater's click: a few milliseconds of noise.
            click = 0.25 * math.exp(-age / 0.003) * rng.gauss(0.0, 1.0) if age < 0.02 else 0.0
            samples[first + n] += 0.7 * attack * math.exp(-age / 0.15) * math.sin(phase) + click
    write_raw(raw_path, samples)
    with wave.open(wav_path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(b"".join(struct.pack("<h", max(-32767, min(32767, int(x * 32767)))) for x in samples))
    print(" ".join(f"{x:.3f}" for x in times), noise_end)


def noise(path):
    """Steady noise, each part after a second of silence: pink noise (Paul Kellet's
    filter of white noise) for 6 s, then white noise for 3 s, each at -40, -12 and
    0 dBFS (RMS as a sine of that level; 0 dBFS clips). Prints one line per part: its
    kind, level, start and end in seconds."""
    rng = random.Random(23)
    samples, parts = [], []
    for kind, seconds in (("pink", 6.0), ("white", 3.0)):
        for db in (-40, -12, 0):
            samples += [0.0] * RATE
            start = len(samples)
            rms = 10 ** (db / 20) / math.sqrt(2)
            b0 = b1 = b2 = b3 = b4 = b5 = b6 = 0.0
            part = []
            for _ in range(int(seconds * RATE)):
                white = rng.gauss(0.0, 1.0)
                if kind == "white":
                    part.append(white)
                    continue
                b0 = 0.99886 * b0 + white * 0.0555179
                b1 = 0.99332 * b1 + white * 0.0750759
                b2 = 0.96900 * b2 + white * 0.1538520
                b3 = 0.86650 * b3 + white * 0.3104856
                b4 = 0.55000 * b4 + white * 0.5329522
                b5 = -0.7616 * b5 - white * 0.0168980
                part.append(b0 + b1 + b2 + b3 + b4 + b5 + b6 + white * 0.5362)
                b6 = white * 0.115926
            scale = rms / math.sqrt(sum(x * x for x in part) / len(part))
            samples += [max(-1.0, min(1.0, x * scale)) for x in part]
            parts.append((kind, db, start / RATE, len(samples) / RATE))
    samples += [0.0] * RATE
    write_raw(path, samples)
    for kind, db, start, end in parts:
        print(f"{kind} {db} {start:.3f} {end:.3f}")


def score(kicks_file, beats_file, tolerance=0.035):
    """Finds the one delay that matches the most kicks with a beat within `tolerance`;
    prints matched, false and in-silence counts and the delay."""
    with open(kicks_file) as f:
        fields = f.read().split()
    kick_times, silence_from = [float(x) for x in fields[:-1]], float(fields[-1])
    with open(beats_file) as f:
        beats = [float(x) for x in f.read().split()]
    best = (0, 0.0)
    for beat in beats:
        for kick in kick_times:
            delay = beat - kick
            if delay < -0.05:
                continue
            matched = sum(1 for k in kick_times if any(abs(b - k - delay) <= tolerance for b in beats))
            if matched > best[0]:
                best = (matched, delay)
    matched, delay = best
    used = [b for b in beats if any(abs(b - k - delay) <= tolerance for k in kick_times)]
    false = len(beats) - len(used)
    in_silence = sum(1 for b in beats if b - delay > silence_from + 0.3)
    print(f"{matched} {false} {in_silence} {delay:.3f}")


ENTER = b"\x1b[?1049h"
LEAVE = b"\x1b[?1049l"


def start_on_terminal(command, columns=80, rows=24):
    """Starts COMMAND as the foreground job of a terminal of its own, in a process group
    whose parent (a "shell" forked here) shares its session, as under a shell; returns
    the terminal's two ends, the shell's pid (its exit status is the job's) and the job's."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
    report_read, report_write = os.pipe()
    shell = os.fork()
    if shell == 0:
        os.close(master)
        os.close(report_read)
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        job = os.fork()
        if job == 0:
            os.setpgid(0, 0)
            for fd in (0, 1, 2):
                os.dup2(slave, fd)
            os.execvp(command[0], command)
        os.setpgid(job, job)
        signal.signal(signal.SIGTTOU, signal.SIG_IGN)
        os.tcsetpgrp(slave, job)
        os.write(report_write, f"{job}\n".encode())
        while True:
            _, status = os.waitpid(job, os.WUNTRACED)
            if os.WIFEXITED(status):
                os._exit(os.WEXITSTATUS(status))
            if os.WIFSIGNALED(status):
                os._exit(128 + os.WTERMSIG(status))
    os.close(report_write)
    job = int(os.read(report_read, 64).split()[0])
    return master, slave, shell, job


def read_for(master, seconds):
    data, end = b"", time.monotonic() + seconds
    while time.monotonic() < end:
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                data += os.read(master, 65536)
            except OSError:
                break
    return data


def process_state(pid):
    """S (for running or waiting to), T (stopped), Z or gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return "gone"
    return "S" if state in ("R", "S", "D") else state


def terminal_mode(slave):
    lflag = termios.tcgetattr(slave)[3]
    return ("echo" if lflag & termios.ECHO else "noecho") + "," + ("icanon" if lflag & termios.ICANON else "raw")


def read_until(master, done, seconds=5.0):
    """Reads the terminal until done(output) holds or `seconds` pass (a busy machine
    may take a while); then a little more, so that what follows has arrived too."""
    data, end = b"", time.monotonic() + seconds
    while time.monotonic() < end and not done(data):
        data += read_for(master, 0.05)
    return data + read_for(master, 0.3)


def run_signals(command):
    """Ctrl-Z (SIGTSTP), SIGCONT and Ctrl-\\ (SIGQUIT) to COMMAND on a terminal. After
    each: whether the job is stopped, the terminal's echo and canonical mode, and whether
    the output left or took the alternate screen. One line per step."""
    master, slave, shell, job = start_on_terminal(command)
    out = read_until(master, lambda d: ENTER in d and len(d.split(ENTER, 1)[1]) > 1000)
    print(f"running state={process_state(job)} mode={terminal_mode(slave)} entered={ENTER in out}", flush=True)
    os.killpg(job, signal.SIGTSTP)
    out = read_until(master, lambda d: LEAVE in d and process_state(job) == "T")
    print(f"stopped state={process_state(job)} mode={terminal_mode(slave)} left={LEAVE in out}", flush=True)
    os.killpg(job, signal.SIGCONT)
    out = read_until(master, lambda d: ENTER in d and len(d.split(ENTER, 1)[1]) > 1000)
    print(f"continued state={process_state(job)} mode={terminal_mode(slave)} entered={ENTER in out} "
          f"drawing={len(out) > 1000}", flush=True)
    os.killpg(job, signal.SIGQUIT)
    out = read_until(master, lambda d: LEAVE in d)
    _, status = os.waitpid(shell, 0)
    print(f"quit status={os.WEXITSTATUS(status)} mode={terminal_mode(slave)} left={LEAVE in out}", flush=True)


def run_keys(command):
    """Types + twice and - once, then q, into COMMAND on a terminal: prints the gain the
    status line shows after the keys, the exit status and the terminal's mode."""
    master, slave, shell, job = start_on_terminal(command)
    read_until(master, lambda d: ENTER in d and len(d.split(ENTER, 1)[1]) > 1000)
    os.write(master, b"++-")
    out = read_until(master, lambda d: b"gain +3 dB" in d)
    gain = "+3" if b"gain +3 dB" in out else "other"
    os.write(master, b"q")
    started = time.monotonic()
    _, status = os.waitpid(shell, 0)
    print(f"gain={gain} status={os.WEXITSTATUS(status)} quit_in_time={time.monotonic() - started < 8} "
          f"mode={terminal_mode(slave)}", flush=True)


def full_pipe(seconds, command):
    """COMMAND with standard output on a pipe that is full before it starts and that no
    one reads. Prints its exit status and how long it ran."""
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, 1031, 4096)  # F_SETPIPE_SZ: a small pipe, quick to fill
    flags = fcntl.fcntl(write_end, fcntl.F_GETFL)
    fcntl.fcntl(write_end, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    try:
        while True:
            os.write(write_end, b"x" * 512)
    except BlockingIOError:
        pass
    fcntl.fcntl(write_end, fcntl.F_SETFL, flags)
    started = time.monotonic()
    try:
        status = subprocess.run(command, stdout=write_end, stdin=subprocess.DEVNULL,
                                timeout=float(seconds) + 10).returncode
    except subprocess.TimeoutExpired:
        status = "timeout"
    print(f"{status} {time.monotonic() - started:.2f}")


def run_stopped_terminal(seconds, command):
    """COMMAND on a terminal of its own: once it has drawn something, Ctrl-S stops the
    terminal's output for `seconds` (nothing is read meanwhile either), then Ctrl-Q lets
    it go on. Prints the times of both keys (time.monotonic()) and the exit status."""
    master, slave, shell, job = start_on_terminal(command)
    read_until(master, lambda d: len(d) > 0)
    print(f"stop {time.monotonic():.4f}", flush=True)
    os.write(master, b"\x13")
    time.sleep(float(seconds))
    os.write(master, b"\x11")
    print(f"start {time.monotonic():.4f}", flush=True)
    while True:
        read_for(master, 0.1)
        done, status = os.waitpid(shell, os.WNOHANG)
        if done:
            break
    print(f"status {os.WEXITSTATUS(status)}", flush=True)


def run_sized_terminal(columns, rows, command):
    """COMMAND on a terminal of `columns` x `rows`: its output for two seconds, then q
    and what follows until it exits. Prints the exit status, whether any escape code
    came, the terminal's mode after, the highest row moved to (ESC [ row ; 1 H), the
    most characters drawn between two such moves, and the lines of plain levels."""
    master, slave, shell, job = start_on_terminal(command, int(columns), int(rows))
    out = read_for(master, 2.0)
    try:
        os.write(master, b"q")
    except OSError:
        pass
    end = time.monotonic() + 10
    while time.monotonic() < end:
        out += read_for(master, 0.1)
        done, status = os.waitpid(shell, os.WNOHANG)
        if done:
            break
    else:
        os.killpg(job, signal.SIGKILL)
        _, status = os.waitpid(shell, 0)
    out += read_for(master, 0.2)
    moves = [int(m.group(1)) for m in re.finditer(rb"\x1b\[(\d+);1H", out)]
    # Each row: what follows its cursor move, up to the next move, other escape codes removed.
    rows_drawn = [re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", part).decode("utf-8", "replace")
                  for part in re.split(rb"\x1b\[\d+;1H", out)[1:]]
    widest = max((len(row.split("\r")[0]) for row in rows_drawn), default=0)
    text = out.decode("utf-8", "replace")
    plain = sum(1 for line in text.splitlines() if re.fullmatch(r"\d\.\d\d( \d\.\d\d)*\r?", line))
    escapes = b"\x1b" in out
    print(f"status={os.WEXITSTATUS(status)} escapes={escapes} mode={terminal_mode(slave)} "
          f"rows={max(moves, default=0)} widest={widest} plain={plain}", flush=True)


def main():
    what, args = sys.argv[1], sys.argv[2:]
    if what == "wled":
        wled(*args)
    elif what == "stamp":
        stamp()
    elif what == "steps":
        steps(*args)
    elif what == "kicks":
        kicks(*args)
    elif what == "noise":
        noise(*args)
    elif what == "score":
        score(*args)
    elif what == "signals":
        run_signals(args)
    elif what == "keys":
        run_keys(args)
    elif what == "full-pipe":
        full_pipe(args[0], args[1:])
    elif what == "stopped-terminal":
        run_stopped_terminal(args[0], args[1:])
    elif what == "sized-terminal":
        run_sized_terminal(args[0], args[1], args[2:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
