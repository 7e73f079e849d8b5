#!/usr/bin/env bash
# Installs, builds and runs the stand-in host on its demo session.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
build_dir="${KSM_BUILD_DIR:-build}"
exec "$build_dir/bin/kestrane-host" "$@"
