#!/usr/bin/env bash
# Builds the test powershell.exe stand-in (test-only; never part of the payload).
#   build.sh [OUT-DIR]   default: build/e2e-app; prints the path of the built program
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="${1:-$root/build/e2e-app}"
mkdir -p "$out/header-libs"
# Only nlohmann's own folder on the include path: the host's /usr/include would bring glibc.
ln -sfn /usr/include/nlohmann "$out/header-libs/nlohmann"

exe="$out/powershell.exe"
sources=("$root/tools/powershell-standin/powershell_standin.cpp" "$root/common/command_line.cpp")
stale=1
if [[ -f "$exe" ]]; then
  stale=0
  for source in "${sources[@]}" "$root/common/command_line.h"; do
    [[ "$source" -nt "$exe" ]] && stale=1
  done
fi
if ((stale)); then
  x86_64-w64-mingw32-g++-posix -std=c++17 -O2 -Wall -Wextra -municode -static -s \
    -DUNICODE -D_UNICODE -I"$out/header-libs" -I"$root/common" \
    -o "$exe.tmp" "${sources[@]}" -lws2_32
  mv -f "$exe.tmp" "$exe"
fi
echo "$exe"
