"""`vek calibrate` and `vek detect --tau auto` end to end: the three files,
the same choice for the same options, resume, probes that never reach the
outputs, labels that never reach the calibration, Ctrl-C, and bad options
that write nothing."""

import csv
import io
import json
import math
import os
import re
import signal
import subprocess
import time

import pytest

VEK = os.environ.get("VEK_BIN", "vek")

# Small and quick: one probe model, one seed, 8 iterations per job.
QUICK = ["--models", "random", "--seeds", "1", "--probe-size", "0.05",
         "--params", "0,0,0,8", "--jobs", "4"]


def run(*args, cwd=None):
    return subprocess.run([VEK, *map(str, args)], cwd=cwd, capture_output=True, text=True,
                          timeout=300)


@pytest.fixture(scope="module")
def ratings(tmp_path_factory):
    path = tmp_path_factory.mktemp("data") / "u.data"
    result = run("synth", "--users", 150, "--items", 200, "--density", 0.1, "--seed", 3,
                 "--out", path)
    assert result.returncode == 0, result.stderr
    return path


@pytest.fixture(scope="module")
def calibrated(ratings, tmp_path_factory):
    out = tmp_path_factory.mktemp("calib") / "out"
    result = run("calibrate", ratings, *QUICK, "--out", out)
    assert result.returncode == 0, result.stderr
    return result, out


def without_run(path):
    """calibration.json without its run record, which names the command
    line and the times."""
    choice = json.loads(path.read_text())
    choice.pop("run")
    return choice


def users_of(path):
    with open(path) as f:
        return {line.split("\t")[0] for line in f if line.strip()}


def test_writes_rows_choice_and_chart(calibrated, tmp_path):
    result, out = calibrated
    assert sorted(os.listdir(out)) == ["calibration.csv", "calibration.json", "calibration.svg"]
    choice = json.loads((out / "calibration.json").read_text())
    low, high = choice["band"]["low"], choice["band"]["high"]
    assert choice["band"]["found"] and low <= choice["tau"] <= high
    assert [t["tau"] for t in choice["taus"]] == sorted(t["tau"] for t in choice["taus"])
    assert any(t["in_band"] for t in choice["taus"])
    assert choice["probes"]["models"] == ["random"] and choice["probes"]["profiles_per_job"] == 8
    assert "geometric mean" in choice["rule"]
    with open(out / "calibration.csv", newline="") as f:
        rows = list(csv.DictReader(f))
    assert len(rows) == choice["jobs"]["run"] == sum(t["jobs"] for t in choice["taus"])
    assert {float(row["tau"]) for row in rows} == {t["tau"] for t in choice["taus"]}
    assert "Chosen tau" in result.stdout and "band" in result.stdout
    svg = (out / "calibration.svg").read_text()
    assert "band" in svg and "chosen tau" in svg

    report = run("report", out / "calibration.csv", "--svg", tmp_path / "chart.svg")
    assert report.returncode == 0, report.stderr
    assert "tau" in report.stdout


def test_report_of_a_sampled_calibration_speaks_in_the_files_taus(ratings, tmp_path):
    # The jobs run on 100 of the 150 users; the file's taus are the sample's
    # carried back, and vek report must read them as vek calibrate prints them.
    out = tmp_path / "out"
    result = run("calibrate", ratings, *QUICK, "--sample-users", 100, "--out", out)
    assert result.returncode == 0, result.stderr
    choice = json.loads((out / "calibration.json").read_text())
    chosen = re.search(r"^Chosen tau (\S+) ", result.stdout, re.M).group(1)
    assert chosen == "%.4g" % choice["tau"]
    report = run("report", out / "calibration.csv", "--format", "csv")
    assert report.returncode == 0, report.stderr
    reported = [float(row["tau"]) for row in csv.DictReader(io.StringIO(report.stdout))]
    assert reported == [float("%g" % t["tau"]) for t in choice["taus"]]
    # The band's edges and the best tau, as the command chose them, are rows.
    for tau in (choice["band"]["low"], choice["band"]["high"], choice["best"]["tau"]):
        assert float("%g" % tau) in reported
    with open(out / "calibration.csv", newline="") as f:
        sample_taus = {float(row["tau"]) for row in csv.DictReader(f)}
    assert not sample_taus & set(reported)
    # The chart against tau marks the same taus on its axis.
    chart = tmp_path / "chart.svg"
    assert run("report", out / "calibration.csv", "--svg", chart).returncode == 0


def test_same_options_same_choice_and_a_rerun_reuses_every_row(ratings, calibrated, tmp_path):
    _, out = calibrated
    again = run("calibrate", ratings, *QUICK[:-2], "--jobs", 1, "--out", tmp_path / "again")
    assert again.returncode == 0, again.stderr
    assert without_run(tmp_path / "again" / "calibration.json") == \
        without_run(out / "calibration.json")

    before = (out / "calibration.csv").read_text()
    resumed = run("calibrate", ratings, *QUICK, "--out", out)
    assert resumed.returncode == 0, resumed.stderr
    assert "earlier jobs" in resumed.stderr
    assert (out / "calibration.csv").read_text() == before
    choice = json.loads((out / "calibration.json").read_text())
    assert choice["jobs"]["run"] == 0 and choice["jobs"]["reused"] == len(before.splitlines()) - 1


def test_detect_auto_ranks_only_the_files_users_and_ignores_labels(ratings, calibrated, tmp_path):
    labels = tmp_path / "labels.txt"
    labels.write_text("1\n2\n3\n")
    plain = run("detect", ratings, "--tau", "auto", *QUICK, "--out", tmp_path / "plain")
    labelled = run("detect", ratings, "--tau", "auto", *QUICK, "--labels", labels,
                   "--out", tmp_path / "labelled")
    assert plain.returncode == 0 and labelled.returncode == 0, plain.stderr + labelled.stderr
    assert sorted(os.listdir(tmp_path / "labelled")) == [
        "calibration.csv", "calibration.json", "calibration.svg", "console.txt",
        "flagged_ratings.csv", "metrics.json", "run.json", "suspect_items.csv", "suspects.csv"]
    # The labels change the final metrics only.
    choice = (tmp_path / "plain" / "calibration.json").read_text()
    assert without_run(tmp_path / "labelled" / "calibration.json") == \
        without_run(tmp_path / "plain" / "calibration.json")
    tau = json.loads(choice)["tau"]
    first = json.loads((calibrated[1] / "calibration.json").read_text())
    assert (tau, json.loads(choice)["taus"]) == (first["tau"], first["taus"])
    for folder in ("plain", "labelled"):
        with open(tmp_path / folder / "suspects.csv", newline="") as f:
            suspects = {row["user"] for row in csv.DictReader(f)}
        assert suspects == users_of(ratings)  # no probe among them
        console = (tmp_path / folder / "console.txt").read_text()
        assert "#users=150, #items=200" in console
    assert "Tau chosen by calibration" in plain.stdout
    assert "tau=%.4g (calibrated)" % tau in plain.stdout
    # The module's lines stay out of standard output unless asked for.
    assert "----------------Iteration" not in plain.stdout
    # The calibration chose the score with tau; the summary says which.
    score = json.loads(choice)["score"]
    assert score in ("items", "residual")
    assert ("Users ranked by: " + score) in plain.stdout
    verbose = run("detect", ratings, "--tau", str(tau), "--score", score, "--params", "0,0,0,8",
                  "--verbose", "--out", tmp_path / "verbose")
    assert verbose.returncode == 0, verbose.stderr
    assert verbose.stdout.count("----------------Iteration") == 8
    with open(tmp_path / "verbose" / "suspects.csv") as f, \
            open(tmp_path / "plain" / "suspects.csv") as g:
        assert f.read() == g.read()  # --tau T --score S is what auto chose


@pytest.mark.parametrize("command, args, message", [
    ("calibrate", ["--probe-size", "0"], "probe size"),
    ("calibrate", ["--filler", "2"], "filler size"),
    ("calibrate", ["--models", "random,bogus"], "unknown attack model 'bogus'"),
    ("calibrate", ["--models", "lovehate"], "only nukes"),
    ("calibrate", ["--seeds", "0"], "--seeds"),
    ("calibrate", ["--threads", "0"], "--threads"),
    ("calibrate", ["--max-jobs", "5"], "at least the coarse grid"),
    ("calibrate", ["--params", "0,0,1"], "four values"),
    ("calibrate", ["--target", "no-such-item"], "no-such-item"),
    ("calibrate", [], "expects one rating file"),
    ("detect", ["--tau", "-1"], "--tau must be auto, size or a finite number > 0"),
    ("detect", ["--tau", "fast"], "--tau"),
    ("detect", ["--tau", "0.1", "--seeds", "3"], "needs --tau auto"),
    ("detect", ["--tau", "size", "--models", "random"], "needs --tau auto"),
    ("detect", ["--fast", "--exact"], "--fast and --exact"),
    ("calibrate", ["--fast", "--exact"], "--fast and --exact"),
    ("calibrate", ["--chart-format", "jpeg"], "--chart-format must be svg, png or pdf"),
    ("calibrate", ["--sample-users", "0"], "--sample-users must be"),
    ("calibrate", ["--sample-users", "half"], "--sample-users"),
    # One or two users ranked one probe first at every tau: best objective 1.
    ("calibrate", ["--sample-users", "2"], "a sample of 2 users is too small for the probes: the "
     "probe size 0.02 makes 0.04 profiles of it, under one; give the sample at least 25 users"),
    ("calibrate", ["--params", "0,0,0,7.5"], "--params 0,0,0,7.5: num_iterations must be"),
    ("detect", ["--params", "1e-300,0,0,0"], "tau 1e-300 is too small"),
    ("detect", ["--tau", "0.1", "--sample-users", "50"], "needs --tau auto"),
    ("detect", ["--tau", "auto", "--probe-size", "1.5"], "probe size"),
])
def test_bad_options_exit_2_and_write_nothing(ratings, tmp_path, command, args, message):
    out = tmp_path / "out"
    positional = [] if args == [] and command == "calibrate" else [ratings]
    result = run(command, *positional, *args, "--out", out)
    assert result.returncode == 2
    assert message in result.stderr
    assert not out.exists()


def test_a_sample_of_users_is_named_and_its_taus_are_the_files(ratings, calibrated, tmp_path):
    out = tmp_path / "sampled"
    result = run("calibrate", ratings, *QUICK, "--sample-users", 100, "--out", out)
    assert result.returncode == 0, result.stderr
    assert "jobs on a sample of 100 of the 150 users, taus carried back" in result.stdout
    choice = json.loads((out / "calibration.json").read_text())
    factor = (math.sqrt(100) + math.sqrt(200)) / (math.sqrt(150) + math.sqrt(200))
    assert choice["sample"] == {"users": 100, "of": 150, "tau_factor": pytest.approx(factor)}
    assert choice["middle_tau"] == 0.3769  # the file's, not the sample's
    with open(out / "calibration.csv") as f:
        rows = list(csv.DictReader(f))
    assert {int(r["users"]) for r in rows} == {105}  # the sample and its 5 probes
    job_taus = sorted({float(r["tau"]) for r in rows})
    assert [t["tau"] for t in choice["taus"]] == pytest.approx([t * factor for t in job_taus])
    # All users: the calibration without a sample.
    _, whole = calibrated
    assert json.loads((whole / "calibration.json").read_text())["sample"] == \
        {"users": 150, "of": 150, "tau_factor": 1}


def test_a_calibration_file_of_other_ratings_is_refused_and_kept(calibrated, tmp_path):
    other = tmp_path / "other.data"
    assert run("synth", "--users", 150, "--items", 200, "--density", 0.1, "--seed", 4,
               "--out", other).returncode == 0
    out = tmp_path / "out"
    out.mkdir()
    (out / "calibration.csv").write_text((calibrated[1] / "calibration.csv").read_text())
    before = (out / "calibration.csv").read_text()
    result = run("calibrate", other, *QUICK, "--out", out)
    assert result.returncode == 2
    assert "other settings or other ratings" in result.stderr
    assert (out / "calibration.csv").read_text() == before
    assert sorted(os.listdir(out)) == ["calibration.csv"]


def test_ctrl_c_keeps_finished_jobs_and_the_same_command_goes_on(ratings, calibrated, tmp_path):
    out = tmp_path / "out"
    args = [VEK, "calibrate", str(ratings), *QUICK[:-2], "--jobs", "1",
            "--calibration-iterations", "30", "--out", str(out)]
    process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    # Rows go to a journal while the calibration runs.
    journal = out / ".calibration.csv.partial"
    deadline = time.time() + 120
    while time.time() < deadline and (not journal.exists() or
                                      len(journal.read_text().splitlines()) < 3):
        time.sleep(0.05)
    process.send_signal(signal.SIGINT)
    _, stderr = process.communicate(timeout=120)
    assert process.returncode == 130, stderr
    assert "interrupted" in stderr and "run the same command again" in stderr
    kept = journal.read_text().splitlines()
    assert len(kept) >= 3
    assert sorted(os.listdir(out)) == [".calibration.csv.partial"]

    finished = subprocess.run(args, capture_output=True, text=True, timeout=300)
    assert finished.returncode == 0, finished.stderr
    assert "earlier jobs" in finished.stderr
    assert sorted(os.listdir(out)) == ["calibration.csv", "calibration.json", "calibration.svg"]
    choice = json.loads((out / "calibration.json").read_text())
    assert choice["jobs"]["reused"] >= len(kept) - 1
    assert (out / "calibration.csv").read_text().splitlines()[:len(kept)] == kept


def test_a_folder_holds_exactly_the_last_runs_files(ratings, tmp_path):
    out = tmp_path / "out"
    labels = tmp_path / "labels.txt"
    labels.write_text("1\n2\n")
    steps = [
        (["detect", ratings, "--tau", "auto", *QUICK, "--labels", labels],
         ["calibration.csv", "calibration.json", "calibration.svg", "console.txt",
          "flagged_ratings.csv", "metrics.json", "run.json", "suspect_items.csv",
          "suspects.csv"]),
        # No labels, no calibration: the earlier metrics and calibration go.
        (["detect", ratings, "--tau", "0.1", "--params", "0,0,0,3"],
         ["console.txt", "flagged_ratings.csv", "run.json", "suspect_items.csv", "suspects.csv"]),
        # vek calibrate keeps a detection's results: it is refused there.
        (["calibrate", ratings, *QUICK],
         ["console.txt", "flagged_ratings.csv", "run.json", "suspect_items.csv", "suspects.csv"]),
        (["detect", ratings, *QUICK, "--chart-format", "pdf"],
         ["calibration.csv", "calibration.json", "calibration.pdf", "console.txt",
          "flagged_ratings.csv", "run.json", "suspect_items.csv", "suspects.csv"]),
    ]
    signatures = {".svg": b"<?xml", ".png": b"\x89PNG", ".pdf": b"%PDF"}
    calibrations = tmp_path / "calibrations"
    # Another chart format replaces the chart, never adds a second one.
    steps += [(["calibrate", ratings, *QUICK, "--chart-format", chart],
               ["calibration.csv", "calibration.json", "calibration." + chart])
              for chart in ("svg", "png")]
    for args, files in steps:
        folder = calibrations if "--chart-format" in args and args[0] == "calibrate" else out
        result = run(*args, "--out", folder)
        refused = args[0] == "calibrate" and folder == out
        assert result.returncode == (2 if refused else 0), result.stderr
        assert sorted(os.listdir(folder)) == files, args
        for chart in files:
            extension = os.path.splitext(chart)[1]
            if chart.startswith("calibration.") and extension in signatures and not refused:
                assert (folder / chart).read_bytes().startswith(signatures[extension])
                assert chart in result.stdout


def test_ctrl_c_in_the_final_detection_leaves_the_earlier_set(ratings, tmp_path):
    out = tmp_path / "out"
    assert run("detect", ratings, "--params", "0.2,0,0,2", "--out", out).returncode == 0
    before = {name: (out / name).read_bytes() for name in os.listdir(out)}
    # The calibration is quick; the final run is long enough to interrupt.
    process = subprocess.Popen(
        [VEK, "detect", str(ratings), "--tau", "auto", *QUICK[:-4], "--params", "0,0,0,100000",
         "--calibration-iterations", "8", "--verbose", "--out", str(out)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    seen = 0
    while seen < 3:
        line = process.stdout.readline()
        assert line, "vek ended early: " + process.stderr.read()
        seen += line.startswith("----------------Iteration")
    process.send_signal(signal.SIGINT)
    process.communicate(timeout=120)
    assert process.returncode == 130
    names = set(os.listdir(out))
    assert names == set(before) | {".calibration.csv.partial"}
    assert {name: (out / name).read_bytes() for name in before} == before


def test_a_second_run_into_a_busy_folder_is_refused(ratings, tmp_path):
    import fcntl
    out = tmp_path / "out"
    out.mkdir()
    fd = os.open(out, os.O_RDONLY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)  # as a running vek holds it
        for command in (["detect", ratings, "--params", "0,0,0,2"], ["calibrate", ratings, *QUICK]):
            result = run(*command, "--out", out)
            assert result.returncode == 2
            assert "being written by another vek run" in result.stderr
            assert os.listdir(out) == []
    finally:
        os.close(fd)


def test_detect_calibrates_by_default_and_records_the_run(ratings, calibrated, tmp_path):
    labels = tmp_path / "labels.txt"
    labels.write_text("1\n2\n3\n")
    out = tmp_path / "out"
    result = run("detect", ratings, *QUICK, "--labels", labels, "--out", out)
    assert result.returncode == 0, result.stderr
    assert "vek detect: calibrated tau" in result.stderr
    choice = json.loads((out / "calibration.json").read_text())
    # The same choice as vek calibrate with the same options.
    first = json.loads((calibrated[1] / "calibration.json").read_text())
    assert [choice[key] for key in ("tau", "band", "taus", "score")] == \
        [first[key] for key in ("tau", "band", "taus", "score")]
    record = json.loads((out / "metrics.json").read_text())["run"]
    assert record["tau"] == choice["tau"] and record["tau_source"] == "calibrated"
    assert record["score"] == choice["score"] and record["detector"] == "vek"
    assert record["route"] == "fast" and record["num_iterations"] == 8
    assert record["alpha"] > 0 and record["eta"] > 0
    assert re.match(r"^\d+\.\d+\.\d+$", record["version"])
    assert record["argv"] == ["vek", "detect", str(ratings), *map(str, QUICK), "--labels",
                              str(labels), "--out", str(out)]
    assert record["input"]["path"] == str(ratings)
    assert record["input"]["data_identity"].startswith("150x200-")
    pattern = r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$"
    assert re.match(pattern, record["started"]) and re.match(pattern, record["ended"])
    assert record["started"] <= record["ended"]
    calibration_record = choice["run"]
    assert calibration_record["argv"] == record["argv"]
    assert calibration_record["tau"] == choice["tau"] and calibration_record["jobs"] == 4
    assert calibration_record["input"] == record["input"]


def test_exact_runs_every_job_on_the_modules_route(ratings, calibrated, tmp_path):
    result = run("calibrate", ratings, *QUICK, "--exact", "--out", tmp_path / "exact")
    assert result.returncode == 0, result.stderr
    exact = json.loads((tmp_path / "exact" / "calibration.json").read_text())
    fast = json.loads((calibrated[1] / "calibration.json").read_text())
    assert (exact["run"]["route"], exact["probes"]["fast"]) == ("exact", False)
    assert (fast["run"]["route"], fast["probes"]["fast"]) == ("fast", True)
    # The routes agree to rounding: the same taus tried, the same choice.
    assert [t["tau"] for t in exact["taus"]] == [t["tau"] for t in fast["taus"]]
    assert exact["tau"] == pytest.approx(fast["tau"], rel=1e-12)


def test_warns_when_s_flags_everybody_or_nobody_near_the_chosen_tau(calibrated):
    result, out = calibrated
    choice = json.loads((out / "calibration.json").read_text())
    nearest = min((t["tau"] for t in choice["taus"]),
                  key=lambda tau: abs(math.log(tau / choice["tau"])))
    with open(out / "calibration.csv", newline="") as f:
        rows = [row for row in csv.DictReader(f) if float(row["tau"]) == nearest]
    assert rows
    flagged = {int(row["flagged_users"]) for row in rows}
    warnings = [line for line in result.stderr.splitlines() if line.startswith("vek: warning:")]
    if flagged == {0}:
        expected = "S flags no rating at tau %.4g" % nearest
    elif all(int(row["flagged_users"]) == int(row["users"]) for row in rows):
        expected = "S flags ratings of every user at tau %.4g" % nearest
    else:
        expected = None
    assert warnings == ([] if expected is None else [
        "vek: warning: in every calibration job at the tau tried nearest the chosen one, " +
        expected + warnings[0].split(expected, 1)[1]])
    if expected is not None:
        assert "lower tau" in warnings[0] or "raise tau" in warnings[0]
