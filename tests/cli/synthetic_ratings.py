"""Seeded synthetic ratings for the command tests: honest users from a
low-rank taste model, 1 to 5 stars, about 7% of the matrix observed. Small
enough that a detection takes well under a second."""

import math
import random


def synthetic_rows(users=60, items=40, density=0.07, rank=3, seed=1):
    """(user, item, stars) triples; every user rates at least three items
    and every item is rated at least once."""
    rng = random.Random(seed)
    taste_u = [[rng.gauss(0, 1) for _ in range(rank)] for _ in range(users)]
    taste_i = [[rng.gauss(0, 1) for _ in range(rank)] for _ in range(items)]
    observed = [[rng.random() < density for _ in range(items)] for _ in range(users)]
    for row in observed:
        while sum(row) < 3:
            row[rng.randrange(items)] = True
    for j in range(items):
        if not any(observed[i][j] for i in range(users)):
            observed[rng.randrange(users)][j] = True
    rows = []
    for i in range(users):
        for j in range(items):
            if observed[i][j]:
                t = sum(a * b for a, b in zip(taste_u[i], taste_i[j])) / math.sqrt(rank)
                stars = min(5, max(1, int(math.floor(3.6 + 0.9 * t + rng.gauss(0, 0.4) + 0.5))))
                rows.append((i + 1, j + 1, stars))
    return rows


def write_udata(path, **kwargs):
    """Writes the ratings in the u.data layout; returns the rows."""
    rows = synthetic_rows(**kwargs)
    with open(path, "w") as f:
        for k, (user, item, stars) in enumerate(rows):
            f.write(f"{user}\t{item}\t{stars}\t{874965758 + k}\n")
    return rows
