#!/usr/bin/python3
"""Attackers who hide: VEK's two user scores and the peer detectors side by
side, label-free, on our synthetic ratings.

    /usr/bin/python3 bench/hidden_attacks_bench.py [--vek build/vek] [--work DIR]
        [--shapes 943x1682,331x3077] [--rows random,average,...] [--seed S]
        [--extra ARGS]

For each shape: honest ratings from `vek synth --seed S`, then for each row
below 5% attack profiles with 5% filler from `vek inject --seed 1` (the
first target drawn from the items as ever). Rows:

    random, average, bandwagon   the classic models (uniform filler, fixed size)
    hidden                       average, filler among the most rated fifth of
                                 the items, real users' profile sizes
    hidden+noise                 the same with filler noise of sd 0.5
    hidden+3 targets             the same pushing three drawn targets
    hidden nuke                  the same nuking its target
    hidden+shift                 the same, half the profiles rating the
                                 target one step below the maximum

Columns, each the hidden attackers' precision@k (k = the attackers) against
the labels the detectors never see:

    vek (sum)       `vek detect --tau auto --score sum --fast`: VEK as it
                    ranked users before, at the tau its calibration chose
    vek (new)       `vek detect --tau auto --fast`: the calibration chooses
                    the score as well (its choice and tau are printed)
    rdma, degsim, pca-varselect, popularity   `vek detect --detector NAME`

Both VEK columns share one calibration's jobs (the sum-only run resumes
from the other's rows, which hold both scores), so the times printed are
those of the first. Nothing here is tuned on these seeds.
"""

import argparse
import json
import os
import shlex
import shutil
import time

from bench_tools import run

ROWS = {
    "random": ["--model", "random"],
    "average": ["--model", "average"],
    "bandwagon": ["--model", "bandwagon"],
    "hidden": ["--model", "average", "--filler-pool", "popular:0.2", "--profile-size", "real"],
    "hidden+noise": ["--model", "average", "--filler-pool", "popular:0.2",
                     "--profile-size", "real", "--filler-noise", "0.5"],
    "hidden+3 targets": ["--model", "average", "--filler-pool", "popular:0.2",
                         "--profile-size", "real", "--target-count", "3"],
    "hidden nuke": ["--model", "average", "--filler-pool", "popular:0.2",
                    "--profile-size", "real", "--intent", "nuke"],
    "hidden+shift": ["--model", "average", "--filler-pool", "popular:0.2",
                     "--profile-size", "real", "--target-shift", "0.5"],
}
PEERS = ["rdma", "degsim", "pca-varselect", "popularity"]


def precision_at_k(folder):
    with open(os.path.join(folder, "metrics.json")) as f:
        return json.load(f)["precision_at_k"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--vek", default="build/vek")
    parser.add_argument("--work", default="build/hidden-attacks-bench")
    parser.add_argument("--shapes", default="943x1682,331x3077")
    parser.add_argument("--rows", default=",".join(ROWS))
    parser.add_argument("--seed", type=int, default=2026)
    # Options for both label-free runs, to set a lever against the default
    # (e.g. "--sample-users 400"; another --work for each).
    parser.add_argument("--extra", default="")
    options = parser.parse_args()
    extra = shlex.split(options.extra)
    vek = os.path.abspath(options.vek)
    os.makedirs(options.work, exist_ok=True)
    rows = options.rows.split(",")
    for name in rows:
        if name not in ROWS:
            raise SystemExit("unknown row %r (%s)" % (name, ", ".join(ROWS)))

    for shape in options.shapes.split(","):
        users, items = shape.split("x")
        honest = os.path.join(options.work, "honest-%s-%d.data" % (shape, options.seed))
        if not os.path.exists(honest):
            run([vek, "synth", "--users", users, "--items", items, "--seed", options.seed,
                 "--out", honest, "--quiet"])
        table = []
        for name in rows:
            tag = "%s-%s" % (shape, name.replace(" ", "_").replace("+", "_"))
            attacked = os.path.join(options.work, tag + ".data")
            labels = attacked + ".labels"
            if not os.path.exists(attacked):
                run([vek, "inject", honest, *ROWS[name], "--attack-size", 0.05, "--filler", 0.05,
                     "--seed", 1, "--out", attacked, "--labels-out", labels, "--quiet"])
            auto = os.path.join(options.work, tag + "-auto")
            started = time.monotonic()
            run([vek, "detect", attacked, "--tau", "auto", "--fast", "--labels", labels,
                 "--out", auto, "--quiet", *extra])
            seconds = time.monotonic() - started
            with open(os.path.join(auto, "calibration.json")) as f:
                calibration = json.load(f)
            summed = os.path.join(options.work, tag + "-sum")
            os.makedirs(summed, exist_ok=True)
            shutil.copyfile(os.path.join(auto, "calibration.csv"),
                            os.path.join(summed, "calibration.csv"))
            run([vek, "detect", attacked, "--tau", "auto", "--score", "sum", "--fast",
                 "--labels", labels, "--out", summed, "--quiet", *extra])
            with open(os.path.join(summed, "calibration.json")) as f:
                sum_tau = json.load(f)["tau"]
            peers = []
            for peer in PEERS:
                folder = os.path.join(options.work, tag + "-" + peer)
                run([vek, "detect", attacked, "--detector", peer, "--labels", labels,
                     "--out", folder, "--quiet"])
                peers.append(precision_at_k(folder))
            table.append((name, precision_at_k(summed), sum_tau, precision_at_k(auto),
                          calibration["score"], calibration["tau"], peers, seconds))
            print("  %s %s done in %.0f s" % (shape, name, seconds), flush=True)

        print("\n%s (seed %d): hidden precision@k, label-free" % (shape, options.seed))
        print("| attack | vek (sum) | tau | vek (new) | score | tau | %s | --tau auto |"
              % " | ".join(PEERS))
        print("|---|---:|---:|---:|---|---:|%s---:|" % ("---:|" * len(PEERS)))
        for name, old, old_tau, new, score, tau, peers, seconds in table:
            print("| %s | %.3f | %.4g | %.3f | %s | %.4g | %s | %.0f s |"
                  % (name, old, old_tau, new, score, tau,
                     " | ".join("%.3f" % p for p in peers), seconds))
        print(flush=True)


if __name__ == "__main__":
    main()
