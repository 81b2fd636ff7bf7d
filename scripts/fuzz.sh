#!/usr/bin/env bash
# Builds the fuzz harnesses with clang into build-fuzz/ and runs each for
# FERNOL_FUZZ_SECONDS (default 20) from its seeds in fuzz/corpus/; fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build-fuzz -DCMAKE_CXX_COMPILER=clang++-14 -DFERNOL_FUZZ=ON \
  "-DFERNOL_PARTS=platform/ole;platform/rpc;fuzz" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only"
rm -f build-fuzz/fuzz/runs/summary
(cd build-fuzz && ctest --output-on-failure -j "$(nproc)")
cat build-fuzz/fuzz/runs/summary
