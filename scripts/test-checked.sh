#!/usr/bin/env bash
# Builds every suite with assertions on (JUCE's debug checks and the standard
# library's bounds checks) into build-checked/ and runs them. Shares ccache with
# the normal build; the benchmarks are left out.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
build_dir="${KSM_CHECKED_BUILD_DIR:-build-checked}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKSM_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-DJUCE_FORCE_DEBUG=1 -D_GLIBCXX_ASSERTIONS" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
ctest --test-dir "$build_dir" -j "$(nproc)" --output-on-failure --no-tests=error
