#!/bin/sh
# Runs one test process in a home of its own: TestHome.sh <root> <command> [arguments...]
#
# HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR point into a fresh
# folder under <root>, removed again when the command ends, so that no test reads or writes the
# user's settings, logs or COM map, and tests that run at the same time never share a folder.
# BREVANTO_REAL_HOME keeps the home the run was started from.
root=$1
shift
mkdir -p "$root" || exit 1
dir=$(mktemp -d "$root/home.XXXXXXXX") || exit 1
cleanup() { rm -rf "$dir"; }
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
mkdir -p "$dir/home" "$dir/config" "$dir/data" "$dir/cache" "$dir/runtime" || exit 1
chmod 700 "$dir/runtime"
export BREVANTO_REAL_HOME="${BREVANTO_REAL_HOME:-$HOME}"
export HOME="$dir/home"
export XDG_CONFIG_HOME="$dir/config"
export XDG_DATA_HOME="$dir/data"
export XDG_CACHE_HOME="$dir/cache"
export XDG_RUNTIME_DIR="$dir/runtime"
"$@"
status=$?
exit $status
