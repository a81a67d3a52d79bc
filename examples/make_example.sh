#!/bin/sh
# Remakes the bundled example with the vek command (build it first): honest
# synthetic ratings the size of a well-known public catalogue (943 users,
# 1682 items, about 7% observed), then 5% average-attack profiles pushing one
# target, each rating 5% of the items as filler. Every seed is 1, as it
# comes; nothing is picked to suit the detector.
#
#   sh examples/make_example.sh [path/to/vek]
set -eu
cd "$(dirname "$0")/.."
VEK=${1:-build/vek}
OUT=examples/synthetic
mkdir -p "$OUT"
HONEST=$(mktemp "$OUT/honest.XXXXXX")
trap 'rm -f "$HONEST"' EXIT
"$VEK" synth --users 943 --items 1682 --seed 1 --out "$HONEST"
"$VEK" inject "$HONEST" --model average --attack-size 0.05 --filler 0.05 --seed 1 \
    --out "$OUT/u.data" --labels-out "$OUT/attackers.txt"
