"""A private PulseAudio server for the whole session, playing a tone into its sink.

The server's client variables go into os.environ before any test creates an analyzer
(the package loads the library, and the library connects, on first use), so the
library and every child process talk to this server only.
"""

import os
import shlex
import subprocess
import sys
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
PYTHON_DIR = ROOT / "python"
PULSE_SERVER = ROOT / "scripts" / "lib" / "pulse-server"
SESSION_TONE = 1000

# The tests import the package from the source tree.
sys.path.insert(0, str(PYTHON_DIR))


def read_env(path):
    """The `export NAME='value'` lines that pulse-server writes, as a dict."""
    variables = {}
    for line in path.read_text().splitlines():
        words = shlex.split(line)
        if len(words) == 2 and words[0] == "export" and "=" in words[1]:
            name, value = words[1].split("=", 1)
            variables[name] = value
    return variables


class SoundServer:
    def __init__(self, directory):
        self.directory = directory

    def _call(self, *args):
        result = subprocess.run([str(PULSE_SERVER), *args], capture_output=True, text=True)
        if result.returncode != 0:
            pytest.fail(f"pulse-server {' '.join(args)} failed: {result.stderr.strip()}")
        return result.stdout

    def play(self, hz):
        self._call("play", str(self.directory), str(hz))

    def stop(self):
        self._call("stop", str(self.directory))

    def play_file(self, path):
        """Plays a raw file of 16-bit stereo at 44100 Hz into the sink, in place of the tone.
        Returns the player once the sink follows it at low latency; the caller waits for it
        and plays the tone again."""
        self._call("quiet", str(self.directory))
        player = subprocess.Popen(["pacat", "-d", "testsink", "--latency-msec=20", "--format=s16le", "--rate=44100",
                                   "--channels=2", "--raw", str(path)])
        for _ in range(500):
            if subprocess.run(["pactl", "list", "short", "sink-inputs"], capture_output=True, text=True).stdout:
                break
            time.sleep(0.01)
        # An idle null sink follows a new player's latency only after a suspend and resume.
        subprocess.run(["pactl", "suspend-sink", "testsink", "1"], check=True)
        subprocess.run(["pactl", "suspend-sink", "testsink", "0"], check=True)
        return player

    def remove_sink(self, env):
        """Takes the sink away, as when a sound card is unplugged; its monitor goes with it."""
        subprocess.run(["pactl", "unload-module", "module-null-sink"], env=env, check=True)

    def bring_back_sink(self, env):
        """The sink again, as the server made it, playing the tone."""
        subprocess.run(["pactl", "load-module", "module-null-sink", "sink_name=testsink",
                        "sink_properties=device.description=Test_Sink", "rate=44100", "channels=2"],
                       env=env, check=True, capture_output=True)
        self.play(1000)

    def source_outputs(self):
        """The capture streams open on the server now."""
        listing = subprocess.run(["pactl", "list", "short", "source-outputs"],
                                 capture_output=True, text=True, check=True).stdout
        return [line for line in listing.splitlines() if line.strip()]


@pytest.fixture(scope="session", autouse=True)
def sound_server(tmp_path_factory):
    server = SoundServer(tmp_path_factory.mktemp("pulse"))
    # With this process as the owner, a crashed run leaves no server behind.
    server._call("start", str(server.directory), str(os.getpid()))
    saved = dict(os.environ)
    os.environ.update(read_env(server.directory / "env"))
    try:
        server.play(SESSION_TONE)
        yield server
    finally:
        server.stop()
        os.environ.clear()
        os.environ.update(saved)


@pytest.fixture
def tone(sound_server):
    """Plays another tone for one test, then the session's tone again."""
    played = []

    def play(hz):
        sound_server.play(hz)
        played.append(hz)

    yield play
    if played:
        sound_server.play(SESSION_TONE)


@pytest.fixture
def run_python(sound_server):
    """Runs this interpreter with the package on its path and the server's variables."""

    def run(*args, env=None, path=PYTHON_DIR, cwd=None, timeout=60):
        child_env = dict(os.environ)
        child_env["PYTHONPATH"] = str(path)
        for name, value in (env or {}).items():
            # None removes a variable.
            if value is None:
                child_env.pop(name, None)
            else:
                child_env[name] = value
        return subprocess.run([sys.executable, *args], capture_output=True, text=True, env=child_env,
                              cwd=cwd, timeout=timeout)

    return run
