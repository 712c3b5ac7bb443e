#!/bin/sh
# BM_GetStatusPaired/1 (the driver beside the raw replay with the port's socket calls) of two Release builds with
# SORN_BENCH=ON, run in turns round by round over 2.x and over 3.0, so that both builds meet the same load: the whole
# process on one vCPU, the log off (each build a log folder of its own), medians of the repetitions. One line per run:
# round, build, transport, driver µs, raw µs, ratio.
#
#   bench/paired_builds.sh BUILD_A BUILD_B [ROUNDS] [CPU] [REPETITIONS]
#
# e.g. bench/paired_builds.sh ../old/build-bench build-bench 5 2 9
set -eu
a=${1:?first build folder}
b=${2:?second build folder}
rounds=${3:-5}
cpu=${4:-2}
repetitions=${5:-9}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

run() { # build transport round
    name=$(basename "$(cd "$1/.." && pwd)")/$(basename "$1")
    dir="$logs/$(echo "$name" | tr / _)"
    mkdir -p "$dir"
    echo 0 >"$dir/enable_klv_log.txt"
    out="$logs/out.json"
    KLV9_LOG_DIR="$dir" taskset -c "$cpu" "$1/bench/sorn_bench_driver" --transport="$2" \
        --benchmark_filter='GetStatusPaired/1$' --benchmark_repetitions="$repetitions" \
        --benchmark_report_aggregates_only=true --benchmark_format=json >"$out" 2>/dev/null
    python3 - "$out" "$3" "$name" "$2" <<'EOF'
import json, sys
data = json.load(open(sys.argv[1]))
median = [b for b in data["benchmarks"] if b.get("aggregate_name") == "median"][0]
print(f'{sys.argv[2]}\t{sys.argv[3]}\t{sys.argv[4]}\t{median["driver_us"]:.0f}\t{median["raw_us"]:.0f}\t'
      f'{median["ratio"]:.3f}')
EOF
}

printf 'round\tbuild\ttransport\tdriver_us\traw_us\tratio\n'
round=1
while [ "$round" -le "$rounds" ]; do
    for transport in 2.x 3.0; do
        run "$a" "$transport" "$round"
        run "$b" "$transport" "$round"
    done
    round=$((round + 1))
done
