#!/usr/bin/env bash
# Installs what building and testing the product need, when it is missing: Debian packages,
# SQLite's amalgamation and, when its script is there, PowerShell with Pester for the bridge
# tests. Safe to run again: what is in place is kept.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  cmake ninja-build g++ make python3 ca-certificates
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  libboost1.81-dev nlohmann-json3-dev
  zlib1g-dev libz-mingw-w64-dev libssl-dev
  wine wine64 xvfb x11-utils
  liblnk-utils icoutils poppler-utils
  util-linux procps
  postgresql-15 odbc-postgresql unixodbc-dev libpq-dev pkg-config
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "bootstrap: run as root or install sudo" >&2; exit 1; }
    sudo_cmd=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}" </dev/null
else
  echo "bootstrap: Debian packages in place"
fi

bash "$root/tools/fetch-sqlite.sh"
if [[ -f "$root/scripts/install-powershell.sh" ]]; then
  bash "$root/scripts/install-powershell.sh"
fi
if [[ -f "$root/tests/web/install.sh" ]]; then
  bash "$root/tests/web/install.sh"
fi
