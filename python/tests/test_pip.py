"""The pip route, as a user without a package index takes it: a fresh
virtual environment of each CPython on this machine (Debian's python3 and
pyenv's), wheel from Debian's python3-wheel-whl, then pip install of the
checkout. The module it builds gives the programs' bytes on the built
kernel, and pip knows it: show, wheel, uninstall."""

import os
import pathlib
import shutil
import subprocess
import zipfile

import pytest

import quodrel
import support

DEBIAN_WHEELS = pathlib.Path("/usr/share/python-wheels")
NO_INDEX = ["--no-index", "--find-links", str(DEBIAN_WHEELS)]
CHECK = """
import importlib.metadata, sys, quodrel
data = open(sys.argv[1], "rb").read()
sys.stdout.buffer.write(quodrel.encode(data, "in.bin"))
print(quodrel.kernel(), importlib.metadata.version("quodrel"), file=sys.stderr)
"""


def run(*command, **options):
    return subprocess.run([str(part) for part in command], capture_output=True, text=True,
                          check=False, env=support.OUTSIDE_ENVIRONMENT, **options)


def fresh_venv(python, directory):
    """A virtual environment of `python`, or a skip that says why there is none."""
    made = run(python, "-m", "venv", directory)
    if made.returncode != 0:
        pytest.skip(f"{python}: no virtual environment ({made.stderr.strip() or made.returncode})")
    venv_python = directory / "bin" / "python"
    if run(venv_python, "-c", "import setuptools").returncode != 0:
        pytest.skip(f"{python}: its virtual environment has no setuptools and there is no package "
                    "index to fetch it (the CMake route builds for it)")
    return venv_python


def source_copy(directory):
    """The checkout without its builds, as a fresh clone has it, so that
    each interpreter builds in a tree of its own."""
    ignored = shutil.ignore_patterns(".git", "build*", "node_modules", "__pycache__", "*.egg-info")
    return shutil.copytree(support.SOURCE_DIR, directory, ignore=ignored)


def pip(venv_python, *arguments, **options):
    return run(venv_python, "-m", "pip", "--disable-pip-version-check", *arguments, **options)


@pytest.fixture(scope="module", params=support.cpythons() or [None],
                ids=lambda path: str(path) if path else "none")
def python(request):
    if request.param is None:
        pytest.skip("no CPython found (Debian's python3, pyenv's versions)")
    return request.param


def test_pip_installs_the_module_with_its_metadata_and_uninstalls_it(python, tmp_path):
    if not any(DEBIAN_WHEELS.glob("wheel-*.whl")):
        pytest.skip("no wheel in /usr/share/python-wheels (Debian: python3-wheel-whl)")
    version = support.version_of(python)
    venv_python = fresh_venv(python, tmp_path / "venv")
    source = source_copy(tmp_path / "source")
    oldest = support.oldest_python()
    if version < oldest:
        refused = pip(venv_python, "install", "--no-build-isolation", "--no-index", source)
        assert refused.returncode != 0
        assert "quodrel needs Python %d.%d or newer" % oldest in refused.stdout + refused.stderr
        return
    assert pip(venv_python, "install", *NO_INDEX, "wheel").returncode == 0
    installed = pip(venv_python, "install", "--no-build-isolation", "--no-index", source)
    assert installed.returncode == 0, installed.stdout + installed.stderr

    # The programs' text, from the kernel the CMake build's module uses.
    data = b"".join(support.samples().values())
    expected, _ = support.quodrel_text(tmp_path, data)
    (tmp_path / "in.bin").write_bytes(data)
    done = subprocess.run([venv_python, "-c", CHECK, tmp_path / "in.bin"], capture_output=True,
                          check=True, cwd=tmp_path, env=support.OUTSIDE_ENVIRONMENT)
    assert done.stdout == expected
    assert done.stderr.decode().split() == [quodrel.kernel(), support.PROJECT_VERSION]

    shown = pip(venv_python, "show", "--files", "quodrel")
    assert f"Version: {support.PROJECT_VERSION}" in shown.stdout.splitlines()
    assert "  quodrel/__main__.py" in shown.stdout.splitlines()
    by_module = run(venv_python, "-m", "quodrel", "in.bin", "module.qdl", cwd=tmp_path)
    assert by_module.returncode == 0, by_module.stdout
    assert (tmp_path / "module.qdl").read_bytes() == expected

    wheels = tmp_path / "wheels"
    made = pip(venv_python, "wheel", "--no-build-isolation", "--no-index", "--no-deps",
               "--wheel-dir", wheels, source)
    assert made.returncode == 0, made.stdout + made.stderr
    [wheel] = wheels.glob(f"quodrel-{support.PROJECT_VERSION}-cp{version[0]}{version[1]}-*.whl")
    names = zipfile.ZipFile(wheel).namelist()
    package = support.SOURCE_DIR / "python" / "quodrel"
    package_files = [path for pattern in ("*.py", "*.pyi", "py.typed") for path in package.glob(pattern)]
    assert "quodrel/__init__.py" in names
    assert {f"quodrel/{path.name}" for path in package_files} <= set(names)
    assert any(name.startswith("quodrel/_quodrel.") for name in names)
    assert f"quodrel-{support.PROJECT_VERSION}.dist-info/METADATA" in names

    site = run(venv_python, "-c", "import quodrel, os; print(os.path.dirname(quodrel.__file__))",
               cwd=tmp_path).stdout.strip()
    assert pip(venv_python, "uninstall", "--yes", "quodrel").returncode == 0
    assert run(venv_python, "-c", "import quodrel", cwd=tmp_path).returncode != 0
    assert not pathlib.Path(site).exists()
