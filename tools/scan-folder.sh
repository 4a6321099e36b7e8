#!/usr/bin/env bash
# Scans folders from the command line with the shipped default rule folder:
# installs what is missing, builds, and scans the folders given (default: the
# current folder) through the engine library's exported calls, printing each
# answer. Add --fix to act on threats. A development driver beside the
# desktop program.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/tools/setup.sh"
bash "$here/tools/build.sh" native >/dev/null
[ $# -eq 0 ] && set -- "$PWD"
exec "$here/build/native/dist/quillscan" "$@"
