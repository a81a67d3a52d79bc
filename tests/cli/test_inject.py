"""`vek inject` end to end: the attacked file is the original plus the
profiles in the same layout, the labels are what `vek detect --labels`
reads, the same seed gives the same bytes, and bad input writes nothing."""

import json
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
    out = out_dir / "attacked.data"
    labels = out_dir / "labels.txt"
    result = run("inject", ratings_path, "--model", "average", "--attack-size", "0.1",
                 "--filler", "0.1", "--seed", "7", "--out", out, "--labels-out", labels, *extra)
    return result, out, labels


def test_appends_profiles_under_new_ids_to_a_copy_of_the_file(ratings, tmp_path):
    path, rows = ratings
    result, out, labels = inject(path, tmp_path, "--target", "5")
    assert result.returncode == 0, result.stderr
    original = path.read_bytes()
    attacked = out.read_bytes()
    assert attacked.startswith(original)

    real_users = {str(user) for user, _, _ in rows}
    attackers = labels.read_text().split()
    assert len(attackers) == 6  # round(0.1 x 60)
    assert not real_users & set(attackers)

    added = [line.split("\t") for line in attacked[len(original):].decode().splitlines()]
    assert all(len(fields) == 4 for fields in added)  # the original's four fields
    assert {fields[0] for fields in added} == set(attackers)
    for user in attackers:
        profile = {fields[1]: float(fields[2]) for fields in added if fields[0] == user}
        assert profile["5"] == 5.0  # pushed to the maximum
        assert len(profile) == 1 + 4  # the target and round(0.1 x 40) filler items
        assert all(value in (1, 2, 3, 4, 5) for value in profile.values())
    assert "6 average push profiles" in result.stdout


@pytest.mark.parametrize("model, intent, target_value, shared, extreme", [
    # Every profile rates 3 disliked items at the minimum beside the target.
    ("reverse-bandwagon", "nuke", 1.0, 3, 1.0),
    # Profiles 0, 1, 2 in turn: random, average, bandwagon (3 popular items).
    ("mixed", "push", 5.0, None, 5.0),
])
def test_new_families_as_the_command_writes_them(ratings, tmp_path, model, intent,
                                                 target_value, shared, extreme):
    path, _ = ratings
    out, labels = tmp_path / "attacked.data", tmp_path / "labels.txt"
    result = run("inject", path, "--model", model, "--intent", intent, "--attack-size", "0.1",
                 "--filler", "0.1", "--target", "5", "--seed", "7", "--out", out,
                 "--labels-out", labels)
    assert result.returncode == 0, result.stderr
    assert "6 %s %s profiles" % (model, intent) in result.stdout
    attackers = labels.read_text().split()
    assert len(attackers) == 6
    added = [line.split("\t") for line in
             out.read_bytes()[len(path.read_bytes()):].decode().splitlines()]
    sizes = []
    for user in attackers:
        profile = {fields[1]: float(fields[2]) for fields in added if fields[0] == user}
        assert profile["5"] == target_value
        sizes.append(len(profile))
        at_extreme = [item for item, value in profile.items() if item != "5" and value == extreme]
        if shared is not None:
            assert len(at_extreme) >= shared
    if shared is not None:
        assert sizes == [1 + shared + 4] * 6
    else:
        assert sizes == [1 + 4, 1 + 4, 1 + 3 + 4] * 2


def test_same_seed_same_bytes_other_seed_other_profiles(ratings, tmp_path):
    path, _ = ratings
    first, second, third = tmp_path / "a", tmp_path / "b", tmp_path / "c"
    for folder in (first, second, third):
        folder.mkdir()
    assert inject(path, first)[0].returncode == 0
    assert inject(path, second)[0].returncode == 0
    assert run("inject", path, "--model", "average", "--attack-size", "0.1", "--filler", "0.1",
               "--seed", "8", "--out", third / "attacked.data").returncode == 0
    assert (first / "attacked.data").read_bytes() == (second / "attacked.data").read_bytes()
    assert (first / "labels.txt").read_bytes() == (second / "labels.txt").read_bytes()
    assert (first / "attacked.data").read_bytes() != (third / "attacked.data").read_bytes()


def test_keeps_a_comma_separated_layout_with_its_header(tmp_path):
    source = tmp_path / "ratings.csv"
    lines = ["userId,movieId,rating,timestamp"]
    lines += [f"u{u},m{i},{(u * 7 + i) % 9 / 2 + 0.5},1000" for u in range(30) for i in range(20)
              if (u + i) % 3 == 0]
    source.write_text("\r\n".join(lines) + "\r\n")
    out = tmp_path / "attacked.csv"
    result = run("inject", source, "--model", "random", "--attack-size", "0.1", "--filler",
                 "0.2", "--out", out)
    assert result.returncode == 0, result.stderr
    added = out.read_bytes()[len(source.read_bytes()):].decode()
    assert added.endswith("\r\n")
    for line in added.split("\r\n")[:-1]:
        user, item, rating, timestamp = line.split(",")
        assert not user.startswith("u") and item.startswith("m")
        assert float(rating) * 2 == int(float(rating) * 2)  # on the half-star scale
        assert 0.5 <= float(rating) <= 5


def test_labels_are_read_by_detect(ratings, tmp_path):
    path, _ = ratings
    result, out, labels = inject(path, tmp_path)
    assert result.returncode == 0, result.stderr
    detect = run("detect", out, "--labels", labels, "--params", "0.2,0,0,5", "--quiet",
                 "--out", tmp_path / "detect")
    assert detect.returncode == 0, detect.stderr
    assert json.loads((tmp_path / "detect" / "metrics.json").read_text())["attackers"] == 6


def test_past_the_size_limit_is_refused_before_anything_is_allocated(tmp_path):
    # 46000 x 46000 is under the module's 2^31 - 1 entries; 10% more users is not.
    big = tmp_path / "diagonal.data"
    big.write_text("".join(f"{i}\t{i}\t{1 + i % 5}\n" for i in range(1, 46001)))
    out = tmp_path / "attacked.data"
    result = run("inject", big, "--attack-size", "0.1", "--filler", "0.0001", "--out", out)
    assert result.returncode == 2
    assert result.stderr.count("\n") == 1
    assert not out.exists()


@pytest.mark.parametrize("args, message", [
    (["--model", "sybil"], "unknown attack model 'sybil'"),
    (["--intent", "boost"], "unknown intent 'boost'"),
    (["--attack-size", "0"], "attack size"),
    (["--attack-size", "1.5"], "attack size"),
    (["--filler", "-0.1"], "filler size"),
    (["--filler", "1"], "filler"),  # all 40 items leave none beside the target
    (["--target", "999"], "'999'"),
    (["--target", "5", "--target-band", "1,10"], "not both"),
    (["--target-band", "10000,"], "target"),
    (["--model", "lovehate", "--intent", "push"], "only nukes"),
    (["--model", "reverse-bandwagon"], "reverse bandwagon model only nukes"),
    (["--attack-size", "many"], "--attack-size expects a number"),
    (["--bogus", "1"], "unknown option"),
])
def test_bad_input_writes_nothing(ratings, tmp_path, args, message):
    path, _ = ratings
    out, labels = tmp_path / "attacked.data", tmp_path / "labels.txt"
    result = run("inject", path, "--out", out, "--labels-out", labels, *args)
    assert result.returncode == 2, result.stderr
    assert message in result.stderr
    assert result.stderr.count("\n") == 1, result.stderr
    assert os.listdir(tmp_path) == []


def test_bad_files_write_nothing(ratings, tmp_path):
    path, _ = ratings
    missing = run("inject", tmp_path / "none.data", "--out", tmp_path / "out")
    assert missing.returncode == 2 and "none.data" in missing.stderr
    no_out = run("inject", path)
    assert no_out.returncode == 2 and "--out" in no_out.stderr
    folder = run("inject", path, "--out", tmp_path)
    assert folder.returncode == 2 and "folder" in folder.stderr
    nowhere = run("inject", path, "--out", tmp_path / "no" / "such.data")
    assert nowhere.returncode == 2 and "does not exist" in nowhere.stderr
    assert os.listdir(tmp_path) == []
    # The input itself is never the output.
    copy = tmp_path / "copy.data"
    copy.write_bytes(path.read_bytes())
    itself = run("inject", copy, "--out", copy)
    assert itself.returncode == 2
    assert copy.read_bytes() == path.read_bytes()


def test_help_describes_every_option():
    result = run("inject", "--help")
    assert result.returncode == 0
    for option in ("--model", "--intent", "--attack-size", "--filler", "--target",
                   "--target-band", "--seed", "--out", "--labels-out", "--popular",
                   "--segment", "--layout"):
        assert option in result.stdout
