"""The exceptions the package raises, shown as members of the package itself."""


class HalvaneError(Exception):
    """Base of every error of this package."""

    __module__ = "halvane"


class LibraryNotFoundError(HalvaneError):
    """The shared library cannot be found or loaded."""

    __module__ = "halvane"


class NoDeviceError(HalvaneError):
    """No capture device matches the one asked for."""

    __module__ = "halvane"


class StartError(HalvaneError):
    """Capture cannot start on the chosen device."""

    __module__ = "halvane"
