"""The package's commands and python -m halvane: the C programs beside the package, run with
the arguments given and ending with their status, as a wheel installs them.

The package is copied to a folder of the test's own with the release tree's programs
beside it (where scripts/package wheel puts the wheel's), so that what runs is the
package's launcher and the C programs themselves.
"""

import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

from conftest import PYTHON_DIR
from halvane import __version__

# HALVANE_LIBRARY is the release tree's src/libhalvane.so; its tools are in that tree.
RELEASE_TREE = Path(os.environ.get("HALVANE_LIBRARY", "build/release/src/libhalvane.so")).parent.parent
PROGRAMS = {"halvane-meter": RELEASE_TREE / "tools" / "meter" / "halvane-meter",
            "halvane-sync": RELEASE_TREE / "tools" / "sync" / "halvane-sync"}


def package_copy(folder, with_programs=True):
    shutil.copytree(PYTHON_DIR / "halvane", folder / "halvane", ignore=shutil.ignore_patterns("__pycache__"))
    if with_programs:
        for name, built in PROGRAMS.items():
            if not built.is_file():
                pytest.fail(f"{built} is not built (cmake --build --preset release)")
            os.symlink(built, folder / "halvane" / name)
    return folder


@pytest.fixture
def installed(tmp_path):
    return package_copy(tmp_path)


@pytest.mark.parametrize("argv, line", [
    (["--version"], f"halvane-meter {__version__}"),
    (["meter", "--version"], f"halvane-meter {__version__}"),
    (["sync", "--version"], f"halvane-sync {__version__}"),
])
def test_the_module_runs_the_programs(run_python, installed, argv, line):
    result = run_python("-m", "halvane", *argv, path=installed)
    assert (result.returncode, result.stdout, result.stderr) == (0, line + "\n", "")


# Arguments reach the program as they were given (one with a space stays one), and its
# exit status is the command's: 1 for a usage error, 2 for a device that is not there.
@pytest.mark.parametrize("argv, status, message", [
    (["sync", "--fps", "a b"], 1, "halvane-sync: --fps: not a whole number of updates a second: 'a b'"),
    (["--bands", "250,,1000"], 1, "halvane-meter: --bands: an empty entry in the band list"),
    (["--plain", "--device", "no such device"], 2, "halvane-meter: no capture device matches 'no such device'"),
])
def test_arguments_and_exit_status_pass_through(run_python, installed, argv, status, message):
    result = run_python("-m", "halvane", *argv, path=installed)
    assert result.returncode == status, result.stderr
    assert result.stderr.startswith(message), result.stderr
    assert "Traceback" not in result.stderr


def test_the_program_takes_the_place_of_the_interpreter(installed, sound_server):
    env = dict(os.environ, PYTHONPATH=str(installed))
    child = subprocess.Popen([sys.executable, "-m", "halvane", "--plain", "--seconds", "5"], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        program = str(PROGRAMS["halvane-meter"].resolve())
        deadline = time.monotonic() + 10
        while os.readlink(f"/proc/{child.pid}/exe") != program:
            assert child.poll() is None, child.stderr.read()
            assert time.monotonic() < deadline, f"process {child.pid} is still {os.readlink(f'/proc/{child.pid}/exe')}"
            time.sleep(0.01)
        # The C meter's first line names its bars.
        assert child.stdout.readline() == "# 31 63 125 250 500 1k 2k 4k 8k 16k\n"
    finally:
        child.kill()
        child.communicate()


def test_a_reader_that_stops_early_gets_no_traceback(installed, sound_server):
    # As in `python -m halvane --plain | head -1`.
    env = dict(os.environ, PYTHONPATH=str(installed))
    child = subprocess.Popen([sys.executable, "-m", "halvane", "--plain", "--seconds", "5"], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    first = child.stdout.readline()
    child.stdout.close()
    _, errors = child.communicate(timeout=10)
    assert first.startswith("# 31 63")
    assert "Traceback" not in errors and "BrokenPipeError" not in errors, errors
    assert child.returncode in (0, 1), errors


@pytest.mark.parametrize("argv, name", [([], "halvane-meter"), (["sync", "--wled"], "halvane-sync")])
def test_a_package_without_the_programs_says_where_they_come_from(run_python, tmp_path, argv, name):
    result = run_python("-m", "halvane", *argv, path=package_copy(tmp_path, with_programs=False))
    assert result.returncode == 127
    assert result.stderr.startswith(f"{name}: this halvane package has no {name} beside it"), result.stderr
    assert "the wheels carry the program" in result.stderr
