#!/usr/bin/env bash
# Installs what is missing, builds everything, then performs a real installation in a fresh
# Wine prefix on a virtual display and prints what the user saw and what was installed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/bootstrap.sh"
bash "$root/scripts/build.sh"
exec python3 "$root/scripts/show_installation.py"
