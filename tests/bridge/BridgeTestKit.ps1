# Shared helpers of the bridge tests: the simulated terminal, running the
# unchanged bridge scripts in-process or as their own process, and reading
# their answers. Dot-source it from a test file's BeforeAll.

$script:KitRoot = $PSScriptRoot
$script:RepoRoot = (Resolve-Path (Join-Path $PSScriptRoot '../..')).Path
$script:BridgePath = Join-Path $script:RepoRoot 'zuntasetup/payload/zk_bridge.ps1'
$script:AdminBridgePath = Join-Path $script:RepoRoot 'zuntasetup/payload/zk_admin_bridge.ps1'
$script:HarnessPath = Join-Path $PSScriptRoot 'harness/Invoke-UnderSimulator.ps1'
$script:PwshPath = $env:ZK_TEST_PWSH
if (-not $script:PwshPath) {
    $found = Get-Command pwsh -CommandType Application -ErrorAction SilentlyContinue | Select-Object -First 1
    if ($found) { $script:PwshPath = $found.Source } else { $script:PwshPath = Join-Path $HOME '.dotnet/tools/pwsh' }
}

# Compiles a C# source once per version into a cached assembly, so that every
# process of a run loads the same compiled file.
function Import-CachedAssembly([string]$Source, [string]$Name) {
    $hash = (Get-FileHash -Algorithm SHA256 -LiteralPath $Source).Hash.Substring(0, 16)
    $dir = Join-Path ([System.IO.Path]::GetTempPath()) "zk-sim-$hash"
    $dll = Join-Path $dir $Name
    if (-not (Test-Path -LiteralPath $dll)) {
        [void](New-Item -ItemType Directory -Force -Path $dir)
        $staging = Join-Path $dir ("build-{0}.dll" -f [guid]::NewGuid().ToString('N'))
        Add-Type -Path $Source -OutputAssembly $staging -OutputType Library
        try { Move-Item -LiteralPath $staging -Destination $dll -ErrorAction Stop } catch { Remove-Item -LiteralPath $staging -ErrorAction SilentlyContinue }
    }
    Add-Type -Path $dll
}

function Import-ZkSimulator {
    if ('ZkSim.Terminal' -as [type]) { return }
    Import-CachedAssembly (Join-Path $script:KitRoot 'sim/ZkTerminal.cs') 'ZkSimulator.dll'
}

. (Join-Path $PSScriptRoot 'edition/Edition51.ps1')

# The PowerShell edition whose behaviour the bridges meet in this run: '7' as
# this PowerShell is, or '5.1' (ZK_TEST_EDITION=5.1; see edition/Edition51.ps1).
$script:BridgeEdition = '7'
if ($env:ZK_TEST_EDITION -eq '5.1') { $script:BridgeEdition = '5.1' }

# The commands to hand to a bridge script in an edition (this run's unless
# named), name to script block.
function Get-EditionCommands([string]$Edition = $script:BridgeEdition) {
    if ($Edition -eq '5.1') { return Get-Edition51Commands }
    return @{}
}

function Get-ZkSimulatorPath {
    Import-ZkSimulator
    return [ZkSim.Terminal].Assembly.Location
}

# -Events: the COM events the firmware offers: Both (OnHIDNum and
# OnAttTransactionEx), Punch (only OnAttTransactionEx) or None.
function New-ZkTerminal {
    param([ValidateSet('Both', 'Punch', 'None')][string]$Events = 'Both')
    Import-ZkSimulator
    switch ($Events) {
        'Punch' { return [ZkSim.PunchEventTerminal]::new() }
        'None' { return [ZkSim.SilentTerminal]::new() }
    }
    return [ZkSim.Terminal]::new()
}

function New-TestFolder {
    $dir = Join-Path ([System.IO.Path]::GetTempPath()) ("zk-bridge-test-" + [guid]::NewGuid().ToString('N'))
    [void](New-Item -ItemType Directory -Path $dir)
    return $dir
}

$script:AllProgIds = @('zkemkeeper.ZKEM.1', 'zkemkeeper.ZKEM', 'zkemkeeper.CZKEM')

# The stand-in for the SDK's COM object: a New-Object function that the bridge
# scripts find before the cmdlet, handing out $Terminal. ProgIds not in
# $RegisteredProgIds (and every ProgId without a terminal) fail as an
# unregistered class does. The one stand-in of the tests and both harnesses.
function New-ComShim {
    param($Terminal, [string[]]$RegisteredProgIds = $script:AllProgIds)
    $attempts = [System.Collections.Generic.List[string]]::new()
    $shim = {
        [CmdletBinding(DefaultParameterSetName = 'Net')]
        param(
            [Parameter(ParameterSetName = 'Net', Position = 0)][string]$TypeName,
            [Parameter(ParameterSetName = 'Net', Position = 1)][object[]]$ArgumentList,
            [Parameter(ParameterSetName = 'Com', Mandatory = $true)][string]$ComObject,
            [switch]$Strict,
            [System.Collections.IDictionary]$Property
        )
        if ($PSCmdlet.ParameterSetName -eq 'Com') {
            $attempts.Add($ComObject)
            if ($null -ne $Terminal -and $RegisteredProgIds -contains $ComObject) { return $Terminal }
            throw "Retrieving the COM class factory for component $ComObject failed: class not registered."
        }
        Microsoft.PowerShell.Utility\New-Object @PSBoundParameters
    }.GetNewClosure()
    return [pscustomobject]@{ Shim = $shim; Attempts = $attempts }
}

# Writes a payload file: a string is written as it stands, anything else as JSON.
function New-PayloadFile {
    param([string]$Folder, $Payload)
    $path = Join-Path $Folder ("zunta_zk_{0}.json" -f [guid]::NewGuid().ToString('N'))
    if ($Payload -is [string]) { $text = $Payload } else { $text = Microsoft.PowerShell.Utility\ConvertTo-Json -InputObject $Payload -Depth 12 -Compress }
    [System.IO.File]::WriteAllText($path, $text, [System.Text.UTF8Encoding]::new($false))
    return $path
}

# PowerShell runs an event handler between statements when it gets round to
# it, which on the virtual clock may be many passes later. The clock's sleep
# therefore waits (up to 2 s) until a card event file in TEMP shows what the
# event carried.
function Wait-CardEventHandled([string]$Expected) {
    $folder = $env:TEMP
    if ([string]::IsNullOrEmpty($folder)) { $folder = [System.IO.Path]::GetTempPath() }
    for ($i = 0; $i -lt 400; $i++) {
        foreach ($file in [System.IO.Directory]::GetFiles($folder, 'zk_card_*.txt')) {
            try { if ([System.IO.File]::ReadAllText($file).Trim() -ceq $Expected) { return } } catch { }
        }
        Microsoft.PowerShell.Utility\Start-Sleep -Milliseconds 5
    }
}

# Runs a bridge script in this process against $Terminal, the way the
# application calls it, and returns what it answered.
#   -Payload: object or raw text for a payload file; -NoResultFile answers on
#   standard output; -ResultFile names the result path to use.
function Invoke-Bridge {
    param(
        $Terminal,
        [Parameter(Mandatory = $true)][string]$Action,
        [string]$Ip = '192.168.1.201',
        [int]$Port = 4370,
        [int]$MachineNo = 1,
        [int]$CommKey = 0,
        $Payload,
        [string]$PayloadFile,
        [string]$ResultFile,
        [switch]$NoResultFile,
        [string]$Script = $script:BridgePath,
        [string[]]$RegisteredProgIds = $script:AllProgIds,
        # Waits and "now" of the script follow the terminal's clock, which only
        # the script's own sleeps advance.
        [switch]$VirtualClock,
        # '7' or '5.1': the edition whose behaviour the script meets; this run's by default.
        [string]$Edition = $script:BridgeEdition
    )
    $folder = New-TestFolder
    try {
        $arguments = @{ Action = $Action; Ip = $Ip; Port = $Port; MachineNo = $MachineNo; CommKey = $CommKey }
        if ($Script -ne $script:AdminBridgePath) {
            if ($PSBoundParameters.ContainsKey('Payload')) { $PayloadFile = New-PayloadFile $folder $Payload }
            if ($PayloadFile) { $arguments.PayloadFile = $PayloadFile }
            if (-not $NoResultFile) {
                if (-not $ResultFile) {
                    $ResultFile = Join-Path $folder 'zunta_zk_result_1.json'
                    [System.IO.File]::WriteAllText($ResultFile, '')
                }
                $arguments.ResultFile = $ResultFile
            }
        }
        $com = New-ComShim -Terminal $Terminal -RegisteredProgIds $RegisteredProgIds
        $output = $null
        $thrown = $null
        $global:LASTEXITCODE = 0
        # Found before the cmdlet by the script below: functions precede cmdlets.
        # Defined in this function's scope, so it ends with this call.
        Set-Item -Path function:local:New-Object -Value $com.Shim
        $editionCommands = Get-EditionCommands $Edition
        foreach ($name in $editionCommands.Keys) { Set-Item -Path "function:local:$name" -Value $editionCommands[$name] }
        if ($VirtualClock) {
            $Terminal.VirtualClock = $true
            $clock = $Terminal
            $waitHandled = ${function:Wait-CardEventHandled}
            Set-Item -Path function:local:Get-Date -Value { $clock.Now }.GetNewClosure()
            Set-Item -Path function:local:Start-Sleep -Value {
                param([int]$Milliseconds, [int]$Seconds)
                $delivered = $clock.Advance($Milliseconds + 1000 * $Seconds)
                if ($delivered -gt 0) { & $waitHandled $clock.LastDelivered }
            }.GetNewClosure()
        }
        try {
            $output = & $Script @arguments
        } catch {
            $thrown = $_
        }
        $resultText = $null
        if ($arguments.ContainsKey('ResultFile') -and [System.IO.File]::Exists($arguments.ResultFile)) {
            $resultText = [System.IO.File]::ReadAllText($arguments.ResultFile)
        }
        $stdout = @($output | ForEach-Object { [string]$_ })
        $answerText = $resultText
        if ([string]::IsNullOrWhiteSpace($answerText)) { $answerText = ($stdout -join "`n") }
        $json = $null
        if (-not [string]::IsNullOrWhiteSpace($answerText)) { $json = Microsoft.PowerShell.Utility\ConvertFrom-Json -InputObject $answerText }
        return [pscustomobject]@{
            Json        = $json
            Text        = $answerText
            ResultText  = $resultText
            Stdout      = $stdout
            ExitCode    = $global:LASTEXITCODE
            Error       = $thrown
            ProgIdsTried = @($com.Attempts)
        }
    } finally {
        Remove-Item -LiteralPath $folder -Recurse -Force -ErrorAction SilentlyContinue
    }
}

# Runs a bridge script as its own pwsh process (exit status, standard output
# and standard error apart). $Setup is PowerShell text run against the
# terminal `$T` inside that process before the bridge starts.
function Invoke-BridgeProcess {
    param(
        [string]$Setup = '',
        [string[]]$Arguments,
        [string]$Script = $script:BridgePath,
        [string]$Folder = (New-TestFolder),
        [int]$TimeoutSeconds = 60,
        [switch]$NoSdk
    )
    $setupFile = Join-Path $Folder ("setup-{0}.ps1" -f [guid]::NewGuid().ToString('N'))
    $reportFile = Join-Path $Folder ("report-{0}.json" -f [guid]::NewGuid().ToString('N'))
    [System.IO.File]::WriteAllText($setupFile, "param(`$T)`n$Setup`n")
    $psi = [System.Diagnostics.ProcessStartInfo]::new($script:PwshPath)
    foreach ($a in @('-NoProfile', '-NonInteractive', '-File', $script:HarnessPath,
            '-SimulatorPath', (Get-ZkSimulatorPath), '-SetupFile', $setupFile, '-ReportFile', $reportFile,
            '-BridgeScript', $Script)) { $psi.ArgumentList.Add($a) }
    if ($NoSdk) { $psi.ArgumentList.Add('-NoSdk') }
    foreach ($a in $Arguments) { $psi.ArgumentList.Add($a) }
    $psi.RedirectStandardOutput = $true
    $psi.RedirectStandardError = $true
    $psi.UseShellExecute = $false
    $process = [System.Diagnostics.Process]::Start($psi)
    $stdoutTask = $process.StandardOutput.ReadToEndAsync()
    $stderrTask = $process.StandardError.ReadToEndAsync()
    if (-not $process.WaitForExit($TimeoutSeconds * 1000)) {
        $process.Kill($true)
        throw "bridge process did not end within $TimeoutSeconds s"
    }
    $process.WaitForExit()
    $report = $null
    if (Test-Path -LiteralPath $reportFile) { $report = Get-Content -Raw -LiteralPath $reportFile | ConvertFrom-Json }
    return [pscustomobject]@{
        ExitCode = $process.ExitCode
        Stdout   = $stdoutTask.Result
        Stderr   = $stderrTask.Result
        Report   = $report
        Folder   = $Folder
    }
}

# One bridge run as its own process, for the figures: its answer, what the
# terminal saw, and the whole process's wall time. The answer comes through a
# result file, as the application receives it.
function Measure-BridgeRun([string]$Setup, [string[]]$Arguments, [int]$TimeoutSeconds = 600) {
    $folder = New-TestFolder
    try {
        $resultFile = Join-Path $folder 'zunta_zk_result_1.json'
        [System.IO.File]::WriteAllText($resultFile, '')
        $watch = [System.Diagnostics.Stopwatch]::StartNew()
        $p = Invoke-BridgeProcess -Setup $Setup -Arguments ($Arguments + @('-ResultFile', $resultFile)) -Folder $folder -TimeoutSeconds $TimeoutSeconds
        $watch.Stop()
        $answerText = [System.IO.File]::ReadAllText($resultFile)
        if ([string]::IsNullOrWhiteSpace($answerText)) { $answerText = $p.Stdout }
        $answer = (Get-JsonLines $answerText)[-1]
        if ($null -eq $answer) { throw "bridge run gave no answer: $($p.Stdout) $($p.Stderr)" }
        return [pscustomobject]@{ Answer = $answer; Report = $p.Report; ProcessMs = $watch.ElapsedMilliseconds }
    } finally {
        Remove-Item -Recurse -Force $folder -ErrorAction SilentlyContinue
    }
}

# The JSON objects among an output's lines, as the application looks for them.
function Get-JsonLines([string]$Text) {
    $objects = @()
    foreach ($line in ($Text -split "`r?`n")) {
        $trimmed = $line.Trim()
        if ($trimmed -eq '') { continue }
        try { $objects += , (ConvertFrom-Json -InputObject $trimmed) } catch { }
    }
    return , $objects
}

function New-Punch {
    param([string]$Id, [string]$At, [int]$Verify = 1, [int]$InOut = 0, [int]$WorkCode = 0)
    $p = [ZkSim.Punch]::new()
    $p.Id = $Id
    $parts = [regex]::Match($At, '^(\d+)-(\d+)-(\d+) (\d+):(\d+):(\d+)$').Groups
    $p.Year = [int]$parts[1].Value; $p.Month = [int]$parts[2].Value; $p.Day = [int]$parts[3].Value
    $p.Hour = [int]$parts[4].Value; $p.Minute = [int]$parts[5].Value; $p.Second = [int]$parts[6].Value
    $p.Verify = $Verify; $p.InOut = $InOut; $p.WorkCode = $WorkCode
    return $p
}

# The bridge's functions and its constant settings (none of its run), as text
# to dot-source, so the helpers can be tested on their own.
function Get-BridgeFunctionText([string]$Path = $script:BridgePath) {
    $tokens = $null; $errors = $null
    $ast = [System.Management.Automation.Language.Parser]::ParseFile($Path, [ref]$tokens, [ref]$errors)
    $pieces = foreach ($statement in $ast.EndBlock.Statements) {
        if ($statement -is [System.Management.Automation.Language.FunctionDefinitionAst]) { $statement.Extent.Text; continue }
        if ($statement -is [System.Management.Automation.Language.AssignmentStatementAst] -and
            $statement.Right.Extent.Text -notmatch '\$zk|Get-ZK|GetZK|Connect_Net' -and
            $statement.Left.Extent.Text -ne '$ErrorActionPreference') { $statement.Extent.Text }
    }
    return ($pieces -join "`n")
}
