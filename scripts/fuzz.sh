#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short while (default 15 s).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-15}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz-all -j "$(nproc)"
shopt -s nullglob
targets=(build-fuzz/bin/*Fuzz)
if ((${#targets[@]} == 0)); then
    echo "no fuzz targets built" >&2
    exit 1
fi
for t in "${targets[@]}"; do
    corpus="build-fuzz/corpus/$(basename "$t")"
    mkdir -p "$corpus"
    echo "fuzzing $(basename "$t") for ${seconds}s"
    "$t" -max_total_time="$seconds" -print_final_stats=0 "$corpus" 2>&1 | tail -n 3
done
