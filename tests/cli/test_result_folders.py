"""A result folder is the user's: `vek detect` and `vek calibrate` move and
remove only files a run of vek made there. A publishing journal that vek
did not write (other lines, a link, a FIFO, a folder) is refused before any
work with nothing changed; files that merely look like vek's temporaries
are left alone; and a second rating file detected into a folder replaces
the first one's set, calibration included."""

import csv
import json
import os
import subprocess
import tempfile

import pytest

VEK = os.environ.get("VEK_BIN", "vek")

_FIXTURE = tempfile.mkdtemp(prefix="vek-folder-test-")
RATINGS = os.path.join(_FIXTURE, "a.data")
OTHER = os.path.join(_FIXTURE, "b.data")
for _seed, _path in ((5, RATINGS), (6, OTHER)):
    subprocess.run([VEK, "synth", "--users", "120", "--items", "150", "--seed", str(_seed),
                    "--quiet", "--out", _path], check=True, capture_output=True, timeout=120)

FIXED = ["--params", "0.1,0,0,2", "--quiet"]
# A calibration small enough for a test: one model, one seed, short jobs.
QUICK_AUTO = ["--tau", "auto", "--models", "random", "--seeds", "1", "--max-jobs", "12",
              "--calibration-iterations", "4", "--params", "0,0,0,4", "--quiet"]


def run(*args):
    return subprocess.run([VEK, *map(str, args)], capture_output=True, text=True, timeout=300)


def snapshot(folder):
    found = {}
    for name in sorted(os.listdir(folder)):
        path = folder / name
        if path.is_symlink():
            found[name] = ("link", os.readlink(path))
        elif path.is_file():
            found[name] = path.read_bytes()
        else:
            found[name] = "other"
    return found


def calibration_rows(folder):
    """The rows of calibration.csv by key (jobs end in any order), without their times."""
    with open(folder / "calibration.csv", newline="") as f:
        return sorted((sorted((k, v) for k, v in row.items() if k != "seconds")
                       for row in csv.DictReader(f)))


@pytest.fixture
def folder(tmp_path):
    """An earlier run's set beside the user's own thesis.tex and notes.txt."""
    out = tmp_path / "d"
    assert run("detect", RATINGS, *FIXED, "--out", out).returncode == 0
    (out / "thesis.tex").write_text("the user's thesis")
    (out / "notes.txt").write_text("the user's notes")
    return out


FOREIGN_JOURNALS = [
    ("remove\tthesis.tex\n", "first line"),
    ("vek-publishing\t0123456789ab\nremove\tthesis.tex\n", "line 2"),
    ("vek-publishing\t0123456789ab\nrename\tnotes.txt\tsuspects.csv\n", "line 2"),
    # A rename of another run's temporary, or onto a name not of the set.
    ("vek-publishing\t0123456789ab\nrename\t.vek-ba9876543210.suspects.csv\tsuspects.csv\n",
     "line 2"),
    ("vek-publishing\t0123456789ab\nrename\t.vek-0123456789ab.suspects.csv\tthesis.tex\n",
     "line 2"),
    ("vek-publishing\t0123456789ab\nremove\t../thesis.tex\n", "line 2"),
]


@pytest.mark.parametrize("journal, where", FOREIGN_JOURNALS)
@pytest.mark.parametrize("command", ["detect", "calibrate"])
def test_a_journal_vek_did_not_write_is_refused_and_nothing_changes(folder, journal, where,
                                                                     command):
    (folder / ".vek-publishing").write_text(journal)
    before = snapshot(folder)
    args = FIXED if command == "detect" else ["--models", "random", "--seeds", "1", "--quiet"]
    result = run(command, RATINGS, *args, "--out", folder)
    assert result.returncode == 2, result.stderr
    assert ".vek-publishing" in result.stderr and where in result.stderr, result.stderr
    assert len(result.stderr) < 400
    assert snapshot(folder) == before


def _make_link(path, folder):
    os.symlink(folder / "thesis.tex", path)


def _make_fifo(path, folder):
    os.mkfifo(path)


def _make_folder(path, folder):
    path.mkdir()
    (path / "inside").write_text("x")


@pytest.mark.parametrize("make, kind", [(_make_link, "symbolic link"), (_make_fifo, "FIFO"),
                                        (_make_folder, "folder")])
def test_a_journal_that_is_not_a_file_is_refused_at_once(folder, make, kind):
    journal = folder / ".vek-publishing"
    make(journal, folder)
    before = snapshot(folder)
    # A FIFO would hang a reader; the timeout of run() catches that.
    result = run("detect", RATINGS, *FIXED, "--out", folder)
    assert result.returncode == 2, result.stderr
    assert f".vek-publishing is a {kind}" in result.stderr
    assert snapshot(folder) == before
    assert (folder / "thesis.tex").read_text() == "the user's thesis"


def test_files_named_like_temporaries_are_the_users(folder, tmp_path):
    look_alike = [".metrics.json.backup", ".suspects.csv.orig01", ".console.txt.XXXXXX",
                  ".vek-publishing.old", ".vek-NOTHEX123456.suspects.csv",
                  ".vek-0123456789ab.thesis.tex"]
    for name in look_alike:
        (folder / name).write_text("the user's " + name)
    result = run("detect", RATINGS, *FIXED, "--out", folder)
    assert result.returncode == 0, result.stderr
    for name in look_alike:
        assert (folder / name).read_text() == "the user's " + name
    # As the input itself: read, not removed first.
    ratings = folder / ".suspects.csv.orig01"
    ratings.write_bytes(open(RATINGS, "rb").read())
    result = run("detect", ratings, *FIXED, "--out", folder)
    assert result.returncode == 0, result.stderr
    assert ratings.read_bytes() == open(RATINGS, "rb").read()


def test_a_run_leaves_only_its_set_beside_the_users_files(folder):
    result = run("detect", RATINGS, *FIXED, "--out", folder)
    assert result.returncode == 0, result.stderr
    assert sorted(os.listdir(folder)) == ["console.txt", "flagged_ratings.csv", "notes.txt",
                                          "run.json", "suspect_items.csv", "suspects.csv", "thesis.tex"]


def test_a_second_file_detected_into_a_folder_replaces_the_first(tmp_path):
    out = tmp_path / "results"
    first = run("detect", RATINGS, *QUICK_AUTO, "--out", out)
    assert first.returncode == 0, first.stderr
    second = run("detect", OTHER, *QUICK_AUTO[:-1], "--out", out)
    assert second.returncode == 0, second.stderr
    assert "is of other ratings or options; this run's calibration replaces it" in second.stderr
    # The folder now holds the second file's set, as a run into a new folder makes it.
    fresh = tmp_path / "fresh"
    assert run("detect", OTHER, *QUICK_AUTO, "--out", fresh).returncode == 0
    assert sorted(os.listdir(out)) == sorted(os.listdir(fresh))
    assert (out / "suspects.csv").read_bytes() == (fresh / "suspects.csv").read_bytes()
    assert calibration_rows(out) == calibration_rows(fresh)
    ours, theirs = (json.loads((f / "calibration.json").read_text()) for f in (out, fresh))
    assert ours["tau"] == theirs["tau"]
    # The same file again goes on from the calibration there: no job runs twice.
    again = run("detect", OTHER, *QUICK_AUTO[:-1], "--out", out)
    assert again.returncode == 0, again.stderr
    assert "earlier jobs in" in again.stderr and "replaces it" not in again.stderr


def test_vek_calibrate_refuses_another_files_calibration_in_a_short_line(tmp_path):
    out = tmp_path / "c"
    calibrate = ["--models", "random", "--seeds", "1", "--max-jobs", "12",
                 "--calibration-iterations", "4", "--params", "0,0,0,4", "--quiet"]
    assert run("calibrate", RATINGS, *calibrate, "--out", out).returncode == 0
    before = snapshot(out)
    result = run("calibrate", OTHER, *calibrate, "--out", out)
    assert result.returncode == 2
    assert "other settings or other ratings (other ratings)" in result.stderr
    assert len(result.stderr) < 400, result.stderr
    assert snapshot(out) == before


def test_vek_calibrate_keeps_a_detect_folders_results(folder):
    # The fixture's folder holds a vek detect result: a calibration there
    # would remove suspects.csv and flagged_ratings.csv with its set.
    before = snapshot(folder)
    result = run("calibrate", RATINGS, "--models", "random", "--seeds", "1", "--quiet",
                 "--out", folder)
    assert result.returncode == 2
    assert "holds a vek detect result (suspects.csv)" in result.stderr
    assert snapshot(folder) == before
