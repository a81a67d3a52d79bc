#!/usr/bin/python3
"""How many attackers `vek detect --contamination auto` flags, against the
true count, on our synthetic ratings.

    /usr/bin/python3 bench/attacker_count_bench.py [--vek build/vek] [--work DIR]
        [--seeds 11,12,13,14,15] [--models random,average,bandwagon,segment]
        [--sizes 0.01,0.03,0.1] [--shape 943x1682] [--detect-args ARGS] [--jobs N]

For each seed: honest ratings from `vek synth --seed S` (detected as they
are: the count should be 0), then each model and attack size injected by
`vek inject --seed S`. Each file is detected with --detect-args (default
`--tau 0.14 --score residual`: what the calibration chose on these files,
tau 0.131-0.146, without its cost; `--detect-args ""` calibrates each file)
and the flagged column is read back. Prints, per model and size, the
estimated counts over the seeds against the true one, and the flagged
users' precision and recall.

The rule was chosen on seeds 1-5; report on other seeds.
"""
import argparse
import concurrent.futures
import csv
import os
import shlex
import subprocess
import sys
import tempfile


def run(vek, *args):
    done = subprocess.run([vek, *args, "--quiet"], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("%s failed: %s" % (" ".join(args[:2]), done.stderr.strip()))


def honest_file(options, seed):
    return os.path.join(options.work, "honest-%d.data" % seed)


def one(options, model, size, seed):
    work, vek = options.work, options.vek
    honest = honest_file(options, seed)
    name = "%s-%s-%d" % (model, size, seed)
    data, labels = honest, None
    if model != "honest":
        data = os.path.join(work, name + ".data")
        labels = os.path.join(work, name + ".labels")
        run(vek, "inject", honest, "--model", model, "--attack-size", size, "--seed", str(seed),
            "--out", data, "--labels-out", labels)
    out = os.path.join(work, name)
    run(vek, "detect", data, "--out", out, *shlex.split(options.detect_args))
    with open(os.path.join(out, "suspects.csv"), newline="") as f:
        flagged = {row["user"] for row in csv.DictReader(f) if row["flagged"] == "1"}
    truth = set()
    if labels:
        with open(labels) as f:
            truth = {line.strip() for line in f if line.strip()}
    return model, size, seed, len(truth), len(flagged), len(flagged & truth)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--vek", default="build/vek")
    parser.add_argument("--work", default=None)
    parser.add_argument("--seeds", default="11,12,13,14,15")
    parser.add_argument("--models", default="random,average,bandwagon,segment")
    parser.add_argument("--sizes", default="0.01,0.03,0.1")
    parser.add_argument("--shape", default="943x1682")
    parser.add_argument("--detect-args", default="--tau 0.14 --score residual")
    parser.add_argument("--jobs", type=int, default=3)
    options = parser.parse_args()
    options.work = options.work or tempfile.mkdtemp(prefix="vek-attacker-count-")
    os.makedirs(options.work, exist_ok=True)
    seeds = [int(s) for s in options.seeds.split(",")]
    cases = [("honest", "0", seed) for seed in seeds]
    cases += [(m, s, seed) for m in options.models.split(",") for s in options.sizes.split(",")
              for seed in seeds]
    users, items = options.shape.split("x")
    for seed in seeds:
        run(options.vek, "synth", "--users", users, "--items", items, "--seed", str(seed),
            "--out", honest_file(options, seed))
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        results = list(pool.map(lambda c: one(options, *c), cases))
    print("files in %s; detect %s" % (options.work, options.detect_args or "(tau auto)"))
    print("%-10s %-5s %5s  %-28s %9s %9s" % ("model", "size", "true", "flagged (per seed)",
                                             "precision", "recall"))
    groups = {}
    for model, size, seed, true, flagged, hits in results:
        groups.setdefault((model, size), []).append((true, flagged, hits))
    for (model, size), rows in groups.items():
        true = rows[0][0]
        flagged = sum(r[1] for r in rows)
        hits = sum(r[2] for r in rows)
        precision = "%.2f" % (hits / flagged) if flagged else "-"
        recall = "%.2f" % (hits / sum(r[0] for r in rows)) if true else "-"
        print("%-10s %-5s %5d  %-28s %9s %9s" % (model, size, true,
                                                 " ".join(str(r[1]) for r in rows), precision,
                                                 recall))
    return 0


if __name__ == "__main__":
    sys.exit(main())
