#!/usr/bin/python3
"""Writes the bundled example: synthetic ratings in the u.data layout
(user<TAB>item<TAB>rating<TAB>timestamp) with injected shilling profiles,
and the labels file listing the attack profiles' user ids.

    /usr/bin/python3 examples/make_synthetic_example.py [OUT_DIR]
        [--users N] [--items N] [--attackers N] [--seed N]

With no options it writes the bundled example, examples/synthetic/. With
--attackers 0 it writes honest ratings only, for vek inject and vek sweep
to attack (e.g. --users 943 --items 1682, the shape of a well-known data
set, for experiments of realistic size).

Honest users rate items from a low-rank taste model (1-5 stars, about 7%
observed, item popularity skewed); attack profiles push one less popular
target item to 5 stars and rate 5% of the items as filler, alternating
random attacks (filler around the global mean and spread) and average
attacks (filler around each item's own mean and spread). Attackers get ids
after the honest users' and their rows are not marked in the file.

Only the standard library is used, with a generator of its own (Park-Miller
with Box-Muller), so the files are the same on every machine.
"""

import argparse
import math
import os

HONEST_USERS = 400
ITEMS = 500
ATTACKERS = 20
FILLER = 0.05
DENSITY = 0.07
RANK = 4
SEED = 11


class Generator:
    def __init__(self, seed):
        self.state = seed % 2147483646 + 1

    def uniform(self):
        self.state = (16807 * self.state) % 2147483647
        return self.state / 2147483647

    def normal(self):
        u1, u2 = self.uniform(), self.uniform()
        return math.sqrt(-2.0 * math.log(u1)) * math.cos(2.0 * math.pi * u2)


def clip(value):
    return min(max(int(math.floor(value + 0.5)), 1), 5)


def main():
    parser = argparse.ArgumentParser(description="Writes synthetic ratings (u.data layout) and their labels.")
    parser.add_argument("out_dir", nargs="?", default=os.path.join(os.path.dirname(__file__), "synthetic"))
    parser.add_argument("--users", type=int, default=HONEST_USERS, help="honest users")
    parser.add_argument("--items", type=int, default=ITEMS)
    parser.add_argument("--attackers", type=int, default=ATTACKERS, help="attack profiles added")
    parser.add_argument("--seed", type=int, default=SEED)
    args = parser.parse_args()
    if args.users < 1 or args.items < 2 or args.attackers < 0:
        parser.error("--users must be at least 1, --items at least 2, --attackers at least 0")
    out_dir = args.out_dir
    g = Generator(args.seed)
    m, n = args.users, args.items
    users = [[g.normal() for _ in range(RANK)] for _ in range(m)]
    items = [[g.normal() for _ in range(RANK)] for _ in range(n)]
    user_bias = [0.4 * g.normal() for _ in range(m)]
    item_bias = [0.6 * g.normal() for _ in range(n)]

    # Popularity falls off with rank; ranks are shuffled over the items.
    order = sorted(range(n), key=lambda j: g.uniform())
    popularity = [0.0] * n
    for place, j in enumerate(order):
        popularity[j] = 1.0 / (place + 1) ** 0.6
    total = sum(popularity)
    probability = [min(DENSITY * n * p / total, 0.9) for p in popularity]

    ratings = {}  # (user index, item index) -> stars
    for i in range(m):
        for j in range(n):
            if g.uniform() < probability[j]:
                taste = sum(a * b for a, b in zip(users[i], items[j])) / math.sqrt(RANK)
                score = 3.6 + user_bias[i] + item_bias[j] + 0.9 * taste + 0.5 * g.normal()
                ratings[(i, j)] = clip(score)

    values = list(ratings.values())
    mean = sum(values) / len(values)
    spread = math.sqrt(sum((v - mean) ** 2 for v in values) / (len(values) - 1))
    item_mean, item_spread = [mean] * n, [spread] * n
    for j in range(n):
        column = [ratings[(i, j)] for i in range(m) if (i, j) in ratings]
        if len(column) >= 2:
            mu = sum(column) / len(column)
            item_mean[j] = mu
            item_spread[j] = max(math.sqrt(sum((v - mu) ** 2 for v in column) / (len(column) - 1)), 0.5)

    counts = [sum(1 for i in range(m) if (i, j) in ratings) for j in range(n)]
    by_popularity = sorted(range(n), key=lambda j: (-counts[j], j))
    candidates = by_popularity[n // 2:]
    target = candidates[int(g.uniform() * len(candidates))]

    filler_count = max(1, round(FILLER * n))
    others = [j for j in range(n) if j != target]
    attackers = []
    for a in range(args.attackers):
        row = m + a
        attackers.append(row)
        fillers = sorted(others, key=lambda j: g.uniform())[:filler_count]
        for j in fillers:
            if a % 2 == 0:
                ratings[(row, j)] = clip(mean + spread * g.normal())
            else:
                ratings[(row, j)] = clip(item_mean[j] + item_spread[j] * g.normal())
        ratings[(row, target)] = 5

    # File order is shuffled as real exports are, with increasing timestamps.
    keys = sorted(ratings, key=lambda key: g.uniform())
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "u.data"), "w") as f:
        for k, (i, j) in enumerate(keys):
            f.write("%d\t%d\t%d\t%d\n" % (i + 1, j + 1, ratings[(i, j)], 881250949 + 37 * k))
    with open(os.path.join(out_dir, "attackers.txt"), "w") as f:
        f.write("# user ids of the injected attack profiles (target item %d)\n" % (target + 1))
        for row in attackers:
            f.write("%d\n" % (row + 1))
    print("wrote %d ratings of %d users (%d attackers) x %d items, target item %d, to %s"
          % (len(keys), m + args.attackers, args.attackers, n, target + 1, out_dir))


if __name__ == "__main__":
    main()
