#!/bin/bash
# A vek sweep as a Slurm job array: each array task runs one shard of the
# grid (vek sweep --shard I/N) into a file of its own, and a last job, once
# every shard has succeeded, joins the shards into one sweep file and runs
# vek report on it. See docs/cluster.md.
#
# Submit from a login node (the script submits itself):
#
#   VEK_RATINGS=$HOME/data/ratings.dat VEK_OUT=$HOME/runs/ml1m \
#   VEK_SWEEP_ARGS="--models random,average,bandwagon --attack-sizes 0.01,0.05,0.1
#                   --fillers 0.03,0.05 --seeds 5 --taus 0.5,1,2" \
#   VEK_SHARDS=16 scripts/slurm/sweep_array.sh submit
#
# VEK_RATINGS  the rating file, on a file system every node sees
# VEK_OUT      the folder for shard-I.csv, sweep.csv and report.md
# VEK_SWEEP_ARGS  the grid, as vek sweep takes it (without RATINGS, --shard, --out)
# VEK_SHARDS   array tasks (default 8); VEK_CPUS cores per task (default 8)
# VEK_MEM      memory per task (default 16G); VEK_TIME time per task (default 04:00:00)
# VEK_BIN      the vek command (default: vek on PATH)
# VEK_SBATCH_ARGS  more sbatch options for both jobs (--partition, --account, ...)
#
# Give the taus (--taus or --params): without them every shard would run
# its own calibration first (the same one, N times over); run vek calibrate
# once beforehand and pass its band instead.
#
# A task that fails or hits its time limit keeps its finished rows:
# resubmit that task alone (sbatch --array=I ... sweep_array.sh shard) and it
# runs only the jobs its file lacks; then submit the merge (... merge).

set -euo pipefail

VEK_BIN=${VEK_BIN:-vek}
VEK_SHARDS=${VEK_SHARDS:-8}
VEK_CPUS=${VEK_CPUS:-8}
VEK_MEM=${VEK_MEM:-16G}
VEK_TIME=${VEK_TIME:-04:00:00}

need() {
    if [ -z "${!1:-}" ]; then
        echo "sweep_array.sh: set $1 (see the top of this script)" >&2
        exit 2
    fi
}

case "${1:-}" in
submit)
    need VEK_RATINGS
    need VEK_OUT
    need VEK_SWEEP_ARGS
    [ -r "$VEK_RATINGS" ] || { echo "sweep_array.sh: cannot read $VEK_RATINGS" >&2; exit 2; }
    mkdir -p "$VEK_OUT/logs"
    self=$(readlink -f "$0")
    # shellcheck disable=SC2086
    array=$(sbatch --parsable ${VEK_SBATCH_ARGS:-} --job-name=vek-sweep \
        --array="1-$VEK_SHARDS" --cpus-per-task="$VEK_CPUS" --mem="$VEK_MEM" \
        --time="$VEK_TIME" --output="$VEK_OUT/logs/shard-%a.log" \
        --export=ALL,VEK_SHARDS="$VEK_SHARDS" "$self" shard)
    # shellcheck disable=SC2086
    merge=$(sbatch --parsable ${VEK_SBATCH_ARGS:-} --job-name=vek-report \
        --dependency="afterok:${array%%;*}" --cpus-per-task=1 --mem=2G --time=00:30:00 \
        --output="$VEK_OUT/logs/merge.log" --export=ALL,VEK_SHARDS="$VEK_SHARDS" \
        "$self" merge)
    echo "shards: job array ${array%%;*} (1-$VEK_SHARDS); merge and report: job $merge"
    ;;
shard)
    need VEK_RATINGS
    need VEK_OUT
    need VEK_SWEEP_ARGS
    need SLURM_ARRAY_TASK_ID
    index=$SLURM_ARRAY_TASK_ID
    # One BLAS thread per job; the jobs share the task's cores.
    export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
    # shellcheck disable=SC2086
    exec "$VEK_BIN" sweep "$VEK_RATINGS" $VEK_SWEEP_ARGS --shard "$index/$VEK_SHARDS" \
        --jobs "${SLURM_CPUS_PER_TASK:-$VEK_CPUS}" --out "$VEK_OUT/shard-$index.csv"
    ;;
merge)
    need VEK_OUT
    shards=()
    for ((i = 1; i <= VEK_SHARDS; i++)); do
        file="$VEK_OUT/shard-$i.csv"
        [ -s "$file" ] || { echo "sweep_array.sh: $file is missing or empty" >&2; exit 1; }
        shards+=("$file")
    done
    # The shards share one header: it once, then every shard's rows. Written
    # beside the result and renamed, so that sweep.csv is never half there.
    {
        head -n 1 "${shards[0]}"
        tail -q -n +2 "${shards[@]}"
    } > "$VEK_OUT/sweep.csv.part"
    mv "$VEK_OUT/sweep.csv.part" "$VEK_OUT/sweep.csv"
    "$VEK_BIN" report "$VEK_OUT/sweep.csv" --svg "$VEK_OUT/sweep.svg" > "$VEK_OUT/report.md.part"
    mv "$VEK_OUT/report.md.part" "$VEK_OUT/report.md"
    echo "$VEK_OUT/sweep.csv, $VEK_OUT/report.md, $VEK_OUT/sweep.svg"
    ;;
*)
    echo "usage: sweep_array.sh submit | shard | merge (see the top of this script)" >&2
    exit 2
    ;;
esac
