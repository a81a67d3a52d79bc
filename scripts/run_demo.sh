#!/bin/sh
# Builds build/VEK.mex and runs it in Octave on a synthetic rating matrix
# with injected shilling profiles.
set -eu
cd "$(dirname "$0")/.."

sh scripts/install_deps.sh g++ make cmake libeigen3-dev octave liboctave-dev

BUILD_DIR=${BUILD_DIR:-build}
if [ -f "$BUILD_DIR/CMakeCache.txt" ]; then
    # An existing build keeps its options: turning the tests off here would
    # stay in its cache and leave scripts/run_tests.sh with nothing to run.
    cmake -S . -B "$BUILD_DIR"
else
    cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DVEK_BUILD_TESTS=OFF -DVEK_BUILD_BENCH=OFF
fi
cmake --build "$BUILD_DIR" -j "$(nproc)" --target vek_octave
# The build folder goes first on the path: octave/VEK.m holds only the help
# text and must not hide VEK.mex.
OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 octave-cli -q -f --no-history \
    --eval "addpath('octave'); addpath('$BUILD_DIR'); demo_vek"
