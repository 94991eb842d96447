"""Prints the wheel platform tag for a DLL: win_amd64 or win32, from the machine in
the file's own header. (A Linux library's tag is manylinux's, given by manylinux.py
once the library holds to that policy.)

    python3 wheel-platform.py LIBRARY
"""

import struct
import sys

# PE/COFF machine -> Windows wheel tag.
PE_MACHINES = {0x8664: "win_amd64", 0x014C: "win32", 0xAA64: "win_arm64"}


def platform_tag(path):
    with open(path, "rb") as library:
        header = library.read(4096)
    if header[:2] == b"MZ":
        (pe,) = struct.unpack_from("<I", header, 0x3C)
        if header[pe:pe + 4] == b"PE\0\0":
            (machine,) = struct.unpack_from("<H", header, pe + 4)
            if machine in PE_MACHINES:
                return PE_MACHINES[machine]
            raise SystemExit(f"{path}: PE machine {machine:#x} has no wheel tag here")
    raise SystemExit(f"{path}: not a DLL")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    print(platform_tag(sys.argv[1]))
