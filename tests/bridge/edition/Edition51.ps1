# The "Windows PowerShell 5.1 behaviour" mode of the bridge tests. The
# application runs the bridges with the 32-bit Windows PowerShell 5.1, which
# cannot run here; PowerShell 7 runs them, and in this mode meets the
# differences of 5.1 that the bridges can meet. The kit hands the commands
# below to the bridge script the way it hands over the SDK stand-in: as
# functions found before the cmdlets. Test code itself keeps the real cmdlets.
#
# Differences reproduced (from the editions' documentation and the 7.0-7.6
# breaking-change notes):
#   1. ConvertFrom-Json hands a top-level JSON array on as ONE object; 7
#      enumerates it (7's -NoEnumerate gives the 5.1 form).
#   2. ConvertFrom-Json numbers: Int32 when they fit, else Int64, and Decimal
#      for fractions and exponents (Double only past Decimal's range); 7 gives
#      Int64, Double and BigInteger. 42.0 is Decimal 42.0, whose text is "42.0".
#   3. ConvertFrom-Json leaves texts that look like dates as texts; 7 turns ISO
#      dates into DateTime (7.5's -DateKind String keeps them). 5.1 reads its
#      own "\/Date(ms)\/" form as a DateTime instead.
#   4. ConvertFrom-Json has only -InputObject: no -NoEnumerate, -AsHashtable,
#      -Depth or -DateKind, so a script that feature-tests for them finds none.
#      An empty text is refused at parameter binding. Keys that differ only
#      in letter case are refused (as in 7), a key given twice keeps its last value.
#   5. ConvertTo-Json writes a DateTime as "\/Date(ms)\/" (7: ISO text), escapes
#      < > ' & as \u003c-style escapes (7 leaves them), and writes an array that
#      PowerShell holds wrapped as {"value":[...],"Count":n}: 5.1's type data
#      gives System.Array a Count property, which its serializer writes; 7 has
#      none. Past -Depth it cuts silently to the value's text (7 warns).
#   6. ConvertTo-Json has no -AsArray, -EscapeHandling or -EnumsAsStrings.
# Differences that no function can stand in for, and where they are covered:
#   - syntax and members 5.1 lacks (?:, ??, ?., &&, ::Clamp, ...): the static
#     check Test-Ps51Compat.ps1, run on both bridges by run.sh;
#   - "a-b".Split("-b") splits on each character on .NET Framework: the static
#     check flags Split with a text of several characters;
#   - Set-Content/Out-File default encodings and the byte-order mark: the
#     static check flags those commands; the bridges write through [IO.File];
#   - the single-threaded COM apartment of 5.1 and its event delivery, and the
#     OEM console code page: only a real Windows machine shows them; the
#     bridges answer in ASCII JSON for the code page's sake.

$script:Edition51Source = Join-Path $PSScriptRoot 'WindowsPowerShell51.cs'

function Import-Edition51 {
    if ('ZkEdition.WindowsPowerShell51Json' -as [type]) { return }
    Import-CachedAssembly $script:Edition51Source 'ZkEdition51.dll'
}

# The commands the bridge meets in this mode, name to script block.
function Get-Edition51Commands {
    Import-Edition51
    return @{
        'ConvertFrom-Json' = {
            [CmdletBinding()]
            param([Parameter(Mandatory = $true, Position = 0, ValueFromPipeline = $true)][string]$InputObject)
            begin { $lines = [System.Collections.Generic.List[string]]::new() }
            process { $lines.Add($InputObject) }
            end { , [ZkEdition.WindowsPowerShell51Json]::Parse(($lines -join "`n")) }
        }
        'ConvertTo-Json' = {
            [CmdletBinding()]
            param(
                [Parameter(Mandatory = $true, Position = 0, ValueFromPipeline = $true)][AllowNull()][object]$InputObject,
                [ValidateRange(1, 100)][int]$Depth = 2,
                [switch]$Compress
            )
            begin { $items = [System.Collections.Generic.List[object]]::new() }
            process { $items.Add($InputObject) }
            end {
                $value = $items
                if ($items.Count -eq 1) { $value = $items[0] }
                [ZkEdition.WindowsPowerShell51Json]::Serialize($value, $Depth, $Compress.IsPresent)
            }
        }
    }
}
