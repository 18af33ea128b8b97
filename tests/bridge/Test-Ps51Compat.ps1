# Checks that scripts stay within Windows PowerShell 5.1 (which cannot run
# here) by walking PowerShell's own syntax tree, and checks their bytes:
# -NoBom files must be plain ASCII without a byte-order mark, -WithBom files
# ASCII behind a UTF-8 byte-order mark; both with LF line ends only.
# Prints one line per problem and exits 1 when there is any; -PassThru hands
# the problems back instead.
param(
    [string[]]$NoBom = @(),
    [string[]]$WithBom = @(),
    [switch]$PassThru
)

$ErrorActionPreference = 'Stop'
Set-StrictMode -Version 3

# Commands that Windows PowerShell 5.1 does not have.
$MissingCommands = @(
    'Join-String', 'Test-Json', 'Get-Error', 'ConvertFrom-Markdown', 'Show-Markdown', 'Get-MarkdownOption',
    'Set-MarkdownOption', 'Remove-Alias', 'Get-Uptime', 'Remove-Service', 'Start-ThreadJob', 'Get-PSSubsystem',
    'Enable-ExperimentalFeature', 'Disable-ExperimentalFeature', 'Get-ExperimentalFeature'
)

# Parameters that the 5.1 form of a command lacks.
$MissingParameters = @{
    'ForEach-Object'   = @('Parallel', 'ThrottleLimit', 'TimeoutSeconds', 'AsJob', 'UseNewRunspace')
    'ConvertFrom-Json' = @('AsHashtable', 'Depth', 'NoEnumerate', 'DateKind')
    'ConvertTo-Json'   = @('AsArray', 'EscapeHandling', 'EnumsAsStrings')
    'Get-Content'      = @('AsByteStream')
    'Set-Content'      = @('AsByteStream')
    'Add-Content'      = @('AsByteStream')
    'Out-String'       = @('NoNewline')
    'Get-Date'         = @('AsUTC', 'UnixTimeSeconds')
    'Sort-Object'      = @('Stable', 'Top', 'Bottom')
    'Split-Path'       = @('LeafBase', 'Extension')
    'Select-String'    = @('Raw', 'NoEmphasis')
    'Start-Sleep'      = @('Duration')
    'Test-Connection'  = @('TargetName', 'Ping', 'TcpPort', 'Traceroute', 'MtuSize', 'Repeat')
    'Invoke-WebRequest' = @('SkipCertificateCheck', 'SkipHeaderValidation', 'Resume', 'SslProtocol', 'Authentication', 'Token')
    'Invoke-RestMethod' = @('SkipCertificateCheck', 'SkipHeaderValidation', 'Resume', 'SslProtocol', 'Authentication', 'Token', 'StatusCodeVariable')
    'New-Item'         = @('AsHashtable')
    'Import-Csv'       = @('AsHashtable')
    'Get-ChildItem'    = @('FollowSymlink')
    'Remove-Item'      = @('AsJob')
}

# -Encoding values that 5.1 does not know.
$Encodings51 = @('Unknown', 'String', 'Unicode', 'BigEndianUnicode', 'UTF8', 'UTF7', 'UTF32', 'Ascii', 'Default', 'Oem', 'Byte')
$FileWriters = @('Set-Content', 'Add-Content', 'Out-File', 'Export-Csv')

# .NET members that exist on the .NET PowerShell 7 runs on but not on the
# .NET Framework that 5.1 runs on.
$MissingMembers = @('Clamp', 'GetRelativePath', 'TryAdd', 'ReplaceLineEndings', 'ToHexString', 'Latin1',
    'ArgumentList', 'ProcessPath', 'GetValueOrDefault', 'AsSpan', 'Order', 'Chunk', 'MaxBy', 'MinBy', 'DistinctBy')

$Aliases = @{ '%' = 'ForEach-Object'; 'foreach' = 'ForEach-Object'; 'sc' = 'Set-Content'; 'gc' = 'Get-Content'; 'ac' = 'Add-Content'; 'sort' = 'Sort-Object' }

function New-Problem([string]$File, $Extent, [string]$Message) {
    $line = 0
    if ($null -ne $Extent) { $line = $Extent.StartLineNumber }
    return [pscustomobject]@{ File = $File; Line = $line; Message = $Message }
}

function Test-Syntax([string]$File) {
    $tokens = $null
    $errors = $null
    $ast = [System.Management.Automation.Language.Parser]::ParseFile($File, [ref]$tokens, [ref]$errors)
    foreach ($e in $errors) { New-Problem $File $e.Extent "does not parse: $($e.Message)" }

    $nodes = $ast.FindAll({ $true }, $true)
    $emptyArrayVariables = @{}
    foreach ($n in $nodes) {
        if ($n -is [System.Management.Automation.Language.AssignmentStatementAst] -and
            $n.Operator -eq 'Equals' -and $n.Left -is [System.Management.Automation.Language.VariableExpressionAst] -and
            $n.Right.Extent.Text -match '^@\(\s*\)$') {
            $emptyArrayVariables[$n.Left.VariablePath.UserPath.ToLowerInvariant()] = $true
        }
    }

    foreach ($n in $nodes) {
        $type = $n.GetType().Name
        switch ($type) {
            'TernaryExpressionAst' { New-Problem $File $n.Extent 'ternary operator ? : is not in 5.1' }
            'PipelineChainAst' { New-Problem $File $n.Extent 'pipeline chain && / || is not in 5.1' }
            'BinaryExpressionAst' {
                if ($n.Operator -eq 'QuestionQuestion') { New-Problem $File $n.Extent 'operator ?? is not in 5.1' }
                if ($n.Operator -match '^[IC]?Replace$' -and $n.Right -is [System.Management.Automation.Language.ArrayLiteralAst] -and
                    @($n.Right.Elements | Where-Object { $_ -is [System.Management.Automation.Language.ScriptBlockExpressionAst] }).Count -gt 0) {
                    New-Problem $File $n.Extent '-replace with a script block is not in 5.1'
                }
            }
            'AssignmentStatementAst' {
                if ($n.Operator -eq 'QuestionQuestionEquals') { New-Problem $File $n.Extent 'operator ??= is not in 5.1' }
                if ($n.Operator -eq 'PlusEquals' -and $n.Left -is [System.Management.Automation.Language.VariableExpressionAst] -and
                    $emptyArrayVariables.ContainsKey($n.Left.VariablePath.UserPath.ToLowerInvariant()) -and
                    $null -ne $n.Parent -and (Test-InsideLoop $n)) {
                    New-Problem $File $n.Extent '$array += inside a loop copies the whole array each time; use a List'
                }
            }
            { $_ -in 'MemberExpressionAst', 'InvokeMemberExpressionAst', 'IndexExpressionAst' } {
                if ($n.PSObject.Properties['NullConditional'] -and $n.NullConditional) {
                    New-Problem $File $n.Extent 'null-conditional ?. / ?[] is not in 5.1'
                }
                if ($type -ne 'IndexExpressionAst' -and $n.Member -is [System.Management.Automation.Language.StringConstantExpressionAst] -and
                    $MissingMembers -contains $n.Member.Value) {
                    New-Problem $File $n.Extent "member $($n.Member.Value) does not exist on the .NET Framework of 5.1"
                }
                if ($type -eq 'InvokeMemberExpressionAst' -and $n.Member.Extent.Text -eq 'Split' -and @($n.Arguments).Count -eq 1 -and
                    $n.Arguments[0] -is [System.Management.Automation.Language.StringConstantExpressionAst] -and $n.Arguments[0].Value.Length -gt 1) {
                    New-Problem $File $n.Extent '.Split with a text of several characters splits at each character in 5.1'
                }
            }
            'ScriptBlockAst' {
                if ($n.PSObject.Properties['CleanBlock'] -and $null -ne $n.CleanBlock) { New-Problem $File $n.Extent 'clean block is not in 5.1' }
            }
            { $_ -in 'ExpandableStringExpressionAst', 'StringConstantExpressionAst' } {
                if ($n.Extent.Text -match '^@?"' -and $n.Extent.Text -match '`u\{') { New-Problem $File $n.Extent 'escape `u{...} is not in 5.1' }
            }
            'VariableExpressionAst' {
                if ($n.VariablePath.UserPath -in 'PSStyle', 'IsWindows', 'IsLinux', 'IsMacOS', 'IsCoreCLR') {
                    New-Problem $File $n.Extent "variable `$$($n.VariablePath.UserPath) does not exist in 5.1"
                }
            }
            'CommandAst' { Test-Command $File $n }
        }
    }
}

function Test-InsideLoop($Node) {
    $p = $Node.Parent
    while ($null -ne $p) {
        if ($p -is [System.Management.Automation.Language.LoopStatementAst]) { return $true }
        if ($p -is [System.Management.Automation.Language.CommandAst] -and $p.GetCommandName() -in 'ForEach-Object', '%', 'foreach') { return $true }
        if ($p -is [System.Management.Automation.Language.FunctionDefinitionAst]) { return $false }
        $p = $p.Parent
    }
    return $false
}

function Test-Command([string]$File, $Command) {
    $name = $Command.GetCommandName()
    if (-not $name) { return }
    if ($Aliases.ContainsKey($name)) { $name = $Aliases[$name] }
    if ($MissingCommands -contains $name) { New-Problem $File $Command.Extent "command $name is not in 5.1" }
    $parameters = @($Command.CommandElements | Where-Object { $_ -is [System.Management.Automation.Language.CommandParameterAst] })
    if ($MissingParameters.ContainsKey($name)) {
        foreach ($p in $parameters) {
            foreach ($missing in $MissingParameters[$name]) {
                # PowerShell accepts any unambiguous prefix of a parameter name.
                if ($p.ParameterName.Length -ge 2 -and $missing.StartsWith($p.ParameterName, [System.StringComparison]::OrdinalIgnoreCase)) {
                    New-Problem $File $p.Extent "$name -$missing is not in 5.1"
                }
            }
        }
    }
    if ($name -eq 'ConvertTo-Json' -and -not ($parameters | Where-Object { 'Depth'.StartsWith($_.ParameterName, [System.StringComparison]::OrdinalIgnoreCase) })) {
        New-Problem $File $Command.Extent 'ConvertTo-Json without -Depth nests only 2 levels'
    }
    if ($FileWriters -contains $name -or $name -in 'Get-Content') {
        $elements = @($Command.CommandElements)
        for ($i = 0; $i -lt $elements.Count; $i++) {
            $e = $elements[$i]
            if ($e -is [System.Management.Automation.Language.CommandParameterAst] -and 'Encoding'.StartsWith($e.ParameterName, [System.StringComparison]::OrdinalIgnoreCase) -and $e.ParameterName.Length -ge 2) {
                $value = $e.Argument
                if ($null -eq $value -and $i + 1 -lt $elements.Count) { $value = $elements[$i + 1] }
                $text = ''
                if ($null -ne $value) { $text = $value.Extent.Text.Trim("'", '"') }
                if ($text -and $text -notmatch '^\$' -and -not ($Encodings51 -contains $text)) {
                    New-Problem $File $e.Extent "-Encoding $text is not in 5.1"
                }
                if ($FileWriters -contains $name -and $text -eq 'UTF8') {
                    New-Problem $File $e.Extent "$name -Encoding UTF8 writes a byte-order mark in 5.1"
                }
            }
        }
    }
}

function Test-Bytes([string]$File, [bool]$Bom) {
    $bytes = [System.IO.File]::ReadAllBytes($File)
    $start = 0
    $hasBom = $bytes.Length -ge 3 -and $bytes[0] -eq 0xEF -and $bytes[1] -eq 0xBB -and $bytes[2] -eq 0xBF
    if ($Bom -and -not $hasBom) { New-Problem $File $null 'must begin with a UTF-8 byte-order mark' }
    if (-not $Bom -and $hasBom) { New-Problem $File $null 'must not begin with a byte-order mark' }
    if ($hasBom) { $start = 3 }
    $line = 1
    for ($i = $start; $i -lt $bytes.Length; $i++) {
        $b = $bytes[$i]
        if ($b -eq 0x0A) { $line++; continue }
        if ($b -eq 0x0D) { [pscustomobject]@{ File = $File; Line = $line; Message = 'carriage return: line ends must be LF only' }; return }
        if ($b -ge 0x80) { [pscustomobject]@{ File = $File; Line = $line; Message = ('byte 0x{0:X2} is not ASCII' -f $b) }; return }
    }
}

$problems = @(
    foreach ($f in $NoBom) { Test-Bytes $f $false; Test-Syntax $f }
    foreach ($f in $WithBom) { Test-Bytes $f $true; Test-Syntax $f }
)

if ($PassThru) { return $problems }
foreach ($p in $problems) { [Console]::Error.WriteLine(('{0}:{1}: {2}' -f $p.File, $p.Line, $p.Message)) }
if ($problems.Count -gt 0) { exit 1 }
Write-Output ('5.1 compatibility: {0} file(s) clean' -f ($NoBom.Count + $WithBom.Count))
exit 0
