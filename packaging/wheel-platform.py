"""Prints the wheel platform tag for a shared library: linux_<machine> for an ELF
library, win_amd64 or win32 for a DLL, from the machine in the file's own header.

    python3 wheel-platform.py LIBRARY
"""

import struct
import sys

# ELF e_machine -> the machine name in Linux wheel tags (uname -m).
ELF_MACHINES = {0x03: "i686", 0x3E: "x86_64", 0x28: "armv7l", 0xB7: "aarch64", 0xF3: "riscv64"}
# PE/COFF machine -> Windows wheel tag.
PE_MACHINES = {0x8664: "win_amd64", 0x014C: "win32", 0xAA64: "win_arm64"}


def platform_tag(path):
    with open(path, "rb") as library:
        header = library.read(4096)
    if header[:4] == b"\x7fELF":
        order = "<" if header[5] == 1 else ">"
        (machine,) = struct.unpack_from(order + "H", header, 18)
        if machine in ELF_MACHINES:
            return "linux_" + ELF_MACHINES[machine]
        raise SystemExit(f"{path}: ELF machine {machine:#x} has no wheel tag here")
    if header[:2] == b"MZ":
        (pe,) = struct.unpack_from("<I", header, 0x3C)
        if header[pe:pe + 4] == b"PE\0\0":
            (machine,) = struct.unpack_from("<H", header, pe + 4)
            if machine in PE_MACHINES:
                return PE_MACHINES[machine]
            raise SystemExit(f"{path}: PE machine {machine:#x} has no wheel tag here")
    raise SystemExit(f"{path}: neither an ELF library nor a DLL")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    print(platform_tag(sys.argv[1]))
