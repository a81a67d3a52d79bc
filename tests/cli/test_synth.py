"""`vek synth` end to end: the same seed gives the same bytes, every layout
holds the same ratings and reads back through `vek detect` as the asked
matrix, and bad usage exits 2 writing nothing."""

import os
import subprocess

import pytest

VEK = os.environ.get("VEK_BIN", "vek")


def run(*args, cwd=None):
    return subprocess.run([VEK, *map(str, args)], cwd=cwd, capture_output=True, text=True,
                          timeout=300)


def synth(out, *extra):
    result = run("synth", "--users", 50, "--items", 30, "--out", out, *extra)
    assert result.returncode == 0, result.stderr
    return result


def test_same_seed_same_bytes_other_seed_or_size_other_ratings(tmp_path):
    texts = {}
    for name, extra in [("a", ["--seed", 7]), ("b", ["--seed", 7]), ("seed", ["--seed", 8]),
                        ("rank", ["--seed", 7, "--rank", 2]),
                        ("density", ["--seed", 7, "--density", 0.3])]:
        synth(tmp_path / name, *extra)
        texts[name] = (tmp_path / name).read_bytes()
    assert texts["a"] == texts["b"]
    assert len({texts[name] for name in ("a", "seed", "rank", "density")}) == 4
    assert len(texts["density"]) > 2 * len(texts["a"])


@pytest.fixture(scope="module")
def layouts(tmp_path_factory):
    """The same ratings written in each layout: {layout: (path, stdout, rows)}."""
    folder = tmp_path_factory.mktemp("layouts")
    written = {}
    for layout, separator in [("tab", "\t"), ("dat", "::"), ("csv", ",")]:
        path = folder / ("ratings." + layout)
        result = synth(path, "--density", 0.2, "--seed", 3, "--layout", layout)
        lines = path.read_text().splitlines()
        if layout == "csv":
            assert lines.pop(0) == "userId,movieId,rating,timestamp"
        written[layout] = (path, result.stdout, [line.split(separator) for line in lines])
    return written


def test_every_layout_holds_the_same_ratings_of_every_user_and_item(layouts):
    _, stdout, rows = layouts["tab"]
    assert stdout == "Wrote %d ratings of 50 users x 30 items (density %s) to %s\n" % (
        len(rows), "%.3f" % (len(rows) / 1500), layouts["tab"][0])
    assert 0.1 <= len(rows) / 1500 < 1  # where the density shows three decimals
    assert all(len(row) == 4 for row in rows)
    triples = [tuple(row[:3]) for row in rows]
    assert {user for user, _, _ in triples} == {str(i) for i in range(1, 51)}
    assert {item for _, item, _ in triples} == {str(j) for j in range(1, 31)}
    assert len({(user, item) for user, item, _ in triples}) == len(triples)
    assert {stars for _, _, stars in triples} <= {"1", "2", "3", "4", "5"}
    timestamps = [int(row[3]) for row in rows]
    assert timestamps == sorted(timestamps)
    # Shuffled as real exports are: not grouped user by user.
    assert sum(a[0] != b[0] for a, b in zip(triples, triples[1:])) > len(triples) // 2
    for layout in ("dat", "csv"):
        assert [tuple(row) for row in layouts[layout][2]] == [tuple(row) for row in rows], layout


@pytest.mark.parametrize("layout", ["tab", "dat", "csv"])
def test_each_layout_reads_back_through_detect(layouts, layout, tmp_path):
    path, _, rows = layouts[layout]
    result = run("detect", path, "--params", "0,0,0,1", "--out", tmp_path / "detect")
    assert result.returncode == 0, result.stderr
    assert "50 users x 30 items, %d ratings (layout %s)" % (len(rows), layout) in result.stdout


def test_tiny_and_dense_matrices(tmp_path):
    # A user rates at least three items, all of them when there are fewer.
    out = tmp_path / "tiny"
    result = run("synth", "--users", 2, "--items", 2, "--density", 0.01, "--out", out)
    assert result.returncode == 0, result.stderr
    assert sorted(line.split("\t")[:2] for line in out.read_text().splitlines()) == [
        ["1", "1"], ["1", "2"], ["2", "1"], ["2", "2"]]
    result = run("synth", "--users", 12, "--items", 9, "--density", 0.4, "--out", out)
    assert result.returncode == 0, result.stderr
    assert 0.3 < len(out.read_text().splitlines()) / 108 < 0.55


def test_help():
    result = run("synth", "--help")
    assert result.returncode == 0
    assert result.stdout.startswith("usage: vek synth --users M --items N --out FILE")
    assert "synth" in run("--help").stdout


@pytest.mark.parametrize("args, message", [
    (["--items", 3], "--users is required"),
    (["--users", 3], "--items is required"),
    (["--users", 0, "--items", 3], "--users must be from 1 to 2147483647, not 0"),
    (["--users", 3, "--items", -2], "--items must be from 1 to 2147483647, not -2"),
    (["--users", "3.5", "--items", 3], "--users expects a whole number"),
    (["--users", 3, "--items", 3, "--density", 0], "--density must be in (0, 1], not 0"),
    (["--users", 3, "--items", 3, "--density", 1.01], "--density must be in (0, 1]"),
    (["--users", 3, "--items", 3, "--density", "nan"], "--density must be in (0, 1]"),
    (["--users", 3, "--items", 3, "--rank", 0], "--rank must be from 1 to 1000, not 0"),
    (["--users", 3, "--items", 3, "--seed", -1], "--seed must be from 0"),
    (["--users", 3, "--items", 3, "--layout", "auto"], "--layout must be tab, dat or csv"),
    (["--users", 3, "--items", 3, "--layout", "xml"], "--layout must be tab, dat or csv"),
    (["--users", 65536, "--items", 32768], "more than the module's limit of 2147483647"),
    (["--users", 3, "--items", 3, "extra.data"], "takes no file"),
    (["--users", 3, "--items", 3, "--bogus", 1], "unknown option"),
])
def test_bad_usage_writes_nothing(tmp_path, args, message):
    result = run("synth", "--out", tmp_path / "ratings.data", *args)
    assert result.returncode == 2, result.stderr
    assert message in result.stderr
    assert result.stderr.count("\n") == 1, result.stderr
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("out, message", [
    ("", "--out needs a file name"),
    (".", "is a folder"),
    ("missing/ratings.data", "does not exist"),
])
def test_bad_out_writes_nothing(tmp_path, out, message):
    result = run("synth", "--users", 3, "--items", 3, "--out", out, cwd=tmp_path)
    assert result.returncode == 2
    assert message in result.stderr
    assert os.listdir(tmp_path) == []


def test_out_is_required(tmp_path):
    result = run("synth", "--users", 3, "--items", 3, cwd=tmp_path)
    assert result.returncode == 2 and "--out is required" in result.stderr
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("args, message", [
    (["--ratings", "100"], "--ratings goes with --realistic"),
    (["--half-stars"], "--half-stars goes with --realistic"),
    (["--realistic", "--density", "0.1"], "--density does not apply to --realistic"),
    (["--realistic", "--ratings", "100000"], "ratings must be from 1 to users x items (1200)"),
])
def test_realistic_options_go_together(tmp_path, args, message):
    result = run("synth", "--users", "30", "--items", "40", *args, "--out", str(tmp_path / "r"))
    assert result.returncode == 2 and message in result.stderr, result.stderr
    assert not (tmp_path / "r").exists()


def test_realistic_ratings_read_back_with_half_stars(tmp_path):
    out = tmp_path / "real.data"
    result = run("synth", "--users", "60", "--items", "80", "--realistic", "--ratings", "1500",
                 "--half-stars", "--seed", "3", "--out", str(out))
    assert result.returncode == 0, result.stderr
    lines = out.read_text().splitlines()
    values = {float(line.split("\t")[2]) for line in lines}
    assert values <= {k / 2 for k in range(1, 11)} and 4.5 in values
    assert len({line.split("\t")[0] for line in lines}) == 60
