"""`vek detect` end to end on synthetic ratings with injected attack
profiles (made here by vek synth and vek inject, as the bundled example is,
at a size that runs quickly under the sanitizers too): the files and their
columns, the summary and the module's transcript, exit codes, Ctrl-C, and
nothing half-written; and the bundled example itself."""

import csv
import json
import math
import os
import signal
import subprocess
import sys
import tempfile
import time

import pytest

VEK = os.environ.get("VEK_BIN", "vek")
SOURCE = os.environ.get("VEK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BUNDLED = os.path.join(SOURCE, "examples", "synthetic", "u.data")
BUNDLED_LABELS = os.path.join(SOURCE, "examples", "synthetic", "attackers.txt")

# 300 honest users, 400 items, 15 average-attack profiles.
_FIXTURE = tempfile.mkdtemp(prefix="vek-detect-test-")
EXAMPLE = os.path.join(_FIXTURE, "u.data")
LABELS = os.path.join(_FIXTURE, "attackers.txt")
for _args in (["synth", "--users", "300", "--items", "400", "--seed", "5", "--quiet",
               "--out", os.path.join(_FIXTURE, "honest.data")],
              ["inject", os.path.join(_FIXTURE, "honest.data"), "--model", "average",
               "--attack-size", "0.05", "--filler", "0.05", "--seed", "1", "--quiet",
               "--out", EXAMPLE, "--labels-out", LABELS]):
    subprocess.run([VEK, *_args], check=True, capture_output=True, timeout=120)


def run(*args, cwd=None):
    return subprocess.run([VEK, *args], cwd=cwd, capture_output=True, text=True, timeout=300)


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.reader(f))


def example_users():
    with open(EXAMPLE) as f:
        return {line.split("\t")[0] for line in f if line.strip()}


def attacker_ids():
    with open(LABELS) as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


@pytest.fixture(scope="module")
def labelled_run(tmp_path_factory):
    out = tmp_path_factory.mktemp("run") / "result"
    result = run("detect", EXAMPLE, "--labels", LABELS, "--params", "0.1,0,0,40",
                 "--top", "5", "--out", str(out))
    return result, out


def test_writes_suspects_flagged_ratings_and_metrics(labelled_run):
    result, out = labelled_run
    assert result.returncode == 0, result.stderr
    assert sorted(os.listdir(out)) == ["console.txt", "flagged_ratings.csv", "metrics.json",
                                       "run.json", "suspect_items.csv", "suspects.csv"]
    # The run's record, alone in run.json and as metrics.json's "run".
    record = json.loads((out / "run.json").read_text())["run"]
    assert record == json.loads((out / "metrics.json").read_text())["run"]
    assert record["tau"] == 0.1 and record["tau_source"] == "given"

    suspects = read_csv(out / "suspects.csv")
    assert suspects[0] == ["user", "score", "flagged_ratings", "rank", "flagged"]
    rows = suspects[1:]
    assert {row[0] for row in rows} == example_users()
    assert [int(row[3]) for row in rows] == list(range(1, len(rows) + 1))
    scores = [float(row[1]) for row in rows]
    assert scores == sorted(scores, reverse=True)

    flagged = read_csv(out / "flagged_ratings.csv")
    assert flagged[0] == ["user", "item", "rating", "s"]
    assert all(float(row[3]) != 0 and 1 <= float(row[2]) <= 5 for row in flagged[1:])
    flagged_per_user = {}
    for row in flagged[1:]:
        flagged_per_user[row[0]] = flagged_per_user.get(row[0], 0) + 1
    for row in rows:
        assert flagged_per_user.get(row[0], 0) == int(row[2])

    metrics = json.loads((out / "metrics.json").read_text())
    assert metrics["attackers"] == len(attacker_ids())
    assert metrics["k"] == len(attacker_ids())
    top = {row[0] for row in rows[:metrics["k"]]}
    assert metrics["precision_at_k"] == pytest.approx(len(top & set(attacker_ids())) / metrics["k"])
    assert 0.0 <= metrics["auc"] <= 1.0
    assert len(metrics["history"]) == 40
    assert metrics["history"][-1]["precision"] == pytest.approx(metrics["module"]["precision"], abs=1e-6)


def test_prints_a_summary_and_keeps_the_modules_lines_in_console_txt(labelled_run):
    result, out = labelled_run
    lines = (out / "console.txt").read_text().splitlines()
    assert lines[0].startswith("Input contains malicious location")
    assert "#users=315, #items=400" in lines
    assert sum(line.startswith("----------------Iteration") for line in lines) == 40
    assert sum(line.startswith("Detection precision") for line in lines) == 40
    summary = result.stdout
    assert "Iteration" not in summary and "Detection precision" not in summary
    assert summary.lstrip().startswith("Ratings: ")
    assert "315 users x 400 items" in summary
    assert "tau=0.1" in summary
    assert "Top 5 suspects" in summary
    assert "precision@15" in summary and "AUC" in summary
    assert str(out) in summary


def flagged_users(folder):
    """The flagged column of suspects.csv: (users flagged, in rank order; every flag)."""
    rows = read_csv(folder / "suspects.csv")[1:]
    return [row[0] for row in rows if row[4] == "1"], [row[4] for row in rows]


def test_the_flagged_users_are_the_top_of_the_ranking_and_say_why(labelled_run):
    result, out = labelled_run
    flagged, flags = flagged_users(out)
    assert set(flags) <= {"0", "1"}
    assert flags == ["1"] * len(flagged) + ["0"] * (len(flags) - len(flagged))
    line = [l for l in result.stdout.splitlines() if l.startswith("Attackers: ")]
    assert line == [line[0]] and line[0].startswith(
        "Attackers: %d flagged (contamination auto: " % len(flagged))
    metrics = json.loads((out / "metrics.json").read_text())
    hits = len(set(flagged) & set(attacker_ids()))
    assert metrics["contamination"] == "auto" and metrics["flagged"] == len(flagged)
    assert metrics["flagged_precision"] == (hits / len(flagged) if flagged else 0)
    assert metrics["flagged_recall"] == pytest.approx(hits / len(attacker_ids()))
    assert metrics["contamination_basis"] in line[0]
    scores = [float(row[1]) for row in read_csv(out / "suspects.csv")[1:]]
    assert metrics["threshold"] == (scores[len(flagged) - 1] if flagged else None)
    assert ("the %d flagged as attackers: precision" % len(flagged)) in result.stdout


@pytest.mark.parametrize("detector", ["vek", "rdma"])
def test_contamination_share_flags_that_share(tmp_path, detector):
    out = tmp_path / "out"
    given = ["--tau", "0.1", "--params", "0,0,0,5", "--score", "residual"] if detector == "vek" \
        else []
    result = run("detect", EXAMPLE, "--detector", detector, "--contamination", "0.1", *given,
                 "--labels", LABELS, "--out", str(out))
    assert result.returncode == 0, result.stderr
    flagged, flags = flagged_users(out)
    # 10% of 315 users is 31.5: 31, fewer only if a tie straddles the cut.
    assert 25 <= len(flagged) <= 31 and flags[:len(flagged)] == ["1"] * len(flagged)
    assert ("Attackers: %d flagged (contamination 0.1: the top 10%% of 315 users, score >= "
            % len(flagged)) in result.stdout
    metrics = json.loads((out / "metrics.json").read_text())
    assert metrics["contamination"] == 0.1 and metrics["flagged"] == len(flagged)


def python_package():
    """vek for Python, next to the program in a build (or where
    VEK_PYTHON_PACKAGE says); the test is skipped without it."""
    package = os.environ.get("VEK_PYTHON_PACKAGE", os.path.join(
        os.path.dirname(os.path.abspath(VEK)), "python", "package"))
    sys.path.insert(0, package)
    try:
        return pytest.importorskip("vek")
    finally:
        sys.path.remove(package)


@pytest.mark.parametrize("options, estimator, some", [
    # Auto finds no clear gap in this small file: both flag nobody.
    (["--tau", "0.1", "--params", "0,0,0,5", "--score", "residual"],
     dict(tau=0.1, params=[0, 0, 0, 5], score="residual"), False),
    (["--tau", "0.1", "--params", "0,0,0,5", "--score", "residual", "--contamination", "0.2"],
     dict(tau=0.1, params=[0, 0, 0, 5], score="residual", contamination=0.2), True),
    (["--detector", "popularity", "--contamination", "0.05"],
     dict(detector="popularity", contamination=0.05), True),
])
@pytest.mark.filterwarnings("ignore::UserWarning")  # S may flag nothing at 5 iterations
def test_pythons_labels_are_the_flagged_column(tmp_path, options, estimator, some):
    module = python_package()
    out = tmp_path / "out"
    result = run("detect", EXAMPLE, *options, "--quiet", "--out", str(out))
    assert result.returncode == 0, result.stderr
    rows = read_csv(out / "suspects.csv")[1:]
    d = module.Detector(**estimator).fit(EXAMPLE)
    labels = dict(zip((str(u) for u in d.user_ids_), d.labels_))
    assert {row[0]: int(row[4]) for row in rows} == labels
    assert sum(labels.values()) == d.n_attackers_
    assert (d.n_attackers_ > 0) == some


@pytest.fixture(scope="module")
def pushed_item_run(tmp_path_factory):
    """A clear push on the fixture's honest ratings: 45 random profiles with
    10% filler, at a tau where S flags them; (summary, folder, target)."""
    folder = tmp_path_factory.mktemp("pushed")
    attacked, labels = folder / "pushed.data", folder / "pushed.txt"
    injected = run("inject", os.path.join(_FIXTURE, "honest.data"), "--model", "random",
                   "--attack-size", "0.15", "--filler", "0.1", "--seed", "1",
                   "--out", str(attacked), "--labels-out", str(labels))
    assert injected.returncode == 0, injected.stderr
    target = injected.stdout.split("target item ")[1].split()[0]
    out = folder / "result"
    result = run("detect", str(attacked), "--labels", str(labels), "--params", "0.15,0,0,40",
                 "--score", "sum", "--out", str(out))
    assert result.returncode == 0, result.stderr
    return result.stdout, out, attacked, target


def test_suspect_items_name_the_injected_target_first(pushed_item_run):
    summary, out, attacked, target = pushed_item_run
    items = read_csv(out / "suspect_items.csv")
    assert items[0] == ["rank", "item", "direction", "score", "flagged_ratings", "raters"]
    rows = items[1:]
    assert rows[0][1:3] == [target, "push"]
    assert [int(row[0]) for row in rows] == list(range(1, len(rows) + 1))
    scores = [float(row[3]) for row in rows]
    assert scores == sorted(scores, reverse=True)
    # Every item with a group at an extreme: at least 5 ratings (or 1% of
    # the users, when more) at the scale's top or bottom.
    flagged = read_csv(out / "flagged_ratings.csv")[1:]
    with open(attacked) as f:
        ratings = [line.split("\t")[:3] for line in f if line.strip()]
    marks = [float(r) for _, _, r in ratings]
    top, bottom = max(marks), min(marks)
    least = max(5, round(0.01 * len({user for user, _, _ in ratings})))
    at_top, at_bottom = {}, {}
    for _, item, r in ratings:
        if float(r) == top:
            at_top[item] = at_top.get(item, 0) + 1
        if float(r) == bottom:
            at_bottom[item] = at_bottom.get(item, 0) + 1
    grouped = {item for item in set(at_top) | set(at_bottom)
               if at_top.get(item, 0) >= least or at_bottom.get(item, 0) >= least}
    assert {row[1] for row in rows} == grouped
    per_item = {}
    for row in flagged:
        per_item[row[1]] = per_item.get(row[1], 0) + 1
    raters = {}
    for _, item, _ in ratings:
        raters[item] = raters.get(item, 0) + 1
    assert all(int(row[4]) == per_item.get(row[1], 0) and int(row[5]) == raters[row[1]]
               for row in rows)

    assert "Top 5 suspect items (rank item direction score flagged_ratings raters):\n" \
           "     1  %-16s push" % target in summary
    assert "Attack items in the labels" in summary and "  %-16s push rank 1\n" % target in summary
    metrics = json.loads((out / "metrics.json").read_text())
    assert metrics["attack_items"] == [{"item": target, "direction": "push", "rank": 1}]
    assert metrics["attack_item_best_rank"] == 1 and metrics["ranked_items"] == len(rows)


def test_verbose_streams_the_modules_lines_before_the_summary(tmp_path):
    out = tmp_path / "out"
    result = run("detect", EXAMPLE, "--tau", "size", "--params", "0,0,0,3", "--verbose",
                 "--out", str(out))
    assert result.returncode == 0, result.stderr
    streamed = result.stdout[:result.stdout.index("Ratings: ")]
    assert streamed == (out / "console.txt").read_text()
    assert streamed.count("----------------Iteration") == 3


def test_without_out_each_run_gets_a_new_folder(tmp_path):
    first = run("detect", EXAMPLE, "--tau", "size", "--params", "0,0,0,2", "--quiet", cwd=tmp_path)
    second = run("detect", EXAMPLE, "--tau", "size", "--params", "0,0,0,2", "--quiet", cwd=tmp_path)
    assert first.returncode == 0 and second.returncode == 0, first.stderr + second.stderr
    folders = sorted(os.listdir(tmp_path))
    assert len(folders) == 2 and all(f.startswith("vek-detect-") for f in folders)
    for folder in folders:
        assert sorted(os.listdir(tmp_path / folder)) == ["console.txt", "flagged_ratings.csv",
                                                          "run.json", "suspect_items.csv",
                                                          "suspects.csv"]
        # A run without labels records itself all the same.
        record = json.loads((tmp_path / folder / "run.json").read_text())["run"]
        assert record["tau_source"] == "size" and record["argv"][:2] == ["vek", "detect"]


def test_quiet_prints_nothing(tmp_path):
    result = run("detect", EXAMPLE, "--tau", "size", "--params", "0,0,0,2", "--quiet", "--out",
                 str(tmp_path / "o"))
    assert result.returncode == 0
    assert result.stdout == "" and result.stderr == ""


@pytest.mark.parametrize("args, message", [
    ([], "expects one rating file"),
    (["{missing}"], "missing.data"),
    (["{example}", "--params", "1,2,3"], "four values"),
    (["{example}", "--params", "inf,0,0,1"], "finite"),
    # The module would run no iteration, or 3, while the summary said 1e+12 or 3.5.
    (["{example}", "--params", "0,0,0,1e12"],
     "--params 0,0,0,1e12: num_iterations must be a whole number from 1 to 2147483647 (0 or less "
     "keeps the default), not 1e+12"),
    (["{example}", "--params", "0,0,0,3.5"], "not 3.5"),
    (["{example}", "--top", "x"], "--top"),
    (["{example}", "--k", "0"], "at least 1"),
    (["{example}", "--k", "2147483648"], "--k is too large"),
    (["{example}", "--layout", "xml"], "--layout"),
    (["{example}", "--contamination", "0.6"], "--contamination must be auto or a share in (0, 0.5]"),
    (["{example}", "--contamination", "0"], "not '0'"),
    (["{example}", "--contamination", "some"], "--contamination"),
    (["{example}", "--bogus"], "unknown option"),
    (["{example}", "--labels", "{bad_labels}"], "bad_labels.txt:2"),
    (["{example}", "--out", "{a_file}"], "not a folder"),
])
def test_bad_usage_and_input_exit_2_and_write_nothing(tmp_path, args, message):
    bad_labels = tmp_path / "bad_labels.txt"
    bad_labels.write_text("301\nno-such-user\n")
    a_file = tmp_path / "a_file"
    a_file.write_text("keep")
    names = {"missing": str(tmp_path / "missing.data"), "example": EXAMPLE,
             "bad_labels": str(bad_labels), "a_file": str(a_file)}
    before = sorted(os.listdir(tmp_path))
    few_iterations = ([] if "--params" in args else ["--params", "0,0,0,2"]) + ["--tau", "size"]
    result = run("detect", *[a.format(**names) for a in args], *few_iterations, cwd=tmp_path)
    assert result.returncode == 2, result.stderr
    assert message in result.stderr
    assert len(result.stderr.strip().splitlines()) == 1
    assert sorted(os.listdir(tmp_path)) == before
    assert a_file.read_text() == "keep"


@pytest.mark.parametrize("args, message", [
    # Once 3 alpha / tau passes 1 the values grow by about its square each
    # iteration: 1e-300 ended as 'NaN or Inf' after the first.
    (["--tau", "1e-300", "--params", "0,0,0,2"],
     "--tau 1e-300 is too small: with alpha 0.0188 and 2 iterations"),
    (["--params", "1e-300,0,0,2"], "--params 1e-300,0,0,2: tau 1e-300 is too small"),
    (["--tau", "1e-7"], "--tau 1e-07 is too small: with alpha 0.0188 and 100 iterations"),
])
def test_a_tau_too_small_to_run_finite_is_refused(tmp_path, args, message):
    result = run("detect", EXAMPLE, *args, "--out", tmp_path / "out")
    assert result.returncode == 2, result.stderr
    assert message in result.stderr and "give a tau of at least" in result.stderr
    assert len(result.stderr.strip().splitlines()) == 1
    assert not (tmp_path / "out").exists() or os.listdir(tmp_path / "out") == []


def test_help_describes_every_option():
    result = run("detect", "--help-all")
    assert result.returncode == 0
    for option in ["--tau", "--labels", "--params", "--top", "--k", "--out", "--layout", "--fast",
                   "--exact", "--verbose", "--quiet", "--probe-size", "--models", "--seeds",
                   "--jobs"]:
        assert option in result.stdout
    assert result.stdout.splitlines()[1] == "Example: vek detect u.data"
    overall = run("--help")
    assert overall.returncode == 0 and "detect" in overall.stdout


def test_short_help_shows_the_common_options_and_points_to_help_all():
    short = run("detect", "--help")
    every = run("detect", "--help-all")
    assert short.returncode == 0 and every.returncode == 0
    assert short.stdout.splitlines()[:3] == every.stdout.splitlines()[:3]
    for option in ["--detector", "--tau", "--labels", "--contamination", "--top", "--out",
                   "--jobs", "--quiet"]:
        assert option in short.stdout, option
    for option in ["--probe-size", "--exact", "--target-band", "--score"]:
        assert "  " + option not in short.stdout, option
    # The page up to its closing pointer is lines of the whole page.
    body, pointer = short.stdout.split("\n\nvek detect --help-all: ")
    assert pointer.startswith("every option")
    assert set(body.splitlines()) <= set(every.stdout.splitlines())


def test_ctrl_c_exits_130_and_leaves_the_earlier_files(tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    (out / "suspects.csv").write_text("earlier run\n")
    process = subprocess.Popen([VEK, "detect", EXAMPLE, "--tau", "size", "--params",
                                "0,0,0,100000", "--verbose",
                                "--out", str(out)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    # Wait for the first iterations, then interrupt.
    seen = 0
    while seen < 3:
        line = process.stdout.readline()
        assert line, "vek ended early"
        seen += line.startswith("----------------Iteration")
    process.send_signal(signal.SIGINT)
    process.stdout.read()
    stderr = process.stderr.read()
    assert process.wait(timeout=60) == 130
    assert "interrupted" in stderr
    assert sorted(os.listdir(out)) == ["suspects.csv"]
    assert (out / "suspects.csv").read_text() == "earlier run\n"


def test_the_default_fast_route_ranks_the_users_of_the_exact_one(tmp_path):
    outs = {}
    for name, route in (("exact", ["--exact"]), ("default", []), ("fast", ["--fast"])):
        outs[name] = tmp_path / name
        result = run("detect", EXAMPLE, "--params", "0.1,0,0,15", *route, "--labels", LABELS,
                     "--quiet", "--out", str(outs[name]))
        assert result.returncode == 0, result.stderr
        route_name = "exact" if name == "exact" else "fast"
        assert json.loads((outs[name] / "metrics.json").read_text())["run"]["route"] == route_name
    d = read_csv(outs["exact"] / "suspects.csv")
    f = read_csv(outs["default"] / "suspects.csv")
    assert [row[0] for row in d[1:21]] == [row[0] for row in f[1:21]]
    for a, b in zip(d[1:], f[1:]):
        assert math.isclose(float(a[1]), float(b[1]), rel_tol=1e-9, abs_tol=1e-12)
    # --fast is accepted and is the default itself, bit for bit.
    for name in ("suspects.csv", "flagged_ratings.csv", "console.txt"):
        assert (outs["default"] / name).read_bytes() == (outs["fast"] / name).read_bytes()


@pytest.mark.skipif(os.environ.get("VEK_SANITIZED") == "1",
                    reason="a 990 x 1682 detection is too slow under the sanitizers")
def test_the_bundled_example_reads_with_its_labels(tmp_path):
    result = run("detect", BUNDLED, "--labels", BUNDLED_LABELS, "--params", "0.1,0,0,1",
                 "--out", str(tmp_path / "o"))
    assert result.returncode == 0, result.stderr
    assert "990 users x 1682 items" in result.stdout
    assert "Metrics against 47 true attackers of 990 users" in result.stdout


# The first N lines of a small synthetic file: users and items with a single
# rating, many of them 3 (0 once centred), so the low-rank targets keep whole
# rows and columns at zero. Such files took Eigen's divide and conquer down
# (a crash, or NaN singular values reported as bad input) on both builds.
@pytest.mark.parametrize("seed", [1, 2])
def test_the_first_lines_of_a_file_always_detect(tmp_path, seed):
    base = tmp_path / "base.data"
    subprocess.run([VEK, "synth", "--users", "200", "--items", "300", "--seed", str(seed),
                    "--quiet", "--out", str(base)], check=True, capture_output=True, timeout=60)
    lines = base.read_text().splitlines(keepends=True)
    failures = []
    for count in range(20, 701, 15):
        part = tmp_path / f"head{count}.data"
        part.write_text("".join(lines[:count]))
        for route in (["--exact"], []):
            result = run("detect", str(part), "--tau", "size", *route, "--quiet", "--out",
                         str(tmp_path / f"out{count}{''.join(route)}"))
            if result.returncode != 0:
                failures.append((count, route, result.returncode, result.stderr[-200:]))
    assert failures == []


# A run killed (SIGKILL) between two renames of its result set leaves a
# journal; the next run into the folder finishes that set before anything
# else and removes the killed run's temporaries, so the folder holds one
# run's files whole and nothing else.
@pytest.mark.parametrize("renames", [1, 2, 3])
def test_a_run_killed_while_publishing_is_finished_by_the_next(tmp_path, renames):
    out = tmp_path / "result"
    first = run("detect", EXAMPLE, "--labels", LABELS, "--params", "0.1,0,0,3", "--quiet",
                "--out", str(out))
    assert first.returncode == 0, first.stderr
    second = ["detect", EXAMPLE, "--labels", LABELS, "--params", "0.2,0,0,3", "--quiet",
              "--out", str(out)]
    killed = subprocess.run([VEK, *second], capture_output=True, text=True, timeout=300,
                            env={**os.environ, "VEK_TEST_KILL_AFTER_RENAMES": str(renames)})
    assert killed.returncode == -signal.SIGKILL
    left = sorted(os.listdir(out))
    assert ".vek-publishing" in left, left
    reference = tmp_path / "reference"
    assert run(*second[:-1], str(reference)).returncode == 0
    # A run that fails on its input after taking the folder still finishes
    # the killed run's set: the folder then holds that set whole.
    bad = tmp_path / "bad.data"
    bad.write_text("1 2 x\n")
    again = run("detect", str(bad), "--tau", "size", "--quiet", "--out", str(out))
    assert again.returncode == 2, again.stderr
    assert sorted(os.listdir(out)) == sorted(os.listdir(reference))
    for name in os.listdir(reference):
        if name in ("metrics.json", "run.json"):  # the run record names the other folder and times
            ours, theirs = (json.loads((f / name).read_text()) for f in (out, reference))
            assert ours.pop("run")["argv"][-1] == str(out)
            theirs.pop("run")
            assert ours == theirs
            continue
        assert (out / name).read_bytes() == (reference / name).read_bytes(), name


def test_the_next_run_removes_temporaries_a_killed_run_left(tmp_path):
    out = tmp_path / "result"
    assert run("detect", EXAMPLE, "--params", "0.1,0,0,2", "--quiet", "--out",
               str(out)).returncode == 0
    (out / ".vek-0123456789ab.suspects.csv").write_text("left by a killed run")
    (out / ".vek-0123456789ab.publishing").write_text("left by a killed run")
    # Named like a temporary of another tool, or of an older vek: the user's.
    (out / ".suspects.csv.AbC123").write_text("the user's own file")
    (out / "notes.txt").write_text("the user's own file")
    assert run("detect", EXAMPLE, "--params", "0.1,0,0,2", "--quiet", "--out",
               str(out)).returncode == 0
    assert not (out / ".vek-0123456789ab.suspects.csv").exists()
    assert not (out / ".vek-0123456789ab.publishing").exists()
    assert (out / ".suspects.csv.AbC123").read_text() == "the user's own file"
    assert (out / "notes.txt").read_text() == "the user's own file"


def test_tau_size_is_the_modules_size_default(tmp_path):
    # 10/sqrt(315 users): the same double the module computes.
    size = tmp_path / "size"
    given = tmp_path / "given"
    for out, tau in ((size, "size"), (given, repr(10 / math.sqrt(315)))):
        result = run("detect", EXAMPLE, "--tau", tau, "--params", "0,0,0,4", "--labels", LABELS,
                     "--out", str(out))
        assert result.returncode == 0, result.stderr
    assert "(the module's size default" in run("detect", EXAMPLE, "--tau", "size", "--params",
                                               "0,0,0,1", "--out", str(tmp_path / "o")).stdout
    # (console.txt differs: the module prints the params it was handed.)
    for name in ("suspects.csv", "flagged_ratings.csv"):
        assert (size / name).read_bytes() == (given / name).read_bytes(), name
    record = json.loads((size / "metrics.json").read_text())["run"]
    assert record["tau"] == 10 / math.sqrt(315) and record["tau_source"] == "size"
    assert not (size / "calibration.json").exists()


@pytest.mark.parametrize("tau, warning", [
    ("1000", "vek: warning: S flags no rating at tau 1000: every user ties at score 0; "
             "lower tau (try --tau auto)"),
    ("0.05", "vek: warning: S flags ratings of every user (315 of 315) at tau 0.05: "
             "the module's per-user precision/recall only say that"),
    ("0.08", None),
])
def test_warns_when_s_flags_nobody_or_everybody(tmp_path, tau, warning):
    result = run("detect", EXAMPLE, "--tau", tau, "--params", "0,0,0,5", "--out",
                 str(tmp_path / "o"))
    assert result.returncode == 0, result.stderr
    warnings = [line for line in result.stderr.splitlines() if "warning" in line]
    if warning is None:
        assert warnings == []
    else:
        assert len(warnings) == 1 and warnings[0].startswith(warning), result.stderr


def test_the_summary_leads_with_the_ranking_and_prints_few_digits(labelled_run):
    result, _ = labelled_run
    lines = result.stdout.splitlines()
    assert lines[0].startswith("Ratings: ")
    at = next(i for i, line in enumerate(lines) if line.startswith("Metrics against"))
    assert lines[at + 1].startswith("  ranking by score: precision@15 ")
    assert lines[at + 2].startswith("  the module's flags (users with any rating in S): ")
    # Metrics to 3 decimals, and no number printed to more than 4 digits
    # after the point.
    assert all(len(word.split(".")[1]) <= 4 for line in lines if not line.startswith("Wrote")
               for word in line.replace(",", " ").split()
               if word.count(".") == 1 and word.replace(".", "").isdigit())


def test_exact_gives_the_modules_own_bits(tmp_path):
    # The module's route as the Python package runs it, next to the program
    # in a build (or where VEK_PYTHON_PACKAGE says).
    package = os.environ.get("VEK_PYTHON_PACKAGE", os.path.join(
        os.path.dirname(os.path.abspath(VEK)), "python", "package"))
    sys.path.insert(0, package)
    try:
        module = pytest.importorskip("vek")
    finally:
        sys.path.remove(package)
    data = module.read_ratings(EXAMPLE)
    # At this tau S is empty and the routes' X differ in the last bits, which
    # the residual score (of X) shows: --exact must give the module's own.
    X, S, _ = module.detect(data.ratings, None, [0.3, 0, 0, 20], verbose=False, fast=False)
    expected = module.residual_scores(X, S, data.ratings).score
    users = {str(u): i for i, u in enumerate(data.user_ids)}
    scores = {}
    for route in ("--exact", "--fast"):
        out = tmp_path / route
        result = run("detect", EXAMPLE, route, "--tau", "0.3", "--params", "0,0,0,20", "--score",
                     "residual", "--quiet", "--out", str(out))
        assert result.returncode == 0, result.stderr
        scores[route] = {row[0]: float(row[1]) for row in read_csv(out / "suspects.csv")[1:]}
    assert all(scores["--exact"][user] == expected[i] for user, i in users.items())
    # The fast route agrees to rounding only (else this test shows nothing).
    assert any(scores["--fast"][user] != expected[i] for user, i in users.items())
    assert all(math.isclose(scores["--fast"][user], expected[i], rel_tol=1e-9)
               for user, i in users.items())


def test_a_diverged_detection_is_a_failure_not_a_ranking(tmp_path):
    # At tau 0.1 and 300 iterations this small file's decomposition grows
    # to about 1e234 without ever turning NaN.
    ratings = tmp_path / "small.data"
    subprocess.run([VEK, "synth", "--users", "60", "--items", "400", "--seed", "3", "--quiet",
                    "--out", str(ratings)], check=True, capture_output=True, timeout=60)
    out = tmp_path / "result"
    result = run("detect", str(ratings), "--tau", "0.1", "--params", "0,0,0,300", "--out",
                 str(out))
    assert result.returncode == 1, result.stderr
    assert "the decomposition diverged at tau 0.1" in result.stderr
    assert "(VEK:diverged)" in result.stderr
    assert "Top" not in result.stdout and not out.exists()
    # The same file at a tau that holds is a result.
    assert run("detect", str(ratings), "--tau", "0.2", "--params", "0,0,0,300", "--quiet",
               "--out", str(out)).returncode == 0


def test_a_log_gets_progress_lines_while_a_long_run_is_silent(tmp_path):
    # Off a terminal nothing is redrawn; a line comes whenever the run has
    # been silent for the interval (30 s; a fraction here), with what is left.
    env = {**os.environ, "VEK_TEST_PROGRESS_SECONDS": "0.05"}
    for args, line in (
            (["detect", EXAMPLE, "--tau", "0.1", "--params", "0,0,0,200", "--exact"],
             "vek detect: iteration "),
            (["calibrate", EXAMPLE, "--models", "random", "--seeds", "1", "--jobs", "1"],
             "vek calibrate: ")):
        result = subprocess.run([VEK, *args, "--out", str(tmp_path / args[0])], env=env,
                                capture_output=True, text=True, timeout=300)
        assert result.returncode == 0, result.stderr
        logged = [l for l in result.stderr.splitlines() if l.startswith(line) and "left" in l]
        assert logged, result.stderr
        assert "\r" not in result.stderr and "\033" not in result.stderr
