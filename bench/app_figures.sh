#!/usr/bin/env bash
# Figures of the installed application under Wine: "/api/system/info" latency (median and 99th
# percentile) idle and during a 100,000-record pull, and the start to the first answer.
# Prints figures only; not a test. Holds the port lock while it runs.
#   bench/app_figures.sh [--records N] [--idle-requests N] [--starts N]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec timeout --kill-after=20 1200 python3 "$here/app_figures.py" "$@"
