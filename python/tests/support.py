"""What the Python module's tests share: the built programs, run as a user
would run them, and the cases the C++ tests define, written out by the
fixtures program once per test run."""

import atexit
import functools
import os
import pathlib
import re
import shutil
import subprocess
import tempfile

QUODREL = os.environ.get("QUODREL_BINARY", "quodrel")
UNQUODREL = os.environ.get("UNQUODREL_BINARY", "unquodrel")
FIXTURES_PROGRAM = os.environ.get("QUODREL_FIXTURES_PROGRAM", "quodrel_python_fixtures")
SHARED_LIBRARY = os.environ.get("QUODREL_SHARED_LIBRARY", "libquodrel.so")
PROJECT_VERSION = os.environ.get("QUODREL_PROJECT_VERSION")
BAD_LINE_PREFIX = b"\n?Bad line "


def run_program(program, source, target, cwd):
    """Runs `program source target` in `cwd`, as a script would."""
    return subprocess.run([program, source, target], cwd=cwd, capture_output=True, check=False)


def quodrel_text(directory, data, name="in.bin"):
    """The text quodrel writes for `data` in a file called `name`, and its report line."""
    directory = pathlib.Path(directory)
    (directory / name).write_bytes(data)
    done = run_program(QUODREL, name, "out.qdl", directory)
    assert done.returncode == 0, done.stdout
    return (directory / "out.qdl").read_bytes(), done.stdout.decode().rstrip("\n")


def unquodrel_result(directory, text):
    """What unquodrel makes of `text`: (the bytes, 0) or (None, the bad line it prints)."""
    directory = pathlib.Path(directory)
    (directory / "in.qdl").write_bytes(text)
    done = run_program(UNQUODREL, "in.qdl", "out.bin", directory)
    if done.returncode == 0:
        return (directory / "out.bin").read_bytes(), 0
    assert done.stdout.startswith(BAD_LINE_PREFIX), done.stdout
    return None, int(done.stdout[len(BAD_LINE_PREFIX):].split()[0])


@functools.cache
def _fixtures_dir():
    directory = pathlib.Path(tempfile.mkdtemp(prefix="quodrel-fixtures-"))
    atexit.register(shutil.rmtree, directory, ignore_errors=True)
    subprocess.run([FIXTURES_PROGRAM, str(directory)], check=True)
    return directory


@functools.cache
def samples():
    """The sample inputs: name -> bytes."""
    paths = sorted((_fixtures_dir() / "samples").glob("*.bin"))
    return {path.stem: path.read_bytes() for path in paths}


@functools.cache
def rejections():
    """The decoder's rejection table: name -> (text, the bad line)."""
    table = {}
    directory = _fixtures_dir() / "rejections"
    for row in (directory / "lines.tsv").read_text().splitlines():
        name, line = row.split("\t")
        table[name] = ((directory / f"{name}.txt").read_bytes(), int(line))
    return table


@functools.cache
def damaged_texts():
    """The text of one sample with each damage of text channels: kind -> text."""
    paths = sorted((_fixtures_dir() / "damaged").glob("*.qdl"))
    return {path.stem: path.read_bytes() for path in paths}


def cpythons():
    """Every CPython 3 on this machine: Debian's python3, and pyenv's versions."""
    found = [pathlib.Path("/usr/bin/python3")]
    pyenv_root = pathlib.Path(os.environ.get("PYENV_ROOT", pathlib.Path.home() / ".pyenv"))
    found += sorted(pyenv_root.glob("versions/3.*/bin/python3"))
    return [path for path in found if path.exists()]


def version_of(python):
    """(major, minor) of the interpreter `python`."""
    done = subprocess.run([python, "-c", "import sys; print(*sys.version_info[:2])"],
                          capture_output=True, text=True, check=True)
    return tuple(int(part) for part in done.stdout.split())


SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]


def oldest_python():
    """The oldest Python the module is built for: pyproject.toml's requires-python."""
    text = (SOURCE_DIR / "pyproject.toml").read_text(encoding="utf-8")
    found = re.search(r'^requires-python = ">=(\d+)\.(\d+)"', text, re.MULTILINE)
    return int(found[1]), int(found[2])

# What the tests run outside the build tree see: not the build tree's module.
OUTSIDE_ENVIRONMENT = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
