#!/usr/bin/env bash
# Installs what Fernol needs, builds it and runs every test: the normal build, then the
# tests again under AddressSanitizer and under UndefinedBehaviorSanitizer, then the
# decoders' fuzzers for FERNOL_FUZZ_SECONDS (default 20) each.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

bash scripts/build.sh build
# Most of these tests wait on the processes they start, so twice as many as the cores
# keep them busy (73 s against 99 s on 2 cores).
(cd build && ctest --output-on-failure -j "$((2 * jobs))")

# Qt and fontconfig keep caches alive until exit; leaks are not what this run hunts.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Line tables are all a sanitizer report needs, and full debug info costs a tenth of
# the build.
# Under a sanitizer the tests keep the cores busy, so one each; ctest starts the longest
# first by the last run's times, which a new build folder takes from the build before.
previous=build
for san in address undefined; do
  bash scripts/build.sh "build-$san" -DFERNOL_SANITIZE=$san -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1
  costs=Testing/Temporary/CTestCostData.txt
  if [ ! -f "build-$san/$costs" ] && [ -f "$previous/$costs" ]; then
    mkdir -p "build-$san/Testing/Temporary"
    cp "$previous/$costs" "build-$san/$costs"
  fi
  (cd "build-$san" && ctest --output-on-failure -j "$jobs")
  previous=build-$san
done

bash scripts/fuzz.sh
