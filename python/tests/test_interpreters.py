"""Configure builds the module for the interpreter the user means: the one
named by -DPython3_EXECUTABLE, else the active virtual environment's, else
the python3 on PATH; it says which, and where the module installs. One
older than the oldest the module is built for leaves the module out in one
line and the programs in."""

import os
import re
import subprocess

import pytest

import support

CMAKE = os.environ.get("QUODREL_CMAKE", "cmake")
IMPORT_CHECK = "import quodrel, sys; sys.stdout.buffer.write(quodrel.encode(b'ABCD', 'x'))"


def usable(old):
    """A CPython older than the oldest supported (old=True), or one new
    enough whose venv lacks pytest, so that the hint shows; or a skip."""
    oldest = support.oldest_python()
    for python in support.cpythons():
        if (support.version_of(python) < oldest) == old:
            return python
    pytest.skip(f"no CPython {'older than' if old else 'of at least'} %d.%d here" % oldest)


def configure(tmp_path, options=(), environment=None):
    build = tmp_path / "build"
    done = subprocess.run([CMAKE, "-S", support.SOURCE_DIR, "-B", build, "-DQUODREL_BENCH=OFF",
                           *options], capture_output=True, text=True, check=False,
                          env=environment or support.OUTSIDE_ENVIRONMENT)
    assert done.returncode == 0, done.stdout + done.stderr
    lines = [line for line in done.stdout.splitlines() if "Python" in line]
    assert len(lines) == 1, lines
    return build, lines[0]


def activated(venv):
    """The environment of a shell in which `venv` is activated."""
    environment = dict(support.OUTSIDE_ENVIRONMENT)
    environment["VIRTUAL_ENV"] = str(venv)
    environment["PATH"] = f"{venv / 'bin'}{os.pathsep}{environment['PATH']}"
    return environment


def test_the_active_virtual_environment_comes_first_and_gets_the_module(tmp_path):
    python = usable(old=False)
    venv = tmp_path / "venv"
    subprocess.run([python, "-m", "venv", "--without-pip", venv], check=True)
    build, line = configure(tmp_path, environment=activated(venv))
    version = ".".join(map(str, support.version_of(python)))
    assert line.startswith(f"-- Python module for {venv}/bin/python3 ({version}")
    assert f"(--prefix {venv}: in the virtual environment)" in line
    assert f"{venv}/bin/python3 -m pip install pytest hypothesis" in line

    for command in (["--build", build, "--target", "quodrel_python", "-j", "4"],
                    ["--install", build, "--component", "python", "--prefix", venv]):
        subprocess.run([CMAKE, *command], check=True, capture_output=True)
    done = subprocess.run([venv / "bin" / "python", "-c", IMPORT_CHECK], capture_output=True,
                          check=True, cwd=tmp_path, env=support.OUTSIDE_ENVIRONMENT)
    assert done.stdout == b"X\r\n@D93A000\r\n"


def test_the_python3_on_path_comes_next_as_it_runs(tmp_path):
    python = usable(old=False)
    link_dir = tmp_path / "bin"
    link_dir.mkdir()
    (link_dir / "python3").symlink_to(python)
    environment = dict(support.OUTSIDE_ENVIRONMENT)
    environment.pop("VIRTUAL_ENV", None)
    environment["PATH"] = f"{link_dir}{os.pathsep}{environment['PATH']}"
    _, line = configure(tmp_path, environment=environment)
    chosen = re.match(r"-- Python module for (\S+) \(", line)
    assert chosen, line
    assert os.path.samefile(chosen[1], python)


def test_an_older_python_leaves_the_module_out_and_the_programs_in(tmp_path):
    python = usable(old=True)
    build, line = configure(tmp_path, [f"-DPython3_EXECUTABLE={python}"])
    assert line == (f"-- Python module: {python} is Python "
                    + re.search(r"is Python (\S+),", line)[1]
                    + ", older than %d.%d, the oldest it is built for: the module is left out"
                    % support.oldest_python())
    targets = subprocess.run([CMAKE, "--build", build, "--target", "help"], capture_output=True,
                             text=True, check=True).stdout
    assert "quodrel_python" not in targets
    assert "... quodrel\n" in targets and "... unquodrel\n" in targets
