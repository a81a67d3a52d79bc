#!/bin/sh
# VEK.mex against the plain Octave script of the same iteration, single-threaded.
#
#   bench/run_octave_bench.sh [--memory] [BUILD_DIR] [REPEATS]
#
# BUILD_DIR holds VEK.mex (default: build). REPEATS rounds (default 3), each
# timing VEK through the svd route, VEK through the Gram route
# ([0 0 0 5 1]) and the script; medians reported. VEK_BENCH_CPU=N pins the
# run to core N (taskset).
# --memory instead reports the peak resident memory of one VEK call at
# 943 x 1682 (5 iterations) through each route: the peak of an Octave run
# that makes the call minus that of one that only builds the same data.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
memory=0
if [ "${1:-}" = "--memory" ]; then
    memory=1
    shift
fi
build=$(cd "${1:-$here/../build}" && pwd)
repeats=${2:-3}
# VEK.mex, and vek_synth.mex for the data.
for mex in VEK.mex vek_synth.mex; do
    if [ ! -f "$build/$mex" ]; then
        echo "no $mex in $build: build it first (cmake -B build && cmake --build build)" >&2
        exit 1
    fi
done

# Before OMP_NUM_THREADS is set: nproc honours it.
cpu_line="nproc: $(nproc), CPU: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"

# One thread everywhere: Octave's BLAS and LAPACK as well as the module,
# unless VEK_BENCH_THREADS gives the BLAS more (which the Gram route, on
# Octave's LAPACK, uses too; the svd route stays single-threaded).
threads=${VEK_BENCH_THREADS:-1}
export OMP_NUM_THREADS=$threads OPENBLAS_NUM_THREADS=$threads MKL_NUM_THREADS=$threads
# VEK_BENCH_SIZE="M N ITERATIONS" (default "943 1682 5"); VEK_BENCH_MODE=gram_vs_gesdd
# times only the Gram route and the gesdd script.
set -- ${VEK_BENCH_SIZE:-943 1682 5}
size_m=$1 size_n=$2 size_it=$3
mode=${VEK_BENCH_MODE:-compare}

pin=""
if [ -n "${VEK_BENCH_CPU:-}" ]; then
    pin="taskset -c $VEK_BENCH_CPU"
fi

run() {
    # shellcheck disable=SC2086
    $pin octave-cli -q -f --no-history --eval "addpath('$here'); $1"
}

if [ "$memory" -eq 0 ]; then
    echo "$cpu_line"
    run "octave_vs_script('$build', $size_m, $size_n, $size_it, $repeats, '$mode')"
    exit 0
fi

peak() {
    # shellcheck disable=SC2086
    /usr/bin/time -f '%M' -o "$tmp" $pin octave-cli -q -f --no-history \
        --eval "addpath('$here'); octave_vs_script('$build', 943, 1682, 5, 1, '$1')" >/dev/null
    cat "$tmp"
}
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
data=$(peak data)
call=$(peak vek)
gram=$(peak vek_gram)
# m*n doubles at 943 x 1682 = 1586126 * 8 bytes.
awk -v d="$data" -v c="$call" -v g="$gram" 'BEGIN {
    mn = 943 * 1682 * 8 / 1024
    printf "peak RSS, data only:                   %8d KiB\n", d
    printf "peak RSS, data + VEK call:             %8d KiB\n", c
    printf "peak RSS, data + VEK call, Gram route: %8d KiB\n", g
    printf "VEK call:                  %8d KiB = %.2f m*n doubles (m*n doubles = %.0f KiB)\n",
           c - d, (c - d) / mn, mn
    printf "VEK call, Gram route:      %8d KiB = %.2f m*n doubles\n", g - d, (g - d) / mn
    printf "Gram route - svd route:    %8d KiB = %.2f m*n doubles\n", g - c, (g - c) / mn
}'
