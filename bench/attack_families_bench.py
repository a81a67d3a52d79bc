#!/usr/bin/python3
"""Attack families the calibration never probed: vek detect's label-free
default against the peer detectors, one family left out of the probes at a
time.

    /usr/bin/python3 bench/attack_families_bench.py [--vek build/vek]
        [--work DIR] [--shapes 943x1682,331x3077,671x9066h] [--seeds 11,12,13]
        [--families random,average,...] [--jobs 6] [--parallel 1]

For each shape and seed: honest ratings from `vek synth --realistic` (943 x
1682 with about 100k ratings, 331 x 3077 with about 60k, 671 x 9066 with
about 100k half stars: "h" after a shape asks for half stars), then for each
family an attack from `vek inject --seed S` (one target drawn from all the
items, 5% of the users, 5% filler unless the family says otherwise), then:

  new      `vek detect --tau auto` as it is: the calibration's probes are
           the default ones less the family's own (--models), the score
           chosen between items and residual by the probes, or items when
           the file's own first suspect item stands out (the score used is
           shown)
  old      the same calibration's rows, ranked by the score the earlier
           default chose among sum and residual alone, at its own tau
  items    the same rows, ranked by the items score at its own tau
  peers    `vek detect --detector NAME` for rdma, degsim, pca-varselect and
           popularity (no calibration)

Each cell is precision@k/AUC (k = the attackers); "target" is the true
target's rank among the suspect items of the new default (x: the wrong
direction, -: not ranked), "s" the new default's seconds. The labels only
score the results. Seeds 1-3 tuned the items score; 11-13 report it.
"""

import argparse
import concurrent.futures
import csv
import json
import math
import os
import re
import shutil
import time

from bench_tools import run, target_place

# name: (inject options, probe models left out of the default ones)
DEFAULT_PROBES = ["random", "average", "bandwagon", "average-hidden"]
FAMILIES = {
    "random": (["--model", "random"], ["random"]),
    "average": (["--model", "average"], ["average"]),
    "bandwagon": (["--model", "bandwagon"], ["bandwagon"]),
    "segment": (["--model", "segment"], []),
    "lovehate": (["--model", "lovehate", "--intent", "nuke"], []),
    "hidden": (["--model", "average", "--filler-pool", "popular", "--profile-size", "real"],
               ["average-hidden"]),
    "reverse-bandwagon": (["--model", "reverse-bandwagon", "--intent", "nuke"], []),
    "mixed": (["--model", "mixed"], ["random", "average", "bandwagon"]),
    "copies": (["--model", "copy"], []),
    "group-1%": (["--model", "average", "--attack-size", "0.01"], ["average"]),
    "group-10%-filler-1%": (["--model", "average", "--attack-size", "0.1", "--filler", "0.01"],
                            ["average"]),
}
PEERS = ["rdma", "degsim", "pca-varselect", "popularity"]
SHAPES = {"943x1682": 100000, "331x3077": 60000, "671x9066h": 100000}


def metrics(folder):
    with open(os.path.join(folder, "metrics.json")) as f:
        m = json.load(f)
    return m["precision_at_k"], m["auc"]


def best_objective(folder, precision, auc):
    """A score's best objective over the taus of the calibration's rows, as
    the calibration computes it (a diverged job's NaN metrics count 0)."""
    by_tau = {}
    with open(os.path.join(folder, "calibration.csv"), newline="") as f:
        for row in csv.DictReader(f):
            p = float(row[precision])
            a = float(row[auc])
            p = 0.0 if math.isnan(p) else p
            lift = 0.0 if math.isnan(a) else max(0.0, 2 * a - 1)
            by_tau.setdefault(row["tau"], []).append((p + lift) / 2)
    return max(sum(v) / len(v) for v in by_tau.values())


def detect_again(vek, attacked, labels, folder, score, jobs):
    """The calibration's rows of folder, reused, ranked by score at its own tau."""
    again = folder + "-" + score
    if os.path.exists(again):
        shutil.rmtree(again)
    shutil.copytree(folder, again)
    run([vek, "detect", attacked, "--labels", labels, "--out", again, "--quiet",
         "--jobs", jobs, "--score", score, "--models", *probes_of_folder(folder)])
    return metrics(again)


def probes_of_folder(folder):
    with open(os.path.join(folder, "probes.txt")) as f:
        return [f.read().strip()]


def one_case(vek, work, shape, seed, family, jobs):
    honest = os.path.join(work, "honest-%s-%d.data" % (shape, seed))
    tag = "%s-%s-%d" % (shape, family, seed)
    attacked = os.path.join(work, tag + ".data")
    labels = attacked + ".labels"
    inject, left_out = FAMILIES[family]
    injected = run([vek, "inject", honest, *inject, "--seed", seed, "--out", attacked,
                    "--labels-out", labels])
    target = re.search(r"target item (\S+)", injected.stdout).group(1)
    intent = "nuke" if "nuke" in inject else "push"
    probes = ",".join(p for p in DEFAULT_PROBES if p not in left_out)
    folder = os.path.join(work, tag)
    os.makedirs(folder, exist_ok=True)
    started = time.monotonic()
    run([vek, "detect", attacked, "--labels", labels, "--out", folder, "--quiet",
         "--jobs", jobs, "--models", probes])
    seconds = time.monotonic() - started
    with open(os.path.join(folder, "probes.txt"), "w") as f:
        f.write(probes)
    # The score the run ranked by: the calibration's, or the items score
    # when the file's own first suspect item stood out.
    with open(os.path.join(folder, "run.json")) as f:
        chosen = json.load(f)["run"]["score"]
    objectives = {"sum": best_objective(folder, "precision_at_k", "auc"),
                  "residual": best_objective(folder, "residual_precision_at_k", "residual_auc")}
    cell = {"new": metrics(folder), "chosen": chosen, "seconds": seconds,
            "target": target_place(folder, target, intent)[:2]}
    # The earlier default: sum unless residual's best objective is higher.
    old = "residual" if objectives["residual"] > objectives["sum"] else "sum"
    cell["old_score"] = old
    for name, score in (("old", old), ("items", "items")):
        cell[name] = cell["new"] if score == chosen else detect_again(
            vek, attacked, labels, folder, score, jobs)
    for peer in PEERS:
        out = folder + "-" + peer
        run([vek, "detect", attacked, "--labels", labels, "--out", out, "--quiet",
             "--detector", peer])
        cell[peer] = metrics(out)
    return (shape, seed, family), cell


def pair(m):
    return "%.2f/%.2f" % m


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--vek", default="build/vek")
    parser.add_argument("--work", default="build/attack-families-bench")
    parser.add_argument("--shapes", default=",".join(SHAPES))
    parser.add_argument("--seeds", default="11,12,13")
    parser.add_argument("--families", default=",".join(FAMILIES))
    parser.add_argument("--jobs", default="6", help="calibration jobs at once, per case")
    parser.add_argument("--parallel", type=int, default=1, help="cases at once")
    options = parser.parse_args()
    vek = os.path.abspath(options.vek)
    work = os.path.abspath(options.work)
    os.makedirs(work, exist_ok=True)
    families = options.families.split(",")
    for name in families:
        if name not in FAMILIES:
            raise SystemExit("unknown family %r (%s)" % (name, ", ".join(FAMILIES)))
    shapes = options.shapes.split(",")
    seeds = [int(s) for s in options.seeds.split(",")]

    for shape in shapes:
        if shape not in SHAPES:
            raise SystemExit("unknown shape %r (%s)" % (shape, ", ".join(SHAPES)))
        users, items = shape.rstrip("h").split("x")
        for seed in seeds:
            honest = os.path.join(work, "honest-%s-%d.data" % (shape, seed))
            if not os.path.exists(honest):
                run([vek, "synth", "--realistic", "--users", users, "--items", items,
                     "--ratings", SHAPES[shape], *(["--half-stars"] if shape.endswith("h") else []),
                     "--seed", seed, "--out", honest, "--quiet"])

    cases = [(shape, seed, family) for shape in shapes for seed in seeds for family in families]
    cells = {}
    with concurrent.futures.ThreadPoolExecutor(options.parallel) as pool:
        futures = [pool.submit(one_case, vek, work, shape, seed, family, options.jobs)
                   for shape, seed, family in cases]
        for future in concurrent.futures.as_completed(futures):
            key, cell = future.result()
            cells[key] = cell
            print("  %s seed %d %s: new %s (%s) old %s (%s) items %s rdma %s target %s, %.0f s"
                  % (key[0], key[1], key[2], pair(cell["new"]), cell["chosen"], pair(cell["old"]),
                     cell["old_score"], pair(cell["items"]), pair(cell["rdma"]),
                     cell["target"][0], cell["seconds"]), flush=True)

    print("\nprecision@k/AUC; new: the label-free default (its score), old: the earlier "
          "default's score, items: the items score; target: its rank among the suspect items")
    print("| shape | seed | family | new | old | items | %s | target | s |"
          % " | ".join(PEERS))
    print("|---|---:|---|---|---|---|%s---:|---:|" % ("---|" * len(PEERS)))
    for shape, seed, family in cases:
        c = cells[shape, seed, family]
        rank, right = c["target"]
        print("| %s | %d | %s | %s %s | %s %s | %s | %s | %s | %.0f |"
              % (shape, seed, family, pair(c["new"]), c["chosen"], pair(c["old"]), c["old_score"],
                 pair(c["items"]), " | ".join(pair(c[p]) for p in PEERS),
                 "-" if rank is None else "%d%s" % (rank, "" if right else "x"), c["seconds"]))
    print(flush=True)


if __name__ == "__main__":
    main()
