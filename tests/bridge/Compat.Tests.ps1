# The 5.1 compatibility check finds what 5.1 lacks, and passes the bridges.

BeforeAll {
    $checker = Join-Path $PSScriptRoot 'Test-Ps51Compat.ps1'
    $folder = Join-Path ([IO.Path]::GetTempPath()) ("zk-compat-" + [guid]::NewGuid().ToString('N'))
    [void](New-Item -ItemType Directory -Path $folder)

    function Get-Problems([string]$Text, [byte[]]$Bytes, [switch]$Bom) {
        $path = Join-Path $folder ([guid]::NewGuid().ToString('N') + '.ps1')
        if ($null -eq $Bytes) { $Bytes = [Text.Encoding]::ASCII.GetBytes($Text) }
        [IO.File]::WriteAllBytes($path, $Bytes)
        if ($Bom) { return @(& $checker -WithBom $path -PassThru) }
        return @(& $checker -NoBom $path -PassThru)
    }
}

AfterAll { Remove-Item -Recurse -Force $folder -ErrorAction SilentlyContinue }

Describe 'syntax and commands' {
    It 'flags <Label>' -ForEach @(
        @{ Label = 'the ternary operator'; Code = '$a = $b ? 1 : 2' }
        @{ Label = '??'; Code = '$a = $b ?? 1' }
        @{ Label = '??='; Code = '$a ??= 1' }
        @{ Label = '?. on a property'; Code = '${a}?.Name' }
        @{ Label = '?. on a method'; Code = '${a}?.ToString()' }
        @{ Label = '?[]'; Code = '${a}?[0]' }
        @{ Label = '&& between pipelines'; Code = 'Get-Item x && Get-Item y' }
        @{ Label = '|| between pipelines'; Code = 'Get-Item x || Get-Item y' }
        @{ Label = 'ForEach-Object -Parallel'; Code = '1..3 | ForEach-Object -Parallel { $_ }' }
        @{ Label = 'a shortened -Parallel through the % alias'; Code = '1..3 | % -Para { $_ }' }
        @{ Label = 'ConvertFrom-Json -AsHashtable'; Code = '$x | ConvertFrom-Json -AsHashtable' }
        @{ Label = 'ConvertFrom-Json -Depth'; Code = '$x | ConvertFrom-Json -Depth 5' }
        @{ Label = 'ConvertTo-Json -AsArray'; Code = '$x | ConvertTo-Json -AsArray -Depth 3' }
        @{ Label = 'ConvertTo-Json without -Depth'; Code = '$x | ConvertTo-Json -Compress' }
        @{ Label = 'Join-String'; Code = '$x | Join-String -Separator ","' }
        @{ Label = 'Get-Content -AsByteStream'; Code = 'Get-Content -AsByteStream -Path x' }
        @{ Label = 'an encoding 5.1 lacks'; Code = 'Set-Content -Path x -Value y -Encoding utf8NoBOM' }
        @{ Label = 'a byte-order mark from Set-Content'; Code = 'Set-Content -Path x -Value y -Encoding UTF8' }
        @{ Label = 'Out-File UTF8'; Code = '"y" | Out-File x -Encoding UTF8' }
        @{ Label = 'Test-Json'; Code = 'Test-Json -Json $x' }
        @{ Label = 'Sort-Object -Stable'; Code = '$x | Sort-Object -Stable' }
        @{ Label = 'a `u{} escape'; Code = '$a = "x`u{2013}y"' }
        @{ Label = '-replace with a script block'; Code = '$a -replace "x", { $_.Value }' }
        @{ Label = 'a .NET member 5.1 lacks'; Code = '[Math]::Clamp(1, 0, 2)' }
        @{ Label = 'Split on several characters'; Code = '$a.Split("ab")' }
        @{ Label = '$array += in a loop'; Code = "`$r = @()`nforeach (`$i in 1..3) { `$r += `$i }" }
        @{ Label = 'a variable 5.1 lacks'; Code = 'if ($IsWindows) { 1 }' }
        @{ Label = 'text that does not parse'; Code = 'function {' }
    ) {
        $problems = Get-Problems $Code
        $problems.Count | Should -BeGreaterThan 0
    }

    It 'passes code within 5.1' {
        $code = @'
param([string]$A)
$list = [System.Collections.Generic.List[object]]::new()
foreach ($i in 1..3) { $list.Add($i) }
$n = 0
$n += 5
$json = ConvertTo-Json -InputObject @{ a = $list } -Depth 12 -Compress
if ($A) { $b = 1 } else { $b = 2 }
[IO.File]::WriteAllText('x', $json, [Text.UTF8Encoding]::new($false))
$t = 'a,b'.Split(',')
'@
        Get-Problems $code | Should -BeNullOrEmpty
    }
}

Describe 'bytes' {
    It 'flags <Label>' -ForEach @(
        @{ Label = 'a carriage return'; Bytes = [byte[]](0x31, 0x0D, 0x0A); Bom = $false }
        @{ Label = 'a byte-order mark where none belongs'; Bytes = [byte[]](0xEF, 0xBB, 0xBF, 0x31, 0x0A); Bom = $false }
        @{ Label = 'a missing byte-order mark'; Bytes = [byte[]](0x31, 0x0A); Bom = $true }
        @{ Label = 'a non-ASCII byte'; Bytes = [byte[]](0x27, 0xC3, 0xA9, 0x27, 0x0A); Bom = $false }
        @{ Label = 'a non-ASCII byte behind the mark'; Bytes = [byte[]](0xEF, 0xBB, 0xBF, 0x27, 0xC3, 0xA9, 0x27, 0x0A); Bom = $true }
    ) {
        (Get-Problems -Bytes $Bytes -Bom:$Bom).Count | Should -BeGreaterThan 0
    }
}

Describe 'the bridges' {
    It 'finds nothing in the shipped scripts' {
        $root = Join-Path $PSScriptRoot '../../zuntasetup/payload'
        $problems = @(& $checker -NoBom (Join-Path $root 'zk_bridge.ps1') -WithBom (Join-Path $root 'zk_admin_bridge.ps1') -PassThru)
        $problems | ForEach-Object { "$($_.File):$($_.Line): $($_.Message)" } | Should -BeNullOrEmpty
    }
}
