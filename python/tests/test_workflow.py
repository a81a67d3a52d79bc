"""The workflow functions over the C++ libraries: rating and labels files,
scores, metrics, attack injection, and the whole chain."""
import contextlib
import io
import os

import numpy as np
import pytest

import vek

U_DATA = "1\t1\t5\t881250949\n1\t2\t3\t881250949\n2\t1\t4\t881250949\n3\t3\t2\t881250949\n" \
         "10\t2\t1\t881250949\n"


@pytest.fixture
def rating_file(tmp_path):
    path = tmp_path / "u.data"
    path.write_text(U_DATA)
    return path


@pytest.mark.parametrize("name,text,layout", [
    ("u.data", U_DATA, "auto"),
    ("ratings.dat", U_DATA.replace("\t", "::"), "auto"),
    ("ratings.csv", "userId,movieId,rating\n" + U_DATA.replace("\t", ","), "auto"),
    ("spaces", U_DATA.replace("\t", " "), "tab"),
])
def test_read_ratings_layouts(tmp_path, name, text, layout):
    path = tmp_path / name
    path.write_text(text)
    ratings, users, items = vek.read_ratings(path, layout)
    # Numeric ids in numeric order: 10 after 3.
    assert users == ["1", "2", "3", "10"] and items == ["1", "2", "3"]
    np.testing.assert_array_equal(ratings, [[5, 3, 0], [4, 0, 0], [0, 0, 2], [0, 1, 0]])
    assert ratings.dtype == np.float64


def test_read_ratings_string_ids_in_string_order(tmp_path):
    path = tmp_path / "r.csv"
    path.write_text("bob,x,4\nalice,y,2\nbob,y,1\n")
    ratings, users, items = vek.read_ratings(str(path))
    assert users == ["alice", "bob"] and items == ["x", "y"]
    np.testing.assert_array_equal(ratings, [[0, 2], [4, 1]])


@pytest.mark.parametrize("text,line,problem", [
    ("1\t1\t5\n1\t1\t4\n", 2, "1"),          # duplicate pair, naming the other line
    ("1\t1\t5\n2\t1\tfive\n", 2, "five"),
    ("1\t1\t0\n", 1, ""),                    # a rating must be > 0
])
def test_read_ratings_refuses_bad_lines(tmp_path, text, line, problem):
    path = tmp_path / "bad.data"
    path.write_text(text)
    with pytest.raises(vek.InputFileError) as raised:
        vek.read_ratings(path)
    assert isinstance(raised.value, ValueError)
    assert raised.value.line == line and raised.value.path == str(path)
    assert problem in raised.value.problem
    assert str(raised.value).startswith("%s:%d: " % (path, line))


# What real files hold: each error names the file, the line and the cause.
@pytest.mark.parametrize("data,line,problem", [
    (b"1\tApollo 13\t4\n2\t5\t3,5\n", 2, "decimal comma"),
    (b"1 2 3\nab\0c 2 3\n", 2, "column 3: the user id 'ab\\x00c' holds the control byte 0x00"),
    (b"1 2 1e308\n", 1, "too large"),
    (b"u,i,r\r1,2,3\r1,3,x\r", 3, "'x' is not a number"),
    (b"\x1f\x8b\x08\0\0", 0, "gzip-compressed file; decompress it first (gunzip "),
    (b"caf\xe9 2 x\n", 1, "'x' is not a number"),
])
def test_read_ratings_errors_of_real_files(tmp_path, data, line, problem):
    path = tmp_path / "bad.data"
    path.write_bytes(data)
    for read in (lambda: vek.read_ratings(path), lambda: vek.read_labels(path, path),
                 lambda: vek.inject(path)):
        with pytest.raises(vek.InputFileError) as raised:
            read()
        assert (raised.value.path, raised.value.line) == (str(path), line)
        assert problem in raised.value.problem


def test_ids_that_are_not_utf8_come_back_byte_for_byte(tmp_path):
    # A Latin-1 file: the ids are str with surrogates, as os.fsdecode gives.
    path = tmp_path / "latin1.data"
    path.write_bytes(b"caf\xe9\tApollo 13\t4\nbob\tna\xefve\t2\ncaf\xe9\tna\xefve\t5\n")
    ratings, users, items = vek.read_ratings(path)
    assert [u.encode("utf-8", "surrogateescape") for u in users] == [b"bob", b"caf\xe9"]
    assert [i.encode("utf-8", "surrogateescape") for i in items] == [b"Apollo 13", b"na\xefve"]
    labels = tmp_path / "labels.txt"
    labels.write_bytes(b"caf\xe9\n")
    assert vek.read_labels(labels, path).attackers.tolist() == [1]
    # Ids go back in as they came out: a target, and the ids of a RatingFile.
    for data in (path, vek.read_ratings(path)):
        attacked = vek.inject(data, targets=items[1], filler_size=0.5, attack_size=1.0)
        assert attacked.target_ids == [items[1]]
        assert attacked.user_ids[:2] == users
        assert items[1] in attacked.lines


def test_file_name_that_is_not_utf8(tmp_path):
    name = os.fsdecode(b"r\xe9.data")
    path = tmp_path / name
    try:
        path.write_text("1 2 x\n")
    except (UnicodeEncodeError, OSError):
        pytest.skip("the file system takes only UTF-8 names")
    with pytest.raises(vek.InputFileError) as raised:
        vek.read_ratings(path)
    assert raised.value.path == str(path) and raised.value.line == 1
    assert "\\xe9.data:1: " in str(raised.value)


def test_read_ratings_file_and_layout_errors(tmp_path, rating_file):
    with pytest.raises(FileNotFoundError):
        vek.read_ratings(tmp_path / "missing.data")
    with pytest.raises(ValueError, match="^layout must be auto, tab, dat or csv, not 'xml'$"):
        vek.read_ratings(rating_file, "xml")
    with pytest.raises(TypeError, match="^path must be a file name"):
        vek.read_ratings(3)


@pytest.mark.parametrize("labels,attackers,marked", [
    ("10\n", [3], [(3, 1)]),                    # attackers: all their ratings
    ("# truth\n1\t2\n\n3 3\n", [0, 2], [(0, 1), (2, 2)]),  # malicious ratings
])
def test_read_labels(tmp_path, rating_file, labels, attackers, marked):
    path = tmp_path / "labels.txt"
    path.write_text(labels)
    location, rows = vek.read_labels(path, rating_file)
    expected = np.zeros((4, 3))
    for i, j in marked:
        expected[i, j] = 1
    np.testing.assert_array_equal(location, expected)
    assert rows.tolist() == attackers


def test_read_labels_refuses_unknown_user(tmp_path, rating_file):
    path = tmp_path / "labels.txt"
    path.write_text("77\n")
    with pytest.raises(vek.InputFileError, match="77"):
        vek.read_labels(path, rating_file)


def test_user_scores_ranking_and_ties():
    ratings = np.array([[5, 4, 0], [3, 0, 2], [1, 1, 1], [0, 5, 5.0]])
    # Row 0 and row 1 tie on score (1.5); row 0 has more flags. Row 3's
    # flag at an unobserved entry does not count. -0.0 and NaN do not flag.
    S = np.array([[0.5, -1.0, 9.0], [1.5, 0, -0.0], [0, np.nan, 0], [0, 0, 0.25]])
    score, flagged, ranking, rank = vek.user_scores(S, ratings)
    np.testing.assert_array_equal(score, [1.5, 1.5, 0.0, 0.25])
    assert flagged.tolist() == [2, 1, 0, 1]
    assert ranking.tolist() == [0, 1, 3, 2]
    assert rank.tolist() == [1, 2, 4, 3]


def test_user_scores_shape_mismatch():
    with pytest.raises(ValueError, match=r"^S must have the shape of ratings \(2 x 3\), but it "
                                         r"is 3 x 2\.$"):
        vek.user_scores(np.zeros((3, 2)), np.zeros((2, 3)))


def test_metrics_by_hand():
    ratings = np.array([[5, 4, 0], [3, 0, 2], [1, 1, 1], [0, 5, 5.0]])
    truth = np.zeros((4, 3))
    truth[3, 1:] = 1                       # user 3 is the attacker
    S = np.zeros((4, 3))
    S[3, 1] = 2.0                          # flags one of its two ratings
    S[0, 0] = 1.0                          # and one honest rating
    result = vek.metrics(S, truth, ratings)
    assert result["users"] == 4 and result["attackers"] == 1
    assert result["k"] == 1 and result["k_used"] == 1
    assert result["precision_at_k"] == 1.0 and result["recall_at_k"] == 1.0
    assert result["module"] == pytest.approx({"precision": 0.5, "recall": 1.0, "f1": 2 / 3})
    assert result["per_rating"] == pytest.approx({"precision": 0.5, "recall": 0.5, "f1": 0.5})
    assert result["auc"] == 1.0 and result["history"] == []
    # Naming the attackers overrides the rows of the location.
    assert vek.metrics(S, truth, ratings, attackers=[0, 3])["attackers"] == 2


def test_metrics_refuses_bad_attacker_rows():
    with pytest.raises(ValueError, match="attacker row 4 is not a row of ratings"):
        vek.metrics(np.zeros((4, 3)), np.zeros((4, 3)), np.ones((4, 3)), attackers=[4])


def test_inject_is_seeded_and_labels_its_profiles(rating_file):
    first = vek.inject(rating_file, "average", attack_size=0.5, filler_size=0.5, seed=9)
    again = vek.inject(rating_file, "average", attack_size=0.5, filler_size=0.5, seed=9)
    np.testing.assert_array_equal(first.ratings, again.ratings)
    assert first.lines == again.lines
    assert first.user_ids[:4] == ["1", "2", "3", "10"]
    assert len(first.attacker_ids) == 2 and set(first.attacker_ids).isdisjoint(["1", "2", "3", "10"])
    rows = [first.user_ids.index(a) for a in first.attacker_ids]
    assert first.attackers.tolist() == sorted(rows)
    np.testing.assert_array_equal(first.malicious_location,
                                  np.where(np.isin(np.arange(6), rows)[:, None]
                                           & (first.ratings > 0), 1.0, 0.0))
    # Push: the target at the maximum in every profile.
    target = first.item_ids.index(first.target_ids[0])
    assert (first.ratings[rows, target] == 5).all()
    np.testing.assert_array_equal(first.ratings[:4], vek.read_ratings(rating_file).ratings)


def test_inject_from_a_matrix_names_rows_and_columns():
    ratings = np.array([[5, 3, 0, 1], [4, 0, 0, 2], [0, 1, 2, 3]], dtype=float)
    result = vek.inject(ratings, "random", attack_size=0.5, filler_size=0.5, targets=["c"],
                        user_ids=["u1", "u2", "u3"], item_ids=["a", "b", "c", "d"], seed=4)
    assert result.item_ids == ["a", "b", "c", "d"] and result.target_ids == ["c"]
    assert result.ratings.shape == (5, 4)
    np.testing.assert_array_equal(result.ratings[:3], ratings)


@pytest.mark.parametrize("options,pattern", [
    (dict(model="sybil"), "^model must be random, average, bandwagon, segment, lovehate, "
                        "reverse-bandwagon or mixed"),
    (dict(intent="lift"), "^intent must be push or nuke, not 'lift'$"),
    (dict(attack_size=1.5), "attack size"),
    (dict(targets=["99"]), "'99' is not an item"),
    (dict(seed=-1), r"^seed must be in \[0, 18446744073709551615\]"),
    (dict(filler_pool="best"), "^filler_pool must be 'uniform', 'popular' or 'popular:SHARE'"),
    (dict(filler_pool="popular:2"), "popular filler pool share 2 is outside"),
    (dict(profile_size="huge"), "^profile_size must be 'fixed' or 'real', not 'huge'$"),
    (dict(filler_noise=-1), "filler noise -1 is not a standard deviation"),
    (dict(target_shift=2), r"target shift 2 is outside \[0, 1\]"),
    (dict(target_count=5), "target count 5 asks for 5 targets from the band"),
])
def test_inject_refusals(rating_file, options, pattern):
    with pytest.raises(ValueError, match=pattern):
        vek.inject(rating_file, **options)


def test_inject_keywords_of_attacks_built_to_hide():
    # Items a, b, c rated by all 20 users; d..j by users 11-20 only, who
    # rate 10 items each, users 1-10 three.
    R = np.zeros((20, 10))
    R[:, :3] = 1 + np.arange(60).reshape(20, 3) % 5
    R[10:, 3:] = 1 + np.arange(70).reshape(10, 7) % 5
    common = dict(attack_size=0.5, filler_size=0.2, seed=5, item_ids=list("abcdefghij"))

    def profiles(**options):
        result = vek.inject(R, "average", **common, **options)
        rows = [result.user_ids.index(a) for a in result.attacker_ids]
        return result, result.ratings[rows]

    plain, plain_rows = profiles(targets=["j"])
    spelled, _ = profiles(targets=["j"], filler_pool="uniform", profile_size="fixed",
                          filler_noise=0.0, target_shift=0.0, target_count=1)
    assert spelled.lines == plain.lines
    _, rows = profiles(targets=["j"], filler_pool="popular:0.3")
    assert (rows[:, 3:9] == 0).all() and ((rows[:, :3] > 0).sum(axis=1) == 2).all()
    _, rows = profiles(targets=["j"], profile_size="real")
    assert set((rows > 0).sum(axis=1)) == {3, 10}  # the target and a real user's count less it
    _, rows = profiles(targets=["j"], filler_noise=1.5)
    np.testing.assert_array_equal(rows > 0, plain_rows > 0)
    assert (rows != plain_rows).any()
    _, rows = profiles(targets=["j"], target_shift=0.5, intent="nuke")
    assert rows[:, 9].tolist() == [2.0] * 5 + [1.0] * 5  # the first half one step up
    counted, rows = profiles(target_count=3)
    assert len(set(counted.target_ids)) == 3
    assert (rows[:, [counted.item_ids.index(t) for t in counted.target_ids]] == 5).all()
    with pytest.raises(TypeError, match="profile_size must be a str"):
        vek.inject(R, profile_size=1)


def test_inject_detect_score_and_measure():
    # The chain a user runs: attack, detect with the truth, rank, measure.
    rng = np.random.default_rng(41)
    stars = np.clip(np.rint(3 + rng.normal(size=(60, 2)) @ rng.normal(size=(2, 40))), 1, 5)
    base = np.where(rng.random((60, 40)) < 0.3, stars, 0.0)
    attacked = vek.inject(base, "random", attack_size=0.1, filler_size=0.2, seed=3)
    console = io.StringIO()
    with contextlib.redirect_stdout(console):
        _, S, _ = vek.detect(attacked.ratings, attacked.malicious_location, [0, 0, 0, 10])
    result = vek.metrics(S, attacked.malicious_location, attacked.ratings,
                         console=console.getvalue())
    assert result["attackers"] == 6 and len(result["history"]) == 10
    # The module's metrics of the final S are the last line it printed.
    for key in ("precision", "recall", "f1"):
        assert result["module"][key] == pytest.approx(result["history"][-1][key], abs=1e-6)
    scores = vek.user_scores(S, attacked.ratings)
    assert sorted(scores.rank.tolist()) == list(range(1, 67))
