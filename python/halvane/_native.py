"""The shared library and its ten functions, declared for ctypes.

The library is found, in this order: the path in the HALVANE_LIBRARY environment
variable; a library file inside this package's folder or next to it; the system's
usual search (ctypes.util.find_library, then the loader's own search by name). It is
loaded on first use, so importing the package never needs it.
"""

import ctypes
import ctypes.util
import os
import sys
import threading

from ._errors import LibraryNotFoundError

# typedef struct HlvAnalyzer* HlvHandle: an opaque pointer, None for null.
HlvHandle = ctypes.c_void_p
_Levels = ctypes.POINTER(ctypes.c_double)

# name: (restype, argtypes)
_SIGNATURES = {
    "HlvCreate": (HlvHandle, []),
    "HlvRelease": (None, [HlvHandle]),
    "HlvGetNumDevs": (ctypes.c_int, [HlvHandle]),
    "HlvGetDevName": (ctypes.c_char_p, [HlvHandle, ctypes.c_int]),
    "HlvStart": (ctypes.c_int, [HlvHandle, ctypes.c_int, ctypes.c_int, ctypes.c_int, _Levels]),
    "HlvStop": (None, [HlvHandle]),
    "HlvGetSpect": (ctypes.c_int, [HlvHandle, _Levels]),
    "HlvGetSpect2": (ctypes.c_int, [HlvHandle, _Levels, ctypes.c_int]),
    "HlvGetFrame": (ctypes.c_int, [HlvHandle, _Levels, _Levels, ctypes.c_int]),
    "HlvGetState": (ctypes.c_int, [HlvHandle]),
}

_lock = threading.Lock()
_library = None


def _file_names():
    """The library's file names on this platform, the preferred first."""
    if sys.platform == "win32":
        return ["halvane.dll"]
    if sys.platform == "darwin":
        return ["libhalvane.dylib"]
    return ["libhalvane.so", "libhalvane.so.0"]


def _candidates():
    """(where, path-or-name) pairs to try, after HALVANE_LIBRARY."""
    package = os.path.dirname(os.path.abspath(__file__))
    for folder in (package, os.path.dirname(package)):
        for name in _file_names():
            path = os.path.join(folder, name)
            if os.path.isfile(path):
                yield path
    found = ctypes.util.find_library("halvane")
    if found:
        yield found
    # find_library ignores LD_LIBRARY_PATH on Linux; the loader does not.
    for name in reversed(_file_names()):
        yield name


def _declare(library):
    for name, (restype, argtypes) in _SIGNATURES.items():
        function = getattr(library, name)
        function.restype = restype
        function.argtypes = argtypes
    return library


def _find():
    explicit = os.environ.get("HALVANE_LIBRARY")
    if explicit:
        try:
            return ctypes.CDLL(explicit)
        except OSError as error:
            raise LibraryNotFoundError(
                f"cannot load the Halvane library named by HALVANE_LIBRARY ({explicit}): {error}"
            ) from None
    tried = []
    for candidate in _candidates():
        try:
            return ctypes.CDLL(candidate)
        except OSError:
            tried.append(candidate)
    raise LibraryNotFoundError(
        f"cannot find the Halvane library ({_file_names()[0]}): set HALVANE_LIBRARY to its path, "
        f"put it next to the halvane package, or install it where the system finds libraries "
        f"(tried: {', '.join(tried)})"
    )


def library():
    """The loaded library with every function declared; loads it on the first call."""
    global _library
    with _lock:
        if _library is None:
            found = _find()
            try:
                _library = _declare(found)
            except AttributeError as error:
                raise LibraryNotFoundError(f"{found._name} is not the Halvane library: {error}") from None
        return _library
