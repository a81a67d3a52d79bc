"""`vek sweep` end to end: one row per job, the same rows whatever the
number of workers, resume after a kill, shards that make up the grid,
Ctrl-C, and bad input that writes nothing."""

import csv
import io
import os
import signal
import subprocess
import time

import pytest

VEK = os.environ.get("VEK_BIN", "vek")

GRID = ["--models", "random,average,bandwagon", "--attack-sizes", "0.05,0.1",
        "--fillers", "0.1,0.2", "--seeds", "2", "--params", "0.2,0,0,6", "--detectors", "vek"]
GRID_SIZE = 3 * 2 * 2 * 2


def run(*args, cwd=None):
    return subprocess.run([VEK, *map(str, args)], cwd=cwd, capture_output=True, text=True,
                          timeout=300)


def write_synthetic(path, **options):
    """Honest ratings from `vek synth` in the u.data layout."""
    flags = [part for name, value in options.items() for part in ("--" + name, value)]
    result = run("synth", *flags, "--out", path, "--quiet")
    assert result.returncode == 0, result.stderr


def rows_of(text):
    """Rows of a sweep file (or of concatenated ones) as dicts, headers
    skipped."""
    lines = text.splitlines()
    header = lines[0]
    body = "\n".join(line for line in lines[1:] if line != header)
    return list(csv.DictReader(io.StringIO(header + "\n" + body)))


def by_key(rows):
    """Rows by key without the one column that depends on the run."""
    result = {}
    for row in rows:
        row = dict(row)
        del row["seconds"]
        assert row["key"] not in result, "repeated " + row["key"]
        result[row["key"]] = row
    return result


@pytest.fixture(scope="module")
def ratings(tmp_path_factory):
    path = tmp_path_factory.mktemp("data") / "u.data"
    write_synthetic(path, users=60, items=40, density=0.15, seed=4)
    return path


@pytest.fixture(scope="module")
def serial(ratings, tmp_path_factory):
    out = tmp_path_factory.mktemp("serial") / "sweep.csv"
    result = run("sweep", ratings, *GRID, "--jobs", "1", "--out", out)
    assert result.returncode == 0, result.stderr
    return result, out


def test_one_row_per_job_with_header_and_metrics(serial):
    result, out = serial
    text = out.read_text()
    header = text.splitlines()[0].split(",")
    for column in ("key", "model", "attack_size", "filler_size", "tau", "seed", "seconds",
                   "precision_at_k", "recall_at_k", "auc", "precision", "recall", "f1",
                   "rating_precision", "rating_recall", "rating_f1"):
        assert column in header
    rows = rows_of(text)
    assert len(by_key(rows)) == GRID_SIZE
    assert {row["model"] for row in rows} == {"random", "average", "bandwagon"}
    for row in rows:
        assert row["attackers"] == ("3" if row["attack_size"] == "0.05" else "6")
        assert 0 <= float(row["auc"]) <= 1 and float(row["seconds"]) > 0
        assert row["tau"] == "0.2" and row["iterations_used"] == "6"
    assert "12/24 jobs done" in result.stderr or "24/24 jobs done" in result.stderr
    assert "24 rows in" in result.stdout


def test_several_workers_give_the_rows_of_one(ratings, serial, tmp_path):
    out = tmp_path / "parallel.csv"
    result = run("sweep", ratings, *GRID, "--jobs", "4", "--out", out)
    assert result.returncode == 0, result.stderr
    assert by_key(rows_of(out.read_text())) == by_key(rows_of(serial[1].read_text()))


def test_blas_threads_leave_the_rows_of_the_fast_route_alone(ratings, tmp_path):
    """--threads sets the BLAS threads of the jobs' fast route: the detection
    itself, and so every metric, is the same on one thread and on three."""
    rows = []
    for threads in ("1", "3"):
        out = tmp_path / ("threads%s.csv" % threads)
        result = run("sweep", ratings, *GRID, "--fast", "--jobs", "2", "--threads", threads,
                     "--out", out)
        assert result.returncode == 0, result.stderr
        rows.append(by_key(rows_of(out.read_text())))
    assert rows[0] == rows[1]


def test_resumes_a_killed_sweep_without_repeating_or_losing_a_row(ratings, serial, tmp_path):
    full = serial[1].read_text()
    lines = full.splitlines(keepends=True)
    out = tmp_path / "sweep.csv"
    out.write_text("".join(lines[:8]) + lines[8][:25])  # header, 7 rows, a torn one
    result = run("sweep", ratings, *GRID, "--out", out)
    assert result.returncode == 0, result.stderr
    assert "7 done earlier" in result.stderr and "cut short" in result.stderr
    resumed = out.read_text()
    assert resumed.startswith("".join(lines[:8]))  # kept rows untouched
    assert by_key(rows_of(resumed)) == by_key(rows_of(full))

    again = run("sweep", ratings, *GRID, "--out", out)
    assert again.returncode == 0 and "Nothing to run" in again.stdout
    assert out.read_text() == resumed


def test_shards_concatenate_into_the_whole_grid(ratings, serial, tmp_path):
    parts = []
    for index in (1, 2, 3):
        out = tmp_path / f"shard{index}.csv"
        result = run("sweep", ratings, *GRID, "--shard", f"{index}/3", "--out", out)
        assert result.returncode == 0, result.stderr
        parts.append(out.read_text())
        assert len(rows_of(parts[-1])) == GRID_SIZE // 3
    assert by_key(rows_of("".join(parts))) == by_key(rows_of(serial[1].read_text()))


def test_ctrl_c_keeps_finished_rows_and_a_rerun_completes(tmp_path):
    data = tmp_path / "u.data"
    write_synthetic(data, users=250, items=200, seed=9)
    out = tmp_path / "sweep.csv"
    # Jobs long enough to be caught running; one at a time, so the signal
    # comes while the second runs.
    grid = ["--models", "random", "--attack-sizes", "0.05,0.1", "--fillers", "0.05",
            "--seeds", "2", "--params", "0.2,0,0,300", "--detectors", "vek"]
    process = subprocess.Popen([VEK, "sweep", str(data), *grid, "--jobs", "1", "--out", str(out)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.time() + 120
    while time.time() < deadline and process.poll() is None:
        if out.exists() and len(out.read_text().splitlines()) >= 2:
            break
        time.sleep(0.05)
    assert process.poll() is None, "the sweep ended before it could be interrupted"
    process.send_signal(signal.SIGINT)
    _, stderr = process.communicate(timeout=120)
    assert process.returncode == 130, stderr
    assert "interrupted" in stderr
    text = out.read_text()
    assert text.endswith("\n")
    kept = rows_of(text)
    assert 1 <= len(kept) < 4

    result = run("sweep", data, *grid, "--out", out)
    assert result.returncode == 0, result.stderr
    final = rows_of(out.read_text())
    assert len(by_key(final)) == 4
    assert final[:len(kept)] == kept


def test_size_limit_is_checked_before_anything_runs(tmp_path):
    big = tmp_path / "diagonal.data"
    big.write_text("".join(f"{i}\t{i}\t{1 + i % 5}\n" for i in range(1, 46001)))
    out = tmp_path / "sweep.csv"
    result = run("sweep", big, "--models", "random", "--attack-sizes", "0.01,0.1",
                 "--fillers", "0.0001", "--out", out)
    assert result.returncode == 2
    assert result.stderr.count("\n") == 1, result.stderr
    assert not out.exists()


BAD_GRIDS = [
    (["--models", "random,sybil"], "unknown attack model 'sybil'"),
    (["--intents", "boost"], "unknown intent 'boost'"),
    (["--attack-sizes", "0.05,0"], "(0, 1]"),
    (["--attack-sizes", "1.5"], "(0, 1]"),
    (["--fillers", "2"], "(0, 1]"),
    (["--fillers", "1"], "filler"),  # all 40 items: none left for the target
    (["--target", "999"], "'999'"),
    (["--models", "lovehate"], "nuke"),
    (["--shard", "0/3"], "shard"),
    (["--shard", "4/3"], "1..3"),
    (["--shard", "two"], "I/N"),
    (["--seeds", "0"], "--seeds"),
    (["--taus", "0.1,-1"], "tau"),
    (["--params", "1,2"], "--params"),
    (["--params", "0,0,0,2.5"], "--params 0,0,0,2.5: num_iterations must be a whole number"),
    (["--taus", "0.2,1e-300"], "--taus: tau 1e-300 is too small: "),
    (["--jobs", "0"], "--jobs"),
    (["--threads", "0"], "--threads"),
]


@pytest.mark.parametrize("change, message", BAD_GRIDS)
def test_bad_grid_writes_nothing(ratings, tmp_path, change, message):
    options = {"--models": "random", "--attack-sizes": "0.05", "--fillers": "0.1"}
    extra = []
    for name, value in zip(change[::2], change[1::2]):
        if name in options:
            options[name] = value
        else:
            extra += [name, value]
    args = [item for pair in options.items() for item in pair] + extra
    out = tmp_path / "sweep.csv"
    result = run("sweep", ratings, *args, "--out", out)
    assert result.returncode == 2, result.stderr
    assert message in result.stderr, result.stderr
    assert result.stderr.count("\n") == 1, result.stderr
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("content", [
    "1\t2\t5\n",                             # a rating file, not a sweep's
    "key,model\nrandom;push,random\n",      # another header
])
def test_foreign_out_file_is_refused_and_left_as_it_was(ratings, tmp_path, content):
    out = tmp_path / "sweep.csv"
    out.write_text(content)
    result = run("sweep", ratings, "--models", "random", "--attack-sizes", "0.05",
                 "--fillers", "0.1", "--out", out)
    assert result.returncode == 2
    assert "not a sweep file" in result.stderr
    assert out.read_text() == content


def test_out_file_of_other_settings_or_a_folder_is_refused(ratings, serial, tmp_path):
    out = tmp_path / "sweep.csv"
    out.write_text(serial[1].read_text())
    other = [arg if arg != "0.2,0,0,6" else "0.2,0,0,7" for arg in GRID]
    result = run("sweep", ratings, *other, "--out", out)
    assert result.returncode == 2 and "other settings" in result.stderr
    assert out.read_text() == serial[1].read_text()
    folder = run("sweep", ratings, *GRID, "--out", tmp_path)
    assert folder.returncode == 2 and "folder" in folder.stderr


def test_missing_options_and_files(ratings, tmp_path):
    for args, message in [
        ([ratings, "--attack-sizes", "0.05", "--fillers", "0.1", "--out", tmp_path / "s.csv"],
         "--models"),
        ([ratings, "--models", "random", "--attack-sizes", "0.05", "--fillers", "0.1"], "--out"),
        ([tmp_path / "none.data", "--models", "random", "--attack-sizes", "0.05",
          "--fillers", "0.1", "--out", tmp_path / "s.csv"], "none.data"),
    ]:
        result = run("sweep", *args)
        assert result.returncode == 2 and message in result.stderr, result.stderr
    assert os.listdir(tmp_path) == []


def test_help_describes_every_option():
    result = run("sweep", "--help")
    assert result.returncode == 0
    for option in ("--models", "--intents", "--attack-sizes", "--fillers", "--seeds", "--taus",
                   "--params", "--jobs", "--shard", "--out", "--target", "--target-band",
                   "--base-seed", "--k", "--fast", "--exact", "--threads", "--layout",
                   "--quiet"):
        assert option in result.stdout
    # The example right after the usage (which takes two lines).
    assert result.stdout.splitlines()[2].startswith("Example: vek sweep u.data ")


def test_progress_off_a_terminal_is_a_line_every_few_seconds_not_one_per_job(serial):
    result, _ = serial
    lines = [line for line in result.stderr.splitlines() if "jobs done" in line]
    # 24 quick jobs: at most one line per 10 s while they run, then the final one.
    assert 1 <= len(lines) <= 3, result.stderr
    assert lines[-1].startswith("vek sweep: 24/24 jobs done, elapsed ") and \
        lines[-1].endswith(" in all")


NO_TAU_GRID = ["--models", "random,average", "--attack-sizes", "0.1", "--fillers", "0.1",
               "--seeds", "2", "--params", "0,0,0,6", "--detectors", "vek"]


def test_without_taus_it_sweeps_the_calibrated_band_and_resumes(ratings, tmp_path):
    out = tmp_path / "sweep.csv"
    result = run("sweep", ratings, *NO_TAU_GRID, "--out", out)
    assert result.returncode == 0, result.stderr
    said = [line for line in result.stderr.splitlines()
            if line.startswith("vek sweep: no --taus: calibrated tau")]
    assert len(said) == 1, result.stderr
    assert "(band " in said[0] and (" on %s; sweeping taus " % ratings) in said[0]
    taus = said[0].rsplit(" ", 1)[1].split(",")
    assert len(taus) == 3 and [float(t) for t in taus] == sorted(float(t) for t in taus)
    rows = rows_of(out.read_text())
    assert sorted({row["tau"] for row in rows}, key=float) == taus
    assert len(rows) == 3 * 2 * 2 and all("fast=on" in row["settings"] for row in rows)
    # The calibration's own rows sit beside the sweep, for a resume to find.
    calibration = tmp_path / "sweep.csv.calibration.csv"
    jobs = len(rows_of(calibration.read_text()))
    assert "vek sweep: calibration: %d/%d jobs done" % (jobs, jobs) in result.stderr

    # A sweep killed after 5 rows: the same command calibrates again from
    # the kept rows (no job run), chooses the same taus and runs the rest.
    full = out.read_text()
    out.write_text("".join(full.splitlines(keepends=True)[:6]))
    kept_calibration = calibration.read_text()
    resumed = run("sweep", ratings, *NO_TAU_GRID, "--out", out)
    assert resumed.returncode == 0, resumed.stderr
    assert "%d earlier jobs in %s" % (jobs, calibration) in resumed.stderr
    assert said[0] in resumed.stderr and "5 done earlier, 7 to run" in resumed.stderr
    assert calibration.read_text() == kept_calibration
    assert by_key(rows_of(out.read_text())) == by_key(rows)


def test_taus_size_keeps_the_modules_size_default(ratings, tmp_path):
    out = tmp_path / "sweep.csv"
    result = run("sweep", ratings, *NO_TAU_GRID, "--taus", "size", "--out", out)
    assert result.returncode == 0, result.stderr
    assert "calibrat" not in result.stderr
    assert {row["tau"] for row in rows_of(out.read_text())} == {"default"}
    assert not (tmp_path / "sweep.csv.calibration.csv").exists()


def test_one_warning_each_for_jobs_that_diverge_or_flag_nobody_or_everybody(ratings, tmp_path):
    out = tmp_path / "sweep.csv"
    result = run("sweep", ratings, *NO_TAU_GRID, "--taus", "0.0001,0.03,0.3,1000", "--out", out)
    assert result.returncode == 0, result.stderr
    warnings = [line for line in result.stderr.splitlines() if line.startswith("vek: warning:")]
    assert len(warnings) == 3, result.stderr
    # A diverged job is a row that says so, not a failed sweep.
    assert warnings[0].startswith("vek: warning: the decomposition diverged in 4 of 16 VEK jobs "
                                  "(tau 0.0001)")
    assert warnings[1].startswith("vek: warning: S flags no rating in 4 of 16 VEK jobs (tau 1000)")
    assert warnings[2].startswith(
        "vek: warning: S flags ratings of every user in 4 of 16 VEK jobs (tau 0.03)")
    diverged = [row for row in rows_of(out.read_text()) if float(row["tau"]) == 1e-4]
    assert len(diverged) == 4
    assert all(row["flagged_users"] == "-1" and row["auc"] == "nan" for row in diverged)


def test_exact_runs_the_modules_route_and_says_so_in_the_settings(ratings, serial, tmp_path):
    out = tmp_path / "exact.csv"
    result = run("sweep", ratings, *GRID, "--exact", "--out", out)
    assert result.returncode == 0, result.stderr
    exact = by_key(rows_of(out.read_text()))
    fast = by_key(rows_of(serial[1].read_text()))
    assert exact.keys() == fast.keys()
    for key in exact:
        assert "fast=off" in exact[key]["settings"] and "fast=on" in fast[key]["settings"]
        for column in ("precision_at_k", "auc", "flagged_users"):
            assert float(exact[key][column]) == pytest.approx(float(fast[key][column]),
                                                              abs=1e-9), (key, column)
    # A file of exact rows (the default before) is not mixed with fast ones;
    # the error says how to go on with it.
    before = out.read_text()
    mixed = run("sweep", ratings, *GRID, "--out", out)
    assert mixed.returncode == 2 and "add --exact to go on" in mixed.stderr
    assert out.read_text() == before
