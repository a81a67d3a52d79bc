#!/bin/sh
# Builds build/VEK.mex and runs it in Octave on a synthetic rating matrix
# with injected shilling profiles.
set -eu
cd "$(dirname "$0")/.."

sh scripts/install_deps.sh g++ make cmake libeigen3-dev octave liboctave-dev

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DVEK_BUILD_TESTS=OFF -DVEK_BUILD_BENCH=OFF
cmake --build "$BUILD_DIR" -j "$(nproc)" --target vek_octave
OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 octave-cli -q -f --no-history \
    --eval "addpath('$BUILD_DIR'); addpath('octave'); demo_vek"
