"""What the Python benches share: running vek, the machine's load, the
files a result folder holds."""
import csv
import json
import os
import subprocess


def run(args):
    """Runs a command to the end; a failure ends the bench with its stderr."""
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit("failed: %s\n%s" % (" ".join(map(str, args)), result.stderr))
    return result


def load():
    """The one-minute load average, printed beside timings."""
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def read_json(path):
    with open(path) as f:
        return json.load(f)


def target_place(folder, target, intent):
    """(rank or None, direction right, ranked items) of target among a
    detect folder's suspect items."""
    with open(os.path.join(folder, "suspect_items.csv"), newline="") as f:
        rows = list(csv.DictReader(f))
    for row in rows:
        if row["item"] == target:
            return int(row["rank"]), row["direction"] == intent, len(rows)
    return None, False, len(rows)
