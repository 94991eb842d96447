"""The shared library and its functions, declared for ctypes.

The library is found, in this order: the path in the HALVANE_LIBRARY environment
variable; a library file inside this package's folder or next to it; the system's
usual search (ctypes.util.find_library, then the loader's own search by name). It is
loaded on first use, so importing the package never needs it. When a library is
found and does not load (a library it needs is missing, say), the error gives the
loader's own reason.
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


class HlvOptions(ctypes.Structure):
    """The options of HlvStartEx, field for field as halvane.h declares them."""

    _fields_ = [
        ("size", ctypes.c_int),
        ("widths", ctypes.POINTER(ctypes.c_double)),
        ("channel", ctypes.c_int),
        ("ownDither", ctypes.c_int),
    ]


# Functions that older libraries lack: declared where the library has them, so that
# hasattr(library, name) says whether it does.
_OPTIONAL_SIGNATURES = {
    "HlvStartEx": (ctypes.c_int, [HlvHandle, ctypes.c_int, ctypes.c_int, ctypes.c_int, _Levels,
                                  ctypes.POINTER(HlvOptions)]),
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
    """(path-or-name, is_file) pairs to try, after HALVANE_LIBRARY: is_file when the
    path names a file that exists, so that any failure to load it is a real one."""
    package = os.path.dirname(os.path.abspath(__file__))
    for folder in (package, os.path.dirname(package)):
        for name in _file_names():
            path = os.path.join(folder, name)
            if os.path.isfile(path):
                yield path, True
    found = ctypes.util.find_library("halvane")
    if found:
        yield found, False
    # find_library ignores LD_LIBRARY_PATH on Linux; the loader does not.
    for name in reversed(_file_names()):
        yield name, False


def _not_there(name, error):
    """True when the loader's error says that `name` itself was not found, rather than
    that it was found and could not be loaded (a library it needs is missing, a wrong
    architecture, a missing symbol)."""
    message = str(error)
    if sys.platform == "win32":
        return "Could not find module" in message and name in message
    return message.startswith(f"{name}: cannot open shared object file")


def _declare(library):
    for name, (restype, argtypes) in _SIGNATURES.items():
        function = getattr(library, name)
        function.restype = restype
        function.argtypes = argtypes
    for name, (restype, argtypes) in _OPTIONAL_SIGNATURES.items():
        function = getattr(library, name, None)
        if function is not None:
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
    tried, failed = [], []
    for candidate, is_file in _candidates():
        try:
            return ctypes.CDLL(candidate)
        except OSError as error:
            # The loader's own words say what is wrong, such as a library this one needs.
            reason = str(error) if str(error).startswith(candidate) else f"{candidate}: {error}"
            if is_file:
                # The package's own library is the one meant: another found by name
                # could be of another version.
                raise LibraryNotFoundError(f"cannot load the Halvane library {reason}") from None
            if _not_there(candidate, error):
                tried.append(candidate)
            else:
                failed.append(reason)
    if failed:
        raise LibraryNotFoundError(f"cannot load the Halvane library {'; '.join(failed)}")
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
