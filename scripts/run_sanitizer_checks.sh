#!/bin/sh
# The C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer, then
# bounded libFuzzer runs of the entry point, the low-rank step, the
# rating-file readers and the sweep-file reader
# (FUZZ_SECONDS each, default 60).
set -eu
cd "$(dirname "$0")/.."

sh scripts/install_deps.sh g++ make cmake libeigen3-dev nlohmann-json3-dev liblapack-dev libgtest-dev libcairo2-dev pkg-config fonts-dejavu-core clang libclang-rt-14-dev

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

# Finite matrices into the low-rank step (zero rows and columns, repeated
# values, copied columns), with Eigen's assertions on.
cmake --build build-fuzz -j "$(nproc)" --target vek_low_rank_fuzz
mkdir -p build-fuzz/corpus-low-rank
cp fuzz/seeds/low_rank_* build-fuzz/corpus-low-rank/
./build-fuzz/fuzz/vek_low_rank_fuzz -max_total_time="${FUZZ_SECONDS:-60}" -timeout=20 \
    -rss_limit_mb=4096 -print_final_stats=1 build-fuzz/corpus-low-rank

# The rating-file and labels-file readers on arbitrary bytes, seeded with the
# small files of every layout the reader tests use, and one rating file with
# its labels after a NUL byte (the target splits its input there).
cmake --build build-fuzz -j "$(nproc)" --target vek_ratings_fuzz
mkdir -p build-fuzz/corpus-ratings
cp tests/workflow/rating_files/data/small_* build-fuzz/corpus-ratings/
{ cat tests/workflow/rating_files/data/small_u.data; printf '\000'; cat tests/workflow/rating_files/data/small_u_malicious.txt; } \
    > build-fuzz/corpus-ratings/seed_u_with_labels
./build-fuzz/fuzz/vek_ratings_fuzz -max_total_time="${FUZZ_SECONDS:-60}" -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 build-fuzz/corpus-ratings
# Sweep and calibration files, seeded with a calibration's own rows.
cmake --build build-fuzz -j "$(nproc)" --target vek_sweep_csv_fuzz
mkdir -p build-fuzz/corpus-sweep-csv
cp tests/workflow/calibration/data/*.csv build-fuzz/corpus-sweep-csv/
./build-fuzz/fuzz/vek_sweep_csv_fuzz -max_total_time="${FUZZ_SECONDS:-60}" -timeout=20 \
    -rss_limit_mb=4096 -print_final_stats=1 build-fuzz/corpus-sweep-csv
# The peer detectors, the residual score, the suspect items and the items
# score on matrices of any shape and content.
cmake --build build-fuzz -j "$(nproc)" --target vek_user_scores_fuzz
mkdir -p build-fuzz/corpus-user-scores
./build-fuzz/fuzz/vek_user_scores_fuzz -max_total_time="${FUZZ_SECONDS:-60}" -timeout=20 \
    -rss_limit_mb=4096 -print_final_stats=1 build-fuzz/corpus-user-scores
echo "fuzzing finished without a finding"
