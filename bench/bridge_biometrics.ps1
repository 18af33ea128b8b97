# Figures for the biometric actions of the device bridge (not a test):
# biometrics-batch and biometric-stats on a simulated terminal of 3,000 users
# with two enrolled fingers each, without simulated latency. Each run is its
# own pwsh process, as the application starts it; each action runs -Repeat
# times and the fastest run is shown, since other work on a shared machine
# only ever adds time.
# Usage: pwsh -NoProfile -File bench/bridge_biometrics.ps1 [-Users 3000] [-Repeat 2]
param([int]$Users = 3000, [int]$Repeat = 2)

$ErrorActionPreference = 'Stop'
. (Join-Path $PSScriptRoot '../tests/bridge/BridgeTestKit.ps1')
Import-ZkSimulator

# Users named with letters (so the roster read looks none up by id), each with
# a password and fingers 0 and 1; every seventh holds a card.
$setup = @"
for (`$i = 1; `$i -le $Users; `$i++) {
    `$u = `$T.AddUser([string]`$i, "Person `$i", 0, '')
    `$u.Password = [string](1000 + `$i)
    `$u.Templates[0] = 'TPL-A-' + `$i
    `$u.Templates[1] = 'TPL-B-' + `$i
    if (`$i % 7 -eq 0) { `$u.Card = [string](500000 + `$i) }
}
"@

# SDK calls the two actions need on this terminal, counted from their steps.
$withCard = [Math]::Floor($Users / 7)
$withoutCard = $Users - $withCard
# Status code 2; per enumeration: the list load, one fetch per user and the
# closing fetch, the text card register per user and the number register for
# users without a card.
$rosterCalls = 1 + 2 * (1 + $Users + 1 + $Users + $withoutCard)
# Entries: two fingers and the password per user, the card of every seventh, the closing fetch.
$indexMapCalls = 1 + (3 * $Users + $withCard + 1)
# Per user: the algorithm option, one call per enrolled slot, three per empty slot.
$templateCalls = $Users * (1 + 2 + 8 * 3)
$needed = @{
    # Status 3, ReadAllTemplate, the option once, status 6, four identity reads,
    # and for each user without a card one lookup by id with both card registers.
    'biometrics-batch' = $rosterCalls + 1 + 1 + $indexMapCalls + 1 + $templateCalls + 3 * $withoutCard + 1 + 4
    'biometric-stats'  = $rosterCalls + 1 + 1 + $indexMapCalls + $templateCalls + 1
}
$limits = @{ 'biometrics-batch' = 180; 'biometric-stats' = 75 }

"load average before: $((Get-Content /proc/loadavg -ErrorAction SilentlyContinue) -split ' ' | Select-Object -First 3)"
"terminal: $Users users, two fingers each, every seventh with a card; no simulated latency"
'{0,-17} {1,10} {2,10} {3,11} {4,11} {5,9} {6,8} {7,8}' -f 'action', 'bridge ms', 'action ms', 'SDK calls', 'needed', 'limit s', 'limit %', 'fingers'
foreach ($action in 'biometrics-batch', 'biometric-stats') {
    $best = $null
    for ($r = 0; $r -lt [Math]::Max(1, $Repeat); $r++) {
        $run = Measure-BridgeRun $setup @('-Action', $action, '-Ip', '10.0.0.1')
        if (-not $run.Answer.ok) { throw "bridge run failed: $($run.Answer | ConvertTo-Json -Depth 3 -Compress)" }
        if ($null -eq $best -or $run.Report.bridge_ms -lt $best.Report.bridge_ms) { $best = $run }
    }
    # The SDK count of the harness includes the connect and the disconnect.
    $calls = $best.Report.total_calls - 2
    '{0,-17} {1,10} {2,10} {3,11} {4,11} {5,9} {6,8:N1} {7,8}' -f $action, $best.Report.bridge_ms, $best.Answer.duration_ms,
        $calls, $needed[$action], $limits[$action], (100.0 * $best.Report.bridge_ms / ($limits[$action] * 1000)), $best.Answer.fingers
    if ($action -eq 'biometrics-batch') {
        '    rows {0}; cards {1}; mapped fingers {2}; finger status {3}; peak working set {4:N0} MiB' -f @($best.Answer.rows).Count,
            $best.Answer.cards, $best.Answer.mapped_fingers, $best.Answer.finger_status, ($best.Report.peak_working_set / 1MB)
    }
}
"load average after: $((Get-Content /proc/loadavg -ErrorAction SilentlyContinue) -split ' ' | Select-Object -First 3)"
