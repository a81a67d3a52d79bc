#!/usr/bin/python3
"""What `vek detect FILE` (label-free calibration, then the final run) costs
beside one detection at a fixed tau, and how good its choice is.

    /usr/bin/python3 bench/label_free_bench.py [--vek build/vek] [--work DIR]
        [--seed 2027] [--shapes 943x1682:0.068,6040x3706:0.045]
        [--cpus all,0-1] [--fine 943x1682:1.06,6040x3706:1.19] [--fine-span 2]
        [--fine-jobs 4] [--extra ARGS]

For each shape: honest ratings from `vek synth --users M --items N
--density D --seed SEED`, then a hidden 5% average attack (`vek inject
--model average --attack-size 0.05 --filler-pool popular --profile-size
real`). For each CPU set (`all`, or a taskset list such as 0-1), side by
side in one run:

- `vek detect FILE --labels L` (auto: the calibration and the final run);
- `vek detect FILE --tau T --labels L --score S` at the tau and score the
  calibration chose, which is the final run alone.

Each row prints the load (uptime) before the run, wall seconds, the child's
CPU seconds (user + system) and its peak resident memory (ru_maxrss from
wait4). The labels only score the final run; the calibration never reads
them. Then, for the first CPU set, a fine grid with labels around the
chosen tau (a factor --fine apart, per shape or one for all, --fine-span
times below and above it, at the chosen score, --fine-jobs at a time) gives the best tau's precision@k beside the chosen
one's. --extra passes options to the auto run (e.g. "--calibration-iterations
15"), to compare a lever against the default in the same run.
"""

import argparse
import concurrent.futures
import math
import os
import shlex
import subprocess
import tempfile
import time

from bench_tools import load, read_json


def timed(args, cpus):
    """Runs args (under taskset when cpus is not 'all'); wall seconds,
    CPU seconds, peak KB, return code, stderr."""
    if cpus != "all":
        args = ["taskset", "-c", cpus] + args
    start = time.time()
    with tempfile.TemporaryFile(mode="w+") as errors:
        # wait4, not wait: the rusage of this child alone, not of all so far.
        child = subprocess.Popen([str(a) for a in args], stdout=subprocess.DEVNULL,
                                 stderr=errors, text=True)
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        seconds = time.time() - start
        errors.seek(0)
        stderr = errors.read()
    if child.returncode != 0:
        raise SystemExit("failed (%d): %s\n%s" % (child.returncode, " ".join(map(str, args)),
                                                  stderr))
    return seconds, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, stderr


def make_data(vek, work, shape, density, seed):
    users, items = shape.split("x")
    honest = os.path.join(work, "honest-%s-%d.data" % (shape, seed))
    if not os.path.exists(honest):
        subprocess.run([vek, "synth", "--users", users, "--items", items, "--density",
                        str(density), "--seed", str(seed), "--out", honest, "--quiet"],
                       check=True)
    attacked = os.path.join(work, "attacked-%s-%d.data" % (shape, seed))
    labels = attacked + ".labels"
    if not os.path.exists(attacked):
        subprocess.run([vek, "inject", honest, "--model", "average", "--attack-size", "0.05",
                        "--filler-pool", "popular", "--profile-size", "real", "--seed",
                        str(seed), "--out", attacked, "--labels-out", labels, "--quiet"],
                       check=True)
    return attacked, labels


def fine_grid(vek, ratings, labels, tau, score, factor, span, folder, jobs):
    """precision@k of the final run at taus around tau, jobs at a time
    (after the timings, so they do not disturb them), the cores shared
    among them."""
    steps = int(math.ceil(math.log(span) / math.log(factor)))
    threads = max(1, (os.cpu_count() or 1) // jobs)

    def one(e):
        t = tau * factor ** e
        out = os.path.join(folder, "fine-%+d" % e)
        subprocess.run([vek, "detect", ratings, "--tau", repr(t), "--score", score,
                        "--labels", labels, "--threads", str(threads), "--out", out,
                        "--quiet"], check=True, stdout=subprocess.DEVNULL)
        return t, read_json(os.path.join(out, "metrics.json"))["precision_at_k"]

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        return dict(pool.map(one, range(-steps, steps + 1)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--vek", default="build/vek")
    parser.add_argument("--work", default="build/label-free-bench")
    parser.add_argument("--seed", type=int, default=2027)
    parser.add_argument("--shapes", default="943x1682:0.068,6040x3706:0.045")
    parser.add_argument("--cpus", default="all,0-1")
    # One factor for every shape, or SHAPE:FACTOR,... (a 200-iteration
    # final run at 6040 x 3706 takes minutes, so its grid is coarser).
    parser.add_argument("--fine", default="943x1682:1.06,6040x3706:1.19")
    parser.add_argument("--fine-span", type=float, default=2.0)
    parser.add_argument("--no-fine", action="store_true")
    parser.add_argument("--fine-jobs", type=int, default=4)
    parser.add_argument("--extra", default="")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    vek = os.path.abspath(args.vek)
    extra = shlex.split(args.extra)

    print("| shape | cpus | run | load | wall s | cpu s | peak MB | tau | score | p@k | "
          "auto / fixed wall |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    fine = []
    for entry in args.shapes.split(","):
        shape, density = entry.split(":")
        ratings, labels = make_data(vek, args.work, shape, float(density), args.seed)
        for cpus in args.cpus.split(","):
            base = os.path.join(args.work, "%s-%d-%s" % (shape, args.seed, cpus))
            auto = base + "-auto"
            before = load()
            wall, cpu, peak, _ = timed([vek, "detect", ratings, "--labels", labels, "--out",
                                        auto, "--quiet"] + extra, cpus)
            choice = read_json(os.path.join(auto, "calibration.json"))
            metrics = read_json(os.path.join(auto, "metrics.json"))
            tau, score = choice["tau"], choice["score"]
            print("| %s | %s | auto (%d jobs) | %.1f | %.0f | %.0f | %.0f | %.4g | %s | %.3f | |"
                  % (shape, cpus, choice["jobs"]["run"], before, wall, cpu, peak / 1024, tau,
                     score, metrics["precision_at_k"]), flush=True)
            fixed = base + "-fixed"
            before = load()
            fwall, fcpu, fpeak, _ = timed([vek, "detect", ratings, "--tau", repr(tau),
                                           "--score", score, "--labels", labels, "--out",
                                           fixed, "--quiet"], cpus)
            fmetrics = read_json(os.path.join(fixed, "metrics.json"))
            print("| %s | %s | --tau T | %.1f | %.0f | %.0f | %.0f | %.4g | %s | %.3f | %.2f |"
                  % (shape, cpus, before, fwall, fcpu, fpeak / 1024, tau, score,
                     fmetrics["precision_at_k"], wall / fwall), flush=True)
            if not fine or fine[-1][0] != shape:
                fine.append((shape, ratings, labels, tau, score, fmetrics["precision_at_k"],
                             base))

    if args.no_fine:
        return
    print()
    print("| shape | chosen tau | p@k there | best tau of the fine grid | p@k there | "
          "difference |")
    print("|---|---|---|---|---|---|")
    grids = []
    factors = {}
    for entry in args.fine.split(","):
        name, _, value = entry.rpartition(":")
        factors[name] = float(value)
    for shape, ratings, labels, tau, score, chosen, base in fine:
        factor = factors.get(shape, factors.get("", 1.06))
        rows = fine_grid(vek, ratings, labels, tau, score, factor, args.fine_span,
                         base + "-fine", args.fine_jobs)
        best = max(rows, key=lambda t: rows[t])
        print("| %s | %.4g | %.3f | %.4g | %.3f | %.3f |"
              % (shape, tau, chosen, best, rows[best], rows[best] - chosen), flush=True)
        grids.append((shape, rows))
    for shape, rows in grids:
        print("\n%s, precision@k of the fine grid: %s"
              % (shape, ", ".join("%.4g %.3f" % (t, rows[t]) for t in sorted(rows))))


if __name__ == "__main__":
    main()
