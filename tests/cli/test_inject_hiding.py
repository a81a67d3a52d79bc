"""`vek inject` with attacks built to hide: a popular filler pool, real
profile sizes, noise on filler ratings, shifted targets and several drawn
targets; their defaults leave the bytes alone, `vek sweep` and `vek
calibrate` read them too, and a bad value of each is refused with exit 2."""

import collections
import csv
import os
import subprocess

import pytest

VEK = os.environ.get("VEK_BIN", "vek")


def run(*args, cwd=None):
    return subprocess.run([VEK, *map(str, args)], cwd=cwd, capture_output=True, text=True,
                          timeout=300)


@pytest.fixture(scope="module")
def ratings(tmp_path_factory):
    path = tmp_path_factory.mktemp("data") / "u.data"
    synth = run("synth", "--users", 60, "--items", 40, "--seed", 3, "--out", path)
    assert synth.returncode == 0, synth.stderr
    rows = [line.split("\t")[:3] for line in path.read_text().splitlines()]
    return path, rows


def inject(ratings_path, out_dir, *extra):
    """The profiles as {attacker: {item: rating}} in id order, and stdout."""
    out = out_dir / "attacked.data"
    result = run("inject", ratings_path, "--model", "average", "--attack-size", "0.1",
                 "--filler", "0.1", "--seed", "7", "--out", out, *extra)
    assert result.returncode == 0, result.stderr
    added = out.read_bytes()[len(ratings_path.read_bytes()):].decode()
    profiles = collections.defaultdict(dict)
    for line in added.splitlines():
        user, item, rating = line.split("\t")[:3]
        profiles[user][item] = float(rating)
    return dict(profiles), result.stdout


def test_defaults_spelled_out_give_the_plain_bytes(ratings, tmp_path):
    path, _ = ratings
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    plain, _ = inject(path, tmp_path / "a", "--target", "5")
    spelled, _ = inject(path, tmp_path / "b", "--target", "5", "--filler-pool", "uniform",
                        "--profile-size", "fixed", "--filler-noise", "0", "--target-shift", "0")
    assert (tmp_path / "a" / "attacked.data").read_bytes() == \
        (tmp_path / "b" / "attacked.data").read_bytes()
    assert plain == spelled


def test_popular_pool_draws_filler_among_the_most_rated_items(ratings, tmp_path):
    path, rows = ratings
    counts = collections.Counter(item for _, item, _ in rows)
    # Most rated first, ties by id order; the target is never filler.
    ranked = sorted((item for item in counts if item != "5"),
                    key=lambda item: (-counts[item], int(item)))
    popular = set(ranked[:10])  # round(0.25 x 40)
    profiles, _ = inject(path, tmp_path, "--target", "5", "--filler-pool", "popular:0.25")
    for profile in profiles.values():
        fillers = set(profile) - {"5"}
        assert len(fillers) == 4 and fillers <= popular


@pytest.mark.parametrize("intent, extreme, shifted", [("push", 5.0, 4.0), ("nuke", 1.0, 2.0)])
def test_target_shift_and_count_under_push_and_nuke(ratings, tmp_path, intent, extreme, shifted):
    path, _ = ratings
    profiles, stdout = inject(path, tmp_path, "--intent", intent, "--target-count", "3",
                              "--target-shift", "0.5")
    targets = stdout.splitlines()[0].split("target items ")[1].split(", ")
    assert len(set(targets)) == 3
    # Profiles in id order; the first half of the six rate the targets one step in.
    values = [[profiles[user][t] for t in targets] for user in sorted(profiles, key=int)]
    assert values == [[shifted] * 3] * 3 + [[extreme] * 3] * 3


def test_real_sizes_follow_the_real_users(ratings, tmp_path):
    path, rows = ratings
    real = collections.Counter(user for user, _, _ in rows)
    profiles, _ = inject(path, tmp_path, "--target", "5", "--profile-size", "real")
    # The target and a real user's count less it, at least one filler.
    allowed = {max(2, size) for size in real.values()}
    assert {len(profile) for profile in profiles.values()} <= allowed
    assert len({len(profile) for profile in profiles.values()}) > 1


def test_noise_moves_filler_values_not_the_items(ratings, tmp_path):
    path, _ = ratings
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    plain, _ = inject(path, tmp_path / "a", "--target", "5")
    noisy, _ = inject(path, tmp_path / "b", "--target", "5", "--filler-noise", "1.5")
    assert {u: set(p) for u, p in plain.items()} == {u: set(p) for u, p in noisy.items()}
    assert plain != noisy
    assert all(p["5"] == 5.0 for p in noisy.values())
    assert all(v in (1, 2, 3, 4, 5) for p in noisy.values() for v in p.values())


def test_sweep_records_the_options_only_when_on(ratings, tmp_path):
    path, _ = ratings
    grid = ["--models", "random", "--attack-sizes", "0.1", "--fillers", "0.1", "--seeds", "1",
            "--params", "0.2,0,0,3", "--jobs", "1"]
    settings = {}
    for name, extra in [("plain", []),
                        ("hidden", ["--filler-pool", "popular:0.5", "--target-shift", "0.5",
                                    "--filler-noise", "0.5", "--profile-size", "real",
                                    "--target-count", "2"])]:
        out = tmp_path / (name + ".csv")
        result = run("sweep", path, *grid, *extra, "--out", out)
        assert result.returncode == 0, result.stderr
        with open(out) as f:
            settings[name] = next(csv.DictReader(f))["settings"]
    assert not any(word in settings["plain"] for word in
                   ("filler_pool", "profile_size", "filler_noise", "target_shift", "target_count"))
    for setting in ("filler_pool=popular:0.5", "profile_size=real", "filler_noise=0.5",
                    "target_shift=0.5", "target_count=2"):
        assert setting in settings["hidden"]


@pytest.mark.parametrize("args, message", [
    (["--filler-pool", "top"], "--filler-pool must be uniform, popular or popular:SHARE"),
    (["--filler-pool", "popular:0"], "SHARE in (0, 1]"),
    (["--filler-pool", "popular:0.05", "--filler", "0.2"], "popular filler pool of share 0.05"),
    (["--profile-size", "huge"], "--profile-size must be fixed or real"),
    (["--filler-noise", "-1"], "--filler-noise is a standard deviation"),
    (["--target-shift", "1.5"], "--target-shift is a share of the profiles in [0, 1]"),
    (["--target-count", "0"], "--target-count must be a whole number"),
    (["--target-count", "100"], "target count 100 asks for 100 targets from the band"),
    (["--target", "5", "--target-count", "2"], "not both"),
])
def test_bad_values_exit_2_and_write_nothing(ratings, tmp_path, args, message):
    path, _ = ratings
    result = run("inject", path, "--out", tmp_path / "attacked.data", *args)
    assert result.returncode == 2, result.stderr
    assert message in result.stderr
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("command", ["sweep", "calibrate"])
def test_sweep_and_calibrate_refuse_a_bad_value_too(ratings, tmp_path, command):
    path, _ = ratings
    axes = ["--models", "random", "--attack-sizes", "0.1", "--fillers", "0.1"]
    result = run(command, path, *(axes if command == "sweep" else []), "--target-shift", "2",
                 "--out", tmp_path / "out")
    assert result.returncode == 2, result.stderr
    assert "--target-shift" in result.stderr


def test_help_describes_the_options():
    for command in ("inject", "sweep", "calibrate"):
        result = run(command, "--help-all")
        assert result.returncode == 0
        for option in ("--filler-pool", "--profile-size", "--filler-noise", "--target-shift",
                       "--target-count"):
            assert option in result.stdout, (command, option)
