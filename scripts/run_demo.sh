#!/bin/sh
# Builds the vek program and runs the whole workflow on the bundled example
# (943 x 1682 synthetic ratings with 47 hidden average-attack profiles):
# the calibration chooses tau without the labels, the detection ranks the
# users with it, and the labels score the result. Everything goes to
# build/demo/; the screen shows the chosen tau, its band, the top suspects
# and precision@k. Under a minute on 15 cores with OpenBLAS (the
# calibration runs its jobs on every core, on a sample of the users).
set -eu
cd "$(dirname "$0")/.."

sh scripts/install_deps.sh g++ make cmake libeigen3-dev nlohmann-json3-dev liblapack-dev libopenblas-dev libcairo2-dev pkg-config fonts-dejavu-core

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
echo
echo "vek detect examples/synthetic/u.data --tau auto --fast --labels examples/synthetic/attackers.txt"
"$BUILD_DIR/vek" detect examples/synthetic/u.data --tau auto --fast \
    --labels examples/synthetic/attackers.txt --top 10 --out "$OUT"
echo
echo "The chart of the calibration: $OUT/calibration.svg; the module's lines: $OUT/console.txt"
