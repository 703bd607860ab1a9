"""Builds the Python module quodrel: the package python/quodrel over the
extension quodrel._quodrel, compiled from the library's own sources (every
.cpp under lib/, so that a new one needs no change here) and
python/quodrel_module.cpp, with the flags of the CMake build's Release
configuration: C++20, -O3, hidden visibility and, with GCC, link-time
optimisation. The library's kernels choose their instructions per function
and at run time, so no file needs flags of its own.

The metadata is in pyproject.toml; the version is the project's one, from
CMakeLists.txt.
"""

import pathlib
import re
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE_DIR = pathlib.Path(__file__).resolve().parent


def project_version():
    """MAJOR.MINOR.PATCH of project(quodrel VERSION ...) in CMakeLists.txt."""
    text = (SOURCE_DIR / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"^project\(quodrel VERSION (\d+)\.(\d+)\.(\d+)", text, re.MULTILINE)
    if found is None:
        sys.exit("setup.py: no project(quodrel VERSION ...) in CMakeLists.txt")
    return found.groups()


def oldest_python():
    """The version requires-python names in pyproject.toml, as a tuple."""
    text = (SOURCE_DIR / "pyproject.toml").read_text(encoding="utf-8")
    found = re.search(r'^requires-python = ">=(\d+)\.(\d+)"', text, re.MULTILINE)
    if found is None:
        sys.exit('setup.py: no requires-python = ">=X.Y" in pyproject.toml')
    return tuple(int(part) for part in found.groups())


def refuse_older_python():
    """A setuptools older than 61 ignores pyproject.toml, and with it the
    oldest Python; the build would then fail deep in the compiler."""
    oldest = oldest_python()
    if sys.version_info[:2] < oldest:
        sys.exit(f"quodrel needs Python {oldest[0]}.{oldest[1]} or newer; "
                 f"this is Python {sys.version.split()[0]}")


def relative(path):
    return path.relative_to(SOURCE_DIR).as_posix()


def extension_sources():
    library = sorted(relative(path) for path in (SOURCE_DIR / "lib").rglob("*.cpp"))
    return ["python/quodrel_module.cpp", *library]


class build_gnu_ext(build_ext):  # setuptools' command names are lower case
    """build_ext with the CMake build's flags, for GCC and Clang."""

    def build_extensions(self):
        compiler = self.compiler
        if compiler.compiler_type not in ("unix", "mingw32"):
            sys.exit(f"quodrel's library is built with GCC or Clang, not {compiler.compiler_type}")
        # -fno-wrapv takes back the -fwrapv of Python's own flags, which
        # the CMake build does not have.
        flags = ["-std=c++20", "-O3", "-fno-wrapv", "-fvisibility=hidden",
                 "-fvisibility-inlines-hidden"]
        link_flags = []
        # As in lib/CMakeLists.txt: link-time optimisation where GCC builds
        # the library; other compilers' link-time objects need their own linker.
        if not self.compiler_is_clang():
            flags.append("-flto=auto")
            link_flags += ["-flto=auto", "-O3"]
        for extension in self.extensions:
            extension.extra_compile_args = flags + extension.extra_compile_args
            extension.extra_link_args = link_flags + extension.extra_link_args
        super().build_extensions()

    def compiler_is_clang(self):
        command = self.compiler.compiler_cxx or self.compiler.compiler_so
        return any("clang" in pathlib.Path(part).name for part in command[:1])


refuse_older_python()
major, minor, patch = project_version()
version = f"{major}.{minor}.{patch}"

setup(
    version=version,
    packages=["quodrel"],
    package_dir={"": "python"},
    # The type descriptions, where the package has them.
    package_data={"quodrel": ["py.typed", "*.pyi"]},
    ext_modules=[
        Extension(
            "quodrel._quodrel",
            sources=extension_sources(),
            include_dirs=["include", "lib"],
            define_macros=[
                ("QUODREL_BUILDING", None),
                ("QUODREL_PROJECT_VERSION", f'"{version}"'),
                ("QUODREL_PROJECT_VERSION_MAJOR", major),
                ("QUODREL_PROJECT_VERSION_MINOR", minor),
                ("QUODREL_PROJECT_VERSION_PATCH", patch),
            ],
            language="c++",
        )
    ],
    cmdclass={"build_ext": build_gnu_ext},
    # The CMake build has build/; setuptools builds beside it.
    options={"build": {"build_base": "build-python"}},
    zip_safe=False,
)
