#!/usr/bin/env bash
# Installs, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
build_dir="${KSM_BUILD_DIR:-build}"
ctest --test-dir "$build_dir" -j "$(nproc)" --output-on-failure --no-tests=error
