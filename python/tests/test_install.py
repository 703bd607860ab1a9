"""cmake --install puts the module where this Python imports it from: under
its own prefix on its path, under a prefix of one's own where PYTHONPATH
names it."""

import os
import pathlib
import subprocess
import sys

import pytest

CMAKE = os.environ.get("QUODREL_CMAKE", "cmake")
BUILD_DIR = os.environ.get("QUODREL_BUILD_DIR")
IMPORT_CHECK = ("import quodrel, sys; "
                "assert quodrel.decode(quodrel.encode(b'ABC', 'x')) == b'ABC'; "
                "print(quodrel.__file__)")

pytestmark = pytest.mark.skipif(BUILD_DIR is None,
                                reason="QUODREL_BUILD_DIR names no build (run through ctest)")


def install(prefix, destdir=None):
    env = dict(os.environ)
    env.pop("DESTDIR", None)
    if destdir is not None:
        env["DESTDIR"] = str(destdir)
    command = [CMAKE, "--install", BUILD_DIR, "--component", "python", "--prefix", str(prefix)]
    subprocess.run(command, env=env, check=True, capture_output=True)


def installed_packages(root):
    return sorted(path.parent for path in pathlib.Path(root).rglob("quodrel/__init__.py"))


def imported_from(python_path):
    env = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    if python_path is not None:
        env["PYTHONPATH"] = str(python_path)
    done = subprocess.run([sys.executable, "-c", IMPORT_CHECK], env=env, cwd="/",
                          capture_output=True, text=True, check=True)
    return pathlib.Path(done.stdout.strip()).parent


def test_a_prefix_of_ones_own_gets_the_package_in_its_site_packages(tmp_path):
    prefix = tmp_path / "prefix"
    install(prefix)
    packages = installed_packages(prefix)
    version = f"python{sys.version_info.major}.{sys.version_info.minor}"
    assert packages == [prefix / "lib" / version / "site-packages" / "quodrel"]
    assert list(packages[0].glob("_quodrel.*.so"))
    # Its code and its type hints, which type checkers read from py.typed on.
    assert {"__init__.py", "_output.py", "__init__.pyi", "py.typed"} <= {
        path.name for path in packages[0].iterdir()}
    assert imported_from(packages[0].parent) == packages[0]


def test_the_interpreter_s_own_prefix_gets_it_on_the_interpreter_s_path(tmp_path):
    stage = tmp_path / "stage"
    install(sys.prefix, destdir=stage)
    packages = installed_packages(stage)
    assert len(packages) == 1
    site_dir = "/" + str(packages[0].parent.relative_to(stage))
    assert site_dir.startswith(os.path.join(sys.prefix, "lib"))
    assert site_dir in sys.path


def test_pip_knows_a_cmake_install_and_takes_it_away(tmp_path):
    venv = tmp_path / "venv"
    made = subprocess.run([sys.executable, "-m", "venv", venv], capture_output=True, check=False)
    if made.returncode != 0:
        pytest.skip(f"{sys.executable} makes no virtual environment with pip (Debian: python3-venv)")
    install(venv)
    python = venv / "bin" / "python"
    environment = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}

    def run(*arguments):
        return subprocess.run([python, *arguments], env=environment, cwd="/", capture_output=True,
                              text=True, check=False)

    version = run("-c", "import importlib.metadata; print(importlib.metadata.version('quodrel'))")
    assert version.stdout.strip() == os.environ["QUODREL_PROJECT_VERSION"], version.stderr
    shown = run("-m", "pip", "show", "--files", "quodrel").stdout.splitlines()
    assert "  quodrel/__init__.py" in shown
    assert run("-m", "pip", "uninstall", "--yes", "quodrel").returncode == 0
    assert run("-c", "import quodrel").returncode != 0
    assert installed_packages(venv) == []
    assert not list(venv.rglob("quodrel-*.dist-info"))
