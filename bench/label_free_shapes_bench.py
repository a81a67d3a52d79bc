#!/usr/bin/python3
"""Label-free `vek detect` against one fixed-tau detection on every real
shape, and the chosen tau against the best of a labelled fine grid.

    /usr/bin/python3 bench/label_free_shapes_bench.py [--vek build/vek]
        [--work DIR] [--seed 2027] [--jobs 8]
        [--shapes 943x1682:100000,331x3077:60000,671x9066:100000:half,6040x3706:1000000]
        [--fine 1.19] [--fine-span 2] [--no-fine] [--no-python] [--extra ARGS]

For each shape (USERSxITEMS:RATINGS[:half]): honest ratings from `vek synth
--realistic --users U --items I --ratings N [--half-stars] --seed SEED`,
then a hidden 5% average attack (`vek inject --model average --attack-size
0.05 --filler-pool popular --profile-size real --seed SEED`). Side by side
in one run, one row per shape:

- `vek detect FILE --labels L --jobs J`: the label-free run (calibration,
  then the final run); its wall seconds, the tau and score it chose and the
  final run's precision@k;
- `vek detect FILE --tau size --labels L`: one fixed-tau detection as a
  user runs it (the size's default tau and iterations), and the ratio of
  the label-free wall time to it;
- `vek detect FILE --tau T --score S --params T,0,0,I --labels L`: the
  final run alone, at the tau, score and iterations it used (run.json);
- a labelled fine grid: `vek detect FILE --tau T --score S --labels L` of
  the same file at the chosen tau and at taus a factor --fine apart,
  --fine-span times below and above it, with the default iterations (jobs
  at a time, the cores shared among them): the grid's precision@k at the
  chosen tau and its best, with the best tau, and how many diverged;
- at the first shape, `vek.Detector().fit(FILE)` from Python
  (build/python/package) against the label-free `vek detect` above.

The load (1-minute average) before each label-free run is printed with it:
the machine may be shared. The labels score the final runs only; the
calibration never reads them. --extra passes options to the label-free run
(e.g. "--calibration-iterations 30"), to compare a lever in the same run.
Tune on one seed, report on another.
"""

import argparse
import math
import os
import shlex
import subprocess
import sys
import time

from bench_tools import load, read_json


def timed(args):
    start = time.time()
    done = subprocess.run([str(a) for a in args], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    seconds = time.time() - start
    if done.returncode != 0:
        raise SystemExit("failed (%d): %s\n%s" % (done.returncode, " ".join(map(str, args)),
                                                  done.stderr))
    return seconds


def make_data(vek, work, users, items, ratings, half, seed):
    name = "%sx%s-%d%s" % (users, items, seed, "-half" if half else "")
    honest = os.path.join(work, "honest-%s.data" % name)
    if not os.path.exists(honest):
        subprocess.run([vek, "synth", "--realistic", "--users", users, "--items", items,
                        "--ratings", ratings, "--seed", str(seed), "--out", honest, "--quiet"]
                       + (["--half-stars"] if half else []), check=True)
    attacked = os.path.join(work, "attacked-%s.data" % name)
    labels = attacked + ".labels"
    if not os.path.exists(attacked):
        subprocess.run([vek, "inject", honest, "--model", "average", "--attack-size", "0.05",
                        "--filler-pool", "popular", "--profile-size", "real", "--seed",
                        str(seed), "--out", attacked, "--labels-out", labels, "--quiet"],
                       check=True)
    return name, honest, attacked, labels


def fine_grid(vek, attacked, labels, tau, score, factor, span, work, jobs):
    """precision@k of `vek detect` of the attacked file with its labels, at
    the chosen tau and score and at taus a factor apart around it, with the
    default iterations: what a user with labels would find by trying taus;
    {tau: precision@k}, NaN where the detection diverged (exit 1)."""
    steps = int(math.ceil(math.log(span) / math.log(factor) - 1e-9))
    taus = [float("%.6g" % (tau * factor ** e)) for e in range(-steps, steps + 1)]
    cores = os.cpu_count() or 1
    threads = max(1, cores // max(1, min(jobs, len(taus))))
    running, results = [], {}

    def finish(entry):
        t, out, proc = entry
        proc.wait()
        metrics = os.path.join(out, "metrics.json")
        results[t] = (read_json(metrics)["precision_at_k"]
                      if proc.returncode == 0 and os.path.exists(metrics) else float("nan"))

    for t in taus:
        out = os.path.join(work, "tau-%r" % t)
        running.append((t, out, subprocess.Popen(
            [vek, "detect", attacked, "--tau", repr(t), "--score", score, "--labels", labels,
             "--threads", str(threads), "--out", out, "--quiet"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)))
        if len(running) >= jobs:
            finish(running.pop(0))
    for entry in running:
        finish(entry)
    return results


def python_fit(vek, ratings, jobs):
    """Wall seconds of vek.Detector(n_jobs=jobs).fit(ratings) in a fresh
    interpreter, with the package beside the vek binary's build."""
    package = os.path.join(os.path.dirname(vek), "python", "package")
    code = ("import time, vek; s = time.time(); d = vek.Detector(n_jobs=%d).fit(%r); "
            "print(time.time() - s)" % (jobs, ratings))
    env = dict(os.environ, PYTHONPATH=package)
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                          check=True)
    return float(done.stdout.split()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--vek", default="build/vek")
    parser.add_argument("--work", default="build/label-free-shapes-bench")
    parser.add_argument("--seed", type=int, default=2027)
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--shapes", default="943x1682:100000,331x3077:60000,"
                                            "671x9066:100000:half,6040x3706:1000000")
    parser.add_argument("--fine", type=float, default=1.19)
    parser.add_argument("--fine-span", type=float, default=2.0)
    parser.add_argument("--no-fine", action="store_true")
    parser.add_argument("--no-python", action="store_true")
    parser.add_argument("--extra", default="")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    vek = os.path.abspath(args.vek)
    extra = shlex.split(args.extra)

    print("| shape | load | label-free s | fixed s (size tau) | fixed s (as final) | ratio | "
          "jobs | tau | score | iterations | final p@k | grid p@k at tau | "
          "grid best p@k (tau) |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    python_row = None
    for index, entry in enumerate(args.shapes.split(",")):
        fields = entry.split(":")
        users, items = fields[0].split("x")
        name, honest, attacked, labels = make_data(vek, args.work, users, items, fields[1],
                                                   len(fields) > 2 and fields[2] == "half",
                                                   args.seed)
        base = os.path.join(args.work, name)
        auto = base + "-auto"
        before = load()
        wall = timed([vek, "detect", attacked, "--labels", labels, "--jobs", str(args.jobs),
                      "--out", auto, "--quiet"] + extra)
        choice = read_json(os.path.join(auto, "calibration.json"))
        final = read_json(os.path.join(auto, "metrics.json"))["precision_at_k"]
        # What the final run did, which may differ from the calibration's
        # choice: the items score when an item stood out, the jobs' own
        # iterations when the calibrated tau diverged over the final run's.
        used = read_json(os.path.join(auto, "run.json"))["run"]
        tau, score = used["tau"], used["score"]
        fixed = timed([vek, "detect", attacked, "--tau", repr(tau), "--score", score,
                       "--params", "%r,0,0,%r" % (tau, used["num_iterations"]),
                       "--labels", labels, "--out", base + "-fixed", "--quiet"])
        # One fixed-tau detection as a user runs it: the size's default tau
        # and iterations, the command's default score.
        size = timed([vek, "detect", attacked, "--tau", "size", "--labels", labels,
                      "--out", base + "-size", "--quiet"])
        grid_at = grid_best = ""
        if not args.no_fine:
            grid = fine_grid(vek, attacked, labels, tau, score, args.fine, args.fine_span,
                             base + "-grid", args.jobs)
            # A diverged final run (NaN) is no candidate; it is counted.
            at = min(grid, key=lambda t: abs(math.log(t / tau)))
            held = sorted(t for t in grid if not math.isnan(grid[t]))
            best = max(held, key=lambda t: grid[t]) if held else None
            grid_at = "%.3f" % grid[at]
            grid_best = ("%.3f (%.4g)" % (grid[best], best) if best else "none") + \
                ", %d of %d diverged" % (len(grid) - len(held), len(grid))
        print("| %s | %.1f | %.0f | %.0f | %.0f | %.2f | %d | %.4g | %s | %d | %.3f | %s | %s |"
              % (name, before, wall, size, fixed, wall / size, choice["jobs"]["run"], tau,
                 score, used["num_iterations"], final, grid_at, grid_best), flush=True)
        if index == 0 and not args.no_python:
            python_row = (name, python_fit(vek, attacked, args.jobs), wall)
    if python_row:
        name, fit, wall = python_row
        print("\n| shape | vek.Detector().fit s | vek detect s | fit / detect |")
        print("|---|---|---|---|")
        print("| %s | %.0f | %.0f | %.2f |" % (name, fit, wall, fit / wall))


if __name__ == "__main__":
    main()
