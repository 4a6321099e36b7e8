#!/usr/bin/env bash
# Runs the scanner's main job on the shipped default rule folder: installs
# what is missing, builds, and scans the folders given (default: the current
# folder) through the engine library's exported calls, printing each answer.
# Add --fix to act on threats. (Development driver until the desktop program
# is built.)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/tools/setup.sh"
bash "$here/tools/build.sh" native >/dev/null
[ $# -eq 0 ] && set -- "$PWD"
exec "$here/build/native/dist/quillscan" "$@"
