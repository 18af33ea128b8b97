# Runs a bridge script as the process's own script against a simulated terminal whose state
# lives in a file, so that it carries over from one bridge run to the next, the way a real
# terminal's roster and log do. The powershell.exe stand-in's hand-off puts this harness in
# front of the bridge.
#
# State: $env:ZUNTA_SIM_DIR/<Ip>.json, the simulator's public fields as JSON. An address without
# a state file is a terminal that does not answer. Each run also appends one line to
# $env:ZUNTA_SIM_DIR/runs.jsonl: the bridge, its named arguments, this process's id and what the
# payload and result files held when the run began.
param(
    [Parameter(Mandatory = $true)][string]$BridgeScript,
    [Parameter(ValueFromRemainingArguments = $true)][string[]]$BridgeArguments
)

. (Join-Path $PSScriptRoot '../bridge/BridgeTestKit.ps1')
Import-ZkSimulator

if (-not $env:ZUNTA_SIM_DIR) {
    [Console]::Error.WriteLine('ZUNTA_SIM_DIR is not set')
    exit 3
}

$named = @{}
for ($i = 0; $i -lt $BridgeArguments.Count; $i += 2) {
    $name = $BridgeArguments[$i]
    if ($name -notlike '-*' -or $i + 1 -ge $BridgeArguments.Count) { throw "unexpected bridge argument: $name" }
    $named[$name.Substring(1)] = $BridgeArguments[$i + 1]
}

$jsonOptions = [System.Text.Json.JsonSerializerOptions]::new()
$jsonOptions.IncludeFields = $true
$statePath = $null
if ($named.ContainsKey('Ip') -and $named.Ip -match '^[A-Za-z0-9.:_-]+$') {
    $statePath = Join-Path $env:ZUNTA_SIM_DIR ($named.Ip + '.json')
}
if ($statePath -and (Test-Path -LiteralPath $statePath)) {
    $terminal = [System.Text.Json.JsonSerializer]::Deserialize([System.IO.File]::ReadAllText($statePath), [ZkSim.Terminal], $jsonOptions)
} else {
    $terminal = [ZkSim.Terminal]::new()
    $terminal.Reachable = $false
    $statePath = $null
}

function Get-FileView([string]$Path) {
    if (-not $Path) { return $null }
    $exists = [System.IO.File]::Exists($Path)
    $text = $null
    if ($exists) { $text = [System.IO.File]::ReadAllText($Path) }
    return @{ path = $Path; exists = $exists; text = $text }
}
$run = [ordered]@{
    bridge  = [System.IO.Path]::GetFileName($BridgeScript)
    args    = $named
    pid     = $PID
    payload = Get-FileView $named.PayloadFile
    result  = Get-FileView $named.ResultFile
}
[System.IO.File]::AppendAllText((Join-Path $env:ZUNTA_SIM_DIR 'runs.jsonl'),
    (ConvertTo-Json -InputObject $run -Depth 6 -Compress) + "`n")

Set-Item -Path function:script:New-Object -Value (New-ComShim -Terminal $terminal).Shim

$code = 1
try {
    $global:LASTEXITCODE = 0
    & $BridgeScript @named
    $code = $LASTEXITCODE
} catch {
    # As when the script runs as the process's own: message on the error output, status 1.
    [Console]::Error.WriteLine($_.Exception.Message)
    $code = 1
} finally {
    if ($statePath) {
        $staging = "$statePath.$PID.tmp"
        [System.IO.File]::WriteAllText($staging, [System.Text.Json.JsonSerializer]::Serialize($terminal, $jsonOptions))
        Move-Item -LiteralPath $staging -Destination $statePath -Force
    }
}
exit $code
