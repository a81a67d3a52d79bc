#!/bin/sh
# Builds the vek program and runs it on the bundled example: synthetic
# ratings in the u.data layout with 20 injected attack profiles and their
# labels. Prints the module's lines, the summary, and the head of each file
# it writes (to build/demo/). tau is 0.2: at its default for this size
# (10/sqrt(420), about 0.49) S stays empty on this example.
set -eu
cd "$(dirname "$0")/.."

sh scripts/install_deps.sh g++ make cmake libeigen3-dev

BUILD_DIR=${BUILD_DIR:-build}
if [ -f "$BUILD_DIR/CMakeCache.txt" ]; then
    # An existing build keeps its options: turning the tests off here would
    # stay in its cache and leave scripts/run_tests.sh with nothing to run.
    cmake -S . -B "$BUILD_DIR"
else
    cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DVEK_BUILD_TESTS=OFF -DVEK_BUILD_BENCH=OFF
fi
cmake --build "$BUILD_DIR" -j "$(nproc)" --target vek

OUT="$BUILD_DIR/demo"
"$BUILD_DIR/vek" detect examples/synthetic/u.data --labels examples/synthetic/attackers.txt \
    --params 0.2,0,0,0 --top 10 --out "$OUT"
for file in suspects.csv flagged_ratings.csv; do
    echo
    echo "== $OUT/$file (first lines of $(($(wc -l < "$OUT/$file") - 1)))"
    head -n 6 "$OUT/$file"
done
echo
echo "== $OUT/metrics.json"
cat "$OUT/metrics.json"
