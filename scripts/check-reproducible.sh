#!/usr/bin/env bash
# Builds the Windows programs of the committed HEAD twice, in two fresh folders of different
# names, and compares the programs byte for byte. Prints each program's SHA-256 and ends with
# "reproducible: yes" (exit 0) or "reproducible: no" (exit 1). Not part of the test suite: it
# takes two full Windows builds.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-2}"
bash scripts/bootstrap.sh >/dev/null

commit="$(git rev-parse HEAD)"
work="$(mktemp -d "${TMPDIR:-/tmp}/zunta-repro.XXXXXX")"
keep=0
trap '[[ $keep == 1 ]] || rm -rf "$work"' EXIT
# Different lengths, so that a build path left in a program would show as a difference.
folders=("$work/a" "$work/second-build-folder")

for folder in "${folders[@]}"; do
  mkdir -p "$folder"
  git archive "$commit" | tar -x -C "$folder"
  # SQLite's amalgamation, checked against its pinned hashes by the fetcher.
  cp -r "$root/.deps" "$folder/.deps"
  bash "$folder/tools/fetch-sqlite.sh" >/dev/null
  echo "building $commit in $folder"
  (cd "$folder" && cmake --preset windows >/dev/null && cmake --build --preset windows >/dev/null)
done

same=1
for program in ZUNTA_Setup.exe ZUNTA.exe ZUNTA_Uninstall.exe; do
  first="${folders[0]}/dist/$program"
  second="${folders[1]}/dist/$program"
  if cmp -s "$first" "$second"; then
    printf '%-20s identical  %s\n' "$program" "$(sha256sum "$first" | cut -d' ' -f1)"
  else
    same=0
    printf '%-20s DIFFERENT  %s %s\n' "$program" "$(sha256sum "$first" | cut -d' ' -f1)" \
      "$(sha256sum "$second" | cut -d' ' -f1)"
    cmp -l "$first" "$second" | head -5 || true
  fi
done

if ((same)); then
  echo "reproducible: yes"
else
  keep=1
  echo "both builds are kept in $work"
  echo "reproducible: no"
  exit 1
fi
