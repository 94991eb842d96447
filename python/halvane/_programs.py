"""The tools a wheel carries: halvane-meter and halvane-sync, the C programs built with the
wheel's library, in the package's folder beside it.

The wheel's commands halvane-meter and halvane-sync, and python -m halvane, run them
with the arguments given, and end with their exit status. On Linux and other POSIX
systems the program takes this process's place (exec), so its signals, its output and
its status are the command's own; on Windows, which has no exec, it runs as a child
whose status is returned, while Ctrl-C, which reaches both, is left to it.
"""

import os
import signal
import sys

# The exit status of a command that cannot be run, as a shell gives it.
EXIT_NOT_FOUND = 127


def path(name):
    """Where the package's folder holds the program `name` (halvane-meter, halvane-sync)."""
    folder = os.path.dirname(os.path.abspath(__file__))
    return os.path.join(folder, name + (".exe" if sys.platform == "win32" else ""))


def run(name, args):
    """Runs the bundled program `name` with `args`; returns its exit status (on POSIX, never
    returns once the program runs)."""
    program = path(name)
    if not os.path.isfile(program):
        print(f"{name}: this halvane package has no {os.path.basename(program)} beside it "
              f"({os.path.dirname(program)}): the wheels carry the program; from the sources, "
              f"build it (cmake --build --preset release) and run build/release/tools/"
              f"{name.split('-', 1)[1]}/{name}", file=sys.stderr)
        return EXIT_NOT_FOUND
    sys.stdout.flush()
    sys.stderr.flush()
    if sys.platform == "win32":
        import subprocess

        child = subprocess.Popen([program, *args])
        while True:
            try:
                return child.wait()
            except KeyboardInterrupt:
                # The console gave Ctrl-C to the program too: it ends itself, as it says.
                continue
    # Python ignores SIGPIPE and SIGXFSZ for itself; an ignored signal stays ignored
    # across exec, so the program gets them back as a program started by a shell has them.
    for signal_name in ("SIGPIPE", "SIGXFSZ"):
        if hasattr(signal, signal_name):
            signal.signal(getattr(signal, signal_name), signal.SIG_DFL)
    try:
        os.execv(program, [name, *args])
    except OSError as error:
        print(f"{name}: cannot run {program}: {error.strerror}", file=sys.stderr)
        return EXIT_NOT_FOUND


def meter():
    """The command halvane-meter."""
    return run("halvane-meter", sys.argv[1:])


def sync():
    """The command halvane-sync."""
    return run("halvane-sync", sys.argv[1:])
