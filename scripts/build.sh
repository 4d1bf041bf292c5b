#!/usr/bin/env bash
# Configures and builds one preset with every core; further arguments name the only targets
# to build (none: everything, the tests included).
set -euo pipefail
preset="${1:-default}"
shift || true
cd "$(dirname "$0")/.."
cmake --preset "$preset" >/dev/null
if [ "$#" -gt 0 ]; then
    cmake --build --preset "$preset" -j "$(nproc)" --target "$@"
else
    cmake --build --preset "$preset" -j "$(nproc)"
fi
