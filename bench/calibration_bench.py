#!/usr/bin/python3
"""How well and how fast `vek detect --tau auto` finds attackers it is not
told about, on our synthetic ratings.

    /usr/bin/python3 bench/calibration_bench.py [--vek build/vek] [--work DIR]
        [--shapes 943x1682,331x3077] [--models random,average,bandwagon]
        [--timing] [--probe-sizes 0.01,0.02,0.05] [--jobs N]

For each shape and attack model: honest ratings from `vek synth`, then 5%
hidden attack profiles of that model (5% filler) from `vek inject`. The
calibration sees only the attacked ratings (no labels); its chosen tau is
then scored with the hidden labels, beside the best tau of a fine grid
(every tau of the calibration's band and around it, a factor 1.06 apart,
each one `vek detect --labels` with the final run's iterations). Printed:
chosen tau, band, the hidden attackers' precision@k at the chosen tau and at
the best tau of the grid, and their difference.

--timing also times `vek detect --tau auto` at the first shape, all cores,
with and without --fast (wall time and calibration jobs). --probe-sizes
calibrates the first shape's first model at several probe sizes and prints
how the band moves with the number of probes.
"""

import argparse
import concurrent.futures
import json
import math
import os
import subprocess
import time


def run(args, check=True):
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True)
    if check and result.returncode != 0:
        raise SystemExit("failed: %s\n%s" % (" ".join(map(str, args)), result.stderr))
    return result


def make_data(vek, work, shape, model):
    users, items = shape.split("x")
    honest = os.path.join(work, "honest-%s.data" % shape)
    if not os.path.exists(honest):
        run([vek, "synth", "--users", users, "--items", items, "--seed", 1, "--out", honest,
             "--quiet"])
    attacked = os.path.join(work, "attacked-%s-%s.data" % (shape, model))
    labels = attacked + ".labels"
    if not os.path.exists(attacked):
        run([vek, "inject", honest, "--model", model, "--attack-size", 0.05, "--filler", 0.05,
             "--seed", 11, "--out", attacked, "--labels-out", labels, "--quiet"])
    return attacked, labels


def calibrate(vek, ratings, folder, extra, jobs, fast):
    """vek calibrate into folder; its calibration.json."""
    args = [vek, "calibrate", ratings, *extra, "--out", folder, "--quiet"]
    if fast:
        args.append("--fast")
    if jobs:
        args += ["--jobs", jobs]
    run(args)
    with open(os.path.join(folder, "calibration.json")) as f:
        return json.load(f)


def hidden_precision(vek, ratings, labels, tau, out, fast):
    args = [vek, "detect", ratings, "--labels", labels, "--tau", repr(tau), "--out", out,
            "--quiet"]
    if fast:
        args.append("--fast")
    run(args)
    with open(os.path.join(out, "metrics.json")) as f:
        return json.load(f)["precision_at_k"]


def quality(vek, work, shape, model, jobs, fast):
    ratings, labels = make_data(vek, work, shape, model)
    folder = os.path.join(work, "calibrate-%s-%s" % (shape, model))
    start = time.time()
    choice = calibrate(vek, ratings, folder, [], jobs, fast)
    seconds = time.time() - start
    low, high = choice["band"]["low"], choice["band"]["high"]
    # A fine grid over the band and a factor 1.5 beyond each edge.
    grid = []
    tau = low / 1.5
    while tau <= high * 1.5:
        grid.append(tau)
        tau *= 1.06
    grid.append(choice["tau"])
    workers = jobs or os.cpu_count()
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        futures = {t: pool.submit(hidden_precision, vek, ratings, labels, t,
                                  os.path.join(folder, "hidden-%r" % t), fast) for t in grid}
        scores = {t: f.result() for t, f in futures.items()}
    best = max(grid, key=lambda t: scores[t])
    return {"shape": shape, "model": model, "tau": choice["tau"], "low": low, "high": high,
            "found": choice["band"]["found"], "jobs": choice["jobs"]["run"],
            "seconds": seconds, "chosen": scores[choice["tau"]], "best_tau": best,
            "best": scores[best]}


def timing(vek, work, shape, jobs):
    ratings, labels = make_data(vek, work, shape, "average")
    rows = []
    for fast in (True, False):
        folder = os.path.join(work, "timing-%s-%s" % (shape, "fast" if fast else "default"))
        args = [vek, "detect", ratings, "--tau", "auto", "--labels", labels, "--out", folder,
                "--quiet"]
        if fast:
            args.append("--fast")
        if jobs:
            args += ["--jobs", jobs]
        start = time.time()
        run(args)
        seconds = time.time() - start
        with open(os.path.join(folder, "calibration.json")) as f:
            choice = json.load(f)
        with open(os.path.join(folder, "metrics.json")) as f:
            metrics = json.load(f)
        rows.append((fast, seconds, choice["jobs"]["run"], choice["tau"],
                     metrics["precision_at_k"]))
    return rows


def probe_sizes(vek, work, shape, model, sizes, jobs, fast):
    ratings, _ = make_data(vek, work, shape, model)
    rows = []
    for size in sizes:
        choice = calibrate(vek, ratings, os.path.join(work, "probes-%s-%s-%s" % (shape, model, size)),
                           ["--probe-size", size], jobs, fast)
        rows.append((size, choice["probes"]["profiles_per_job"], choice["band"]["low"],
                     choice["band"]["high"], choice["tau"]))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--vek", default="build/vek")
    parser.add_argument("--work", default="build/calibration-bench")
    parser.add_argument("--shapes", default="943x1682,331x3077")
    parser.add_argument("--models", default="random,average,bandwagon")
    parser.add_argument("--jobs", type=int, default=0)
    parser.add_argument("--slow", action="store_true",
                        help="the default route for the quality runs (default: --fast)")
    parser.add_argument("--timing", action="store_true")
    parser.add_argument("--probe-sizes", default="")
    parser.add_argument("--no-quality", action="store_true")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    fast = not args.slow
    shapes = args.shapes.split(",")
    models = args.models.split(",")

    if not args.no_quality:
        print("| shape | hidden attack | chosen tau | band | calibration jobs | s | "
              "hidden p@k at chosen | best tau of the grid | hidden p@k at best | difference |")
        print("|---|---|---|---|---|---|---|---|---|---|")
        for shape in shapes:
            for model in models:
                q = quality(args.vek, args.work, shape, model, args.jobs, fast)
                print("| %s | %s | %.4g | %.4g-%.4g%s | %d | %.0f | %.3f | %.4g | %.3f | %.3f |"
                      % (q["shape"], q["model"], q["tau"], q["low"], q["high"],
                         "" if q["found"] else " (none)", q["jobs"], q["seconds"], q["chosen"],
                         q["best_tau"], q["best"], q["best"] - q["chosen"]), flush=True)

    if args.timing:
        print()
        print("| shape | route | vek detect --tau auto, s | calibration jobs | tau | p@k |")
        print("|---|---|---|---|---|---|")
        for fast_route, seconds, jobs, tau, precision in timing(args.vek, args.work, shapes[0],
                                                                args.jobs):
            print("| %s | %s | %.0f | %d | %.4g | %.3f |"
                  % (shapes[0], "--fast" if fast_route else "default", seconds, jobs, tau,
                     precision), flush=True)

    if args.probe_sizes:
        print()
        print("| probe size | probes per job | band low | band high | chosen tau |")
        print("|---|---|---|---|---|")
        for size, probes, low, high, tau in probe_sizes(args.vek, args.work, shapes[0],
                                                        models[0],
                                                        args.probe_sizes.split(","),
                                                        args.jobs, fast):
            print("| %s | %d | %.4g | %.4g | %.4g |" % (size, probes, low, high, tau), flush=True)


if __name__ == "__main__":
    main()
