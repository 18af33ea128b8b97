#!/usr/bin/env bash
# Builds the Windows programs (dist/ZUNTA_Setup.exe, dist/ZUNTA.exe, dist/ZUNTA_Uninstall.exe)
# and, with --native, also the Linux build of the portable code and its unit tests.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-2}"

presets=(windows)
[[ "${1:-}" == "--native" ]] && presets=(native windows)
for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
