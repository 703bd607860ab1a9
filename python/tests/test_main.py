"""python -m quodrel [-d] against the programs: each case is run by both,
each in a directory of its own with the same files, and gives the same
status, messages, report and files."""

import os
import pathlib
import random
import signal
import stat
import subprocess
import sys

import pytest

import quodrel
import support

SAMPLE = b"PROG\x00\x00\x00\x00 with zeros \xff\x00" * 200
TEXT_NAME = "prog.qdl"
OLD_OUTPUT = b"an output that must stay as it was\n"


def run_module(arguments, cwd, stdin=None):
    return subprocess.run([sys.executable, "-m", "quodrel", *arguments], cwd=cwd, input=stdin,
                          capture_output=True, check=False)


def run_program(decoding, arguments, cwd, stdin=None):
    program = support.UNQUODREL if decoding else support.QUODREL
    return subprocess.run([program, *arguments], cwd=cwd, input=stdin, capture_output=True,
                          check=False)


def files_in(directory):
    """name -> bytes (or the link's target) of everything in `directory`."""
    found = {}
    for path in sorted(pathlib.Path(directory).iterdir()):
        found[path.name] = ("link", os.readlink(path)) if path.is_symlink() else path.read_bytes()
    return found


def prepare(directory, files):
    directory.mkdir()
    text, _ = support.quodrel_text(directory, SAMPLE, "prog.bin")
    (directory / "out.qdl").rename(directory / TEXT_NAME)
    for name, content in files.items():
        if isinstance(content, tuple) and content[0] == "hard_link":
            os.link(directory / content[1], directory / name)
        elif isinstance(content, tuple):
            (directory / name).symlink_to(content[1])
        else:
            (directory / name).write_bytes(content)
    return text


def both(tmp_path, decoding, arguments, files=None, stdin=None):
    """The module's and the program's runs of one case, and the files each left."""
    runs = []
    for side in ("module", "program"):
        directory = tmp_path / side
        prepare(directory, files or {})
        option = ["-d"] if decoding and side == "module" else []
        done = (run_module(option + arguments, directory, stdin) if side == "module"
                else run_program(decoding, arguments, directory, stdin))
        runs.append((done, files_in(directory)))
    return runs


# (id, decoding, arguments, files written first)
CASES = [
    ("encode", False, ["prog.bin", "new.qdl"], {}),
    ("encode_over_an_existing_output", False, ["prog.bin", "old"], {"old": OLD_OUTPUT}),
    ("encode_through_a_link", False, ["prog.bin", "link"], {"old": OLD_OUTPUT, "link": ("link", "old")}),
    ("encode_a_name_with_lower_case_and_bytes", False, ["Pr\udcffog.bin", "new.qdl"],
     {"Pr\udcffog.bin": SAMPLE}),
    ("encode_an_empty_file", False, ["empty", "new.qdl"], {"empty": b""}),
    ("decode", True, [TEXT_NAME, "new.bin"], {}),
    ("decode_over_an_existing_output", True, [TEXT_NAME, "old"], {"old": OLD_OUTPUT}),
    ("missing_input", False, ["missing", "new.qdl"], {}),
    ("missing_text", True, ["missing", "new.bin"], {}),
    ("a_directory_as_input", False, [".", "new.qdl"], {}),
    ("output_in_a_missing_directory", False, ["prog.bin", "no/such/out.qdl"], {}),
    ("a_directory_as_output", True, [TEXT_NAME, "."], {}),
    ("the_output_is_the_input", False, ["prog.bin", "prog.bin"], {}),
    ("the_output_is_the_text_through_a_link", True, [TEXT_NAME, "link"],
     {"link": ("link", TEXT_NAME)}),
    ("bad_line_leaves_the_old_output", True, ["bad.qdl", "old"],
     {"bad.qdl": b"X\r\n@D93A000\r\n!!\r\n", "old": OLD_OUTPUT}),
    ("a_hard_linked_output_written_in_place", False, ["prog.bin", "old"],
     {"old": OLD_OUTPUT, "other": ("hard_link", "old")}),
    ("a_hard_linked_output_emptied_by_a_bad_line", True, ["bad.qdl", "old"],
     {"bad.qdl": b"X\r\n@D93A000\r\n!!\r\n", "old": OLD_OUTPUT, "other": ("hard_link", "old")}),
    ("cut_text", True, ["cut.qdl", "new.bin"], {"cut.qdl": b"X\r\n@D93A0"}),
    ("missing_input_named_in_bytes", False, ["mi\udcffssing", "new.qdl"], {}),
    ("output_named_in_bytes_in_a_missing_directory", True, [TEXT_NAME, "n\udcffo/out.bin"], {}),
    ("encode_through_a_dangling_link", False, ["prog.bin", "link"], {"link": ("link", "made")}),
    ("a_symbolic_link_loop_as_output", False, ["prog.bin", "loop"], {"loop": ("link", "loop")}),
]


@pytest.mark.parametrize("decoding, arguments, files", [case[1:] for case in CASES],
                         ids=[case[0] for case in CASES])
def test_a_run_is_the_programs_run(tmp_path, decoding, arguments, files):
    (module, module_files), (program, program_files) = both(tmp_path, decoding, arguments, files)
    assert (module.returncode, module.stdout, module.stderr) == \
        (program.returncode, program.stdout, program.stderr)
    assert module_files == program_files


@pytest.mark.parametrize("decoding", [False, True], ids=["encode", "decode"])
def test_standard_streams_carry_the_output_and_the_report_goes_to_standard_error(tmp_path, decoding):
    text = support.quodrel_text(tmp_path, SAMPLE, "-")[0]
    stdin = text if decoding else SAMPLE
    (module, _), (program, _) = both(tmp_path, decoding, ["-", "-"], stdin=stdin)
    assert module.returncode == program.returncode == 0
    assert module.stdout == program.stdout
    assert module.stderr == program.stderr
    assert module.stderr.startswith(b"Done, in: ")


@pytest.mark.parametrize("decoding", [False, True], ids=["encode", "decode"])
def test_the_file_standard_output_goes_to_is_written_from_where_it_stands(tmp_path, decoding):
    runs = []
    for side in ("module", "program"):
        directory = tmp_path / side
        prepare(directory, {"out": OLD_OUTPUT})
        source = TEXT_NAME if decoding else "prog.bin"
        with open(directory / "out", "ab") as standard_output:
            command = ([sys.executable, "-m", "quodrel"] + (["-d"] if decoding else [])
                       if side == "module" else
                       [support.UNQUODREL if decoding else support.QUODREL])
            done = subprocess.run(command + [source, "out"], cwd=directory, stdout=standard_output,
                                  stderr=subprocess.PIPE, check=False)
        runs.append((done.returncode, done.stderr, files_in(directory)))
    assert runs[0] == runs[1]
    assert runs[0][1].startswith(b"Done, in: ")


@pytest.mark.parametrize("arguments", [[], ["one"], ["a", "b", "c"], ["-d"], ["-d", "a"]])
def test_a_wrong_argument_count_prints_the_usage_and_fails(tmp_path, arguments):
    done = run_module(arguments, tmp_path)
    assert done.returncode == 1
    assert done.stdout == b""
    assert done.stderr.startswith(b"usage: python -m quodrel [-d] inputfile outputfile\n")
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("decoding", [False, True], ids=["encode", "decode"])
def test_a_pipe_as_output_is_written_where_it_stands(tmp_path, decoding):
    directory = tmp_path / "run"
    text = prepare(directory, {})
    os.mkfifo(directory / "pipe")
    # Open for reading first, so that the run's open does not wait; the
    # output fits in the pipe's buffer.
    reading = os.open(directory / "pipe", os.O_RDONLY | os.O_NONBLOCK)
    try:
        done = run_module((["-d", TEXT_NAME] if decoding else ["prog.bin"]) + ["pipe"], directory)
        received = os.read(reading, 1 << 20)
    finally:
        os.close(reading)
    assert done.returncode == 0, done.stdout
    assert received in ((SAMPLE, SAMPLE + b"\0") if decoding else (text,))
    assert stat.S_ISFIFO(os.lstat(directory / "pipe").st_mode)
    assert sorted(path.name for path in directory.iterdir()) == sorted(["pipe", "prog.bin",
                                                                       TEXT_NAME])


def grow(path):
    with path.open("ab") as file:
        file.write(b"more")


# How an input is changed while it is read, and whether the run fails: in
# size, in modification time alone, in change time alone; a new name moves
# the change time and no byte.
INPUT_CHANGES = {
    "grown": (grow, True),
    "touched": (lambda path: os.utime(path, ns=(0, 10**9)), True),
    "its_mode_changed": (lambda path: path.chmod(0o600), True),
    "given_another_name": (lambda path: os.link(path, path.with_name("other")), False),
}


@pytest.mark.parametrize("change", sorted(INPUT_CHANGES))
@pytest.mark.parametrize("decoding", [False, True], ids=["encode", "decode"])
def test_an_input_changed_while_read_is_a_read_failure(tmp_path, decoding, change):
    make_change, fails = INPUT_CHANGES[change]
    data = random.Random(change).randbytes(4 << 20)
    source = tmp_path / "big"
    if decoding:
        source.write_bytes(quodrel.encode(data, "big.bin"))
    else:
        source.write_bytes(data)
    source.chmod(0o644)
    module = subprocess.Popen([sys.executable, "-m", "quodrel", *(["-d"] if decoding else []),
                               "big", "-"], cwd=tmp_path, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
    # Its first output is out and the pipe holds far less than the input
    # gives: the run waits in a write, its input not yet read to the end.
    first = module.stdout.read(1)
    make_change(source)
    rest, errors = module.communicate(timeout=120)
    assert first and rest
    if fails:
        assert (module.returncode, errors) == (1, b'\n?Error reading file "big"\n')
    else:
        assert module.returncode == 0 and errors.startswith(b"Done, in: "), errors


def test_a_replaced_output_keeps_its_permission_bits_and_a_new_one_gets_the_umask(tmp_path):
    text = prepare(tmp_path / "run", {"old": OLD_OUTPUT})
    old = tmp_path / "run" / "old"
    old.chmod(0o640)
    assert run_module([TEXT_NAME, "old"], tmp_path / "run").returncode == 0
    assert old.stat().st_mode & 0o777 == 0o640
    previous = os.umask(0o027)
    try:
        assert run_module(["prog.bin", "new.qdl"], tmp_path / "run").returncode == 0
    finally:
        os.umask(previous)
    assert (tmp_path / "run" / "new.qdl").stat().st_mode & 0o777 == 0o640
    assert (tmp_path / "run" / "new.qdl").read_bytes() == text


@pytest.mark.parametrize("signal_number", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP],
                         ids=lambda number: signal.Signals(number).name)
def test_a_stopped_run_leaves_the_old_output_and_no_new_file(tmp_path, signal_number):
    directory = tmp_path / "run"
    prepare(directory, {"old": OLD_OUTPUT})
    module = subprocess.Popen([sys.executable, "-m", "quodrel", "-", "old"], cwd=directory,
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    module.stdin.write(SAMPLE)
    module.stdin.flush()
    # Once the new file is there, the run is under way.
    while len(files_in(directory)) == 3 and module.poll() is None:
        pass
    module.send_signal(signal_number)
    _, errors = module.communicate(timeout=60)
    assert (module.returncode, errors) == (-signal_number, b"")
    assert sorted(files_in(directory)) == sorted(["old", "prog.bin", TEXT_NAME])
    assert (directory / "old").read_bytes() == OLD_OUTPUT
