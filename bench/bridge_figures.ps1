# Figures for the device bridge (not a test): the logs action on simulated
# terminals of 100,000 and 200,000 records, and status on a healthy terminal.
# Each run is its own pwsh process, as the application starts it.
# Each size runs -Repeat times and the fastest run is shown, since other work
# on a shared machine only ever adds time.
# Usage: pwsh -NoProfile -File bench/bridge_figures.ps1 [-Records 100000,200000] [-Repeat 2]
param([int[]]$Records = @(100000, 200000), [int]$Repeat = 2)

$ErrorActionPreference = 'Stop'
. (Join-Path $PSScriptRoot '../tests/bridge/BridgeTestKit.ps1')
Import-ZkSimulator

# Time the simulator itself needs for the SDK calls of one logs action,
# called from compiled code, so that the bridge's own share can be told apart.
Add-Type -ReferencedAssemblies (Get-ZkSimulatorPath) -TypeDefinition @'
public static class SimulatorCost {
    public static double LogsMilliseconds(ZkSim.Terminal t) {
        var w = System.Diagnostics.Stopwatch.StartNew();
        t.Connected = true;
        int a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, h = 0, i = 0, j = 0, k = 0;
        string s = "";
        t.ReadGeneralLogData(1);
        while (t.GetGeneralLogData(1, ref a, ref b, ref c, ref d, ref e, ref f, ref g, ref h, ref i, ref j)) { }
        t.ReadGeneralLogData(1);
        while (t.SSR_GetGeneralLogData(1, ref s, ref a, ref b, ref c, ref d, ref e, ref f, ref g, ref h, ref k)) { }
        return w.Elapsed.TotalMilliseconds;
    }
}
'@

function Measure-Run([string]$Setup, [string[]]$Arguments) {
    $run = Measure-BridgeRun $Setup $Arguments
    if (-not $run.Answer.ok) { throw "bridge run failed: $($run.Answer | ConvertTo-Json -Depth 3 -Compress)" }
    return $run
}

$limitMs = 180000
"load average before: $((Get-Content /proc/loadavg -ErrorAction SilentlyContinue) -split ' ' | Select-Object -First 3)"
""
"logs (limit 180 s)"
'{0,9} {1,10} {2,10} {3,9} {4,10} {5,12} {6,8} {7,12}' -f 'records', 'bridge ms', 'action ms', 'sim ms', 'SDK calls', 'peak MiB', 'limit %', 'selected'
$times = @{}
foreach ($n in $Records) {
    $setup = "`$T.GenerateLog($n, 500, [datetime]'2025-01-01')"
    $run = $null
    for ($r = 0; $r -lt [Math]::Max(1, $Repeat); $r++) {
        $candidate = Measure-Run $setup @('-Action', 'logs', '-Ip', '10.0.0.1')
        if ($null -eq $run -or $candidate.Report.bridge_ms -lt $run.Report.bridge_ms) { $run = $candidate }
    }
    $sim = New-ZkTerminal
    $sim.GenerateLog($n, 500, [datetime]'2025-01-01')
    $simMs = [SimulatorCost]::LogsMilliseconds($sim)
    $times[$n] = [double]$run.Report.bridge_ms
    '{0,9} {1,10} {2,10} {3,9:N0} {4,10} {5,12:N0} {6,8:N1} {7,12}' -f $n, $run.Report.bridge_ms, $run.Answer.duration_ms, $simMs,
        $run.Report.total_calls, ($run.Report.peak_working_set / 1MB), (100.0 * $run.Report.bridge_ms / $limitMs), $run.Answer.selected_source
}
if ($Records.Count -ge 2) {
    $ratio = $times[$Records[1]] / $times[$Records[0]]
    'time ratio {0:N0} -> {1:N0} records: {2:N2} (linear: at most 2.2 for twice the records)' -f $Records[0], $Records[1], $ratio
}
""
"status (limit 20 s)"
$emptyWatch = [System.Diagnostics.Stopwatch]::StartNew()
& $script:PwshPath -NoProfile -NonInteractive -Command 'exit 0'
$emptyWatch.Stop()
$status = Measure-Run '' @('-Action', 'status', '-Ip', '10.0.0.1')
'SDK calls: {0}; bridge run inside the process: {1} ms (action {2} ms); process {3} ms against {4} ms for an empty pwsh start' -f `
    $status.Report.total_calls, $status.Report.bridge_ms, $status.Answer.duration_ms, $status.ProcessMs, $emptyWatch.ElapsedMilliseconds
"load average after: $((Get-Content /proc/loadavg -ErrorAction SilentlyContinue) -split ' ' | Select-Object -First 3)"
