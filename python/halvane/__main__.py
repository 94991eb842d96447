"""python -m halvane: the tools the wheel carries, halvane-meter and halvane-sync.

    python -m halvane [OPTION]...         halvane-meter: the terminal meter
    python -m halvane meter [OPTION]...   the same
    python -m halvane sync [OPTION]...    halvane-sync: the levels sent to WLED and OSC

Each runs the C program from the package's folder with the options given (its --help
says them) and ends with its exit status, as the wheel's commands of the same names do.
"""

import sys

from ._programs import run

_PROGRAMS = {"meter": "halvane-meter", "sync": "halvane-sync"}


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if argv[:1] and argv[0] in _PROGRAMS:
        return run(_PROGRAMS[argv[0]], argv[1:])
    return run("halvane-meter", argv)


if __name__ == "__main__":
    sys.exit(main())
