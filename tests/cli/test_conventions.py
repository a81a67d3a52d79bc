"""What every `vek` command shares: --version, `vek help CMD`, the overview,
help pages that open with an example that runs, and the short options."""

import os
import re
import shlex
import subprocess

import pytest

VEK = os.environ.get("VEK_BIN", "vek")
COMMANDS = ["detect", "synth", "inject", "sweep", "calibrate", "report"]


def run(*args, cwd=None):
    return subprocess.run([VEK, *map(str, args)], cwd=cwd, capture_output=True, text=True,
                          timeout=300)


def example_of(page):
    """The command of a help page's "Example:" paragraph, continuation lines
    joined; None when the paragraph after the usage line is not one."""
    lines = page.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("usage: vek "))
    rest = lines[start + 1:]
    while rest and not rest[0].strip():
        rest.pop(0)
    if not rest or not rest[0].startswith("Example: vek "):
        return None
    command = rest[0][len("Example: "):]
    for line in rest[1:]:
        if not command.endswith("\\"):
            break
        command = command[:-1] + " " + line.strip()
    return shlex.split(command)


@pytest.mark.parametrize("args", [["--version"], ["version"]])
def test_version(args):
    result = run(*args)
    assert result.returncode == 0, result.stderr
    assert re.fullmatch(r"vek \d+\.\d+\.\d+\n", result.stdout), result.stdout
    assert result.stderr == ""


def test_version_takes_nothing_more():
    result = run("--version", "detect")
    assert result.returncode == 2 and "'detect'" in result.stderr and result.stdout == ""


@pytest.mark.parametrize("command", COMMANDS)
def test_help_command_is_the_commands_own_page(command):
    page = run(command, "--help")
    assert page.returncode == 0 and page.stdout.startswith("usage: vek " + command)
    for args in (["help", command], [command, "-h"]):
        result = run(*args)
        assert result.returncode == 0, (args, result.stderr)
        assert result.stdout == page.stdout, args


def test_overview_lists_every_command_and_ends_with_help_and_version():
    pages = [run(*args) for args in (["help"], ["--help"], ["-h"])]
    assert all(page.returncode == 0 for page in pages)
    assert pages[0].stdout == pages[1].stdout == pages[2].stdout
    lines = pages[0].stdout.splitlines()
    listed = [line.split()[0] for line in lines
              if re.match(r"  [a-z]+ ", line) and line.split()[0] in COMMANDS]
    assert listed == COMMANDS  # one line each
    assert lines[-2].startswith("vek help CMD")
    assert lines[-1].startswith("vek --version")


def test_no_arguments_prints_the_overview_to_stderr_and_exits_2():
    result = run()
    assert result.returncode == 2 and result.stdout == ""
    assert result.stderr == run("help").stdout


@pytest.mark.parametrize("args, message", [
    (["help", "bogus"], "unknown command 'bogus'"),
    (["bogus"], "unknown command 'bogus'"),
    (["help", "synth", "inject"], "at most one command"),
    (["help", "options"], "expects --markdown"),
    (["help", "options", "--html"], "expects --markdown"),
])
def test_unknown_command_names_the_commands(args, message):
    result = run(*args)
    assert result.returncode == 2 and result.stdout == ""
    assert message in result.stderr
    if "unknown" in message:
        assert ", ".join(COMMANDS) in result.stderr


def test_help_pages_open_with_an_example():
    for args in (["help"], ["synth", "--help"], ["inject", "--help"]):
        assert example_of(run(*args).stdout) is not None, args


def test_the_examples_of_synth_and_inject_run_as_written(tmp_path):
    # inject's example attacks the file synth's example writes.
    for command in ("synth", "inject"):
        example = example_of(run(command, "--help").stdout)
        assert example[:2] == ["vek", command]
        result = run(*example[1:], cwd=tmp_path)
        assert result.returncode == 0, (example, result.stderr)
    assert sorted(os.listdir(tmp_path)) == ["attacked.data", "labels.txt", "u.data"]


@pytest.fixture(scope="module")
def ratings(tmp_path_factory):
    path = tmp_path_factory.mktemp("data") / "u.data"
    result = run("synth", "--users", 40, "--items", 30, "--seed", 2, "--out", path)
    assert result.returncode == 0, result.stderr
    return path


def test_short_options_do_what_the_long_ones_do(ratings, tmp_path):
    long_run = run("detect", ratings, "--params", "0,0,0,3", "--top", 3, "--verbose", "--out",
                   tmp_path / "long")
    short_run = run("detect", ratings, "--params", "0,0,0,3", "--top", 3, "-v",
                    "-o=" + str(tmp_path / "short"))
    assert long_run.returncode == short_run.returncode == 0, short_run.stderr
    assert (tmp_path / "short" / "suspects.csv").read_bytes() == \
        (tmp_path / "long" / "suspects.csv").read_bytes()
    assert short_run.stdout.replace(str(tmp_path / "short"), str(tmp_path / "long")) == \
        long_run.stdout

    quiet = run("inject", ratings, "-o", tmp_path / "a.data", "-q", "--seed", 4)
    assert quiet.returncode == 0 and quiet.stdout == "", quiet.stderr
    assert (tmp_path / "a.data").read_bytes().startswith(ratings.read_bytes())


@pytest.mark.parametrize("args, message", [
    # A short option exists only where its long name does.
    (["synth", "--users", 3, "--items", 3, "-j", 2], "unknown option '-j'"),
    (["report", "{out}", "-o", "x"], "unknown option '-o'"),
    (["synth", "--users", 3, "--items", 3, "-x"], "unknown option '-x'"),
    # Negative numbers are values: the option's own check answers.
    (["synth", "--users", 3, "--items", 3, "--seed", -3], "--seed must be from 0"),
    (["detect", "{ratings}", "--tau", -1], "--tau"),
    (["inject", "{ratings}", "--attack-size", -0.5], "attack size"),
])
def test_short_option_and_negative_number_errors(ratings, tmp_path, args, message):
    out = tmp_path / "out"
    args = [str(a).format(out=out, ratings=ratings) for a in args]
    if args[0] != "report":
        args += ["-o", str(out)]
    result = run(*args)
    assert result.returncode == 2, result.stderr
    assert message in result.stderr
    if message.startswith("unknown option '-"):
        assert "-h (--help)" in result.stderr and "see vek %s --help" % args[0] in result.stderr
    else:
        assert "unknown option" not in result.stderr
    assert os.listdir(tmp_path) == []
