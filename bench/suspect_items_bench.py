#!/usr/bin/python3
"""Suspect items: where the true target of a push or nuke attack ranks among
the items vek detect ranks (suspect_items.csv), label-free.

    /usr/bin/python3 bench/suspect_items_bench.py [--vek build/vek] [--work DIR]
        [--shape 943x1682] [--seeds 11,12,13,14,15] [--rows random,average,...]
        [--attack-size 0.05] [--extra ARGS]

For each seed: honest ratings from `vek synth --seed S`, then for each row
an attack from `vek inject --seed S` (one target drawn from all the items,
5% filler), then `vek detect FILE --labels LABELS` at its default tau auto
(the labels only score the result; the calibration never sees them). Rows:

    random, average, bandwagon, segment   push
    random nuke, average nuke, bandwagon nuke, segment nuke
    lovehate                               nuke (it only nukes)

Each cell is the target's rank among the ranked items (1 = first), with
"x" when its direction is the wrong one and "-" when it is not ranked
(S touched none of its raters). The seeds 1-5 chose the score; the
default seeds 11-15 were not looked at before.
"""

import argparse
import os
import re
import shlex
import statistics
import time

from bench_tools import run, target_place

ROWS = {
    "random": ["--model", "random"],
    "average": ["--model", "average"],
    "bandwagon": ["--model", "bandwagon"],
    "segment": ["--model", "segment"],
    "random nuke": ["--model", "random", "--intent", "nuke"],
    "average nuke": ["--model", "average", "--intent", "nuke"],
    "bandwagon nuke": ["--model", "bandwagon", "--intent", "nuke"],
    "segment nuke": ["--model", "segment", "--intent", "nuke"],
    "lovehate": ["--model", "lovehate", "--intent", "nuke"],
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--vek", default="build/vek")
    parser.add_argument("--work", default="build/suspect-items-bench")
    parser.add_argument("--shape", default="943x1682")
    parser.add_argument("--seeds", default="11,12,13,14,15")
    parser.add_argument("--rows", default=",".join(ROWS))
    parser.add_argument("--attack-size", type=float, default=0.05)
    parser.add_argument("--extra", default="", help="more vek detect options")
    options = parser.parse_args()
    extra = shlex.split(options.extra)
    vek = os.path.abspath(options.vek)
    os.makedirs(options.work, exist_ok=True)
    rows = options.rows.split(",")
    for name in rows:
        if name not in ROWS:
            raise SystemExit("unknown row %r (%s)" % (name, ", ".join(ROWS)))
    seeds = [int(s) for s in options.seeds.split(",")]
    users, items = options.shape.split("x")

    cells = {}
    for seed in seeds:
        honest = os.path.join(options.work, "honest-%s-%d.data" % (options.shape, seed))
        if not os.path.exists(honest):
            run([vek, "synth", "--users", users, "--items", items, "--seed", seed,
                 "--out", honest, "--quiet"])
        for name in rows:
            tag = "%s-%s-%d" % (options.shape, name.replace(" ", "_"), seed)
            attacked = os.path.join(options.work, tag + ".data")
            labels = attacked + ".labels"
            injected = run([vek, "inject", honest, *ROWS[name],
                            "--attack-size", options.attack_size, "--filler", 0.05,
                            "--seed", seed, "--out", attacked, "--labels-out", labels])
            target = re.search(r"target item (\S+)", injected.stdout).group(1)
            folder = os.path.join(options.work, tag)
            started = time.monotonic()
            run([vek, "detect", attacked, "--labels", labels, "--out", folder, "--quiet",
                 *extra])
            seconds = time.monotonic() - started
            intent = "nuke" if "--intent" in ROWS[name] else "push"
            cells[name, seed] = target_place(folder, target, intent)
            print("  %s seed %d: target %s rank %s in %.0f s"
                  % (name, seed, target, cells[name, seed][0], seconds), flush=True)

    print("\n%s, attack size %g, filler 0.05: the true target's rank among the ranked "
          "items (x: wrong direction, -: not ranked)" % (options.shape, options.attack_size))
    print("| attack | %s | median | first |" % " | ".join("seed %d" % s for s in seeds))
    print("|---|%s---:|---:|" % ("---:|" * len(seeds)))
    for name in rows:
        texts = []
        ranks = []
        for seed in seeds:
            rank, right, ranked = cells[name, seed]
            texts.append("-" if rank is None else "%d%s" % (rank, "" if right else "x"))
            # Unranked counts as last, for the median.
            ranks.append(ranked + 1 if rank is None else rank)
        first = sum(1 for seed in seeds if cells[name, seed][0] == 1 and cells[name, seed][1])
        print("| %s | %s | %g | %d/%d |" % (name, " | ".join(texts), statistics.median(ranks),
                                            first, len(seeds)))
    print(flush=True)


if __name__ == "__main__":
    main()
