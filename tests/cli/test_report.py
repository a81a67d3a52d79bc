"""`vek report` end to end: the Markdown table of a sweep (values checked on
a hand-made file) in each format, shard files read as one, the chart in
each format and what it says it shows, and bad input that writes nothing."""

import csv
import io
import os
import statistics
import subprocess
import xml.dom.minidom

import pytest

VEK = os.environ.get("VEK_BIN", "vek")

HEADER = ("key,model,intent,attack_size,filler_size,tau,seed,users,items,attackers,targets,"
          "tau_used,alpha_used,eta_used,iterations_used,seconds,k,precision_at_k,recall_at_k,"
          "auc,precision,recall,f1,rating_precision,rating_recall,rating_f1,flagged_users,"
          "flagged_ratings,job_seed,settings")


def run(*args, cwd=None):
    return subprocess.run([VEK, *map(str, args)], cwd=cwd, capture_output=True, text=True,
                          timeout=300)


def sweep_row(model, attack, filler, seed, precision, recall, auc, f1, tau="default"):
    key = f"{model};push;attack={attack};filler={filler};tau={tau};seed={seed}"
    return (f"{key},{model},push,{attack},{filler},{tau},{seed},63,40,3,7,0.3769,0.0126,10,30,"
            f"0.01,3,{precision},{recall},{auc},0.1,0.2,{f1},0,0,0,0,0,123,iterations=30")


HAND_MADE = {
    # (model, attack, filler): [(precision, recall, auc, f1) per seed]
    ("random", 0.05, 0.1): [(0.5, 0.25, 0.8, 0.1), (0.7, 0.35, 0.6, 0.2), (0.6, 0.3, 0.7, 0.3)],
    ("random", 0.1, 0.1): [(1.0, 1.0, 1.0, 0.4), (0.8, 0.8, 0.9, 0.6)],
    ("average", 0.05, 0.1): [(0.2, 0.1, 0.55, 0.0), (0.4, 0.2, 0.65, 0.0)],
}


def write_hand_made(path):
    lines = [HEADER]
    for (model, attack, filler), seeds in HAND_MADE.items():
        for seed, values in enumerate(seeds, start=1):
            lines.append(sweep_row(model, attack, filler, seed, *values))
    path.write_text("\n".join(lines) + "\n")


def cell(values):
    return f"{statistics.mean(values):.3f} ± {statistics.stdev(values):.3f}"


def table_rows(stdout):
    return [line for line in stdout.splitlines() if line.startswith("| ")][1:]


def test_table_of_means_and_deviations(tmp_path):
    path = tmp_path / "sweep.csv"
    write_hand_made(path)
    result = run("report", path)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == ("| model | attack size | filler | runs | precision@k | recall@k | AUC |"
                        " F1 (module) |")
    expected = []
    for model, attack in (("random", 0.05), ("random", 0.1), ("average", 0.05)):
        seeds = HAND_MADE[(model, attack, 0.1)]
        expected.append(f"| {model} | {attack} | 0.1 | {len(seeds)} | " +
                        " | ".join(cell([s[i] for s in seeds]) for i in range(4)) + " |")
    assert table_rows(result.stdout) == expected


def test_shard_files_and_concatenations_read_as_one(tmp_path):
    whole = tmp_path / "whole.csv"
    write_hand_made(whole)
    lines = whole.read_text().splitlines(keepends=True)
    first, second = tmp_path / "1.csv", tmp_path / "2.csv"
    first.write_text("".join(lines[:4]))
    second.write_text(lines[0] + "".join(lines[4:]))
    concatenated = tmp_path / "all.csv"
    concatenated.write_text(first.read_text() + second.read_text())
    expected = run("report", whole).stdout
    assert run("report", first, second).stdout == expected
    assert run("report", concatenated).stdout == expected
    # The same shard twice counts once.
    twice = run("report", first, second, first)
    assert twice.stdout == expected and "left out 3 rows" in twice.stderr


def test_a_torn_last_row_is_left_out_with_a_warning(tmp_path):
    path = tmp_path / "sweep.csv"
    write_hand_made(path)
    text = path.read_text()
    path.write_text(text + sweep_row("average", 0.05, 0.1, 3, 0.9, 0.9, 0.9, 0.9)[:60])
    result = run("report", path)
    assert result.returncode == 0
    assert "cut short" in result.stderr
    path.write_text(text)
    assert result.stdout == run("report", path).stdout


@pytest.mark.parametrize("auc", ["inf", "1e308", "-0.5"])
def test_a_metric_that_is_no_share_is_refused_naming_the_row(tmp_path, auc):
    path = tmp_path / "sweep.csv"
    write_hand_made(path)
    lines = path.read_text().splitlines()
    lines[2] = sweep_row("random", 0.05, 0.1, 2, 0.7, 0.35, auc, 0.2)
    path.write_text("\n".join(lines) + "\n")
    result = run("report", path)
    assert result.returncode == 2 and result.stdout == ""
    assert (f"{path}:3: malformed row: column auc must hold a number from 0 to 1 or nan, "
            f"not '{auc}'") in result.stderr


def test_a_nan_left_out_of_a_mean_is_said(tmp_path):
    path = tmp_path / "sweep.csv"
    write_hand_made(path)
    lines = path.read_text().splitlines()
    lines[2] = sweep_row("random", 0.05, 0.1, 2, 0.7, 0.35, "nan", 0.2)
    path.write_text("\n".join(lines) + "\n")
    result = run("report", path)
    assert result.returncode == 0, result.stderr
    # The AUC of the two other runs, and a line naming the one left out.
    assert f"| {cell([0.8, 0.7])} | {cell([0.1, 0.2, 0.3])} |" in table_rows(result.stdout)[0]
    assert result.stderr == ("vek report: auc of 1 of 3 runs is nan, left out of the mean: "
                             "random push, attack size 0.05, filler 0.1, tau default, vek\n")


@pytest.fixture(scope="module")
def real_sweep(tmp_path_factory):
    folder = tmp_path_factory.mktemp("sweep")
    data = folder / "u.data"
    synth = run("synth", "--users", 60, "--items", 40, "--density", 0.15, "--seed", 4,
                "--out", data)
    assert synth.returncode == 0, synth.stderr
    out = folder / "sweep.csv"
    result = run("sweep", data, "--models", "random,average,bandwagon", "--attack-sizes",
                 "0.05,0.1,0.2", "--fillers", "0.1", "--seeds", "2", "--taus", "0.2,0.3",
                 "--params", "0,0,0,6", "--detectors", "vek", "--out", out)
    assert result.returncode == 0, result.stderr
    return out


def chart_text(chart):
    """The chart's title and description: what it shows, in words."""
    document = xml.dom.minidom.parse(str(chart))
    assert document.documentElement.tagName == "svg"
    title = document.getElementsByTagName("title")[0].firstChild.data
    desc = document.getElementsByTagName("desc")[0].firstChild.data
    return title + ". " + desc


def test_svg_chart_against_attack_size(real_sweep, tmp_path):
    # --tau draws against the attack size even though the sweep has two taus.
    chart = tmp_path / "chart.svg"
    result = run("report", real_sweep, "--svg", chart, "--tau", "0.2")
    assert result.returncode == 0, result.stderr
    assert "| tau |" in result.stdout.splitlines()[0]
    assert len(table_rows(result.stdout)) == 3 * 3 * 2
    text = chart_text(chart)
    assert text.startswith("precision@k against attack size. Mean ± standard deviation over 2 "
                           "seeds (error bars). At filler size 0.1 and tau 0.2.")
    assert text.endswith("Legend: random; average; bandwagon.")
    # What the chart shows is on stderr too, for a figure's caption.
    assert f"vek report: {chart}: precision@k against attack size. Mean" in result.stderr
    raw = chart.read_text()
    assert "<script" not in raw and "href=\"http" not in raw
    assert not [name for name in os.listdir(tmp_path) if name != "chart.svg"]
    assert run("report", real_sweep, "--svg", chart, "--tau", "0.3").returncode == 0
    assert "tau 0.3." in chart_text(chart)
    auc = run("report", real_sweep, "--chart", chart, "--tau", "0.3", "--metric", "auc")
    assert auc.returncode == 0 and chart_text(chart).startswith("AUC against attack size.")


def test_a_sweep_of_several_taus_is_charted_against_tau(real_sweep, tmp_path):
    chart = tmp_path / "chart.svg"
    for args, expected in [
        ([], "precision@k against tau. Mean ± standard deviation over 2 seeds (error bars). "
             "One panel per attack size. At filler size 0.1."),
        (["--attack-size", "0.1"], "At attack size 0.1 and filler size 0.1."),
        (["--pool"], "over the 6 runs of each point (error bars): 2 seeds, pooled over attack "
                     "sizes 0.05, 0.1, 0.2."),
    ]:
        result = run("report", real_sweep, "--chart", chart, *args)
        assert result.returncode == 0, (args, result.stderr)
        assert expected in chart_text(chart), args


@pytest.fixture(scope="module")
def peer_sweep(tmp_path_factory):
    """VEK at two taus beside rdma and popularity, two models."""
    folder = tmp_path_factory.mktemp("peers")
    data = folder / "u.data"
    synth = run("synth", "--users", 60, "--items", 40, "--density", 0.15, "--seed", 4,
                "--out", data)
    assert synth.returncode == 0, synth.stderr
    out = folder / "sweep.csv"
    result = run("sweep", data, "--models", "random,average", "--attack-sizes", "0.05,0.1",
                 "--fillers", "0.1", "--seeds", "2", "--taus", "0.2,0.3", "--params",
                 "0,0,0,6", "--detectors", "vek,rdma,popularity", "--out", out)
    assert result.returncode == 0, result.stderr
    return out


@pytest.mark.parametrize("args, legend, caption, note", [
    # By default the peers stand beside VEK, flat on the tau axis, a panel per model.
    ([], "Legend: vek; vek residual; rdma (no tau); popularity (no tau).",
     "One panel per model and attack size. Peer detectors have no tau", None),
    # Against the attack size they run along it as VEK does.
    (["--tau", "0.3"], "Legend: vek; vek residual; rdma; popularity.",
     "One panel per model. At filler size 0.1 and tau 0.3.", None),
    # Lines by model leave the peers out, and say so.
    (["--series", "model"], "Legend: random; average.", "One panel per attack size.",
     "vek report: 16 rows of peer detectors (popularity, rdma), which the lines by model "
     "leave out"),
    (["--series", "detector", "--metric", "f1"], "Legend: vek.", "F1 of the flagged ratings",
     "vek report: rdma (no tau), popularity (no tau): no value of F1"),
])
def test_peer_detectors_are_lines_of_the_chart(peer_sweep, tmp_path, args, legend, caption,
                                               note):
    chart = tmp_path / "chart.svg"
    result = run("report", peer_sweep, "--svg", chart, *args)
    assert result.returncode == 0, result.stderr
    text = chart_text(chart)
    assert text.endswith(legend), text
    assert caption in text
    notes = [line for line in result.stderr.splitlines() if str(chart) not in line]
    if note is None:
        assert notes == []
    else:
        assert [line for line in notes if line.startswith(note)], result.stderr


def test_unknown_series_is_refused_and_series_needs_a_chart(peer_sweep, tmp_path):
    chart = tmp_path / "chart.svg"
    bad = run("report", peer_sweep, "--svg", chart, "--series", "detector,hue")
    assert bad.returncode == 2 and not chart.exists()
    assert "--series: unknown lines 'detector,hue' (one of detector, model, intent" in bad.stderr
    alone = run("report", peer_sweep, "--series", "model")
    assert alone.returncode == 2 and "--series shapes the chart: give --chart FILE too" in \
        alone.stderr


def write_taus(path, taus):
    """Two models, two attack sizes and two seeds at each tau, precision 0.5."""
    lines = [HEADER]
    for model in ("average", "random"):
        for tau in taus:
            for attack in (0.02, 0.04):
                for seed in (1, 2):
                    lines.append(sweep_row(model, attack, 0.05, seed, 0.5, 0.5, 0.7, 0.1,
                                           tau=tau))
    path.write_text("\n".join(lines) + "\n")


def test_tau_chart_of_a_hand_made_file(tmp_path):
    # Taus out of order, a "default" one, and 2 and 10, which sort wrongly
    # as text.
    path = tmp_path / "sweep.csv"
    write_taus(path, ["10", "0.2", "default", "0.05", "2", "0.1"])
    chart = tmp_path / "chart.svg"
    result = run("report", path, "--svg", chart)
    assert result.returncode == 0, result.stderr
    assert "leaves out 8 rows with tau default" in result.stderr
    # The table orders taus by value, "default" first.
    order = [row.split(" | ")[3] for row in table_rows(result.stdout)]
    assert order == ["default", "0.05", "0.1", "0.2", "2", "10"] * 4
    assert "Legend: random; average." in chart_text(chart)


def test_one_numeric_tau_keeps_the_chart_against_attack_size(tmp_path):
    path = tmp_path / "sweep.csv"
    write_taus(path, ["default", "0.1"])
    chart = tmp_path / "chart.svg"
    result = run("report", path, "--svg", chart)
    assert result.returncode == 0, result.stderr
    text = chart_text(chart)
    assert "against attack size" in text and "tau default." in text
    assert "leaves out" not in result.stderr
    noted = run("report", path, "--svg", chart, "--attack-size", "0.02")
    assert noted.returncode == 0 and "--attack-size left unused" in noted.stderr


@pytest.mark.parametrize("name, args, signature", [
    ("chart.svg", [], b"<?xml"),
    ("chart.png", [], b"\x89PNG\r\n\x1a\n"),
    ("chart.pdf", [], b"%PDF-"),
    ("Chart.PDF", ["--chart-format", "pdf"], b"%PDF-"),
    ("chart.out", ["--chart-format", "png"], b"\x89PNG\r\n\x1a\n"),
    ("chart", ["--chart-format", "svg", "--size", "300x200"], b"<?xml"),
])
def test_chart_format_from_the_extension_or_the_option(tmp_path, name, args, signature):
    path = tmp_path / "sweep.csv"
    write_hand_made(path)
    chart = tmp_path / name
    result = run("report", path, "--chart", chart, *args)
    assert result.returncode == 0, result.stderr
    assert chart.read_bytes().startswith(signature)
    assert sorted(os.listdir(tmp_path)) == sorted(["sweep.csv", name])


def test_svg_option_writes_svg_whatever_the_name(tmp_path):
    path = tmp_path / "sweep.csv"
    write_hand_made(path)
    chart = tmp_path / "chart.png"
    assert run("report", path, "--svg", chart).returncode == 0
    assert chart.read_bytes().startswith(b"<?xml")


def test_sizes_in_points(tmp_path):
    path = tmp_path / "sweep.csv"
    write_hand_made(path)
    chart = tmp_path / "chart.svg"
    assert run("report", path, "--chart", chart, "--size", "300x200").returncode == 0
    root = xml.dom.minidom.parse(str(chart)).documentElement
    assert (root.getAttribute("width"), root.getAttribute("height")) == ("300pt", "200pt")
    # The largest size there is.
    assert run("report", path, "--chart", chart, "--size", "2400x2400").returncode == 0
    # Default: a paper's column, 3.5 inches.
    assert run("report", path, "--chart", chart).returncode == 0
    assert xml.dom.minidom.parse(str(chart)).documentElement.getAttribute("width") == "252pt"


def test_bad_chart_options_are_refused_by_name(tmp_path):
    path = tmp_path / "sweep.csv"
    write_hand_made(path)
    chart = tmp_path / "chart.png"
    for args, message in [
        (["--chart", chart, "--metric", "precision"],
         "--metric: unknown metric 'precision' (one of precision@k, recall@k, auc, f1, "
         "residual-precision@k, residual-recall@k, residual-auc)"),
        (["--format", "html"], "--format: unknown table format 'html' (text, md, csv or latex)"),
        (["--chart", chart, "--chart-format", "jpg"], "--chart-format: unknown format 'jpg'"),
        (["--chart", chart, "--chart-format", "pdf"],
         f"--chart {chart}: the extension says png but --chart-format says pdf"),
        (["--chart", tmp_path / "chart"], "no format in the name"),
        (["--chart", chart, "--svg", tmp_path / "c.svg"], "give one of them"),
        (["--svg", chart, "--chart-format", "png"], "--svg writes SVG"),
        (["--metric", "auc"], "--metric shapes the chart: give --chart FILE too"),
        (["--pool"], "--pool shapes the chart"),
        (["--chart", chart, "--size", "300"], "--size must be WIDTHxHEIGHT in points"),
        (["--chart", chart, "--size", "0x200"], "--size must be WIDTHxHEIGHT"),
        (["--chart", chart, "--size", "300x40"], "--size 300x40: a chart of 300x40 points "
                                                  "leaves no room for 1 panel"),
        # One limit for every format, found with the options: 20000 points
        # a side was a PNG cairo could not make (exit 1), 10000 one of 3.6 GB.
        (["--chart", chart, "--size", "20000x20000"],
         "--size: each side of the chart must be above 0 and at most 2400 points (33.3 inches), "
         "not 20000x20000"),
        (["--chart", tmp_path / "c.svg", "--size", "300x2401"], "at most 2400 points"),
        (["--chart", chart, "--size", "100000x100000"], "at most 2400 points"),
        # A file of an earlier version has no residual columns.
        (["--chart", chart, "--metric", "residual-auc"], "no value of AUC (residual score)"),
    ]:
        result = run("report", path, *args)
        assert result.returncode == 2, (args, result.stderr)
        assert message in result.stderr, result.stderr
        assert result.stderr.count("\n") == 1, result.stderr
        assert result.stdout == ""
        assert sorted(os.listdir(tmp_path)) == ["sweep.csv"], args


def test_table_formats(tmp_path):
    path = tmp_path / "sweep.csv"
    write_hand_made(path)
    text = run("report", path)
    markdown = run("report", path, "--format", "md")
    assert text.returncode == markdown.returncode == 0
    assert table_rows(markdown.stdout) == table_rows(text.stdout)
    assert markdown.stdout.splitlines()[-1] == (
        "*7 runs; mean ± standard deviation over each row's runs (seeds).*")

    table = run("report", path, "--format", "csv")
    assert table.returncode == 0, table.stderr
    rows = list(csv.DictReader(io.StringIO(table.stdout)))
    assert [(r["model"], r["attack_size"], r["runs"]) for r in rows] == [
        ("random", "0.05", "3"), ("random", "0.1", "2"), ("average", "0.05", "2")]
    seeds = HAND_MADE[("random", 0.05, 0.1)]
    assert rows[0]["precision_at_k_mean"] == f"{statistics.mean(s[0] for s in seeds):.3f}"
    assert rows[0]["auc_sd"] == f"{statistics.stdev(s[2] for s in seeds):.3f}"

    latex = run("report", path, "--format", "latex")
    assert latex.returncode == 0, latex.stderr
    lines = latex.stdout.splitlines()
    assert lines[0].startswith("\\begin{tabular}") and lines[-1] == "\\end{tabular}"
    assert "random & 0.05 & 0.1 & 3 & $0.600 \\pm 0.100$" in latex.stdout


def test_bad_input_writes_nothing(real_sweep, tmp_path):
    ratings = tmp_path / "u.data"
    ratings.write_text("1\t2\t5\n")
    chart = tmp_path / "chart.svg"
    empty = tmp_path / "empty.csv"
    empty.write_text(HEADER + "\n")
    for args, message in [
        ([tmp_path / "none.csv"], "none.csv"),
        ([ratings], "not a sweep file"),
        ([empty], "no finished jobs"),
        ([real_sweep, "--tau", "0.7"], "no rows with tau 0.7"),
        ([real_sweep, "--filler", "0"], "--filler"),
        ([real_sweep, "--attack-size", "0.7"], "no rows with attack size 0.7"),
        ([real_sweep, "--attack-size", "2"], "--attack-size must lie in (0, 1]"),
        ([real_sweep, "--attack-size", "0.1", "--tau", "0.2"], "give one of them"),
        ([], "expects a sweep file"),
    ]:
        result = run("report", *args, "--svg", chart)
        assert result.returncode == 2, (args, result.stderr)
        assert message in result.stderr, result.stderr
        assert result.stderr.count("\n") == 1, result.stderr
        assert not chart.exists()


def test_chart_into_a_missing_folder_is_refused(real_sweep, tmp_path):
    result = run("report", real_sweep, "--svg", tmp_path / "no" / "chart.svg")
    assert result.returncode == 2 and "does not exist" in result.stderr
    assert result.stdout == ""


def test_help():
    result = run("report", "--help")
    assert result.returncode == 0
    # The usage line, then an example, as every command's page opens.
    assert result.stdout.startswith("usage: vek report FILE")
    assert "\nExample: vek report sweep.csv --chart" in result.stdout
    for option in ("--svg", "--chart", "--chart-format", "--format", "--metric", "--pool",
                   "--size", "--tau", "--filler", "--attack-size", "log axis"):
        assert option in result.stdout
