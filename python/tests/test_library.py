"""How the package loads the library and guards its calls into it."""

import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


def build_library(folder, name, source, *libraries):
    """A shared library compiled from C source, linked with the libraries in `folder`."""
    (folder / f"{name}.c").write_text(source)
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(folder / name), str(folder / f"{name}.c"),
                    f"-L{folder}", *[f"-l:{library}" for library in libraries]],
                   check=True, capture_output=True)
    return folder / name


def test_a_library_that_needs_a_missing_library_says_which_and_why(run_python, tmp_path):
    # A library in the package's folder that needs one the machine lacks, as
    # libhalvane.so does on a machine without its sound libraries.
    stubs = tmp_path / "stubs"
    stubs.mkdir()
    build_library(stubs, "libhalvane-gone.so", "int gone(void) { return 1; }\n")
    package = tmp_path / "site" / "halvane"
    shutil.copytree(ROOT / "python" / "halvane", package)
    library = build_library(stubs, "libhalvane.so", "int gone(void);\nint HlvCreate(void) { return gone(); }\n",
                            "libhalvane-gone.so")
    shutil.move(library, package / "libhalvane.so")
    shutil.rmtree(stubs)
    result = run_python("-c", "import halvane; halvane.devices()", env={"HALVANE_LIBRARY": None},
                        path=tmp_path / "site")
    assert result.returncode == 1
    assert result.stderr.splitlines()[-1] == (
        f"halvane.LibraryNotFoundError: cannot load the Halvane library {package / 'libhalvane.so'}: "
        f"libhalvane-gone.so: cannot open shared object file: No such file or directory")


# The functions of a library from before HlvStartEx; HlvGetState counts the starts.
OLDER_LIBRARY = """
static int handle, starts;
void* HlvCreate(void) { return &handle; }
void HlvRelease(void* analyzer) { (void)analyzer; }
int HlvGetNumDevs(void* analyzer) { (void)analyzer; return 0; }
const char* HlvGetDevName(void* analyzer, int index) { (void)analyzer; (void)index; return 0; }
int HlvStart(void* analyzer, int device, int rate, int count, const double* bands) {
    (void)analyzer; (void)device; (void)rate; (void)count; (void)bands; return ++starts, 1; }
void HlvStop(void* analyzer) { (void)analyzer; }
int HlvGetSpect(void* analyzer, double* levels) { (void)analyzer; (void)levels; return 0; }
int HlvGetSpect2(void* analyzer, double* levels, int samples) { (void)analyzer; (void)levels; (void)samples; return 0; }
int HlvGetFrame(void* analyzer, double* levels, double* db, int samples) {
    (void)analyzer; (void)levels; (void)db; (void)samples; return 0; }
int HlvGetState(void* analyzer) { (void)analyzer; return starts; }
"""
OLDER_LIBRARY_STARTS = """
import halvane
analyzer = halvane.Analyzer()
analyzer.start([250, 1000])
for options in ({"widths": [1.0, 0]}, {"channel": 1}, {"own_dither": True}):
    try:
        analyzer.start([250, 1000], **options)
    except halvane.HalvaneError as error:
        print(type(error).__name__, error)
analyzer.start([250, 1000], widths=[0, 0], channel=0, own_dither=False)
print(int(analyzer.state))
"""


def test_an_older_library_starts_without_options_and_refuses_them_plainly(run_python, tmp_path):
    library = build_library(tmp_path, "libhalvane.so.0", OLDER_LIBRARY)
    result = run_python("-c", OLDER_LIBRARY_STARTS, env={"HALVANE_LIBRARY": str(library)})
    assert result.returncode == 0, result.stderr
    refusal = (f"HalvaneError this Halvane library ({library}) has no HlvStartEx: widths, channel and "
               f"own_dither need a newer one")
    # Narrow widths and the default channel and dither are what HlvStart does.
    assert result.stdout.splitlines() == [refusal] * 3 + ["2"]


def test_the_package_declares_every_function_the_library_exports_and_no_other():
    from halvane import _native

    exported = re.findall(r"^\s*([A-Za-z_]\w*);", (ROOT / "src" / "analyzer" / "exports.map").read_text(), re.M)
    declared = list(_native._SIGNATURES) + list(_native._OPTIONAL_SIGNATURES)
    assert sorted(declared) == sorted(exported)


# Two threads drain an analyzer while the main thread closes it, at a moment that falls
# while a poll runs inside the library; a hundred bands make each poll long.
CLOSE_WHILE_POLLING = """
import random, threading, time, halvane
random.seed(7)
for round in range(20):
    analyzer = halvane.Analyzer(use_numpy=False)
    analyzer.start([50 * 1.03 ** k for k in range(200)], device="Monitor of")
    time.sleep(0.15)
    polling = threading.Event()
    def poll():
        while not analyzer.closed:
            if analyzer.frames(samples=4096, decibels=True):
                polling.set()
    threads = [threading.Thread(target=poll) for _ in range(2)]
    for thread in threads:
        thread.start()
    polling.wait(5)
    time.sleep(random.uniform(0, 0.005))
    analyzer.close()
    for thread in threads:
        thread.join()
print("closed", round + 1)
"""


def sanitizer_runtimes(library):
    """The sanitizer runtimes a sanitized library was linked with, for LD_PRELOAD."""
    listing = subprocess.run(["ldd", str(library)], capture_output=True, text=True, check=True).stdout
    return [line.split("=>")[1].split()[0] for line in listing.splitlines()
            if "=>" in line and ("libasan" in line or "libubsan" in line)]


def test_closing_while_another_thread_polls_frees_nothing_under_the_poll(run_python):
    # AddressSanitizer sees a release under a running poll; without the analyzer's lock
    # it reported one in every run of this script.
    library = os.environ.get("HALVANE_ASAN_LIBRARY")
    if not library:
        pytest.skip("HALVANE_ASAN_LIBRARY (the debug tree's library) is not set: the test runs from CTest")
    runtimes = sanitizer_runtimes(library)
    assert runtimes, f"{library} is not built with AddressSanitizer"
    result = run_python("-c", CLOSE_WHILE_POLLING, timeout=240, env={
        "HALVANE_LIBRARY": library, "LD_PRELOAD": " ".join(runtimes),
        # The interpreter itself keeps memory to the end.
        "ASAN_OPTIONS": "detect_leaks=0"})
    assert "AddressSanitizer" not in result.stderr, result.stderr[-3000:]
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout.split() == ["closed", "20"]
