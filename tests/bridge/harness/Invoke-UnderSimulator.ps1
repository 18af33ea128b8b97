# Runs a bridge script as the process's own script, against a simulated
# terminal: loads the simulator, lets the setup file shape the terminal,
# hands the terminal to the script through a New-Object function and, when the
# script is done, writes what the terminal saw to the report file.
param(
    [Parameter(Mandatory = $true)][string]$SimulatorPath,
    [Parameter(Mandatory = $true)][string]$SetupFile,
    [Parameter(Mandatory = $true)][string]$ReportFile,
    [Parameter(Mandatory = $true)][string]$BridgeScript,
    [switch]$NoSdk,
    [Parameter(ValueFromRemainingArguments = $true)][string[]]$BridgeArguments
)

Add-Type -Path $SimulatorPath
. (Join-Path $PSScriptRoot '../BridgeTestKit.ps1')
$terminal = [ZkSim.Terminal]::new()
& $SetupFile $terminal

$registered = $script:AllProgIds
if ($NoSdk) { $registered = @() }
Set-Item -Path function:script:New-Object -Value (New-ComShim -Terminal $terminal -RegisteredProgIds $registered).Shim
# The edition's commands (ZK_TEST_EDITION), found before the cmdlets as the stand-in is.
$editionCommands = Get-EditionCommands
foreach ($name in $editionCommands.Keys) { Set-Item -Path "function:script:$name" -Value $editionCommands[$name] }

# "-Name value" pairs as the script's named arguments.
$named = @{}
for ($i = 0; $i -lt $BridgeArguments.Count; $i++) {
    $name = $BridgeArguments[$i]
    if ($name -notlike '-*') { throw "unexpected bridge argument: $name" }
    $named[$name.Substring(1)] = $BridgeArguments[$i + 1]
    $i++
}

$code = 1
$watch = [System.Diagnostics.Stopwatch]::StartNew()
try {
    & $BridgeScript @named
    $code = $LASTEXITCODE
} catch {
    # As when the script runs as the process's own: message on the error output, status 1.
    [Console]::Error.WriteLine($_.Exception.Message)
    $code = 1
} finally {
    $watch.Stop()
    $calls = @{}
    foreach ($k in $terminal.Calls.Keys) { $calls[$k] = $terminal.Calls[$k] }
    $report = @{
        calls = $calls; total_calls = $terminal.TotalCalls(); connected = $terminal.Connected; enabled = $terminal.Enabled
        log_count = $terminal.Log.Count; users = $terminal.Users.Count
        bridge_ms = $watch.ElapsedMilliseconds
        peak_working_set = [System.Diagnostics.Process]::GetCurrentProcess().PeakWorkingSet64
    }
    [System.IO.File]::WriteAllText($ReportFile, (Microsoft.PowerShell.Utility\ConvertTo-Json -InputObject $report -Depth 5 -Compress))
}
exit $code
