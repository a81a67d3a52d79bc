"""A sweep file records the ratings its rows ran on: `vek sweep` resumes
only on the same ratings (whatever their layout), refuses other ratings
and rows too old to tell, and `vek report` never averages rows of two
data sets. Each refusal is exit 2 with the file as it was."""

import os
import subprocess

import pytest

VEK = os.environ.get("VEK_BIN", "vek")
GRID = ["--models", "random", "--attack-sizes", "0.1", "--fillers", "0.1", "--seeds", "2",
        "--params", "0.2,0,0,2", "--quiet"]


def run(*args, cwd):
    return subprocess.run([VEK, *map(str, args)], cwd=cwd, capture_output=True, text=True,
                          timeout=300)


@pytest.fixture
def work(tmp_path):
    for name, seed in (("r.data", 1), ("other.data", 2)):
        assert run("synth", "--users", 30, "--items", 20, "--seed", seed, "--out", name,
                   "--quiet", cwd=tmp_path).returncode == 0
    # The first seed's job only, so that a resume has a job left to run.
    result = run("sweep", "r.data", *GRID, "--shard", "1/2", "--out", "s.csv", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    return tmp_path


def test_rows_record_the_ratings(work):
    assert ";data=30x20-" in (work / "s.csv").read_text()


def test_resume_on_the_same_ratings_in_another_layout(work):
    text = (work / "r.data").read_text()
    (work / "r.csv").write_text(text.replace("\t", ",").replace("\n", "\r\n"))
    result = run("sweep", "r.csv", *GRID, "--shard", "1/2", "--out", "s.csv", cwd=work)
    assert result.returncode == 0, result.stderr


@pytest.mark.parametrize("change,ratings,words", [
    (None, "other.data", "holds rows of other ratings"),
    (lambda text: text.replace(";data=", ";old="), "r.data", "do not record the ratings"),
], ids=["other ratings", "rows without the identity"])
def test_resume_refused(work, change, ratings, words):
    path = work / "s.csv"
    if change:
        path.write_text(change(path.read_text()))
    before = path.read_bytes()
    result = run("sweep", ratings, *GRID, "--out", "s.csv", cwd=work)
    assert result.returncode == 2 and words in result.stderr, result.stderr
    assert path.read_bytes() == before


def test_report_refuses_rows_of_two_data_sets(work):
    result = run("sweep", "other.data", *GRID, "--shard", "2/2", "--out", "t.csv", cwd=work)
    assert result.returncode == 0, result.stderr
    result = run("report", "s.csv", "t.csv", cwd=work)
    assert result.returncode == 2 and "different settings" in result.stderr


@pytest.mark.parametrize("command", ["sweep", "calibrate"])
def test_a_row_with_an_infinite_metric_is_refused_on_resume(work, command):
    # An inf AUC in calibration.csv once moved the calibration's choice.
    if command == "sweep":
        path, args = work / "s.csv", ["sweep", "r.data", *GRID, "--out", "s.csv"]
    else:
        args = ["calibrate", "r.data", "--models", "random", "--seeds", "1", "--quiet", "--out",
                "cal"]
        assert run(*args, cwd=work).returncode == 0
        path = work / "cal" / "calibration.csv"
    header, first, *rest = path.read_text().splitlines()
    fields = first.split(",")
    fields[header.split(",").index("auc")] = "inf"
    path.write_text("\n".join([header, ",".join(fields), *rest]) + "\n")
    before = path.read_text()
    result = run(*args, cwd=work)
    assert result.returncode == 2
    assert (f"{path.relative_to(work)}:2: malformed row: column auc must hold a number from 0 "
            "to 1 or nan, not 'inf'") in result.stderr
    assert path.read_text() == before
