#!/usr/bin/env bash
# Runs the bridge suite: the 5.1 compatibility check of both bridge scripts and
# every Pester test file here, once as PowerShell 7 behaves and once in the
# "Windows PowerShell 5.1 behaviour" mode. Installs nothing (scripts/install-powershell.sh
# does). Ends with the line "N passed, N failed"; with ZUNTA_TEST_COUNTS_DIR
# set, also writes "<passed> <failed>" to bridge.counts there.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "${here}/../.." && pwd)"
export PATH="${HOME}/.dotnet/tools:${PATH}"
nuget="${NUGET_PACKAGES:-${HOME}/.nuget/packages}"

pwsh_bin="$(command -v pwsh || true)"
pester="$(find "${nuget}/pester/5.7.1" -name Pester.psd1 -print -quit 2>/dev/null || true)"
if [ -z "${pwsh_bin}" ] || [ -z "${pester}" ]; then
    echo "PowerShell 7 or Pester 5.7.1 is missing: run scripts/install-powershell.sh" >&2
    echo "0 passed, 1 failed"
    [ -n "${ZUNTA_TEST_COUNTS_DIR:-}" ] && echo "0 1" >"${ZUNTA_TEST_COUNTS_DIR}/bridge.counts"
    exit 1
fi
export ZK_TEST_PWSH="${pwsh_bin}"

passed=0
failed=0

echo "== 5.1 compatibility and encoding of the bridge scripts"
if timeout 120 "${pwsh_bin}" -NoProfile -NonInteractive -File "${here}/Test-Ps51Compat.ps1" \
    -NoBom "${repo}/zuntasetup/payload/zk_bridge.ps1" \
    -WithBom "${repo}/zuntasetup/payload/zk_admin_bridge.ps1"; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
fi

# The whole Pester suite runs twice, each time in one pwsh process: as
# PowerShell 7 behaves, and in the test kit's "Windows PowerShell 5.1
# behaviour" mode (edition/Edition51.ps1), the edition the application runs.
counts_file="$(mktemp)"
trap 'rm -f "${counts_file}"' EXIT
for edition in 7 5.1; do
    echo "== Pester, PowerShell ${edition} behaviour"
    : >"${counts_file}"
    ZK_TEST_EDITION="${edition}" timeout 900 "${pwsh_bin}" -NoProfile -NonInteractive -Command "
        \$ErrorActionPreference = 'Stop'
        Import-Module '${pester}'
        \$config = New-PesterConfiguration
        \$config.Run.Path = '${here}'
        \$config.Run.PassThru = \$true
        \$config.Output.Verbosity = 'Normal'
        \$result = Invoke-Pester -Configuration \$config
        [IO.File]::WriteAllText('${counts_file}', ('{0} {1}' -f \$result.PassedCount, (\$result.FailedCount + \$result.FailedBlocksCount + \$result.FailedContainersCount)))
    "
    pester_status=$?
    if [ -s "${counts_file}" ]; then
        read -r p f <"${counts_file}"
        passed=$((passed + p))
        failed=$((failed + f))
    fi
    if [ "${pester_status}" -ne 0 ] && [ ! -s "${counts_file}" ]; then
        failed=$((failed + 1))
    fi
done

echo "${passed} passed, ${failed} failed"
if [ -n "${ZUNTA_TEST_COUNTS_DIR:-}" ]; then
    echo "${passed} ${failed}" >"${ZUNTA_TEST_COUNTS_DIR}/bridge.counts"
fi
[ "${failed}" -eq 0 ]
