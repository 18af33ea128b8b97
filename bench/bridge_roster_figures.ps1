# Figures for the roster actions of the device bridge (not a test): users-fast
# on healthy terminals of 3,000 and 6,000 users, users on a terminal whose
# enumerations miss a tenth of its 3,000 users, and upsert-users with a batch
# of 200 on a 3,000-user terminal. Each run is its own pwsh process.
# Usage: pwsh -NoProfile -File bench/bridge_roster_figures.ps1
$ErrorActionPreference = 'Stop'
. (Join-Path $PSScriptRoot '../tests/bridge/BridgeTestKit.ps1')
Import-ZkSimulator

# Setup text for a terminal of $Count users named with letters, each with a
# password, every seventh with a card, and a log of 2,000 punches.
function Get-RosterSetup([int]$Count, [int]$MissEvery = 0) {
    return @"
for (`$i = 1; `$i -le $Count; `$i++) {
    `$u = `$T.AddUser([string]`$i, "Person `$i", 0, '')
    `$u.Password = [string](1000 + `$i)
    if (`$i % 7 -eq 0) { `$u.Card = [string](500000 + `$i) }
    if ($MissEvery -gt 0 -and `$i % $MissEvery -eq 0) { [void]`$T.EnumerationMisses.Add([string]`$i) }
}
`$T.GenerateLog(2000, $Count, [datetime]'2025-01-01')
"@
}

function Show-Run([string]$Label, $Run, [double]$LimitSeconds) {
    $share = ''
    if ($LimitSeconds -gt 0) { $share = '{0:N1}' -f (100.0 * $Run.Report.bridge_ms / ($LimitSeconds * 1000)) }
    '{0,-44} {1,9} {2,10} {3,9} {4,8}  {5}' -f $Label, $Run.Report.bridge_ms, $Run.Report.total_calls,
        $Run.Report.calls.ReadAllUserID, $share, $Run.Answer.mode
}

"load average before: $((Get-Content /proc/loadavg -ErrorAction SilentlyContinue) -split ' ' | Select-Object -First 3)"
'{0,-44} {1,9} {2,10} {3,9} {4,8}  {5}' -f 'run', 'bridge ms', 'SDK calls', 'list loads', 'limit %', 'mode'
foreach ($n in 3000, 6000) {
    $run = Measure-BridgeRun (Get-RosterSetup $n) @('-Action', 'users-fast', '-Ip', '10.0.0.1')
    Show-Run "users-fast, healthy, $n users (limit 75 s)" $run 75
}
$run = Measure-BridgeRun (Get-RosterSetup 3000 10) @('-Action', 'users', '-Ip', '10.0.0.1')
Show-Run 'users, a tenth of 3000 missed (no limit set)' $run 0
'    found {0} of {1}; log ids {2}; scan found {3} of {4} probed' -f $run.Answer.count, $run.Answer.device_reported_count,
    $run.Answer.log_id_count, $run.Answer.scan_found, $run.Answer.scan_attempted

$folder = New-TestFolder
$batch = @(1..200 | ForEach-Object {
        if ($_ -le 150) { @{ device_user_id = [string](10 * $_); name = "Renamed $_"; privilege = 0 } }
        else { @{ device_user_id = [string](5000 + $_); name = "New $_"; privilege = 14 } }
    })
$payload = New-PayloadFile $folder $batch
$run = Measure-BridgeRun (Get-RosterSetup 3000) @('-Action', 'upsert-users', '-Ip', '10.0.0.1', '-PayloadFile', $payload)
Show-Run 'upsert-users, 200 records on 3000 (limit 235 s)' $run 235
'    ok {0}; updated {1}; verified {2}; before-read {3} ms; after-read {4} ms; current-user reads {5}' -f $run.Answer.ok,
    $run.Answer.updated, $run.Answer.verified, $run.Answer.browse_before_ms, $run.Answer.browse_after_ms, ($run.Report.calls.ReadAllUserID / 2)
Remove-Item -Recurse -Force $folder
"load average after: $((Get-Content /proc/loadavg -ErrorAction SilentlyContinue) -split ' ' | Select-Object -First 3)"
