# ZUNTA device bridge: one run connects to one ZKTeco terminal through the
# vendor SDK's COM object, performs one action and answers with one JSON object.
# Runs on Windows PowerShell 5.1; keep the syntax and commands within it.
param(
    [Parameter(Mandatory = $true)][string]$Action,
    [Parameter(Mandatory = $true)][string]$Ip,
    [int]$Port = 4370,
    [int]$MachineNo = 1,
    [int]$CommKey = 0,
    [string]$PayloadFile = '',
    [string]$ResultFile = ''
)

$ErrorActionPreference = 'Stop'

$DeviceTimeFormat = 'yyyy-MM-dd HH:mm:ss'
$DeviceTimeLayout = '{0:D4}-{1:D2}-{2:D2} {3:D2}:{4:D2}:{5:D2}'
$Invariant = [System.Globalization.CultureInfo]::InvariantCulture
$ControlChars = [regex]::new('[\u0000-\u001F\u007F-\u009F\uFFFD]')
$WhiteSpace = [regex]::new('[\s\u0085\p{Zs}]')
$DigitsOnly = [regex]::new('^[0-9]+$')

# ---------------------------------------------------------------------------
# Answer
# ---------------------------------------------------------------------------

# Non-ASCII characters leave as \u escapes so the answer survives any console
# code page and reads the same from the result file and from standard output.
function ConvertTo-BridgeJson($Object, [int]$Depth) {
    $json = ConvertTo-Json -InputObject $Object -Depth $Depth -Compress
    return [regex]::Replace($json, '[^\x00-\x7F]', { param($m) '\u{0:x4}' -f [int][char]$m.Value })
}

function Out-Json($Object) {
    # The whole text exists before the file is touched, so a failure while
    # converting never leaves a half-written result file behind.
    $json = ConvertTo-BridgeJson $Object 12
    if ([string]::IsNullOrWhiteSpace($ResultFile)) {
        Write-Output $json
    } else {
        [System.IO.File]::WriteAllText($ResultFile, $json, [System.Text.UTF8Encoding]::new($false))
    }
    exit 0
}

# ---------------------------------------------------------------------------
# Text and id cleaning
# ---------------------------------------------------------------------------

function Clean-Text($Value) {
    if ($null -eq $Value) { return '' }
    if ($Value -is [string]) {
        $text = $Value
    } elseif ($Value -is [double] -or $Value -is [single]) {
        $text = ([double]$Value).ToString('0.###############', $Invariant)
    } elseif ($Value -is [System.IFormattable] -and $Value -isnot [System.Management.Automation.PSCustomObject]) {
        $text = $Value.ToString($null, $Invariant)
    } else {
        $text = [string]$Value
    }
    return $ControlChars.Replace($text, '').Trim()
}

function Clean-Id($Value) {
    return $WhiteSpace.Replace((Clean-Text $Value), '')
}

function Clean-Card($Value) {
    $text = Clean-Id $Value
    if ($text -eq '' -or $text -eq '0' -or $text -eq '-1' -or $text -eq '-256' -or
        $text -eq '4294967295' -or $text -eq '4294967040') { return '' }
    $n = [long]0
    if ($DigitsOnly.IsMatch($text.TrimStart('+', '-')) -and $text.LastIndexOfAny([char[]]'+-') -le 0 -and
        [long]::TryParse($text, [System.Globalization.NumberStyles]::AllowLeadingSign, $Invariant, [ref]$n)) {
        if ($n -lt 0 -and $n -gt -4294967296) { $n += 4294967296 }
        if ($n -le 0 -or $n -eq 4294967295 -or $n -eq 4294967040) { return '' }
        return $n.ToString($Invariant)
    }
    return $text
}

function Good-Id([string]$Id) {
    if ([string]::IsNullOrWhiteSpace($Id) -or $Id.Length -gt 40) { return $false }
    return [regex]::IsMatch($Id, '[A-Za-z0-9\p{L}]')
}

function Good-NumericId([string]$Id) {
    if ([string]::IsNullOrWhiteSpace($Id) -or $Id.Length -gt 10) { return $false }
    if (-not $DigitsOnly.IsMatch($Id)) { return $false }
    return ([long]::Parse($Id, $Invariant) -gt 0)
}

# An id as the 32-bit number the numeric SDK calls take, or $null when it does
# not fit; callers then treat the numeric call as failed.
function ConvertTo-NumericId([string]$Id) {
    $n = 0
    if ([int]::TryParse($Id, [System.Globalization.NumberStyles]::None, $Invariant, [ref]$n)) { return $n }
    return $null
}

function Format-DeviceTime([int]$Year, [int]$Month, [int]$Day, [int]$Hour, [int]$Minute, [int]$Second) {
    return [string]::Format($Invariant, $DeviceTimeLayout, $Year, $Month, $Day, $Hour, $Minute, $Second)
}

# ---------------------------------------------------------------------------
# Payload
# ---------------------------------------------------------------------------

function Read-Payload([bool]$Required) {
    if ([string]::IsNullOrWhiteSpace($PayloadFile) -or -not [System.IO.File]::Exists($PayloadFile)) {
        if ($Required) { throw 'PAYLOAD_MISSING' }
        return $null
    }
    if (-not $Required) {
        try { return Read-PayloadFile } catch { return $null }
    }
    return Read-PayloadFile
}

function Read-PayloadFile {
    $text = [System.IO.File]::ReadAllText($PayloadFile)
    # An empty file carries no payload; both PowerShell editions would treat it differently.
    if ([string]::IsNullOrWhiteSpace($text)) { throw 'PAYLOAD_MISSING' }
    return ConvertFrom-Json -InputObject $text
}

# A payload field as text; a field that is missing, or is an object or a list
# where a single value belongs, reads as the empty text.
function Get-PayloadText($Payload, [string]$Name) {
    if ($null -eq $Payload -or $Payload -isnot [System.Management.Automation.PSCustomObject]) { return '' }
    $property = $Payload.PSObject.Properties[$Name]
    if ($null -eq $property -or $null -eq $property.Value) { return '' }
    $value = $property.Value
    if ($value -is [string]) { return $value }
    if ($value -is [System.Management.Automation.PSCustomObject]) { return '' }
    if ($value -is [bool] -or $value -is [System.IFormattable]) { return Clean-Text $value }
    return ''
}

# ---------------------------------------------------------------------------
# SDK object and device status
# ---------------------------------------------------------------------------

function Get-ZK {
    foreach ($progId in @('zkemkeeper.ZKEM.1', 'zkemkeeper.ZKEM', 'zkemkeeper.CZKEM')) {
        try {
            $sdk = New-Object -ComObject $progId
            if ($null -ne $sdk) { return $sdk }
        } catch { }
    }
    throw 'ZKTeco Standalone SDK (zkemkeeper) is not registered. Install/register the vendor SDK used by your attendance software.'
}

function Get-StatusNumber([int]$Code) {
    $value = 0
    try {
        if ($zk.GetDeviceStatus($MachineNo, $Code, [ref]$value)) { return [int]$value }
    } catch { }
    return -1
}

function Get-DeviceUserCount {
    foreach ($code in @(2, 1)) {
        $value = 0
        try {
            if ($zk.GetDeviceStatus($MachineNo, $code, [ref]$value) -and $value -gt 0) { return [int]$value }
        } catch { }
    }
    return 0
}

# Reads one of the text-valued identity fields; the answer is ignored and the
# output is taken as the call left it.
function Read-DeviceText([string]$Method) {
    $text = ''
    try {
        switch ($Method) {
            'GetSerialNumber' { [void]$zk.GetSerialNumber($MachineNo, [ref]$text) }
            'GetProductCode' { [void]$zk.GetProductCode($MachineNo, [ref]$text) }
            'GetFirmwareVersion' { [void]$zk.GetFirmwareVersion($MachineNo, [ref]$text) }
            'GetPlatform' { [void]$zk.GetPlatform($MachineNo, [ref]$text) }
        }
    } catch { }
    return Clean-Text $text
}

# The device clock as device time text; $null when the call answers false.
# Errors of the call reach the caller.
function Read-DeviceClock {
    $year = 0; $month = 0; $day = 0; $hour = 0; $minute = 0; $second = 0
    if (-not $zk.GetDeviceTime($MachineNo, [ref]$year, [ref]$month, [ref]$day, [ref]$hour, [ref]$minute, [ref]$second)) {
        return $null
    }
    return Format-DeviceTime $year $month $day $hour $minute $second
}

# ---------------------------------------------------------------------------
# Device actions
# ---------------------------------------------------------------------------

function Invoke-Status {
    $watch = [System.Diagnostics.Stopwatch]::StartNew()
    $serial = Read-DeviceText 'GetSerialNumber'
    $product = Read-DeviceText 'GetProductCode'
    $firmware = Read-DeviceText 'GetFirmwareVersion'
    $platform = Read-DeviceText 'GetPlatform'
    $deviceTime = ''
    try {
        $clock = Read-DeviceClock
        if ($null -ne $clock) { $deviceTime = $clock }
    } catch { }
    $userCount = Get-DeviceUserCount
    $fingerCount = Get-StatusNumber 3
    $recordCount = Get-StatusNumber 6
    $watch.Stop()
    Out-Json @{
        ok           = $true
        serial_no    = $serial
        product      = $product
        firmware     = $firmware
        platform     = $platform
        device_time  = $deviceTime
        ip           = $Ip
        port         = $Port
        machine_no   = $MachineNo
        user_count   = $userCount
        finger_count = $fingerCount
        record_count = $recordCount
        card_count   = -1
        duration_ms  = [long]$watch.ElapsedMilliseconds
        mode         = 'AC800_HIGH_RATE_STATUS'
    }
}

function Invoke-GetTime {
    $clock = Read-DeviceClock
    if ($null -eq $clock) { throw 'GET_DEVICE_TIME_FAILED' }
    Out-Json @{ ok = $true; device_time = $clock }
}

function Invoke-SetTime {
    $payload = Read-Payload $true
    $target = Clean-Text (Get-PayloadText $payload 'target_time')
    $parsed = [datetime]::MinValue
    if (-not [datetime]::TryParseExact($target, $DeviceTimeFormat, $Invariant,
            [System.Globalization.DateTimeStyles]::None, [ref]$parsed)) {
        throw 'TARGET_TIME_INVALID'
    }
    $written = $false
    try {
        $written = [bool]$zk.SetDeviceTime2($MachineNo, $parsed.Year, $parsed.Month, $parsed.Day,
            $parsed.Hour, $parsed.Minute, $parsed.Second)
    } catch { $written = $false }
    if (-not $written) { throw 'SET_DEVICE_TIME2_NOT_SUPPORTED_OR_FAILED' }
    try { [void]$zk.RefreshData($MachineNo) } catch { }
    Out-Json @{ ok = $true; device_time = $target; source = 'trusted_server_time' }
}

function Invoke-SetIp {
    $payload = Read-Payload $true
    $newIp = Get-PayloadText $payload 'new_ip'
    if ([string]::IsNullOrWhiteSpace($newIp)) { throw 'NEW_IP_REQUIRED' }
    if (-not $zk.SetDeviceIP($MachineNo, $newIp)) { throw 'SET_DEVICE_IP_FAILED_OR_NOT_SUPPORTED' }
    Out-Json @{ ok = $true; new_ip = $newIp; reconnect_required = $true }
}

function Invoke-Restart {
    if (-not $zk.RestartDevice($MachineNo)) { throw 'RESTART_DEVICE_FAILED' }
    Out-Json @{ ok = $true; restarting = $true }
}

# ---------------------------------------------------------------------------
# Attendance logs
# ---------------------------------------------------------------------------

function New-RecordList {
    return , ([System.Collections.Generic.List[object]]::new())
}

# The log loops below run once per record on logs of 100,000 records and more,
# where a PowerShell function call costs more than the SDK call itself; they
# therefore apply the cleaning and id rules inline, with the same patterns as
# Clean-Id and Good-NumericId.

function Read-LogsLegacy($Sdk, [int]$Machine) {
    $rows = New-RecordList
    try {
        if (-not $Sdk.ReadGeneralLogData($Machine)) { return , $rows }
    } catch { return , $rows }
    while ($true) {
        $terminal = 0; $enroll = 0; $enrollMachine = 0; $verify = 0; $inOut = 0
        $year = 0; $month = 0; $day = 0; $hour = 0; $minute = 0
        $more = $false
        try {
            $more = $Sdk.GetGeneralLogData($Machine, [ref]$terminal, [ref]$enroll, [ref]$enrollMachine,
                [ref]$verify, [ref]$inOut, [ref]$year, [ref]$month, [ref]$day, [ref]$hour, [ref]$minute)
        } catch { $more = $false }
        if (-not $more) { break }
        # The legacy id is a number: its cleaned text passes the numeric id check exactly when it is above 0.
        if ($enroll -le 0) { continue }
        if ($year -lt 2000 -or $year -gt 2100 -or $month -lt 1 -or $month -gt 12 -or $day -lt 1 -or $day -gt 31) { continue }
        $rows.Add(@{
                device_user_id   = ([long]$enroll).ToString($Invariant)
                punch_time       = [string]::Format($Invariant, $DeviceTimeLayout, $year, $month, $day, $hour, $minute, 0)
                verify_mode      = [int]$verify
                inout_mode       = [int]$inOut
                work_code        = 0
                terminal_machine = [int]$terminal
                enroll_machine   = [int]$enrollMachine
                legacy           = $true
            })
    }
    return , $rows
}

function Read-LogsSSR($Sdk, [int]$Machine) {
    $rows = New-RecordList
    try {
        if (-not $Sdk.ReadGeneralLogData($Machine)) { return , $rows }
    } catch { return , $rows }
    while ($true) {
        $enroll = ''; $verify = 0; $inOut = 0; $year = 0; $month = 0; $day = 0
        $hour = 0; $minute = 0; $second = 0; $workCode = 0
        $more = $false
        try {
            $more = $Sdk.SSR_GetGeneralLogData($Machine, [ref]$enroll, [ref]$verify, [ref]$inOut, [ref]$year,
                [ref]$month, [ref]$day, [ref]$hour, [ref]$minute, [ref]$second, [ref]$workCode)
        } catch { $more = $false }
        if (-not $more) { break }
        if ($null -eq $enroll) { continue }
        $id = $WhiteSpace.Replace($ControlChars.Replace([string]$enroll, ''), '')
        if ($id.Length -gt 10 -or -not $DigitsOnly.IsMatch($id) -or [long]::Parse($id, $Invariant) -le 0) { continue }
        if ($year -lt 2000 -or $year -gt 2100 -or $month -lt 1 -or $month -gt 12 -or $day -lt 1 -or $day -gt 31) { continue }
        $rows.Add(@{
                device_user_id = $id
                punch_time     = [string]::Format($Invariant, $DeviceTimeLayout, $year, $month, $day, $hour, $minute, $second)
                verify_mode    = [int]$verify
                inout_mode     = [int]$inOut
                work_code      = [int]$workCode
            })
    }
    return , $rows
}

function Measure-LogSet($Rows, [long]$Reported, [long]$Users) {
    $ids = [System.Collections.Generic.HashSet[string]]::new([System.StringComparer]::Ordinal)
    $suspicious = [long]0
    $latestPlausibleYear = [datetime]::UtcNow.Year + 1
    $parsed = [datetime]::MinValue
    $styles = [System.Globalization.DateTimeStyles]::None
    foreach ($row in $Rows) {
        $id = $WhiteSpace.Replace($ControlChars.Replace([string]$row.device_user_id, ''), '')
        if ($id.Length -le 10 -and $DigitsOnly.IsMatch($id) -and [long]::Parse($id, $Invariant) -gt 0) { [void]$ids.Add($id) }
        if (-not [datetime]::TryParseExact([string]$row.punch_time, $DeviceTimeFormat, $Invariant, $styles, [ref]$parsed)) {
            $suspicious += 1
            continue
        }
        if ($parsed.Year -le 2005 -or $parsed.Year -gt $latestPlausibleYear) { $suspicious += 1 }
        if ($parsed.Year -eq 2000 -and $parsed.Month -eq 1 -and $parsed.Day -eq 1) { $suspicious += 3 }
    }
    $count = [long]$Rows.Count
    $delta = [long]0
    $over = [long]0
    if ($Reported -gt 0) {
        $delta = [Math]::Abs($count - $Reported)
        if ($count -gt $Reported) { $over = $count - $Reported }
    }
    $penalty = [long]0
    if ($Users -gt 0) {
        $limit = [Math]::Max([long]250, 20 * $Users)
        if ($ids.Count -gt $limit) { $penalty = 50 * ([long]$ids.Count - $limit) }
    }
    return @{
        count      = $count
        unique_ids = [long]$ids.Count
        suspicious = $suspicious
        delta      = $delta
        score      = $delta + 4 * $over + 20 * $suspicious + $penalty
    }
}

function Merge-LogSets($Legacy, $Ssr) {
    $merged = New-RecordList
    $seen = [System.Collections.Generic.HashSet[string]]::new([System.StringComparer]::Ordinal)
    foreach ($list in @($Legacy, $Ssr)) {
        foreach ($row in $list) {
            $id = $WhiteSpace.Replace($ControlChars.Replace([string]$row.device_user_id, ''), '')
            if ($id.Length -gt 10 -or -not $DigitsOnly.IsMatch($id) -or [long]::Parse($id, $Invariant) -le 0) { continue }
            $key = [string]::Format($Invariant, '{0}|{1}|{2}|{3}', $id, $row.punch_time, $row.verify_mode, $row.inout_mode)
            if ($seen.Add($key)) { $merged.Add($row) }
        }
    }
    return , $merged
}

# Sorted by punch time, then user id, both as ordinal text; equal keys keep read order.
function Sort-LogRows($Rows) {
    $keys = [string[]]::new($Rows.Count)
    $items = $Rows.ToArray()
    for ($i = 0; $i -lt $items.Length; $i++) {
        $keys[$i] = [string]::Format($Invariant, "{0}`0{1}`0{2:D10}", $items[$i].punch_time, $items[$i].device_user_id, $i)
    }
    # Typed as Array so the items are sorted in place and not as a converted copy.
    [System.Array]::Sort([System.Array]$keys, [System.Array]$items, [System.Collections.IComparer][System.StringComparer]::Ordinal)
    $sorted = New-RecordList
    $sorted.AddRange($items)
    return , $sorted
}

function Invoke-Logs {
    $watch = [System.Diagnostics.Stopwatch]::StartNew()
    $serial = ''
    try { [void]$zk.GetSerialNumber($MachineNo, [ref]$serial) } catch { }
    $product = ''
    try { [void]$zk.GetProductCode($MachineNo, [ref]$product) } catch { }

    $legacy = New-RecordList
    try { $legacy = Read-LogsLegacy $zk $MachineNo } catch { }
    $ssr = New-RecordList
    try { $ssr = Read-LogsSSR $zk $MachineNo } catch { }
    $merged = Merge-LogSets $legacy $ssr

    $users = [long]0
    try { $users = [long](Get-DeviceUserCount) } catch { }
    $reported = [long](Get-StatusNumber 6)
    if ($reported -lt 0) { $reported = 0 }

    $best = $null
    foreach ($candidate in @(
            @{ name = 'LEGACY'; rows = $legacy },
            @{ name = 'SSR'; rows = $ssr },
            @{ name = 'MERGED'; rows = $merged })) {
        if ($candidate.rows.Count -eq 0) { continue }
        $candidate.measure = Measure-LogSet $candidate.rows $reported $users
        if ($null -eq $best -or
            $candidate.measure.score -lt $best.measure.score -or
            ($candidate.measure.score -eq $best.measure.score -and $candidate.measure.count -gt $best.measure.count)) {
            $best = $candidate
        }
    }
    if ($null -eq $best) {
        $best = @{
            name    = 'NONE'
            rows    = (New-RecordList)
            measure = @{ count = [long]0; unique_ids = [long]0; suspicious = [long]0; delta = $reported; score = $reported }
        }
    }
    $rows = Sort-LogRows $best.rows
    $recordCount = $reported
    if ($recordCount -le 0) { $recordCount = [long]$rows.Count }
    $mode = [string]::Format($Invariant,
        'AC800_HIGH_RATE_LOGS_SELECTED={0} LEGACY={1} SSR={2} MERGED={3} DEVICE={4} UNIQUE_IDS={5} SUSPICIOUS={6} SCORE={7}',
        $best.name, $legacy.Count, $ssr.Count, $merged.Count, $reported,
        $best.measure.unique_ids, $best.measure.suspicious, $best.measure.score)
    $watch.Stop()
    Out-Json @{
        ok                  = $true
        rows                = $rows
        count               = $rows.Count
        returned_count      = $rows.Count
        record_count        = $recordCount
        legacy_count        = $legacy.Count
        ssr_count           = $ssr.Count
        selected_source     = $best.name
        selected_unique_ids = $best.measure.unique_ids
        selected_suspicious = $best.measure.suspicious
        user_count          = $users
        serial_no           = (Clean-Text $serial)
        product             = (Clean-Text $product)
        duration_ms         = [long]$watch.ElapsedMilliseconds
        mode                = $mode
    }
}

# ---------------------------------------------------------------------------
# One run
# ---------------------------------------------------------------------------

$zk = Get-ZK

if ($CommKey -gt 0) {
    try { [void]$zk.SetCommPassword($CommKey) } catch { }
}

$connected = $false
try {
    $connected = [bool]$zk.Connect_Net($Ip, $Port)
    if (-not $connected) { throw 'SDK_CONNECT_FAILED' }
    switch ($Action.ToLowerInvariant()) {
        'status' { Invoke-Status }
        'get-time' { Invoke-GetTime }
        'sync-time' { throw 'LOCAL_CLOCK_SYNC_DISABLED_USE_TRUSTED_SERVER_TIME' }
        'set-time' { Invoke-SetTime }
        'set-ip' { Invoke-SetIp }
        'restart' { Invoke-Restart }
        'logs' { Invoke-Logs }
        default { throw 'UNKNOWN_ACTION' }
    }
} catch {
    Out-Json @{ ok = $false; error = $_.Exception.Message; action = $Action; ip = $Ip; port = $Port }
} finally {
    if ($connected) {
        try { [void]$zk.Disconnect() } catch { }
    }
}
