#!/bin/sh
# Builds everything and runs every test: the C++ tests through our own host
# layer and the Octave tests against build/VEK.mex.
set -eu
cd "$(dirname "$0")/.."

sh scripts/install_deps.sh g++ make cmake libeigen3-dev nlohmann-json3-dev liblapack-dev libopenblas-dev libgtest-dev libbenchmark-dev libcairo2-dev pkg-config fonts-dejavu-core \
    octave liboctave-dev python3 python3-dev python3-numpy python3-pybind11 python3-pytest \
    python3-venv python3-pip python3-setuptools python3-pandas python3-scipy python3-distributed python3-sklearn

BUILD_DIR=${BUILD_DIR:-build}
# Tests and benchmarks on explicitly: a build folder first made by the demo
# script has them off in its cache.
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DVEK_BUILD_TESTS=ON -DVEK_BUILD_BENCH=ON \
    -DVEK_BUILD_OCTAVE=ON
cmake --build "$BUILD_DIR" -j "$(nproc)"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
