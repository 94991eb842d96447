"""setup.py of the wheel that scripts/package makes (pyproject.toml says the rest):
the package holds a native library, so the wheel installs into the platform's
folder (Root-Is-Purelib: false), while its tag stays py3-none-PLATFORM, as the
library is loaded through ctypes and suits every Python 3. PLATFORM is plat_name
of setup.cfg's [bdist_wheel].
"""

from setuptools import setup
from setuptools.dist import Distribution
from wheel.bdist_wheel import bdist_wheel


class NativeDistribution(Distribution):
    """A distribution with a native part: installed into the platform's folder."""

    def has_ext_modules(self):
        return True


class PlatformWheel(bdist_wheel):
    def get_tag(self):
        # The pure tag's form (py3, none) with the platform given: a tag of one
        # interpreter would hold the wheel from every other Python 3.
        self.root_is_pure = True
        try:
            return super().get_tag()
        finally:
            self.root_is_pure = False


setup(distclass=NativeDistribution, cmdclass={"bdist_wheel": PlatformWheel})
