# ZUNTA wipe bridge: clears one ZKTeco terminal's attendance log, or all its
# enrolled users and then the log, and answers with one JSON line on standard
# output. Runs on Windows PowerShell 5.1; keep the syntax and commands within it.
param(
    [Parameter(Mandatory = $true)][ValidateSet('clear-logs', 'clear-all')][string]$Action,
    [Parameter(Mandatory = $true)][string]$Ip,
    [int]$Port = 4370,
    [int]$MachineNo = 1,
    [int]$CommKey = 0
)

$ErrorActionPreference = 'Stop'

$MaxEnrollEntries = 30000

function ConvertTo-AsciiJson($Object) {
    $json = ConvertTo-Json -InputObject $Object -Depth 8 -Compress
    return [regex]::Replace($json, '[^\x00-\x7F]', { param($m) '\u{0:x4}' -f [int][char]$m.Value })
}

function OutJ($Object) {
    Write-Output (ConvertTo-AsciiJson $Object)
    exit 0
}

function GetZK {
    foreach ($progId in @('zkemkeeper.ZKEM.1', 'zkemkeeper.ZKEM', 'zkemkeeper.CZKEM')) {
        try {
            $sdk = New-Object -ComObject $progId
            if ($null -ne $sdk) { return $sdk }
        } catch { }
    }
    throw 'ZKTeco Standalone SDK (zkemkeeper) is not registered.'
}

# Ids of the enrolment entries, each once; digits only and above 0. Stops at
# the first failing call and keeps what it gathered. $Readable tells whether
# the terminal let its user list be loaded at all.
function Read-EnrolledIds([ref]$Readable) {
    $ids = [System.Collections.Generic.List[string]]::new()
    $seen = [System.Collections.Generic.HashSet[string]]::new([System.StringComparer]::Ordinal)
    $Readable.Value = $false
    try {
        if (-not $zk.ReadAllUserID($MachineNo)) { return , $ids }
        $Readable.Value = $true
        for ($i = 0; $i -lt $MaxEnrollEntries; $i++) {
            $id = 0; $enrollMachine = 0; $backup = 0; $privilege = 0; $enabled = 0
            if (-not $zk.GetAllUserID($MachineNo, [ref]$id, [ref]$enrollMachine, [ref]$backup, [ref]$privilege, [ref]$enabled)) { break }
            $text = [string]$id
            # \z, not $: a trailing line feed is no digit.
            if ($text -match '^[0-9]+\z' -and [long]$text -gt 0 -and $seen.Add($text)) { $ids.Add($text) }
        }
    } catch { }
    return , $ids
}

# The terminal's own count of enrolled users (device status 2), or -1 when it
# gives none. Status 1 counts administrators only, so it is no stand-in here.
function Read-UserCount {
    $value = 0
    try {
        if ($zk.GetDeviceStatus($MachineNo, 2, [ref]$value)) { return [int]$value }
    } catch { }
    return -1
}

function Test-SdkCall([scriptblock]$Call) {
    try { return [bool](& $Call) } catch { return $false }
}

function Remove-EnrolledUser([string]$Id) {
    if (Test-SdkCall { $zk.SSR_DeleteEnrollData($MachineNo, $Id, 12) }) { return $true }
    $number = 0
    $fitsNumber = [int]::TryParse($Id, [ref]$number)
    if ($fitsNumber -and (Test-SdkCall { $zk.DeleteEnrollData($MachineNo, $number, $MachineNo, 12) })) { return $true }
    for ($backup = 0; $backup -le 11; $backup++) {
        [void](Test-SdkCall { $zk.SSR_DeleteEnrollData($MachineNo, $Id, $backup) })
        if ($fitsNumber) { [void](Test-SdkCall { $zk.DeleteEnrollData($MachineNo, $number, $MachineNo, $backup) }) }
    }
    return $false
}

function Invoke-ClearLogs {
    if (-not (Test-SdkCall { $zk.ClearGLog($MachineNo) })) { throw 'CLEAR_ATTENDANCE_LOG_FAILED' }
    try { [void]$zk.RefreshData($MachineNo) } catch { }
    OutJ @{ ok = $true; cleared = 'attendance_logs' }
}

function Invoke-ClearAll {
    $listReadable = $false
    $ids = Read-EnrolledIds ([ref]$listReadable)
    $logsCleared = $false
    try { [void]$zk.EnableDevice($MachineNo, $false) } catch { }
    try {
        foreach ($id in $ids) {
            [void](Remove-EnrolledUser $id)
        }
        $logsCleared = Test-SdkCall { $zk.ClearGLog($MachineNo) }
        try { [void]$zk.RefreshData($MachineNo) } catch { }
    } finally {
        # The terminal is never left switched off, whatever ended the wipe.
        try { [void]$zk.EnableDevice($MachineNo, $true) } catch { }
    }
    # Only a fresh look at the terminal tells whether it is empty: the id list
    # read before may have missed users, and deletes may have been refused.
    # The terminal's own count decides; its id list serves where the count
    # cannot be had, and names the users left.
    $count = Read-UserCount
    $remaining = Read-EnrolledIds ([ref]$listReadable)
    $left = $count
    if ($left -lt 0 -and $listReadable) { $left = $remaining.Count }
    if ($left -eq 0 -and $remaining.Count -gt 0) { $left = $remaining.Count }
    $answer = @{
        ok            = ($left -eq 0 -and $logsCleared)
        deleted_users = [Math]::Max(0, $ids.Count - $remaining.Count)
        failed        = $remaining
        logs_cleared  = $logsCleared
        # false when neither the count nor the id list could be read after the
        # deletions: nobody has seen the terminal empty, so it is not called so.
        verified      = ($left -ge 0)
    }
    if ($left -gt 0) { $answer.remaining_users = $left }
    if (-not $answer.ok) {
        $answer.error = 'CLEAR_ALL_INCOMPLETE'
        if ($left -lt 0) { $answer.error = 'CLEAR_ALL_UNCONFIRMED' }
        Write-Output (ConvertTo-AsciiJson $answer)
        exit 2
    }
    OutJ $answer
}

$zk = GetZK

$connected = $false
try {
    if ($CommKey -gt 0) {
        try { [void]$zk.SetCommPassword($CommKey) } catch { }
    }
    $connected = [bool]$zk.Connect_Net($Ip, $Port)
    if (-not $connected) { throw 'SDK_CONNECT_FAILED' }
    switch ($Action.ToLowerInvariant()) {
        'clear-logs' { Invoke-ClearLogs }
        'clear-all' { Invoke-ClearAll }
    }
} catch {
    Write-Output (ConvertTo-AsciiJson @{ ok = $false; error = $_.Exception.Message })
    exit 2
} finally {
    if ($connected) {
        try { [void]$zk.Disconnect() } catch { }
    }
}
