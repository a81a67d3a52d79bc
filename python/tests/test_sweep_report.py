"""vek.sweep and vek.report: the rows and summary of vek sweep and vek
report, from Python."""
import logging
import os
import re
import signal
import subprocess
import sys
import time
import warnings

import numpy as np
import pytest

import vek

GRID = dict(models=["random", "average"], attack_sizes=[0.1], fillers=[0.1], seeds=2,
            taus=[0.2, 0.4], params=[0, 0, 0, 10])
CLI_GRID = ["--models", "random,average", "--attack-sizes", "0.1", "--fillers", "0.1",
            "--seeds", "2", "--taus", "0.2,0.4", "--params", "0,0,0,10"]


@pytest.fixture(scope="module")
def ratings_file(tmp_path_factory):
    honest = vek.synth(50, 40, density=0.2, seed=6)
    path = tmp_path_factory.mktemp("sweep") / "ratings.tsv"
    users, items = np.nonzero(honest.ratings)
    path.write_text("".join("%s\t%s\t%g\n" % (honest.user_ids[u], honest.item_ids[i],
                                              honest.ratings[u, i])
                            for u, i in zip(users, items)))
    return path


@pytest.fixture(scope="module")
def rows(ratings_file):
    return vek.sweep(ratings_file, **GRID)


def without_seconds(path):
    """The file's lines with the seconds column (each job's own time)
    blanked: the one field two runs of the same jobs do not share."""
    header, *rows = path.read_text().splitlines()
    at = header.split(",").index("seconds")
    blanked = []
    for line in rows:
        # No field up to seconds holds a comma (targets are separated by
        # spaces), so splitting there is safe.
        fields = line.split(",", at + 1)
        fields[at] = ""
        blanked.append(",".join(fields))
    return [header] + blanked


def assert_same_table(a, b):
    assert a.dtype == b.dtype and len(a) == len(b)
    for name in a.dtype.names:
        np.testing.assert_array_equal(a[name], b[name], err_msg=name)   # NaN equals NaN here


def test_rows_have_one_field_per_sweep_column(rows):
    assert rows.dtype.names == vek.SWEEP_COLUMNS
    assert vek.SWEEP_COLUMNS[:3] == ("key", "model", "intent")
    assert "residual_auc" in rows.dtype.names
    # 2 models x 2 taus x 2 seeds for vek, 2 models x 2 seeds for popularity.
    assert len(rows) == 12 and len(set(rows["key"])) == 12
    assert sorted(set(rows["detector"])) == ["popularity", "vek"]
    vek_rows = rows[rows["detector"] == "vek"]
    assert sorted(set(vek_rows["tau"])) == ["0.2", "0.4"]
    assert set(vek_rows["tau_used"]) == {0.2, 0.4} and set(vek_rows["iterations_used"]) == {10}
    assert rows["precision_at_k"].dtype == np.float64 and rows["job_seed"].dtype == np.uint64
    assert all(isinstance(k, str) for k in rows["key"])


def test_the_same_seeds_give_the_same_rows_whatever_the_jobs(ratings_file, rows):
    again = vek.sweep(vek.read_ratings(ratings_file), n_jobs=1, **GRID)
    order = np.argsort(rows["key"])
    again = again[np.argsort(again["key"])]
    for name in vek.SWEEP_COLUMNS:
        if name != "seconds":
            np.testing.assert_array_equal(again[name], rows[order][name], err_msg=name)


def test_fast_is_the_default_and_false_runs_the_modules_route(ratings_file):
    small = dict(GRID, models=["random"], seeds=1, taus=[0.3], detectors=["vek"])
    fast = vek.sweep(ratings_file, **small)
    plain = vek.sweep(ratings_file, fast=False, **small)
    assert ";fast=on;" in fast["settings"][0] and ";fast=off;" in plain["settings"][0]


def test_out_is_the_file_vek_sweep_writes_and_resumes(ratings_file, rows, tmp_path):
    out = tmp_path / "sweep.csv"
    first = vek.sweep(ratings_file, out=out, shard="1/2", **GRID)
    assert len(first) == 6
    text = out.read_text()
    assert text.splitlines()[0] == ",".join(vek.SWEEP_COLUMNS)
    # The rest of the grid: the first shard's rows are not run again.
    whole = vek.sweep(ratings_file, out=out, **GRID)
    assert len(whole) == 12 and out.read_text().startswith(text)
    assert sorted(whole["key"]) == sorted(rows["key"])
    with pytest.raises(ValueError, match="other settings"):
        vek.sweep(ratings_file, out=out, **dict(GRID, params=[0, 0, 0, 20]))
    with pytest.raises(ValueError, match="rows of other ratings"):
        vek.sweep(vek.synth(50, 40, density=0.2, seed=7), out=out, **GRID)


def test_out_rows_that_do_not_record_their_ratings_are_refused_as_vek_sweep_refuses_them(
        ratings_file, tmp_path):
    out = tmp_path / "sweep.csv"
    vek.sweep(ratings_file, out=out, shard="1/2", **GRID)
    out.write_text(out.read_text().replace(";data=", ";old="))
    before = out.read_bytes()
    with pytest.raises(ValueError, match=r"holds rows that do not record the ratings they ran on "
                                         r"\(written by an older vek\), so they cannot be "
                                         r"resumed on .*; give out a new file"):
        vek.sweep(ratings_file, out=out, **GRID)
    assert out.read_bytes() == before


VEK_BIN = os.environ.get("VEK_BIN", "")


@pytest.mark.skipif(not os.path.isfile(VEK_BIN),
                    reason="VEK_BIN: the built vek command to compare")
def test_the_same_csv_as_the_vek_command(ratings_file, tmp_path):
    cli = tmp_path / "cli.csv"
    subprocess.run([VEK_BIN, "sweep", str(ratings_file), *CLI_GRID, "--fast",
                    "--jobs", "1", "--quiet", "--out", str(cli)], check=True)
    python = tmp_path / "python.csv"
    vek.sweep(ratings_file, n_jobs=1, out=python, **GRID)
    assert without_seconds(python) == without_seconds(cli)
    printed = subprocess.run([VEK_BIN, "report", str(python)], check=True,
                             capture_output=True, text=True).stdout
    assert vek.report(cli, markdown=True) == printed
    # Every table format and the chart, as the command makes them.
    for table_format in ("text", "md", "csv", "latex"):
        printed = subprocess.run([VEK_BIN, "report", str(cli), "--format", table_format],
                                 check=True, capture_output=True, text=True).stdout
        assert vek.report(python, format=table_format) == printed, table_format
    subprocess.run([VEK_BIN, "report", str(cli), "--chart", str(tmp_path / "cli.png"),
                    "--metric", "auc"], check=True, capture_output=True)
    vek.report(python, chart=tmp_path / "python.png", metric="auc")
    assert (tmp_path / "python.png").read_bytes() == (tmp_path / "cli.png").read_bytes()


def test_report_groups_the_rows_as_vek_report(rows, tmp_path):
    table = vek.report(rows)
    assert table.dtype.names[:7] == ("model", "intent", "attack_size", "filler_size", "tau",
                                     "detector", "runs")
    # random then average; popularity (tau default) before VEK's taus.
    assert list(zip(table["model"], table["tau"], table["detector"])) == [
        ("random", "default", "popularity"), ("random", "0.2", "vek"), ("random", "0.4", "vek"),
        ("average", "default", "popularity"), ("average", "0.2", "vek"),
        ("average", "0.4", "vek")]
    assert set(table["runs"]) == {2}
    group = rows[(rows["model"] == "random") & (rows["tau"] == "0.4")]
    assert table["precision_at_k_mean"][2] == pytest.approx(group["precision_at_k"].mean())
    assert table["precision_at_k_sd"][2] == pytest.approx(group["precision_at_k"].std(ddof=1))
    assert np.isnan(table["f1_mean"][0])              # popularity has no module F1
    text = vek.report(rows, markdown=True)
    assert text.startswith("| model |") and "precision@k side by side" in text
    assert text.endswith("12 runs; mean ± standard deviation over each row's runs (seeds).\n")


def test_report_reads_files_frames_and_records_alike(rows, tmp_path):
    path = tmp_path / "sweep.csv"
    path.write_text(",".join(vek.SWEEP_COLUMNS) + "\n")
    with pytest.raises(ValueError, match="no"):
        vek.report(path)
    table = vek.report(rows)
    # Rows as dicts, as Calibration.records holds them (tau None for default).
    records = [dict(zip(rows.dtype.names, row)) for row in rows]
    for r in records:
        r["tau"] = None if r["tau"] == "default" else float(r["tau"])
        r["targets"] = r["targets"].split()
    assert_same_table(vek.report(records), table)
    pandas = pytest.importorskip("pandas")
    as_frame = vek.report(pandas.DataFrame({n: rows[n] for n in rows.dtype.names}), as_frame=True)
    assert list(as_frame.columns) == list(table.dtype.names)
    assert list(as_frame["precision_at_k_mean"]) == pytest.approx(
        list(table["precision_at_k_mean"]))


def test_report_of_sweep_files_and_the_chart(ratings_file, rows, tmp_path):
    out = tmp_path / "sweep.csv"
    vek.sweep(ratings_file, out=out, **GRID)
    assert_same_table(vek.report(out), vek.report(rows))
    svg = tmp_path / "chart.svg"
    with pytest.warns(vek.VekWarning, match="whose job came earlier"):
        vek.report([out, out], svg=svg)        # the same rows twice count once
    assert svg.read_text().lstrip().startswith(("<svg", "<?xml"))
    assert [p.name for p in tmp_path.iterdir() if p.name.startswith(".vek-")] == []
    with pytest.raises(ValueError, match="give one of them"):
        vek.report(out, svg=svg, tau="0.2", attack_size=0.1)
    with pytest.raises(ValueError, match="folder does not exist"):
        vek.report(out, svg=tmp_path / "missing" / "chart.svg")
    with pytest.raises(ValueError, match="not a sweep|header|sweep file"):
        vek.report(ratings_file)


@pytest.mark.parametrize("options, message", [
    (dict(chart="c.jpeg"), "no format in the name"),
    (dict(chart="c.png", chart_format="pdf"), "the extension says png but chart_format says pdf"),
    (dict(chart="c", chart_format="gif"), "unknown format"),
    (dict(svg="c.svg", chart="d.svg"), "give one of them"),
    (dict(svg="c.svg", chart_format="png"), "use chart="),
    (dict(chart_format="png"), "give chart=FILE too"),
    (dict(pool=True), "give chart=FILE too"),
    (dict(chart="c.png", metric="precision"), "unknown metric"),
    (dict(chart="c.png", size=(10, -1)), "size"),
    (dict(chart="c.png", size=(20000, 20000)), "^size: each side of the chart must be at most 2400"),
    (dict(format="html"), "unknown table format"),
])
def test_bad_chart_and_table_options_write_nothing(rows, tmp_path, options, message):
    for name in ("chart", "svg"):
        if name in options:
            options[name] = tmp_path / options[name]
    with pytest.raises(ValueError, match=message):
        vek.report(rows, **options)
    assert list(tmp_path.iterdir()) == []


def test_chart_formats_by_extension_or_chart_format(rows, tmp_path):
    signatures = {"svg": b"<?xml", "png": b"\x89PNG", "pdf": b"%PDF"}
    for name, chart_format in [("a.svg", None), ("b.png", None), ("c.pdf", None),
                               ("d", "png"), ("e.PDF", "pdf")]:
        vek.report(rows, chart=tmp_path / name, chart_format=chart_format, pool=True,
                   size=(300, 200))
        expected = chart_format or name.rsplit(".", 1)[1]
        assert (tmp_path / name).read_bytes().startswith(signatures[expected]), name


def chart_legend(svg):
    """The legend the chart's description names, entry by entry."""
    text = svg.read_text()
    desc = text[text.index("<desc>") + len("<desc>"):text.index("</desc>")]
    return desc[desc.index("Legend: ") + len("Legend: "):].rstrip(".").split("; ")


@pytest.mark.parametrize("series, legend, warning", [
    # The peer beside VEK's two scores, flat on the tau axis.
    (None, ["vek", "vek residual", "popularity (no tau)"], None),
    ("detector", ["vek", "vek residual", "popularity (no tau)"], None),
    (("detector", "model"), ["vek, random", "vek, average", "vek residual, random",
                             "vek residual, average", "popularity, random (no tau)",
                             "popularity, average (no tau)"], None),
    ("model", ["random", "average"], "4 rows of peer detectors \\(popularity\\)"),
])
def test_report_series_choose_the_lines_as_vek_report(rows, tmp_path, series, legend, warning):
    svg = tmp_path / "chart.svg"
    if warning is None:
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("error", vek.VekWarning)
            vek.report(rows, svg=svg, series=series, pool=True)
    else:
        with pytest.warns(vek.VekWarning, match=warning):
            vek.report(rows, svg=svg, series=series, pool=True)
    assert chart_legend(svg) == legend


def test_bad_series_are_refused(rows, tmp_path):
    with pytest.raises(ValueError, match="^series: unknown lines 'hue'"):
        vek.report(rows, svg=tmp_path / "c.svg", series="hue")
    with pytest.raises(TypeError, match="series must be a str"):
        vek.report(rows, svg=tmp_path / "c.svg", series=3)
    with pytest.raises(ValueError, match="give chart=FILE too"):
        vek.report(rows, series="detector")
    assert list(tmp_path.iterdir()) == []


def test_a_nan_left_out_of_a_mean_warns(rows):
    some = rows.copy()
    some["auc"][0] = np.nan
    with pytest.warns(vek.VekWarning, match=r"^vek.report: auc of 1 of \d+ runs is nan, left out"):
        vek.report(some)


def test_repeated_rows_warn(rows):
    with pytest.warns(vek.VekWarning, match="left out 12 rows whose job came earlier"):
        vek.report(np.concatenate([rows, rows]))


@pytest.mark.parametrize("options, error, message", [
    (dict(models=["sideways"]), ValueError, "sideways"),
    (dict(models=[]), ValueError, "models must name at least one"),
    (dict(attack_sizes=[0.0]), ValueError, "attack"),
    (dict(fillers="a lot"), TypeError, "fillers must be a number"),
    (dict(seeds=0), ValueError, "seeds must be in"),
    (dict(detectors=["vek", "magic"]), ValueError, "magic"),
    (dict(shard="3/2"), ValueError, "shard index must be in"),
    (dict(shard="one of two"), ValueError, "shard must be 'I/N'"),
    (dict(params=[1, 2]), ValueError, "params must be None or four"),
    (dict(params=[0, 0, 0, 3.5]), ValueError, "^num_iterations must be a whole number .* not 3.5"),
    (dict(params=[0, 0, 0, 1e12]), ValueError, "not 1e\\+12"),
    (dict(taus=[1e-300]), ValueError, "^tau 1e-300 is too small: .* at least"),
    (dict(target=["no-such-item"]), ValueError, "no-such-item"),
])
def test_bad_sweep_options_are_refused_by_name(ratings_file, options, error, message):
    with pytest.raises(error, match=message):
        vek.sweep(ratings_file, **dict(GRID, **options))


SWEEP_CHILD = r"""
import sys
import vek
ratings = vek.synth(300, 300, density=0.1, seed=1)
print("READY", flush=True)
try:
    # Minutes of jobs: only the interrupt ends this call early.
    vek.sweep(ratings, models=["random", "average"], attack_sizes=[0.05, 0.1], fillers=[0.1],
              seeds=20, taus=[0.2, 0.3], params=[0, 0, 0, 200], fast=False, n_jobs=2,
              out=sys.argv[1])
    print("NOT INTERRUPTED", flush=True)
except KeyboardInterrupt:
    print("INTERRUPTED", flush=True)
print("AFTER", len(vek.sweep(ratings, models="random", attack_sizes=0.05, fillers=0.1, seeds=1,
                             taus=0.3, params=[0, 0, 0, 2], detectors="vek")), flush=True)
"""


QUICK_CALIBRATION = dict(models=["random"], seeds=1, params=[0, 0, 0, 8])


@pytest.mark.parametrize("label, call", [
    ("vek.sweep", lambda data, **kw: vek.sweep(data, detectors=("vek", "rdma"), **GRID, **kw)),
    ("vek.calibrate", lambda data, **kw: vek.calibrate(data, **QUICK_CALIBRATION, **kw)),
    ("vek.calibrate", lambda data, **kw: vek.Detector(**QUICK_CALIBRATION).fit(data, **kw)),
])
def test_verbose_runs_write_the_commands_progress_lines(ratings_file, label, call, capsys,
                                                        caplog, monkeypatch):
    # A line at every report of progress, as vek does in a log after its
    # silence (shortened here), then the final one.
    monkeypatch.setenv("VEK_TEST_PROGRESS_SECONDS", "0.001")
    progress = re.compile(r"^%s: \d+/(at most )?\d+ jobs done, \d+ running, elapsed \d+:\d\d, "
                          r"left (\?|~\d+:\d\d( if all run)?)$" % re.escape(label))
    final = re.compile(r"^%s: (\d+)/\1 jobs done, elapsed \d+:\d\d in all$" % re.escape(label))

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vek.VekWarning)
        call(ratings_file)
        assert capsys.readouterr().err == ""          # verbose=False: not a word
        call(ratings_file, verbose=True)
        lines = capsys.readouterr().err.splitlines()
        assert lines and final.match(lines[-1]), lines
        assert all(progress.match(line) for line in lines[:-1]), lines
        # The "vek" logger takes them when it would pass them on.
        caplog.set_level(logging.INFO, logger="vek")
        call(ratings_file, verbose=True)
    assert capsys.readouterr().err == ""
    logged = [r.getMessage() for r in caplog.records if r.name == "vek"]
    assert logged and final.match(logged[-1]), logged
    with pytest.raises(TypeError, match="verbose must be True or False"):
        call(ratings_file, verbose="yes")


def test_ctrl_c_stops_a_sweep_and_keeps_its_finished_rows(tmp_path):
    out = tmp_path / "sweep.csv"
    child = subprocess.Popen([sys.executable, "-c", SWEEP_CHILD, str(out)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "READY\n"
        time.sleep(1.5)
        child.send_signal(signal.SIGINT)
        printed, err = child.communicate(timeout=120)
    finally:
        child.kill()
        child.wait()
    assert child.returncode == 0, err
    assert printed.splitlines() == ["INTERRUPTED", "AFTER 1"], printed + err
    lines = out.read_text().splitlines()
    assert lines[0] == ",".join(vek.SWEEP_COLUMNS) and len(lines) < 1 + 160


def test_no_taus_sweeps_around_a_calibration_as_vek_sweep_does(tmp_path, capfd):
    honest = vek.synth(150, 200, density=0.1, seed=3)
    path = tmp_path / "ratings.tsv"
    users, items = np.nonzero(honest.ratings)
    path.write_text("".join("%s\t%s\t%g\n" % (honest.user_ids[u], honest.item_ids[i],
                                              honest.ratings[u, i])
                            for u, i in zip(users, items)))
    grid = dict(models="random", attack_sizes=0.05, fillers=0.05, seeds=1, params=[0, 0, 0, 8],
                detectors="vek")
    out = tmp_path / "python.csv"
    rows = vek.sweep(path, n_jobs=1, out=out, **grid)
    calibration = vek.calibrate(path, params=[0, 0, 0, 8])
    chosen = [calibration.tau] + (list(calibration.band) if calibration.band_found else [])
    expected = sorted({float("%.4g" % tau) for tau in chosen})
    assert sorted({float(tau) for tau in rows["tau"]}) == expected
    assert "sweeping taus" in capfd.readouterr().err
    # "size" is the module's size default, as --taus size.
    sized = vek.sweep(path, taus="size", **grid)
    assert set(sized["tau"]) == {"default"}
    if os.path.isfile(VEK_BIN):
        cli = tmp_path / "cli.csv"
        subprocess.run([VEK_BIN, "sweep", str(path), "--models", "random", "--attack-sizes",
                        "0.05", "--fillers", "0.05", "--seeds", "1", "--params", "0,0,0,8",
                        "--detectors", "vek", "--jobs", "1", "--quiet", "--out", str(cli)],
                       check=True)
        assert without_seconds(out) == without_seconds(cli)


def test_sweep_warns_of_jobs_that_flag_nobody_as_vek_sweep_does(ratings_file, tmp_path):
    # A tau far above the ratings' scale: S flags no rating in either job.
    grid = dict(GRID, models=["random"], seeds=1, taus=[50.0])
    with pytest.warns(vek.VekWarning, match=r"^vek.sweep: S flags no rating in 1 of 1 VEK jobs "
                                            r"\(tau 50\): .* lower tau \(or leave taus out"):
        vek.sweep(ratings_file, **grid)
    if os.path.isfile(VEK_BIN):    # the command beside it, worded the same
        cli = subprocess.run([VEK_BIN, "sweep", str(ratings_file), "--models", "random",
                              "--attack-sizes", "0.1", "--fillers", "0.1", "--seeds", "1",
                              "--taus", "50", "--params", "0,0,0,10", "-o",
                              str(tmp_path / "s.csv")], capture_output=True, text=True, check=True)
        assert "vek: warning: S flags no rating in 1 of 1 VEK jobs (tau 50)" in cli.stderr
