#!/bin/sh
# The C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer, then
# a bounded libFuzzer run of the entry point (FUZZ_SECONDS, default 60).
set -eu
cd "$(dirname "$0")/.."

sh scripts/install_deps.sh g++ make cmake libeigen3-dev libgtest-dev clang libclang-rt-14-dev

# Debug keeps Eigen's own assertions on, so an out-of-range access in the
# module's Eigen code fails here instead of passing silently.
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVEK_SANITIZE=ON \
    -DVEK_BUILD_OCTAVE=OFF -DVEK_BUILD_BENCH=OFF
cmake --build build-sanitize -j "$(nproc)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-sanitize --output-on-failure -j "$(nproc)"

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
    -DVEK_SANITIZE=ON -DVEK_BUILD_FUZZ=ON -DVEK_BUILD_TESTS=OFF -DVEK_BUILD_OCTAVE=OFF \
    -DVEK_BUILD_BENCH=OFF
cmake --build build-fuzz -j "$(nproc)" --target vek_fuzz
mkdir -p build-fuzz/corpus
./build-fuzz/fuzz/vek_fuzz -max_total_time="${FUZZ_SECONDS:-60}" -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 build-fuzz/corpus
echo "fuzzing finished without a finding"
