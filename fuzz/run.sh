#!/usr/bin/env bash
# Runs one fuzz harness for FERNOL_FUZZ_SECONDS (default 20) from its seed corpus.
# A crash, a leak, a sanitizer report or an input running over 10 s fails; the input
# is kept in the run's artifacts. New inputs go to a scratch corpus, never to the seeds.
# Usage: run.sh NAME HARNESS SEEDS OUTDIR
set -euo pipefail
name=$1 harness=$2 seeds=$3 out=$4/$1
seconds=${FERNOL_FUZZ_SECONDS:-20}
rm -rf "$out"
mkdir -p "$out/corpus" "$out/artifacts"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
symbolizer=/usr/lib/llvm-14/bin/llvm-symbolizer
[ -x "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH=$symbolizer
if ! "$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/" "$out/corpus" "$seeds" >"$out/log" 2>&1; then
  tail -n 80 "$out/log"
  echo "fuzz $name: FAILED; the input is in $out/artifacts/"
  exit 1
fi
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/log")
echo "fuzz $name: $runs runs in $seconds s"
echo "fuzz $name: $runs runs in $seconds s" >>"$(dirname "$out")/summary"
