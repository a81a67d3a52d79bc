"""Every `vek` command that writes keeps its outputs apart from its inputs
and from each other, refuses a file another run holds the lock of, and
finds an output folder it cannot use before any work: exit 2, nothing
written, the inputs as they were."""

import fcntl
import os
import stat
import subprocess

import pytest

VEK = os.environ.get("VEK_BIN", "vek")


def run(*args, cwd):
    return subprocess.run([VEK, *map(str, args)], cwd=cwd, capture_output=True, text=True,
                          timeout=300)


@pytest.fixture
def work(tmp_path):
    """A folder with ratings r.data, labels a.txt and a one-row sweep s.csv."""
    assert run("synth", "--users", 30, "--items", 20, "--out", "r.data", "--quiet",
               cwd=tmp_path).returncode == 0
    (tmp_path / "a.txt").write_text("1\n")
    result = run("sweep", "r.data", "--models", "random", "--attack-sizes", "0.1", "--fillers",
                 "0.1", "--seeds", "1", "--params", "0.2,0,0,2", "--out", "s.csv", "--quiet",
                 cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    return tmp_path


def snapshot(folder):
    return {str(p.relative_to(folder)): (p.read_bytes() if p.is_file() else None)
            for p in sorted(folder.rglob("*"))}


def link(folder, name, target):
    os.symlink(target, folder / name)


# (what the folder holds besides the fixture, command, words of the refusal)
CASES = [
    ("inject onto its ratings through a link", lambda w: link(w, "l.data", "r.data"),
     ["inject", "r.data", "--out", "l.data"], "which this command reads"),
    ("inject labels onto the ratings", None,
     ["inject", "r.data", "--out", "o.data", "--labels-out", "r.data"], "which this command reads"),
    ("report chart onto its sweep file", None, ["report", "s.csv", "--svg", "s.csv"],
     "--svg s.csv is FILE s.csv"),
    ("report chart onto a sweep file through a hard link", lambda w: os.link(w / "s.csv", w / "h.svg"),
     ["report", "s.csv", "--svg", "h.svg"], "which this command reads"),
    ("sweep onto its ratings", None,
     ["sweep", "r.data", "--models", "random", "--attack-sizes", "0.1", "--fillers", "0.1",
      "--seeds", "1", "--out", "r.data"],
     "--out r.data is RATINGS r.data"),
    ("detect results onto its ratings", lambda w: (w / "d").mkdir() or
     os.rename(w / "r.data", w / "d" / "suspects.csv"),
     ["detect", "d/suspects.csv", "--out", "d"], "--out d/suspects.csv is RATINGS"),
    ("detect metrics onto its labels", lambda w: link(w, "d", ".") ,
     ["detect", "r.data", "--labels", "metrics.json", "--out", "d"], "--labels metrics.json"),
    ("calibrate onto its ratings", lambda w: (w / "c").mkdir() or
     os.link(w / "r.data", w / "c" / "calibration.svg"),
     ["calibrate", "r.data", "--out", "c"], "--out c/calibration.svg is RATINGS r.data"),
]


@pytest.mark.parametrize("name,prepare,command,words", CASES, ids=[c[0] for c in CASES])
def test_an_output_that_is_an_input_is_refused(work, name, prepare, command, words):
    if prepare:
        prepare(work)
    if "metrics.json" in command:
        (work / "metrics.json").write_text("1\n")
    before = snapshot(work)
    result = run(*command, cwd=work)
    assert result.returncode == 2, result.stderr
    assert words in result.stderr
    assert snapshot(work) == before


# A command that would write a file another run holds the lock of.
LOCKED = [
    (["sweep", "r.data", "--models", "random", "--attack-sizes", "0.1", "--fillers", "0.1",
      "--seeds", "1", "--params", "0.2,0,0,2",
      "--out", "s.csv"], "s.csv"),
    (["calibrate", "r.data", "--out", "c"], "c/calibration.csv"),
    (["synth", "--users", "5", "--items", "5", "--out", "s.csv"], "s.csv"),
    (["inject", "r.data", "--out", "s.csv"], "s.csv"),
]


@pytest.mark.parametrize("command,locked", LOCKED, ids=[c[0][0] for c in LOCKED])
def test_a_file_another_run_writes_is_refused(work, command, locked):
    path = work / locked
    path.parent.mkdir(exist_ok=True)
    if not path.exists():
        path.write_text("")
    before = snapshot(work)
    with open(path, "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
        result = run(*command, cwd=work)
    assert result.returncode == 2, result.stderr
    assert "is being written by another vek run" in result.stderr
    assert snapshot(work) == before


def test_two_sweeps_on_one_file(work):
    # A real second run while the first holds its file: refused at once,
    # and the first one's rows stay whole.
    grid = ["sweep", "r.data", "--models", "random,average", "--attack-sizes", "0.1,0.2",
            "--fillers", "0.1,0.2", "--seeds", "8", "--params", "0.2,0,0,60", "--jobs", "1",
            "--out", "two.csv", "--quiet"]
    first = subprocess.Popen([VEK, *grid], cwd=work, stderr=subprocess.PIPE, text=True)
    try:
        for _ in range(3000):
            if (work / "two.csv").exists() or first.poll() is not None:
                break
            os.sched_yield()
        second = run(*grid, cwd=work)
        finished = first.poll() is not None
    finally:
        first.wait(timeout=300)
    if finished:
        pytest.skip("the first sweep ended before the second started")
    assert second.returncode == 2 and "being written by another vek run" in second.stderr
    assert first.returncode == 0
    assert run(*grid, cwd=work).stdout == ""  # complete: nothing to run, every row whole


def test_missing_parents_are_made_and_a_refused_run_leaves_none(work):
    result = run("detect", "r.data", "--out", "new/deeper/d", "--quiet", cwd=work)
    assert result.returncode == 0, result.stderr
    assert (work / "new/deeper/d/suspects.csv").is_file()
    # Bad input after the folder was made: the folders made go again.
    (work / "bad.data").write_text("1 2 x\n")
    result = run("detect", "bad.data", "--out", "other/d", "--quiet", cwd=work)
    assert result.returncode == 2 and not (work / "other").exists()


@pytest.mark.parametrize("command", [["detect", "r.data"], ["calibrate", "r.data"]])
def test_an_unusable_folder_is_found_before_the_work(work, command):
    # /proc takes no new folder, even for root.
    result = run(*command, "--out", "/proc/vek-test/d", cwd=work)
    assert result.returncode == 2
    assert "--out /proc/vek-test/d: cannot create the folder" in result.stderr
    assert "Ratings:" not in result.stdout  # the matrix was never read


# Outputs are renamed into place; a FIFO, a device or a folder at the output
# path must stay what it is, and the command ends with exit 2.
SPECIAL = [
    ("synth", ["synth", "--users", 10, "--items", 10, "--quiet", "--out", "{out}"]),
    ("inject", ["inject", "r.data", "--model", "random", "--quiet", "--out", "{out}",
                "--labels-out", "labels.txt"]),
    ("report", ["report", "s.csv", "--svg", "{out}"]),
    ("sweep", ["sweep", "r.data", "--models", "random", "--attack-sizes", "0.1", "--fillers",
               "0.1", "--seeds", "1", "--params", "0.2,0,0,2", "--quiet", "--out", "{out}"]),
]


@pytest.mark.parametrize("kind", ["fifo", "folder", "device"])
@pytest.mark.parametrize("name,command", SPECIAL, ids=[c[0] for c in SPECIAL])
def test_an_output_that_is_not_a_regular_file_is_left_alone(work, kind, name, command):
    out = work / "special"
    if kind == "fifo":
        os.mkfifo(out)
    elif kind == "folder":
        out.mkdir()
    else:
        try:
            os.mknod(out, 0o666 | stat.S_IFCHR, os.makedev(1, 3))  # a null device
        except PermissionError:
            pytest.skip("making a device needs root")
    before = os.lstat(out)
    result = run(*[str(a).replace("{out}", str(out)) for a in command], cwd=work)
    after = os.lstat(out)
    assert result.returncode == 2, result.stderr
    assert any(w in result.stderr for w in ("is a FIFO", "is a folder", "not a folder",
                                            "is a character device")), result.stderr
    assert stat.S_IFMT(after.st_mode) == stat.S_IFMT(before.st_mode)
    assert after.st_ino == before.st_ino
