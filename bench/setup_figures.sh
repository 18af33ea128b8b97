#!/usr/bin/env bash
# Builds the Windows programs and the timed setup, then prints the setup figures: five first
# installations under Wine (median and breakdown), the child processes and repair time over a
# data root with 60 attachments and a hard link, the size of ZUNTA_Setup.exe, and the stop
# step with the first probe when no earlier copy runs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-2}"
bash scripts/bootstrap.sh >/dev/null
cmake --preset windows >/dev/null
cmake --build --preset windows --target zunta_setup zunta_setup_traced
exec python3 bench/setup_figures.py
