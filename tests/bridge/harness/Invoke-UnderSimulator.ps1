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
$terminal = [ZkSim.Terminal]::new()
$registered = @('zkemkeeper.ZKEM.1', 'zkemkeeper.ZKEM', 'zkemkeeper.CZKEM')
& $SetupFile $terminal

function New-Object {
    [CmdletBinding(DefaultParameterSetName = 'Net')]
    param(
        [Parameter(ParameterSetName = 'Net', Position = 0)][string]$TypeName,
        [Parameter(ParameterSetName = 'Net', Position = 1)][object[]]$ArgumentList,
        [Parameter(ParameterSetName = 'Com', Mandatory = $true)][string]$ComObject,
        [switch]$Strict,
        [System.Collections.IDictionary]$Property
    )
    if ($PSCmdlet.ParameterSetName -eq 'Com') {
        if (-not $NoSdk -and $registered -contains $ComObject) { return $terminal }
        throw "Retrieving the COM class factory for component $ComObject failed: class not registered."
    }
    Microsoft.PowerShell.Utility\New-Object @PSBoundParameters
}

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
    [System.IO.File]::WriteAllText($ReportFile, (ConvertTo-Json -InputObject $report -Depth 5 -Compress))
}
exit $code
