"""The type hints: code that uses the module as documented passes
mypy --strict, code that misuses it does not, and the stub matches the
objects at run time (mypy's stubtest). Skipped where mypy is not installed."""

import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import quodrel

PACKAGE_PARENT = pathlib.Path(quodrel.__file__).parent.parent
ALLOWLIST = pathlib.Path(__file__).with_name("stubtest_allowlist.txt")

WELL_TYPED = """
import io
import quodrel

text: bytes = quodrel.encode(b"abc", "a.bin")
text = quodrel.encode(data=bytearray(b"abc"), name=b"a.bin")
data: bytes = quodrel.decode(text) + quodrel.decode(text="A\\r\\n~2\\r\\n")
encoder = quodrel.Encoder("a.bin")
text = encoder.encode(memoryview(b"abc")) + encoder.finish()
decoder = quodrel.Decoder()
data = decoder.decode(text, max_length=10)
ready: bool = decoder.needs_input and not decoder.eof
counts: int = encoder.in_count + decoder.out_count
line: str = quodrel.report(encoder.in_count, encoder.out_count) + quodrel.kernel()
with quodrel.open("t.qdl", "wb", name="t") as writer:
    written: int = writer.write(b"abc") + writer.tell()
with quodrel.open("t.qdl") as reader:
    data = reader.read() + reader.read1(10)
with quodrel.open(io.BytesIO(text), "rb") as buffered:
    data = buffered.read()
with quodrel.open("t.qdl", "rt", encoding="utf-8", newline="") as lines:
    first: str = lines.readline()
try:
    quodrel.decode(b"")
except quodrel.BadLineError as error:
    number: int = error.line
    decoded: bytes = error.decoded
version: str = quodrel.__version__
"""

MISUSES = {
    "encode_of_an_int": "quodrel.encode(1, 'x')",
    "decoded_taken_as_str": "s: str = quodrel.decode(b'')",
    "max_length_as_str": "quodrel.Decoder().decode(b'', max_length='1')",
    "text_mode_read_as_bytes": "b: bytes = quodrel.open('t', 'rt').read()",
    "writing_without_name": "quodrel.open('t', 'wb')",
    "unknown_mode": "quodrel.open('t', 'ab')",
    "counts_set": "quodrel.Encoder('x').in_count = 3",
}


def mypy_command():
    found = shutil.which("mypy")
    if found:
        return [found]
    if importlib.util.find_spec("mypy") is not None:
        return [sys.executable, "-m", "mypy"]
    pytest.skip("mypy is not installed (Debian: mypy)")
    return []


def mypy(tmp_path, source):
    program = tmp_path / "use.py"
    program.write_text("import io\nimport quodrel\n" + source)
    environment = dict(os.environ, MYPYPATH=str(PACKAGE_PARENT))
    return subprocess.run(mypy_command() + ["--strict", "--cache-dir", str(tmp_path / "cache"),
                                            "--python-version", "3.11", str(program)],
                          capture_output=True, text=True, env=environment, check=False)


def test_documented_uses_pass_mypy_strict(tmp_path):
    done = mypy(tmp_path, WELL_TYPED)
    assert done.returncode == 0, done.stdout


@pytest.mark.parametrize("misuse", sorted(MISUSES))
def test_misuses_are_found(tmp_path, misuse):
    done = mypy(tmp_path, MISUSES[misuse])
    assert done.returncode == 1 and "error:" in done.stdout, done.stdout


def test_the_stub_matches_the_module_at_run_time(tmp_path):
    if importlib.util.find_spec("mypy") is None:
        pytest.skip("mypy is not installed for this interpreter: no stubtest")
    done = subprocess.run([sys.executable, "-m", "mypy.stubtest", "quodrel", "--allowlist",
                           str(ALLOWLIST)], capture_output=True, text=True, cwd=tmp_path,
                          check=False)
    assert done.returncode == 0, done.stdout
