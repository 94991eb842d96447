"""Checks a Linux shared library or program against the manylinux policy of a wheel
tag, from the file's own ELF headers (so it reads a file of any machine): every library
it needs must be one the policy lets a wheel take from the system, or one the wheel
holds itself (a file of that name in its own folder, which its RUNPATH names as
$ORIGIN), and every symbol version it needs from the system's one the policy lists for
the tag and machine. A RUNPATH (or RPATH) may name its own folder only: any other
path is one of the building machine's. Prints the tag when the file passes; otherwise
prints what breaks the policy and exits 1.

    python3 manylinux.py FILE [TAG]

TAG defaults to manylinux_2_31, the policy of glibc 2.31 (Debian 11, Ubuntu 20.04),
the oldest whose toolchain builds this library.

The lists are the published manylinux policy's (PEP 600, the policy file that pypa's
auditwheel ships), for the machines this project builds wheels for.
"""

import os
import struct
import sys


def _series(base, last):
    """base, then base.1 up to base.last: how libstdc++ numbers its versions."""
    return [base] + [f"{base}.{n}" for n in range(1, last + 1)]


# The libraries a manylinux wheel may need from the system.
_SYSTEM_LIBRARIES = {
    "libatomic.so.1", "libgcc_s.so.1", "libstdc++.so.6", "libm.so.6", "libmvec.so.1", "libanl.so.1",
    "libdl.so.2", "librt.so.1", "libc.so.6", "libnsl.so.1", "libutil.so.1", "libpthread.so.0",
    "libX11.so.6", "libXext.so.6", "libXrender.so.1", "libICE.so.6", "libSM.so.6", "libGL.so.1",
    "libgobject-2.0.so.0", "libgthread-2.0.so.0", "libglib-2.0.so.0", "libresolv.so.2",
    "libexpat.so.1", "libz.so.1",
}

# manylinux_2_31: the symbol versions per machine, namespace by namespace.
_GLIBCXX_2_31 = _series("3.4", 28)
_CXXABI_2_31 = _series("1.3", 12)
_ZLIB = ["1.2.0", "1.2.0.2", "1.2.0.8", "1.2.2", "1.2.2.3", "1.2.2.4", "1.2.3.3", "1.2.3.4", "1.2.3.5",
         "1.2.5.1", "1.2.5.2", "1.2.7.1", "1.2.9"]
_GLIBC_FROM_2_18 = ["2.18", "2.22", "2.23", "2.24", "2.25", "2.26", "2.27", "2.28", "2.29", "2.30", "2.31"]
POLICIES = {
    "manylinux_2_31": {
        "x86_64": {
            "GLIBC": ["2.2.5", "2.2.6", "2.3", "2.3.2", "2.3.3", "2.3.4"] + [f"2.{n}" for n in range(4, 18)]
            + _GLIBC_FROM_2_18,
            "GLIBCXX": _GLIBCXX_2_31,
            "CXXABI": _CXXABI_2_31 + ["FLOAT128", "TM_1"],
            "GCC": ["3.0", "3.3", "3.3.1", "3.4", "3.4.2", "3.4.4", "4.0.0", "4.2.0", "4.3.0", "4.7.0", "4.8.0",
                    "7.0.0"],
            "LIBATOMIC": ["1.0", "1.1", "1.2"],
            "ZLIB": _ZLIB,
        },
        "aarch64": {
            "GLIBC": ["2.0", "2.17"] + _GLIBC_FROM_2_18,
            "GLIBCXX": _GLIBCXX_2_31,
            "CXXABI": _CXXABI_2_31 + ["TM_1"],
            "GCC": ["3.0", "3.3", "3.3.1", "3.4", "3.4.2", "3.4.4", "4.0.0", "4.2.0", "4.3.0", "4.5.0", "4.7.0",
                    "7.0.0"],
            "LIBATOMIC": ["1.0", "1.1", "1.2"],
            "ZLIB": _ZLIB,
        },
    },
}

_MACHINES = {0x3E: "x86_64", 0xB7: "aarch64"}
# Each machine's dynamic loader, part of glibc: the interpreter of every program, which
# a program (or a library using thread-local storage) may name among what it needs.
_LOADERS = {"x86_64": "ld-linux-x86-64.so.2", "aarch64": "ld-linux-aarch64.so.1"}
_SHT_DYNAMIC = 6
_SHT_GNU_VERNEED = 0x6FFFFFFE
_DT_NEEDED = 1
_DT_RPATH = 15
_DT_RUNPATH = 29
# How a RUNPATH names the folder of the file itself.
_ORIGIN = ("$ORIGIN", "${ORIGIN}")


class Elf:
    """The parts of an ELF shared library's headers that the policy is about."""

    def __init__(self, data):
        if data[:4] != b"\x7fELF":
            raise ValueError("not an ELF file")
        self.data = data
        self.wide = data[4] == 2
        self.order = "<" if data[5] == 1 else ">"
        (self.machine_number,) = self._unpack("H", 18)
        if self.wide:
            shoff, = self._unpack("Q", 0x28)
            shentsize, shnum = self._unpack("HH", 0x3A)
        else:
            shoff, = self._unpack("I", 0x20)
            shentsize, shnum = self._unpack("HH", 0x2E)
        self.sections = [self._section(shoff + i * shentsize) for i in range(shnum)]

    def _unpack(self, fmt, offset):
        return struct.unpack_from(self.order + fmt, self.data, offset)

    def _section(self, at):
        # (type, offset, size, link, info, entry size)
        if self.wide:
            _, kind, _, _, offset, size, link, info, _, entsize = self._unpack("IIQQQQIIQQ", at)
        else:
            _, kind, _, _, offset, size, link, info, _, entsize = self._unpack("IIIIIIIIII", at)
        return kind, offset, size, link, info, entsize

    def _string(self, table, index):
        start = self.sections[table][1] + index
        return self.data[start:self.data.index(b"\0", start)].decode()

    @property
    def machine(self):
        return _MACHINES.get(self.machine_number, f"machine {self.machine_number:#x}")

    def _dynamic_strings(self, wanted):
        """The strings of the dynamic section's entries tagged `wanted`, in order."""
        names = []
        for kind, offset, size, link, _, entsize in self.sections:
            if kind != _SHT_DYNAMIC:
                continue
            fmt = "qQ" if self.wide else "iI"
            for at in range(offset, offset + size, entsize):
                tag, value = self._unpack(fmt, at)
                if tag == 0:
                    break
                if tag == wanted:
                    names.append(self._string(link, value))
        return names

    def needed(self):
        """The DT_NEEDED names, in order."""
        return self._dynamic_strings(_DT_NEEDED)

    def search_paths(self):
        """The folders of DT_RUNPATH and DT_RPATH, in order."""
        return [folder for entry in self._dynamic_strings(_DT_RUNPATH) + self._dynamic_strings(_DT_RPATH)
                for folder in entry.split(":") if folder]

    def version_needs(self):
        """(library, version name) pairs of the version-needed section."""
        pairs = []
        for kind, offset, _, link, count, _ in self.sections:
            if kind != _SHT_GNU_VERNEED:
                continue
            at = offset
            for _ in range(count):
                _, aux_count, file_name, aux, following = self._unpack("HHIII", at)
                library = self._string(link, file_name)
                aux_at = at + aux
                for _ in range(aux_count):
                    _, _, _, name, aux_next = self._unpack("IHHII", aux_at)
                    pairs.append((library, self._string(link, name)))
                    aux_at += aux_next
                if not following:
                    break
                at += following
        return pairs


def breaches(path, tag="manylinux_2_31"):
    """What in the library at path breaks the policy of tag: a list of sentences."""
    with open(path, "rb") as library:
        elf = Elf(library.read())
    machines = POLICIES[tag]
    if elf.machine not in machines:
        return [f"{path}: {elf.machine} has no {tag} policy here"]
    allowed = machines[elf.machine]
    found = []
    paths = elf.search_paths()
    for folder in paths:
        if folder not in _ORIGIN:
            found.append(f"looks for libraries in {folder}, a folder of the building machine: "
                         f"a wheel's file may look in its own folder ($ORIGIN) only")
    own_folder = os.path.dirname(os.path.abspath(path))
    system = _SYSTEM_LIBRARIES | {_LOADERS[elf.machine]}
    for name in elf.needed():
        if name in system:
            continue
        if any(folder in _ORIGIN for folder in paths) and os.path.isfile(os.path.join(own_folder, name)):
            continue  # the wheel's own, beside it
        found.append(f"needs {name}, which {tag} does not let a wheel take from the system")
    for library, version in elf.version_needs():
        if library not in system:
            continue  # the wheel's own library, or refused above
        namespace, _, number = version.partition("_")
        if number not in allowed.get(namespace, ()):
            found.append(f"needs {version} (from {library}), which {tag} does not allow on {elf.machine}")
    return found


def main(argv):
    if len(argv) not in (2, 3):
        raise SystemExit(__doc__)
    tag = argv[2] if len(argv) == 3 else "manylinux_2_31"
    if tag not in POLICIES:
        raise SystemExit(f"no policy {tag} here (known: {', '.join(POLICIES)})")
    with open(argv[1], "rb") as library:
        machine = Elf(library.read()).machine
    found = breaches(argv[1], tag)
    if found:
        for sentence in found:
            print(f"{argv[1]}: {sentence}", file=sys.stderr)
        return 1
    print(f"{tag}_{machine}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
