"""Peer detectors and VEK's user scores from the command line: vek detect
--detector and --score, vek sweep --detectors and hidden models, vek report
setting them side by side, and sweep files written before the detector
columns."""

import csv
import json
import os
import subprocess

import pytest

VEK = os.environ.get("VEK_BIN", "vek")
PEERS = ["rdma", "degsim", "pca-varselect", "popularity"]


def run(*args, cwd=None):
    return subprocess.run([VEK, *map(str, args)], cwd=cwd, capture_output=True, text=True,
                          timeout=300)


@pytest.fixture(scope="module")
def attacked(tmp_path_factory):
    folder = tmp_path_factory.mktemp("data")
    honest, data, labels = folder / "honest.data", folder / "u.data", folder / "labels.txt"
    assert run("synth", "--users", 120, "--items", 150, "--seed", 6, "--out", honest,
               "--quiet").returncode == 0
    result = run("inject", honest, "--model", "random", "--attack-size", 0.1, "--filler", 0.1,
                 "--seed", 2, "--out", data, "--labels-out", labels, "--quiet")
    assert result.returncode == 0, result.stderr
    return data, labels


def users_of(path):
    return {line.split()[0] for line in path.read_text().splitlines() if line.strip()}


def suspects(folder):
    with open(folder / "suspects.csv", newline="") as f:
        return list(csv.DictReader(f))


@pytest.mark.parametrize("peer", PEERS + ["PCA"])
def test_a_peer_ranks_every_user_and_writes_its_metrics_only(attacked, peer, tmp_path):
    data, labels = attacked
    out = tmp_path / "out"
    # An earlier VEK run's files in the folder are replaced by the peer's set.
    assert run("detect", data, "--tau", "0.3", "--params", "0,0,0,5", "--labels", labels,
               "--out", out, "--quiet").returncode == 0
    result = run("detect", data, "--detector", peer, "--labels", labels, "--out", out)
    assert result.returncode == 0, result.stderr
    assert sorted(os.listdir(out)) == ["metrics.json", "run.json", "suspects.csv"]
    rows = suspects(out)
    assert {row["user"] for row in rows} == users_of(data)
    assert [int(row["rank"]) for row in rows] == list(range(1, len(rows) + 1))
    metrics = json.loads((out / "metrics.json").read_text())
    assert 0 <= metrics["precision_at_k"] <= 1 and metrics["k"] == 12
    assert metrics["module"]["precision"] is None and metrics["history"] == []
    # Its record names the peer and no hyper-parameter or route of VEK's.
    record = metrics["run"]
    assert record["detector"] == peer.lower() or peer == "PCA"
    assert record["tau"] is None and record["route"] == "none"
    assert record["input"]["path"] == str(data) and record["argv"][:2] == ["vek", "detect"]
    assert "Users ranked by: the peer detector" in result.stdout
    assert "Hyper-parameters" not in result.stdout and "Flagged ratings" not in result.stdout


def test_the_residual_score_ranks_the_same_decomposition_otherwise(attacked, tmp_path):
    data, labels = attacked
    ranked = {}
    for score in ("sum", "residual"):
        result = run("detect", data, "--tau", "0.3", "--params", "0,0,0,20", "--fast",
                     "--score", score, "--labels", labels, "--out", tmp_path / score)
        assert result.returncode == 0, result.stderr
        assert "Users ranked by: " + score in result.stdout
        ranked[score] = [row["user"] for row in suspects(tmp_path / score)]
        assert set(ranked[score]) == users_of(data)
    assert ranked["sum"] != ranked["residual"]
    # The flags are the module's either way.
    assert ((tmp_path / "sum" / "console.txt").read_text() ==
            (tmp_path / "residual" / "console.txt").read_text())


@pytest.mark.parametrize("args, message", [
    (["--detector", "lof"], "--detector must be vek, rdma"),
    (["--detector", "rdma", "--tau", "0.2"], "--tau sets VEK"),
    (["--detector", "degsim", "--fast"], "--fast sets VEK"),
    (["--detector", "popularity", "--score", "sum"], "--score sets VEK"),
    (["--score", "best"], "--score must be auto, sum, residual or items"),
])
def test_bad_detector_or_score_options_write_nothing(attacked, args, message, tmp_path):
    data, _ = attacked
    result = run("detect", data, *args, "--out", tmp_path / "out")
    assert result.returncode == 2
    assert message in result.stderr
    assert not (tmp_path / "out").exists() or not os.listdir(tmp_path / "out")


GRID = ["--models", "random,average-hidden", "--attack-sizes", "0.1", "--fillers", "0.1",
        "--seeds", "2", "--taus", "0.3", "--params", "0,0,0,6", "--fast"]


def test_a_sweep_sets_the_detectors_side_by_side(attacked, tmp_path):
    data, _ = attacked
    out = tmp_path / "sweep.csv"
    result = run("sweep", data, *GRID, "--detectors", "vek,rdma,popularity", "--out", out)
    assert result.returncode == 0, result.stderr
    with open(out, newline="") as f:
        rows = list(csv.DictReader(f))
    assert len(rows) == 2 * 2 * 3
    assert {row["model"] for row in rows} == {"random", "average-hidden"}
    for row in rows:
        if row["detector"] == "vek":
            assert row["tau"] == "0.3" and 0 <= float(row["residual_auc"]) <= 1
            assert int(row["taste_rank"]) >= 1
        else:
            assert row["tau"] == "default" and row["residual_auc"] == "nan"
            assert row["key"].endswith(";detector=" + row["detector"])
    # A peer sees VEK's attacked ratings: the same targets at each seed.
    targets = {(row["model"], row["seed"], row["targets"]) for row in rows}
    assert len(targets) == 4
    report = run("report", out)
    assert report.returncode == 0, report.stderr
    assert "| detector |" in report.stdout and "precision@k (residual)" in report.stdout
    side = report.stdout.split("side by side")[1]
    assert "| vek (sum) | vek (residual) | rdma | popularity |" in side
    assert side.count("| random |") == 1 and side.count("| average-hidden |") == 1


def test_a_sweep_refuses_an_unknown_detector_or_model(attacked, tmp_path):
    data, _ = attacked
    for extra, message in ((["--detectors", "vek,lof"], "unknown detector 'lof'"),
                           (["--detectors", "vek,,rdma"], "empty entry"),
                           (["--models", "random-hiddenx"], "unknown attack model")):
        args = list(GRID)
        if extra[0] == "--models":
            args[1] = extra[1]
        else:
            args += extra
        result = run("sweep", data, *args, "--out", tmp_path / "s.csv")
        assert result.returncode == 2, result.stderr
        assert message in result.stderr
        assert not (tmp_path / "s.csv").exists()


def test_a_sweep_file_from_before_the_detector_columns(attacked, tmp_path):
    """Still reported, as VEK's sum of |S|; never appended to."""
    data, _ = attacked
    out = tmp_path / "sweep.csv"
    assert run("sweep", data, *GRID, "--detectors", "vek", "--out", out).returncode == 0
    # The first 30 columns, as that version wrote them (no field holds a comma).
    old = [",".join(next(csv.reader([line]))[:30]) for line in out.read_text().splitlines()]
    older = tmp_path / "older.csv"
    older.write_text("\n".join(old) + "\n")
    report = run("report", older)
    assert report.returncode == 0, report.stderr
    assert "residual" not in report.stdout
    before = older.read_bytes()
    resumed = run("sweep", data, *GRID, "--detectors", "vek", "--out", older)
    assert resumed.returncode == 2
    assert "older vek" in resumed.stderr
    assert older.read_bytes() == before
