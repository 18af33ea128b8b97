# Figures for exact reads on firmware whose lookup by id fails (not a test):
# biometrics-batch, users (enrolment list), delete-user and clear-cards on a
# simulated terminal of N and 2N users without cards (clear-cards: with
# cards, or it has nothing to read), every lookup by id failing, so that
# every exact read falls back on the enumerations. Each run is its own pwsh
# process, as the application starts it. Prints SDK calls and bridge time for
# both sizes, their 2N/N ratios (linear work gives about 2) and the share of
# the time limit. users and delete-user have no request of the application
# and so no limit of their own; they are held to the 90 s of users-seeded.
# Usage: pwsh -NoProfile -File bench/bridge_lookup_figures.ps1 [-Users 1000]
param([int]$Users = 1000)

$ErrorActionPreference = 'Stop'
. (Join-Path $PSScriptRoot '../tests/bridge/BridgeTestKit.ps1')
Import-ZkSimulator

function Get-Setup([int]$Count, [bool]$Cards) {
    $card = "''"
    if ($Cards) { $card = '[string](70000 + $i)' }
    return @"
for (`$i = 1; `$i -le $Count; `$i++) {
    `$u = `$T.AddUser([string]`$i, "Person `$i", 0, $card)
    `$u.Password = [string](1000 + `$i)
    [void]`$T.LookupFails.Add([string]`$i)
}
"@
}

$cases = @(
    @{ Action = 'biometrics-batch'; Cards = $false; Limit = 180; Payload = $null }
    @{ Action = 'users'; Cards = $false; Limit = 90; Payload = $null }
    @{ Action = 'delete-user'; Cards = $false; Limit = 90; Payload = '{"device_user_id":"3"}' }
    @{ Action = 'clear-cards'; Cards = $true; Limit = 120; Payload = $null }
)

"load average before: $((Get-Content /proc/loadavg -ErrorAction SilentlyContinue) -split ' ' | Select-Object -First 3)"
"terminal: N = $Users and 2N = $(2 * $Users) users, every lookup by id failing; no simulated latency"
'{0,-17} {1,11} {2,11} {3,7} {4,10} {5,10} {6,7} {7,9} {8,9}' -f 'action', 'calls N', 'calls 2N', 'ratio', 'ms N', 'ms 2N', 'ratio', 'limit s', 'limit %'
$folder = New-TestFolder
try {
    foreach ($case in $cases) {
        $figures = @{}
        foreach ($count in $Users, (2 * $Users)) {
            $arguments = @('-Action', $case.Action, '-Ip', '10.0.0.1')
            if ($case.Payload) {
                $payloadFile = Join-Path $folder ('payload-' + [guid]::NewGuid().ToString('N') + '.json')
                [System.IO.File]::WriteAllText($payloadFile, $case.Payload)
                $arguments += @('-PayloadFile', $payloadFile)
            }
            $run = Measure-BridgeRun (Get-Setup $count $case.Cards) $arguments
            if (-not $run.Answer.ok) { throw "$($case.Action) failed: $($run.Answer | ConvertTo-Json -Depth 3 -Compress)" }
            # The harness counts the connect and the disconnect too.
            $figures[$count] = @{ calls = $run.Report.total_calls - 2; ms = $run.Report.bridge_ms }
        }
        $n = $figures[$Users]; $n2 = $figures[2 * $Users]
        '{0,-17} {1,11} {2,11} {3,7:N2} {4,10} {5,10} {6,7:N2} {7,9} {8,9:N1}' -f $case.Action, $n.calls, $n2.calls,
            ($n2.calls / $n.calls), $n.ms, $n2.ms, ($n2.ms / [Math]::Max(1, $n.ms)), $case.Limit, (100.0 * $n2.ms / ($case.Limit * 1000))
    }
} finally {
    Remove-Item -Recurse -Force $folder -ErrorAction SilentlyContinue
}
"load average after: $((Get-Content /proc/loadavg -ErrorAction SilentlyContinue) -split ' ' | Select-Object -First 3)"
