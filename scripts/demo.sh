#!/usr/bin/env bash
# Installs, builds and runs the stand-in host on a demo session it generates
# (./kestrane-demo). Arguments replace the default command, e.g.
#   ./scripts/demo.sh info some.wav
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
build_dir="${KSM_BUILD_DIR:-build}"
if [ $# -eq 0 ]; then
  set -- demo --out kestrane-demo
fi
exec "$build_dir/bin/kestrane-host" "$@"
