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
# \z, not $: a whole-text check must not accept a trailing line feed.
$DigitsOnly = [regex]::new('^[0-9]+\z')
$AnyLetter = [regex]::new('\p{L}')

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

# Out-Json for the attendance log's answer, whose rows run to hundreds of
# thousands: each log record (see Attendance logs) is written as its JSON
# object by hand, in slices, so that no object tree of the whole list is ever
# built. The text is complete before the file is touched.
$RowsPerSlice = 5000

function Out-JsonWithLogRecords($Object, $Records) {
    $Object.rows = New-RecordList
    $envelope = ConvertTo-BridgeJson $Object 12
    $marker = '"rows":[]'
    $at = $envelope.IndexOf($marker, [System.StringComparison]::Ordinal)
    $split = $at + $marker.Length - 1
    # Kept as bytes: the answer is ASCII, and bytes take half the memory of text.
    $utf8 = [System.Text.UTF8Encoding]::new($false)
    $pieces = [System.Collections.Generic.List[byte[]]]::new()
    $pieces.Add($utf8.GetBytes($envelope.Substring(0, $split)))
    $count = $Records.Count
    for ($start = 0; $start -lt $count; $start += $RowsPerSlice) {
        $end = [Math]::Min($start + $RowsPerSlice, $count)
        $builder = [System.Text.StringBuilder]::new(200 * ($end - $start))
        for ($i = $start; $i -lt $end; $i++) {
            if ($i -gt 0) { [void]$builder.Append(',') }
            $fields = $Records[$i].Split($LogFieldSeparators)
            if ($fields.Length -eq 7) {
                [void]$builder.AppendFormat($Invariant, $LegacyLogRowJson, [object[]]$fields)
            } else {
                [void]$builder.AppendFormat($Invariant, $LogRowJson, [object[]]$fields)
            }
        }
        $pieces.Add($utf8.GetBytes($builder.ToString()))
    }
    $pieces.Add($utf8.GetBytes($envelope.Substring($split)))
    if ([string]::IsNullOrWhiteSpace($ResultFile)) {
        $text = [System.Text.StringBuilder]::new()
        foreach ($piece in $pieces) { [void]$text.Append($utf8.GetString($piece)) }
        Write-Output $text.ToString()
    } else {
        $stream = [System.IO.FileStream]::new($ResultFile, [System.IO.FileMode]::Create, [System.IO.FileAccess]::Write)
        try {
            foreach ($piece in $pieces) { $stream.Write($piece, 0, $piece.Length) }
        } finally {
            $stream.Dispose()
        }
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
    } elseif ($Value -is [decimal]) {
        # Windows PowerShell 5.1 reads 42.0 from JSON as a decimal that keeps its scale.
        $text = ([decimal]$Value).ToString('0.############################', $Invariant)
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

# The key under which two spellings of an id name the same user: a numeric id
# by its value (the terminal answers a numeric call for 007 as user 7), any
# other id as text without regard to letter case.
function Get-IdMatchKey($Id) {
    $clean = Clean-Id $Id
    if (Good-NumericId $clean) { return '#' + [long]::Parse($clean, $Invariant).ToString($Invariant) }
    return $clean.ToUpperInvariant()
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
        try { return , (Read-PayloadFile) } catch { return $null }
    }
    return , (Read-PayloadFile)
}

function Read-PayloadFile {
    $text = [System.IO.File]::ReadAllText($PayloadFile)
    # An empty file carries no payload; both PowerShell editions would treat it differently.
    if ([string]::IsNullOrWhiteSpace($text)) { throw 'PAYLOAD_MISSING' }
    return , (ConvertFrom-PayloadJson $text)
}

# JSON as Windows PowerShell 5.1 reads it, on either edition: a top-level list
# stays one list (7 would hand on its elements, so that [] and [x] could not
# be told from nothing and from x) and texts that look like dates stay texts.
# The switches that ask 7 for this do not exist in 5.1, hence the splatting.
function ConvertFrom-PayloadJson([string]$Text) {
    $options = @{ InputObject = $Text }
    $parameters = (Get-Command -Name ConvertFrom-Json).Parameters
    if ($parameters.ContainsKey('NoEnumerate')) { $options['NoEnumerate'] = $true }
    if ($parameters.ContainsKey('DateKind')) { $options['DateKind'] = 'String' }
    return , (ConvertFrom-Json @options)
}

# The records of a payload that holds a list of them; a single value is a list of one.
function ConvertTo-RecordList($Payload) {
    $records = New-RecordList
    if ($Payload -is [System.Array] -or $Payload -is [System.Collections.IList]) {
        foreach ($record in $Payload) { $records.Add($record) }
    } else {
        $records.Add($Payload)
    }
    return , $records
}

# A payload field as text; a field that is missing, or is an object or a list
# where a single value belongs, reads as the empty text.
function Get-PayloadText($Payload, [string]$Name) {
    if ($null -eq $Payload -or $Payload -isnot [System.Management.Automation.PSCustomObject]) { return '' }
    $property = $Payload.PSObject.Properties[$Name]
    if ($null -eq $property) { return '' }
    return ConvertTo-ScalarText $property.Value
}

function ConvertTo-ScalarText($Value) {
    if ($null -eq $Value) { return '' }
    if ($Value -is [string]) { return $Value }
    if ($Value -is [System.Management.Automation.PSCustomObject]) { return '' }
    if ($Value -is [bool] -or $Value -is [System.IFormattable]) { return Clean-Text $Value }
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

# A log record is held as one text rather than a table: on logs of 200,000
# records, read twice, tables took most of the memory of a run. Its fields:
#   punch time NUL user id NUL verify mode NUL in/out mode TAB work code
#   and, from the legacy reader only, TAB terminal machine TAB enrol machine.
# The text before the TAB is the key that tells two readings of one punch
# apart; the text before the second NUL orders the answer. The readers admit
# only cleaned numeric ids and dates in range, and every field is written
# from a number, so no field can hold a separator or need escaping in JSON.
$LogKeyEnd = [char]9
$LogFieldEnd = [char]0
$LogFieldSeparators = [char[]]@(0, 9)
$LegacyLogRecordLayout = "{0:D4}-{1:D2}-{2:D2} {3:D2}:{4:D2}:00`0{5}`0{6}`0{7}`t0`t{8}`t{9}"
$LogRecordLayout = "{0:D4}-{1:D2}-{2:D2} {3:D2}:{4:D2}:{5:D2}`0{6}`0{7}`0{8}`t{9}"
$LogRowJson = '{{"device_user_id":"{1}","punch_time":"{0}","verify_mode":{2},"inout_mode":{3},"work_code":{4}}}'
$LegacyLogRowJson = '{{"device_user_id":"{1}","punch_time":"{0}","verify_mode":{2},"inout_mode":{3},"work_code":{4},"terminal_machine":{5},"enroll_machine":{6},"legacy":true}}'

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
        $rows.Add([string]::Format($Invariant, $LegacyLogRecordLayout, [object[]]@($year, $month, $day, $hour, $minute,
                    [long]$enroll, [int]$verify, [int]$inOut, [int]$terminal, [int]$enrollMachine)))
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
        $rows.Add([string]::Format($Invariant, $LogRecordLayout, [object[]]@($year, $month, $day, $hour, $minute, $second,
                    $id, [int]$verify, [int]$inOut, [int]$workCode)))
    }
    return , $rows
}

function Measure-LogSet($Records, [long]$Reported, [long]$Users) {
    $ids = [System.Collections.Generic.HashSet[string]]::new([System.StringComparer]::Ordinal)
    $suspicious = [long]0
    $latestPlausibleYear = [datetime]::UtcNow.Year + 1
    $parsed = [datetime]::MinValue
    $styles = [System.Globalization.DateTimeStyles]::None
    foreach ($record in $Records) {
        $timeEnd = $record.IndexOf($LogFieldEnd)
        $idEnd = $record.IndexOf($LogFieldEnd, $timeEnd + 1)
        [void]$ids.Add($record.Substring($timeEnd + 1, $idEnd - $timeEnd - 1))
        if (-not [datetime]::TryParseExact($record.Substring(0, $timeEnd), $DeviceTimeFormat, $Invariant, $styles, [ref]$parsed)) {
            $suspicious += 1
            continue
        }
        if ($parsed.Year -le 2005 -or $parsed.Year -gt $latestPlausibleYear) { $suspicious += 1 }
        if ($parsed.Year -eq 2000 -and $parsed.Month -eq 1 -and $parsed.Day -eq 1) { $suspicious += 3 }
    }
    $count = [long]$Records.Count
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

# The user id of a log record, already cleaned and checked by its reader.
function Get-LogRecordUserId([string]$Record) {
    $timeEnd = $Record.IndexOf($LogFieldEnd)
    return $Record.Substring($timeEnd + 1, $Record.IndexOf($LogFieldEnd, $timeEnd + 1) - $timeEnd - 1)
}

# A punch read by both readers is kept once, in the form read first (legacy).
function Merge-LogSets($Legacy, $Ssr) {
    $merged = New-RecordList
    $seen = [System.Collections.Generic.HashSet[string]]::new([System.StringComparer]::Ordinal)
    foreach ($list in @($Legacy, $Ssr)) {
        foreach ($record in $list) {
            if ($seen.Add($record.Substring(0, $record.IndexOf($LogKeyEnd)))) { $merged.Add($record) }
        }
    }
    return , $merged
}

# Sorted by punch time, then user id, both as ordinal text; equal keys keep read order.
function Sort-LogRecords($Records) {
    $items = $Records.ToArray()
    $keys = [string[]]::new($items.Length)
    for ($i = 0; $i -lt $items.Length; $i++) {
        $record = $items[$i]
        $idEnd = $record.IndexOf($LogFieldEnd, $record.IndexOf($LogFieldEnd) + 1)
        $keys[$i] = [string]::Concat($record.Substring(0, $idEnd + 1), $i.ToString('D10', $Invariant))
    }
    # Typed as Array so the items are sorted in place and not as a converted copy.
    [System.Array]::Sort([System.Array]$keys, [System.Array]$items, [System.Collections.IComparer][System.StringComparer]::Ordinal)
    return , $items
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
    $mode = [string]::Format($Invariant,
        'AC800_HIGH_RATE_LOGS_SELECTED={0} LEGACY={1} SSR={2} MERGED={3} DEVICE={4} UNIQUE_IDS={5} SUSPICIOUS={6} SCORE={7}',
        $best.name, $legacy.Count, $ssr.Count, $merged.Count, $reported,
        $best.measure.unique_ids, $best.measure.suspicious, $best.measure.score)
    $legacyCount = $legacy.Count
    $ssrCount = $ssr.Count
    # The sets not chosen are let go before the answer is sorted and written.
    $chosen = $best.rows
    $legacy = $null; $ssr = $null; $merged = $null; $candidate = $null; $best.rows = $null
    [System.GC]::Collect()
    $rows = Sort-LogRecords $chosen
    $chosen = $null
    # and so are the sort's keys, before the answer's text is built.
    [System.GC]::Collect()
    $recordCount = $reported
    if ($recordCount -le 0) { $recordCount = [long]$rows.Count }
    $watch.Stop()
    Out-JsonWithLogRecords @{
        ok                  = $true
        count               = $rows.Count
        returned_count      = $rows.Count
        record_count        = $recordCount
        legacy_count        = $legacyCount
        ssr_count           = $ssrCount
        selected_source     = $best.name
        selected_unique_ids = $best.measure.unique_ids
        selected_suspicious = $best.measure.suspicious
        user_count          = $users
        serial_no           = (Clean-Text $serial)
        product             = (Clean-Text $product)
        duration_ms         = [long]$watch.ElapsedMilliseconds
        mode                = $mode
    } $rows
}

# ---------------------------------------------------------------------------
# User roster reading
# ---------------------------------------------------------------------------

$MaxUserFetches = 4000
$MaxEnrollEntries = 30000

# The roster loops run once per user on terminals of thousands of users, where
# a PowerShell function call costs more than the SDK call itself. Where rows
# are already clean they are therefore not cleaned again, and the cleaning of
# the SDK's values is written inline with the patterns of Clean-Text, Clean-Id
# and Good-NumericId.

# Passwords the terminal gave for each user id during this run. They stay in
# the bridge: rows never carry them, and a user written back gets its own.
$KnownPasswords = [System.Collections.Generic.Dictionary[string, string]]::new([System.StringComparer]::Ordinal)

function Remember-Password([string]$Id, $Password, [bool]$Authoritative) {
    $text = ''
    if ($null -ne $Password) { $text = [string]$Password }
    $known = $null
    if ($Authoritative -or -not $KnownPasswords.TryGetValue($Id, [ref]$known) -or $known -eq '') {
        $KnownPasswords[$Id] = $text
    }
}

function UserName-Score($Name, $Id) {
    $clean = Clean-Text $Name
    if ($clean -eq '') { return 0 }
    if ([string]::Equals($clean, (Clean-Id $Id), [System.StringComparison]::OrdinalIgnoreCase) -or $DigitsOnly.IsMatch($clean)) { return 1 }
    if ($AnyLetter.IsMatch($clean)) { return 5 }
    return 2
}

function Better-UserName($Current, $Candidate, $Id) {
    $currentName = Clean-Text $Current
    $candidateName = Clean-Text $Candidate
    $currentScore = UserName-Score $currentName $Id
    $candidateScore = UserName-Score $candidateName $Id
    if ($candidateScore -gt $currentScore -or
        ($candidateScore -eq $currentScore -and $candidateScore -ge 5 -and $candidateName.Length -gt $currentName.Length)) {
        return $candidateName
    }
    return $currentName
}

# Card of the user the SDK read last; empty without one.
function Read-LastUserCard($Sdk) {
    $card = ''
    try {
        $text = ''
        if ($Sdk.GetStrCardNumber([ref]$text) -and -not [string]::IsNullOrEmpty($text)) { $card = Clean-Card $text }
    } catch { }
    if ($card -eq '') {
        try {
            $number = 0
            if ($Sdk.GetCardNumber([ref]$number) -and $number -ne 0) { $card = Clean-Card $number }
        } catch { }
    }
    return $card
}

function New-DeviceUserRow([string]$Id, $Name, [int]$Privilege, [bool]$Enabled, $Card, $Source) {
    return @{
        device_user_id = $Id
        name           = (Clean-Text $Name)
        privilege      = $Privilege
        enabled        = $Enabled
        card_no        = (Clean-Card $Card)
        source         = (Clean-Text $Source)
    }
}

# Merges what another source says about a known user: the better name, a card
# when none is known yet, the higher privilege. $Known is a clean row, so an
# equal name needs no scoring.
function Merge-DeviceUserRow($Known, $Row) {
    $name = [string]$Row.name
    if (-not [string]::Equals($Known.name, $name, [System.StringComparison]::Ordinal)) {
        $Known.name = Better-UserName $Known.name $name $Known.device_user_id
    }
    if ($Known.card_no -eq '' -and -not [string]::IsNullOrEmpty([string]$Row.card_no)) {
        $Known.card_no = Clean-Card $Row.card_no
    }
    if ([int]$Row.privilege -gt [int]$Known.privilege) { $Known.privilege = [int]$Row.privilege }
}

function Read-UserEnumeration($Sdk, [int]$Machine, [bool]$Ssr) {
    $rows = New-RecordList
    try {
        if (-not $Sdk.ReadAllUserID($Machine)) { return , $rows }
    } catch { return , $rows }
    $source = 'GetAllUserInfo'
    if ($Ssr) { $source = 'SSR_GetAllUserInfo' }
    for ($fetch = 0; $fetch -lt $MaxUserFetches; $fetch++) {
        $name = ''; $password = ''; $privilege = 0; $enabled = $false
        $more = $false
        try {
            if ($Ssr) {
                $id = ''
                $more = $Sdk.SSR_GetAllUserInfo($Machine, [ref]$id, [ref]$name, [ref]$password, [ref]$privilege, [ref]$enabled)
            } else {
                $id = 0
                $more = $Sdk.GetAllUserInfo($Machine, [ref]$id, [ref]$name, [ref]$password, [ref]$privilege, [ref]$enabled)
            }
        } catch { $more = $false }
        if (-not $more) { break }
        $cleanId = $WhiteSpace.Replace($ControlChars.Replace([string]$id, ''), '')
        if ($cleanId.Length -gt 10 -or -not $DigitsOnly.IsMatch($cleanId) -or [long]::Parse($cleanId, $Invariant) -le 0) { continue }
        $card = ''
        try {
            $text = ''
            if ($Sdk.GetStrCardNumber([ref]$text) -and -not [string]::IsNullOrEmpty($text)) { $card = Clean-Card $text }
        } catch { }
        if ($card -eq '') {
            try {
                $number = 0
                if ($Sdk.GetCardNumber([ref]$number) -and $number -ne 0) { $card = Clean-Card $number }
            } catch { }
        }
        $known = $null
        if (-not $KnownPasswords.TryGetValue($cleanId, [ref]$known) -or $known -eq '') { $KnownPasswords[$cleanId] = [string]$password }
        $rows.Add(@{
                device_user_id = $cleanId
                name           = $ControlChars.Replace([string]$name, '').Trim()
                password       = [string]$password
                privilege      = [int]$privilege
                enabled        = [bool]$enabled
                card_no        = $card
                source         = $source
            })
    }
    return , $rows
}

# The enumeration rows this run read last, for the lookups by id that fall
# back on them: on firmware whose lookup fails they would otherwise read both
# enumerations once per user. A user this run wrote or deleted since is looked
# for in a fresh read.
$EnumerationCache = @{ legacy = $null; ssr = $null; index = $null }
$IdsWrittenSinceRead = [System.Collections.Generic.HashSet[string]]::new([System.StringComparer]::Ordinal)

function Read-UsersLegacy($Sdk, [int]$Machine) {
    $rows = Read-UserEnumeration $Sdk $Machine $false
    $EnumerationCache.legacy = $rows
    $EnumerationCache.index = $null
    return , $rows
}

function Read-UsersSSR($Sdk, [int]$Machine) {
    $rows = Read-UserEnumeration $Sdk $Machine $true
    $EnumerationCache.ssr = $rows
    $EnumerationCache.index = $null
    return , $rows
}

function Register-UserWrite([string]$Id) {
    [void]$IdsWrittenSinceRead.Add((Get-IdMatchKey $Id))
}

# The first enumeration row of each user, legacy rows before SSR rows, by id match key.
function Get-EnumeratedUserIndex($Sdk, [int]$Machine, [string]$Key) {
    if ($null -eq $EnumerationCache.legacy -or $null -eq $EnumerationCache.ssr -or $IdsWrittenSinceRead.Contains($Key)) {
        $IdsWrittenSinceRead.Clear()
        $EnumerationCache.legacy = New-RecordList
        try { [void](Read-UsersLegacy $Sdk $Machine) } catch { }
        $EnumerationCache.ssr = New-RecordList
        try { [void](Read-UsersSSR $Sdk $Machine) } catch { }
        $EnumerationCache.index = $null
    }
    if ($null -eq $EnumerationCache.index) {
        $index = [System.Collections.Generic.Dictionary[string, object]]::new([System.StringComparer]::Ordinal)
        foreach ($list in @($EnumerationCache.legacy, $EnumerationCache.ssr)) {
            foreach ($row in $list) {
                $rowKey = Get-IdMatchKey $row.device_user_id
                if (-not $index.ContainsKey($rowKey)) { $index[$rowKey] = $row }
            }
        }
        $EnumerationCache.index = $index
    }
    return , $EnumerationCache.index
}

function Read-ExactUser($Sdk, [int]$Machine, [string]$WantedId) {
    $name = ''; $password = ''; $privilege = 0; $enabled = $false
    $mode = $null
    if (Good-NumericId $WantedId) {
        $number = ConvertTo-NumericId $WantedId
        if ($null -ne $number) {
            try {
                if ($Sdk.GetUserInfo($Machine, $number, [ref]$name, [ref]$password, [ref]$privilege, [ref]$enabled)) { $mode = 'LEGACY' }
            } catch { }
        }
    }
    if ($null -eq $mode) {
        $name = ''; $password = ''; $privilege = 0; $enabled = $false
        try {
            if ($Sdk.SSR_GetUserInfo($Machine, $WantedId, [ref]$name, [ref]$password, [ref]$privilege, [ref]$enabled)) { $mode = 'SSR' }
        } catch { }
    }
    if ($null -eq $mode) { return $null }
    $id = Clean-Id $WantedId
    $card = Read-LastUserCard $Sdk
    Remember-Password $id $password $true
    return @{
        device_user_id = $id
        name           = (Clean-Text $name)
        password       = [string]$password
        privilege      = [int]$privilege
        enabled        = [bool]$enabled
        card_no        = $card
        mode           = $mode
    }
}

function Read-ExactUserRobust($Sdk, [int]$Machine, [string]$WantedId) {
    $record = Read-ExactUser $Sdk $Machine $WantedId
    if ($null -ne $record) { return $record }
    $key = Get-IdMatchKey $WantedId
    $row = $null
    if (-not (Get-EnumeratedUserIndex $Sdk $Machine $key).TryGetValue($key, [ref]$row)) { return $null }
    # A lookup under the terminal's own spelling (7 for 007) gives the stored record.
    $listedId = Clean-Id $row.device_user_id
    if ($listedId -cne (Clean-Id $WantedId)) {
        $record = Read-ExactUser $Sdk $Machine $listedId
        if ($null -ne $record) { return $record }
    }
    # The terminal's own spelling of the id, so that writing the record back
    # by text cannot create a second user.
    return @{
        device_user_id = $listedId
        name           = (Clean-Text $row.name)
        password       = ''
        privilege      = [int]$row.privilege
        enabled        = [bool]$row.enabled
        card_no        = (Clean-Card $row.card_no)
        mode           = 'ENUM_' + $row.source
    }
}

function Read-UsersByEnrollList($Sdk, [int]$Machine) {
    $rows = New-RecordList
    try {
        if (-not $Sdk.ReadAllUserID($Machine)) { return , $rows }
    } catch { return , $rows }
    $order = [System.Collections.Generic.List[string]]::new()
    $entries = [System.Collections.Generic.Dictionary[string, object]]::new([System.StringComparer]::Ordinal)
    for ($i = 0; $i -lt $MaxEnrollEntries; $i++) {
        $id = 0; $enrollMachine = 0; $backup = 0; $privilege = 0; $enabled = 0
        $more = $false
        try {
            $more = $Sdk.GetAllUserID($Machine, [ref]$id, [ref]$enrollMachine, [ref]$backup, [ref]$privilege, [ref]$enabled)
        } catch { $more = $false }
        if (-not $more) { break }
        $cleanId = Clean-Id $id
        if (-not (Good-Id $cleanId)) { continue }
        $known = $null
        if ($entries.TryGetValue($cleanId, [ref]$known)) {
            if ([int]$privilege -gt $known.privilege) { $known.privilege = [int]$privilege }
        } else {
            $entries[$cleanId] = @{ privilege = [int]$privilege; enabled = ([int]$enabled -ne 0) }
            $order.Add($cleanId)
        }
    }
    foreach ($id in $order) {
        $record = $null
        try { $record = Read-ExactUserRobust $Sdk $Machine $id } catch { $record = $null }
        if ($null -eq $record) {
            $record = @{ name = ''; privilege = $entries[$id].privilege; enabled = $entries[$id].enabled; card_no = '' }
        }
        $rows.Add((New-DeviceUserRow $id $record.name ([int]$record.privilege) ([bool]$record.enabled) $record.card_no 'GetAllUserID'))
    }
    return , $rows
}

function Get-NumericIdValue([string]$Id) {
    if (Good-NumericId $Id) { return [long]::Parse($Id, $Invariant) }
    return [long]-1
}

function Read-UsersNumericScan($Sdk, [int]$Machine, [long]$Expected, $SeedMap) {
    $map = [System.Collections.Generic.Dictionary[string, object]]::new([System.StringComparer]::Ordinal)
    $values = [System.Collections.Generic.HashSet[long]]::new()
    $maxSeen = [long]0
    foreach ($key in $SeedMap.Keys) {
        $map[$key] = $SeedMap[$key]
        $value = Get-NumericIdValue $key
        if ($value -gt 0) {
            [void]$values.Add($value)
            if ($value -gt $maxSeen) { $maxSeen = $value }
        }
    }
    $ranges = [System.Collections.Generic.List[long[]]]::new()
    $ranges.Add([long[]](1, 2500))
    $ranges.Add([long[]](9000, 16000))
    $ranges.Add([long[]](2501, 8999))
    $ranges.Add([long[]](16001, 25000))
    $maxId = [long]25000
    if ($maxSeen -gt 16000) {
        $ranges.Add([long[]]([Math]::Max([long]1, $maxSeen - 3000), [Math]::Min([long]50000, $maxSeen + 5000)))
        if ($ranges[4][1] -gt $maxId) { $maxId = $ranges[4][1] }
    }
    $probed = [System.Collections.Generic.HashSet[long]]::new()
    $attempted = 0
    $found = 0
    $done = $false
    foreach ($range in $ranges) {
        for ($id = $range[0]; $id -le $range[1]; $id++) {
            if ($Expected -gt 0 -and $map.Count -ge $Expected) { $done = $true; break }
            # An id known under another spelling (leading zeros) is the same user.
            if ($values.Contains($id) -or -not $probed.Add($id)) { continue }
            $attempted++
            $text = $id.ToString($Invariant)
            $record = $null
            try { $record = Read-ExactUser $Sdk $Machine $text } catch { $record = $null }
            if ($null -ne $record) {
                $map[$text] = New-DeviceUserRow $text $record.name ([int]$record.privilege) ([bool]$record.enabled) $record.card_no 'NUMERIC_SCAN'
                [void]$values.Add($id)
                $found++
            }
        }
        if ($done) { break }
    }
    return @{ map = $map; attempted = $attempted; found = $found; max_id = $maxId; max_seen = $maxSeen }
}

# Rows of a map by id, ascending by the id's numeric value.
function Get-SortedUserRows($Map) {
    $rows = New-RecordList
    $keys = [System.Collections.Generic.List[long]]::new()
    foreach ($id in $Map.Keys) {
        if ($id.Length -gt 10 -or -not $DigitsOnly.IsMatch($id)) { continue }
        $value = [long]::Parse($id, $Invariant)
        if ($value -le 0) { continue }
        $rows.Add($Map[$id])
        $keys.Add($value)
    }
    $items = $rows.ToArray()
    [System.Array]::Sort([System.Array]$keys.ToArray(), [System.Array]$items)
    $sorted = New-RecordList
    $sorted.AddRange($items)
    return , $sorted
}

function Add-RowsToUserMap($Map, $Rows) {
    foreach ($row in $Rows) {
        $id = $WhiteSpace.Replace($ControlChars.Replace([string]$row.device_user_id, ''), '')
        if ($id.Length -gt 10 -or -not $DigitsOnly.IsMatch($id) -or [long]::Parse($id, $Invariant) -le 0) { continue }
        $known = $null
        if ($Map.TryGetValue($id, [ref]$known)) {
            Merge-DeviceUserRow $known $row
        } else {
            $card = [string]$row.card_no
            if ($card -ne '') { $card = Clean-Card $card }
            $Map[$id] = @{
                device_user_id = $id
                name           = $ControlChars.Replace([string]$row.name, '').Trim()
                privilege      = [int]$row.privilege
                enabled        = [bool]$row.enabled
                card_no        = $card
                source         = $ControlChars.Replace([string]$row.source, '').Trim()
            }
        }
    }
}

function New-UserMap {
    return , ([System.Collections.Generic.Dictionary[string, object]]::new([System.StringComparer]::Ordinal))
}

function To-UserMap($Rows) {
    $map = New-UserMap
    Add-RowsToUserMap $map $Rows
    return , $map
}

function Read-Users($Sdk, [int]$Machine) {
    $expected = [long]0
    try { $expected = [long](Get-DeviceUserCount) } catch { }
    $byList = New-RecordList
    try { $byList = Read-UsersByEnrollList $Sdk $Machine } catch { }
    $legacy = New-RecordList
    try { $legacy = Read-UsersLegacy $Sdk $Machine } catch { }
    $ssr = New-RecordList
    try { $ssr = Read-UsersSSR $Sdk $Machine } catch { }
    $map = New-UserMap
    Add-RowsToUserMap $map $byList
    Add-RowsToUserMap $map $legacy
    Add-RowsToUserMap $map $ssr

    $logIds = [System.Collections.Generic.List[string]]::new()
    if ($expected -gt 0 -and $map.Count -lt $expected) {
        $records = New-RecordList
        try { $records = Read-LogsLegacy $Sdk $Machine } catch { }
        if ($records.Count -eq 0) {
            try { $records = Read-LogsSSR $Sdk $Machine } catch { }
        }
        $seen = [System.Collections.Generic.HashSet[string]]::new([System.StringComparer]::Ordinal)
        foreach ($record in $records) {
            $id = Get-LogRecordUserId $record
            if ($seen.Add($id)) { $logIds.Add($id) }
        }
        foreach ($id in $logIds) {
            if ($map.ContainsKey($id)) { continue }
            $found = $null
            try { $found = Read-ExactUser $Sdk $Machine $id } catch { $found = $null }
            if ($null -ne $found) {
                $map[$id] = New-DeviceUserRow $id $found.name ([int]$found.privilege) ([bool]$found.enabled) $found.card_no 'LOG_ID_RECOVERY'
            }
        }
    }

    $scan = @{ found = 0; attempted = 0; max_id = 0 }
    if ($expected -gt 0 -and $map.Count -lt $expected) {
        try {
            $result = Read-UsersNumericScan $Sdk $Machine $expected $map
            $map = $result.map
            $scan = $result
        } catch { }
    }

    $rows = Get-SortedUserRows $map
    $mode = [string]::Format($Invariant, 'AC800 SAFE NUMERIC IDs={0} LEGACY={1} SSR={2} LOGIDS={3} SCANFOUND={4} SCANMAX={5} DEVICE={6}',
        $byList.Count, $legacy.Count, $ssr.Count, $logIds.Count, $scan.found, $scan.max_id, $expected)
    return @{
        rows           = $rows
        mode           = $mode
        id_count       = $byList.Count
        legacy_count   = $legacy.Count
        ssr_count      = $ssr.Count
        log_id_count   = $logIds.Count
        device_count   = $expected
        scan_found     = $scan.found
        scan_attempted = $scan.attempted
        scan_max       = $scan.max_id
        strict_numeric = $true
    }
}

function Select-CurrentUsers([long]$Expected, $Legacy, $Ssr) {
    if ($Expected -gt 0 -and $Legacy.Count -eq $Expected) { return @{ map = $Legacy; label = 'LEGACY_EXACT' } }
    if ($Expected -gt 0 -and $Ssr.Count -eq $Expected) { return @{ map = $Ssr; label = 'SSR_EXACT' } }
    $union = New-UserMap
    foreach ($id in $Legacy.Keys) { $union[$id] = $Legacy[$id].Clone() }
    foreach ($id in $Ssr.Keys) {
        $known = $null
        if ($union.TryGetValue($id, [ref]$known)) {
            if (-not [string]::Equals($known.name, $Ssr[$id].name, [System.StringComparison]::Ordinal)) {
                $known.name = Better-UserName $known.name $Ssr[$id].name $id
            }
            if ($known.card_no -eq '' -and $Ssr[$id].card_no -ne '') { $known.card_no = $Ssr[$id].card_no }
        } else {
            $union[$id] = $Ssr[$id].Clone()
        }
    }
    if ($Expected -le 0) { return @{ map = $union; label = 'NO_DEVICE_COUNT_UNION' } }
    if ($union.Count -eq $Expected) { return @{ map = $union; label = 'UNION_EXACT' } }
    $sets = @(@{ name = 'LEGACY'; map = $Legacy }, @{ name = 'SSR'; map = $Ssr }, @{ name = 'UNION'; map = $union })
    $best = $null
    foreach ($set in $sets) {
        if ($set.map.Count -le $Expected -and ($null -eq $best -or $set.map.Count -gt $best.map.Count)) { $best = $set }
    }
    if ($null -ne $best) { return @{ map = $best.map; label = $best.name + '_PARTIAL' } }
    foreach ($set in $sets) {
        if ($null -eq $best -or $set.map.Count -lt $best.map.Count) { $best = $set }
    }
    return @{ map = $best.map; label = $best.name + '_OVERRUN' }
}

function Read-UsersFast($Sdk, [int]$Machine, $SeedIds) {
    $watch = [System.Diagnostics.Stopwatch]::StartNew()
    $expected = [long]0
    try { $expected = [long](Get-DeviceUserCount) } catch { }
    $legacyRows = New-RecordList
    try { $legacyRows = Read-UsersLegacy $Sdk $Machine } catch { }
    $ssrRows = New-RecordList
    try { $ssrRows = Read-UsersSSR $Sdk $Machine } catch { }
    $legacy = To-UserMap $legacyRows
    $ssr = To-UserMap $ssrRows
    $selection = Select-CurrentUsers $expected $legacy $ssr

    $selected = New-UserMap
    foreach ($id in $selection.map.Keys) {
        $row = $selection.map[$id].Clone()
        $other = $null
        if ($legacy.TryGetValue($id, [ref]$other)) { Merge-DeviceUserRow $row $other }
        if ($ssr.TryGetValue($id, [ref]$other)) { Merge-DeviceUserRow $row $other }
        $selected[$id] = $row
    }
    foreach ($id in @($selected.Keys)) {
        $row = $selected[$id]
        if ($AnyLetter.IsMatch($row.name) -and -not [string]::Equals($row.name, $id, [System.StringComparison]::OrdinalIgnoreCase)) { continue }
        $record = $null
        try { $record = Read-ExactUser $Sdk $Machine $id } catch { $record = $null }
        if ($null -ne $record) { Merge-DeviceUserRow $row $record }
    }
    $rows = Get-SortedUserRows $selected
    $watch.Stop()
    $mode = [string]::Format($Invariant, 'AC800_CURRENT_USERS {0} LEGACY={1} SSR={2} FOUND={3} DEVICE={4}',
        $selection.label, $legacy.Count, $ssr.Count, $rows.Count, $expected)
    return @{
        rows           = $rows
        count          = $rows.Count
        device_count   = $expected
        duration_ms    = [long]$watch.ElapsedMilliseconds
        mode           = $mode
        strict_numeric = $true
    }
}

function Read-UsersSeeded($Sdk, [int]$Machine, $SeedIds) {
    return Read-UsersFast $Sdk $Machine (New-RecordList)
}

# The payload's optional device_user_ids, each through Clean-Id.
function Read-SeedIds {
    $ids = [System.Collections.Generic.List[string]]::new()
    try {
        $payload = Read-Payload $false
        if ($payload -is [System.Management.Automation.PSCustomObject] -and $null -ne $payload.PSObject.Properties['device_user_ids']) {
            foreach ($value in @($payload.device_user_ids)) {
                if ($null -ne $value) { $ids.Add((Clean-Id $value)) }
            }
        }
    } catch { $ids.Clear() }
    return , $ids
}

function Invoke-Users {
    $read = Read-Users $zk $MachineNo
    Out-Json @{
        ok                    = $true
        rows                  = $read.rows
        count                 = $read.rows.Count
        mode                  = $read.mode
        device_reported_count = $read.device_count
        id_count              = $read.id_count
        log_id_count          = $read.log_id_count
        legacy_count          = $read.legacy_count
        ssr_count             = $read.ssr_count
        scan_found            = $read.scan_found
        scan_attempted        = $read.scan_attempted
        scan_max              = $read.scan_max
        strict_numeric        = $true
    }
}

function Invoke-UsersFast {
    $seeds = Read-SeedIds
    $read = Read-UsersFast $zk $MachineNo $seeds
    $named = 0
    foreach ($row in $read.rows) { if ($row.name -ne '') { $named++ } }
    Out-Json @{
        ok                    = $true
        rows                  = $read.rows
        count                 = $read.count
        named_count           = $named
        duration_ms           = $read.duration_ms
        mode                  = $read.mode
        device_reported_count = $read.device_count
        strict_numeric        = $true
    }
}

function Invoke-UsersSeeded {
    $seeds = Read-SeedIds
    $read = Read-UsersSeeded $zk $MachineNo $seeds
    Out-Json @{
        ok                    = $true
        rows                  = $read.rows
        count                 = $read.count
        mode                  = $read.mode
        device_reported_count = $read.device_count
        strict_numeric        = $true
    }
}

# ---------------------------------------------------------------------------
# User roster writing
# ---------------------------------------------------------------------------

$KeepCard = '__KEEP__'
$NoPrivilegeOverride = -999

function Get-WrittenPrivilege([int]$Privilege) {
    if ($Privilege -eq 0) { return 0 }
    return 3
}

function Set-UserRecord($Sdk, [int]$Machine, $Record, [string]$CardOverride = '__KEEP__', [int]$PrivilegeOverride = -999) {
    try {
        if ($null -eq $Record) { return $false }
        $id = Clean-Id $Record.device_user_id
        if (-not (Good-Id $id)) { return $false }
        $name = ''
        if ($null -ne $Record.name) { $name = [string]$Record.name }
        $password = ''
        if ($null -ne $Record.password) { $password = [string]$Record.password }
        $privilege = [int]$Record.privilege
        if ($PrivilegeOverride -ne $NoPrivilegeOverride) { $privilege = $PrivilegeOverride }
        $privilege = Get-WrittenPrivilege $privilege
        $enabled = [bool]$Record.enabled
        $card = Clean-Card $Record.card_no
        $explicit = -not [string]::Equals($CardOverride, $KeepCard, [System.StringComparison]::OrdinalIgnoreCase)
        if ($explicit) { $card = Clean-Card $CardOverride }

        try {
            if ($card -ne '') {
                [void]$Sdk.SetStrCardNumber($card)
            } elseif ($explicit) {
                [void]$Sdk.SetStrCardNumber('')
                try { [void]$Sdk.SetCardNumber(0) } catch { }
            }
        } catch { }

        $written = $false
        if (Good-NumericId $id) {
            $number = ConvertTo-NumericId $id
            if ($null -ne $number) {
                try { $written = [bool]$Sdk.SetUserInfo($Machine, $number, $name, $password, $privilege, $enabled) } catch { $written = $false }
            }
        }
        if (-not $written) {
            try { $written = [bool]$Sdk.SSR_SetUserInfo($Machine, $id, $name, $password, $privilege, $enabled) } catch { $written = $false }
        }
        if ($written) { Register-UserWrite $id }
        return $written
    } catch {
        return $false
    }
}

# Names go to the terminal as printable ASCII only.
function Get-AsciiName($Name, [string]$Id) {
    $ascii = [regex]::Replace((Clean-Text $Name), '[^\u0020-\u007E]', '').Trim()
    if ($ascii -eq '') { return 'Employee ' + $Id }
    return $ascii
}

# The key under which a numeric id is matched between the payload and the
# terminal: the terminal answers a numeric write of 0042 as user 42.
function Get-NumericIdKey([string]$Id) {
    return [long]::Parse($Id, $Invariant).ToString($Invariant)
}

function Get-PayloadRecordValue($Record, [string]$Name) {
    if ($Record -isnot [System.Management.Automation.PSCustomObject]) { return $null }
    $property = $Record.PSObject.Properties[$Name]
    if ($null -eq $property) { return $null }
    # The comma keeps a one-element list a list, so it is not taken for its element.
    return , $property.Value
}

# A record's text field; a list or an object where a single value belongs reads as empty.
function Get-PayloadRecordText($Record, [string]$Name) {
    return ConvertTo-ScalarText (Get-PayloadRecordValue $Record $Name)
}

function Invoke-UpsertUsers {
    $watch = [System.Diagnostics.Stopwatch]::StartNew()
    $records = ConvertTo-RecordList (Read-Payload $true)
    # Every privilege is read before anything is written, so a batch with an
    # unreadable one fails as a whole instead of half-way through.
    $privileges = [System.Collections.Generic.List[int]]::new()
    foreach ($record in $records) {
        $privileges.Add((Get-WrittenPrivilege (Get-PayloadWholeNumber $record 'privilege')))
    }

    $before = Read-UsersFast $zk $MachineNo (New-RecordList)
    $beforeMap = New-UserMap
    foreach ($row in $before.rows) { $beforeMap[(Get-NumericIdKey $row.device_user_id)] = $row }

    $failed = [System.Collections.Generic.List[string]]::new()
    $requested = [System.Collections.Generic.List[string]]::new()
    $updated = 0
    $switchedOff = $false
    try {
        try { [void]$zk.EnableDevice($MachineNo, $false) } catch { }
        $switchedOff = $true
        for ($i = 0; $i -lt $records.Count; $i++) {
            $record = $records[$i]
            $id = Clean-Id (Get-PayloadRecordText $record 'device_user_id')
            if (-not (Good-NumericId $id)) {
                $id = Clean-Id (Get-PayloadRecordText $record 'employee_code')
                if (-not (Good-NumericId $id)) { $failed.Add($id); continue }
            }
            $requested.Add($id)
            $privilege = $privileges[$i]
            $enabled = $true
            $existingCard = ''
            $existing = $null
            if ($beforeMap.TryGetValue((Get-NumericIdKey $id), [ref]$existing)) {
                $enabled = [bool]$existing.enabled
                $existingCard = Clean-Card $existing.card_no
            }
            $card = Clean-Card (Get-PayloadRecordText $record 'card_no')
            if ($card -eq '') { $card = $existingCard }
            # A user that exists keeps the password the terminal holds for it;
            # one the before-read did not enumerate is looked up for it.
            $password = ''
            $known = $null
            if (-not $KnownPasswords.ContainsKey($id)) {
                try { [void](Read-ExactUser $zk $MachineNo $id) } catch { }
            }
            if ($KnownPasswords.TryGetValue($id, [ref]$known)) { $password = $known }
            $user = @{
                device_user_id = $id
                name           = (Get-AsciiName (Get-PayloadRecordText $record 'name') $id)
                password       = $password
                privilege      = $privilege
                enabled        = $enabled
                card_no        = $card
            }
            $written = $false
            try { $written = Set-UserRecord $zk $MachineNo $user $KeepCard $privilege } catch { $written = $false }
            if ($written) { $updated++ } else { $failed.Add($id) }
        }
    } finally {
        if ($switchedOff) {
            # The terminal is switched on again on every way out of the batch.
            try { [void]$zk.RefreshData($MachineNo) } catch { }
            try { [void]$zk.EnableDevice($MachineNo, $true) } catch { }
        }
    }
    Start-Sleep -Milliseconds 100

    $after = Read-UsersFast $zk $MachineNo (New-RecordList)
    $present = [System.Collections.Generic.HashSet[string]]::new([System.StringComparer]::Ordinal)
    foreach ($row in $after.rows) {
        $id = Clean-Id $row.device_user_id
        if (Good-NumericId $id) { [void]$present.Add((Get-NumericIdKey $id)) }
    }
    $verifiedIds = [System.Collections.Generic.List[object]]::new()
    foreach ($id in $requested) {
        if ($present.Contains((Get-NumericIdKey $id))) { $verifiedIds.Add($id) }
        elseif (-not $failed.Contains($id)) { $failed.Add($id) }
    }
    $failedSorted = [System.Collections.Generic.SortedSet[string]]::new([System.StringComparer]::Ordinal)
    foreach ($id in $failed) { [void]$failedSorted.Add($id) }
    $failedList = [System.Collections.Generic.List[object]]::new()
    foreach ($id in $failedSorted) { $failedList.Add($id) }
    $watch.Stop()
    Out-Json @{
        ok               = ($failedList.Count -eq 0 -and $verifiedIds.Count -eq $requested.Count)
        updated          = $updated
        verified         = $verifiedIds.Count
        verified_ids     = $verifiedIds
        failed           = $failedList
        requested        = $requested.Count
        device_count     = $after.device_count
        duration_ms      = [long]$watch.ElapsedMilliseconds
        browse_before_ms = $before.duration_ms
        browse_after_ms  = $after.duration_ms
        mode             = 'AC800_HIGH_RATE_UPLOAD_V510'
    }
}

# The id under which SDK calls name a user: as the terminal spells it in its
# roster row (7 for 007), or as asked where there is no row. Answers keep the
# id asked for.
function Get-DeviceUserId($Row, [string]$Id) {
    if ($null -eq $Row) { return $Id }
    return (Clean-Id $Row.device_user_id)
}

# The first row of a roster read that names the same user as the id, or $null.
function Find-RosterRow($Read, [string]$Id) {
    $key = Get-IdMatchKey $Id
    foreach ($row in $Read.rows) {
        if ([string]::Equals((Get-IdMatchKey $row.device_user_id), $key, [System.StringComparison]::Ordinal)) { return $row }
    }
    return $null
}

function Invoke-DeleteUser {
    $payload = Read-Payload $true
    $id = Clean-Id (Get-PayloadText $payload 'device_user_id')
    if (-not (Good-Id $id)) { throw 'DEVICE_USER_ID_REQUIRED' }
    $listed = Find-RosterRow (Read-Users $zk $MachineNo) $id
    if ($null -eq $listed) {
        Out-Json @{ ok = $true; already_absent = $true; device_user_id = $id }
    }
    # The user is deleted under the terminal's spelling of its id (7 for 007).
    $target = Clean-Id $listed.device_user_id
    $number = ConvertTo-NumericId $target
    $deleted = $false
    try { $deleted = [bool]$zk.SSR_DeleteEnrollData($MachineNo, $target, 12) } catch { $deleted = $false }
    if (-not $deleted -and $null -ne $number) {
        try { $deleted = [bool]$zk.DeleteEnrollData($MachineNo, $number, $MachineNo, 12) } catch { $deleted = $false }
    }
    if (-not $deleted) {
        for ($backup = 0; $backup -le 11; $backup++) {
            try { [void]$zk.SSR_DeleteEnrollData($MachineNo, $target, $backup) } catch { }
            if ($null -ne $number) {
                try { [void]$zk.DeleteEnrollData($MachineNo, $number, $MachineNo, $backup) } catch { }
            }
        }
    }
    Register-UserWrite $target
    try { [void]$zk.RefreshData($MachineNo) } catch { }
    Start-Sleep -Milliseconds 150
    $stillExists = ($null -ne (Find-RosterRow (Read-Users $zk $MachineNo) $id))
    Out-Json @{ ok = (-not $stillExists); device_user_id = $id; still_exists = $stillExists }
}

# ---------------------------------------------------------------------------
# Payload values shared by the biometric, enrolment and card actions
# ---------------------------------------------------------------------------

# A payload field as a whole number; a missing or null field is 0. A value that
# is no whole number raises a conversion error; so does a list or an object,
# also a list of one number, which PowerShell itself would convert. Every
# number field of every action is read here.
function Get-PayloadWholeNumber($Payload, [string]$Name) {
    if ($null -eq $Payload -or $Payload -isnot [System.Management.Automation.PSCustomObject]) { return 0 }
    $property = $Payload.PSObject.Properties[$Name]
    if ($null -eq $property -or $null -eq $property.Value) { return 0 }
    $value = $property.Value
    if ($value -is [System.Management.Automation.PSCustomObject] -or ($value -is [System.Collections.IEnumerable] -and $value -isnot [string])) {
        throw ([string]::Format($Invariant, 'Cannot convert the "{0}" value to a whole number.', $Name))
    }
    return [int]$value
}

# A payload flag: JSON true, a non-zero number or a non-empty text set it.
function Get-PayloadFlag($Payload, [string]$Name) {
    try {
        if ($null -eq $Payload -or $Payload -isnot [System.Management.Automation.PSCustomObject]) { return $false }
        $property = $Payload.PSObject.Properties[$Name]
        if ($null -eq $property -or $null -eq $property.Value) { return $false }
        $value = $property.Value
        if ($value -is [bool]) { return $value }
        if ($value -is [string]) { return $value -ne '' }
        if ($value -is [System.IFormattable] -and $value -isnot [System.Management.Automation.PSCustomObject]) { return ([double]$value -ne 0) }
    } catch { }
    return $false
}

function Limit-Number([int]$Value, [int]$Lowest, [int]$Highest) {
    if ($Value -lt $Lowest) { return $Lowest }
    if ($Value -gt $Highest) { return $Highest }
    return $Value
}

# The password the terminal holds for a user, so that writing the user back
# keeps it: the enumerations remember it, and a lookup by id confirms an empty one.
function Get-TerminalPassword($Sdk, [int]$Machine, [string]$Id) {
    $known = $null
    if ($KnownPasswords.TryGetValue($Id, [ref]$known) -and $known -ne '') { return $known }
    $record = $null
    try { $record = Read-ExactUser $Sdk $Machine $Id } catch { $record = $null }
    if ($null -ne $record) { return [string]$record.password }
    if ($null -ne $known) { return $known }
    return ''
}

# The id as the terminal spells it, for a write back that must not create a
# second user (007 written by text beside the terminal's 7): a numeric id with
# leading zeros takes the spelling the enumerations show, else its plain value.
function Get-TerminalIdSpelling($Sdk, [int]$Machine, [string]$Id) {
    $clean = Clean-Id $Id
    if (-not (Good-NumericId $clean)) { return $clean }
    $plain = [long]::Parse($clean, $Invariant).ToString($Invariant)
    if ($plain -ceq $clean) { return $clean }
    $row = $null
    $key = Get-IdMatchKey $clean
    if ((Get-EnumeratedUserIndex $Sdk $Machine $key).TryGetValue($key, [ref]$row)) { return (Clean-Id $row.device_user_id) }
    return $plain
}

# A roster row ready to be written back: name and password as the terminal's
# lookup by id gives them, where it answers, since the merged row may carry an
# enumeration's stand-in name (the enrolment number) instead of the stored one.
function Get-RowForWrite($Sdk, [int]$Machine, $Row) {
    $record = $Row.Clone()
    $id = Clean-Id $Row.device_user_id
    $exact = $null
    try { $exact = Read-ExactUser $Sdk $Machine $id } catch { $exact = $null }
    if ($null -ne $exact) {
        $record.name = $exact.name
        $record.password = $exact.password
    } else {
        $record.password = Get-TerminalPassword $Sdk $Machine $id
    }
    return $record
}

# A new user as the single-user actions create it: no password, no card.
function New-UserRecord([string]$Id, [string]$Name, [int]$Privilege) {
    return @{ device_user_id = $Id; name = $Name; password = ''; privilege = $Privilege; enabled = $true; card_no = '' }
}

# An exact user record ready to be written back: a record the enumeration
# fall-back found carries no password, so the remembered one is filled in.
function Complete-RecordPassword($Sdk, [int]$Machine, $Record) {
    if ([string]$Record.password -eq '') { $Record.password = Get-TerminalPassword $Sdk $Machine ([string]$Record.device_user_id) }
    return $Record
}

# ---------------------------------------------------------------------------
# Biometric templates
# ---------------------------------------------------------------------------

$MaxIndexEntries = 50000

function Read-FingerAlgorithm($Sdk, [int]$Machine) {
    $value = ''
    try { [void]$Sdk.GetSysOption($Machine, '~ZKFPVersion', [ref]$value) } catch { $value = '' }
    return Clean-Text $value
}

function Get-FingerStatus {
    $status = Get-StatusNumber 3
    if ($status -lt 0) { return 0 }
    return $status
}

function Get-RecordStatus {
    $status = Get-StatusNumber 6
    if ($status -lt 0) { return 0 }
    return $status
}

# One finger's template: the text call first, then the two numeric calls for a
# numeric id that fits them. A call that answers true ends the search, also
# with an empty text, which then means no template.
function Read-OneFingerTemplate($Sdk, [int]$Machine, [string]$Id, [int]$FingerIndex) {
    $data = ''; $length = 0
    $answered = $false
    try { $answered = [bool]$Sdk.SSR_GetUserTmpStr($Machine, $Id, $FingerIndex, [ref]$data, [ref]$length) } catch { $answered = $false }
    if (-not $answered -and (Good-NumericId $Id)) {
        $number = ConvertTo-NumericId $Id
        if ($null -ne $number) {
            $data = ''; $length = 0
            try { $answered = [bool]$Sdk.GetUserTmpExStr($Machine, $number, $FingerIndex, [ref]$data, [ref]$length) } catch { $answered = $false }
            if (-not $answered) {
                $data = ''; $length = 0
                try { $answered = [bool]$Sdk.GetUserTmpStr($Machine, $number, $FingerIndex, [ref]$data, [ref]$length) } catch { $answered = $false }
            }
        }
    }
    if (-not $answered -or $null -eq $data -or [string]::IsNullOrWhiteSpace([string]$data)) { return $null }
    return @{ finger_index = $FingerIndex; template_data = [string]$data; template_length = [int]$length }
}

# The user's templates in finger order; callers load the templates first.
# The batch actions run this for every user of the terminal, ten slots each,
# where a PowerShell function call per slot costs more than the SDK calls;
# the slot loop therefore applies the rules of Read-OneFingerTemplate inline.
function Read-FingerTemplates($Sdk, [int]$Machine, [string]$Id) {
    $algorithm = Read-FingerAlgorithm $Sdk $Machine
    $records = New-RecordList
    $number = $null
    if (Good-NumericId $Id) { $number = ConvertTo-NumericId $Id }
    for ($finger = 0; $finger -le 9; $finger++) {
        $data = ''; $length = 0
        $answered = $false
        try { $answered = [bool]$Sdk.SSR_GetUserTmpStr($Machine, $Id, $finger, [ref]$data, [ref]$length) } catch { $answered = $false }
        if (-not $answered -and $null -ne $number) {
            $data = ''; $length = 0
            try { $answered = [bool]$Sdk.GetUserTmpExStr($Machine, $number, $finger, [ref]$data, [ref]$length) } catch { $answered = $false }
            if (-not $answered) {
                $data = ''; $length = 0
                try { $answered = [bool]$Sdk.GetUserTmpStr($Machine, $number, $finger, [ref]$data, [ref]$length) } catch { $answered = $false }
            }
        }
        if (-not $answered -or $null -eq $data -or [string]::IsNullOrWhiteSpace([string]$data)) { continue }
        $records.Add(@{ finger_index = $finger; template_data = [string]$data; template_length = [int]$length; algorithm_version = $algorithm })
    }
    return , $records
}

# Finger slots by user from the enrolment entry list. Keys are the ids'
# numeric values in plain decimal, so 007 and 7 meet as the terminal does.
function Read-BiometricIndexMap($Sdk, [int]$Machine) {
    $map = [System.Collections.Generic.Dictionary[string, object]]::new([System.StringComparer]::Ordinal)
    try {
        if (-not $Sdk.ReadAllUserID($Machine)) { return , $map }
    } catch { return , $map }
    for ($i = 0; $i -lt $MaxIndexEntries; $i++) {
        $id = 0; $enrollMachine = 0; $backup = 0; $privilege = 0; $enabled = 1
        $more = $false
        try {
            $more = $Sdk.GetAllUserID($Machine, [ref]$id, [ref]$enrollMachine, [ref]$backup, [ref]$privilege, [ref]$enabled)
        } catch { $more = $false }
        if (-not $more) { break }
        $cleanId = $WhiteSpace.Replace($ControlChars.Replace([string]$id, ''), '')
        if ($cleanId.Length -gt 10 -or -not $DigitsOnly.IsMatch($cleanId)) { continue }
        $value = [long]::Parse($cleanId, $Invariant)
        if ($value -le 0) { continue }
        $finger = [int]$backup
        if ($finger -lt 0 -or $finger -gt 9) { continue }
        $key = $value.ToString($Invariant)
        $fingers = $null
        if (-not $map.TryGetValue($key, [ref]$fingers)) {
            $fingers = [System.Collections.Generic.List[int]]::new()
            $map[$key] = $fingers
        }
        if (-not $fingers.Contains($finger)) { $fingers.Add($finger) }
    }
    return , $map
}

# The distinct finger slots 0 to 9 of some templates and mapped fingers, ascending.
function Get-FingerIndexSet($Templates, $Mapped) {
    $set = [System.Collections.Generic.SortedSet[int]]::new()
    if ($null -ne $Mapped) { foreach ($finger in $Mapped) { if ($finger -ge 0 -and $finger -le 9) { [void]$set.Add([int]$finger) } } }
    if ($null -ne $Templates) {
        foreach ($record in $Templates) {
            $finger = [int]$record.finger_index
            if ($finger -ge 0 -and $finger -le 9) { [void]$set.Add($finger) }
        }
    }
    $list = [System.Collections.Generic.List[object]]::new()
    foreach ($finger in $set) { $list.Add($finger) }
    return , $list
}

function Get-MappedFingers($Map, [string]$Id) {
    $fingers = $null
    if ((Good-NumericId $Id) -and $Map.TryGetValue((Get-NumericIdKey $Id), [ref]$fingers)) { return , $fingers }
    return $null
}

# The roster of the batch and statistics actions: the current-user read, and
# the robust read in its place when that finds more of the terminal's users.
function Read-BiometricRoster {
    $read = Read-UsersFast $zk $MachineNo (New-RecordList)
    $roster = @{ rows = $read.rows; device_count = [long]$read.device_count; browse_ms = [long]$read.duration_ms }
    if ($read.device_count -gt 0 -and $read.rows.Count -lt $read.device_count) {
        try {
            $robust = Read-Users $zk $MachineNo
            if ($robust.rows.Count -gt $read.rows.Count) {
                $roster.rows = $robust.rows
                $roster.device_count = [long]$robust.device_count
            }
        } catch { }
    }
    return $roster
}

function Read-TemplatesLoaded {
    try { return [bool]$zk.ReadAllTemplate($MachineNo) } catch { return $false }
}

function Invoke-UserBiometrics {
    $watch = [System.Diagnostics.Stopwatch]::StartNew()
    $payload = Read-Payload $true
    $id = Clean-Id (Get-PayloadText $payload 'device_user_id')
    if (-not (Good-NumericId $id)) { throw 'DEVICE_USER_ID_REQUIRED' }
    $row = Find-RosterRow (Read-UsersFast $zk $MachineNo (New-RecordList)) $id
    $deviceId = Get-DeviceUserId $row $id
    $created = $false
    if ($null -eq $row -and (Get-PayloadFlag $payload 'create_if_missing')) {
        $privilege = Get-WrittenPrivilege (Get-PayloadWholeNumber $payload 'privilege')
        $record = New-UserRecord $deviceId (Clean-Text (Get-PayloadText $payload 'name')) $privilege
        $written = $false
        try {
            try { [void]$zk.EnableDevice($MachineNo, $false) } catch { }
            $written = Set-UserRecord $zk $MachineNo $record $KeepCard $privilege
        } finally {
            try { [void]$zk.RefreshData($MachineNo) } catch { }
            try { [void]$zk.EnableDevice($MachineNo, $true) } catch { }
        }
        if ($written) {
            Start-Sleep -Milliseconds 80
            $row = Find-RosterRow (Read-UsersFast $zk $MachineNo (New-RecordList)) $id
            $created = ($null -ne $row)
        }
    }
    if ($null -eq $row) {
        $watch.Stop()
        Out-Json @{
            ok = $true; found = $false; created = $false; device_user_id = $id; card_no = ''; card_found = $false
            privilege = 0; enabled = $true; fingers = @(); finger_indices = @(); finger_count = 0
            duration_ms = [long]$watch.ElapsedMilliseconds; mode = 'AC800_HIGH_RATE_USER'
        }
    }
    $fingerStatus = Get-FingerStatus
    $fingers = New-RecordList
    if (Read-TemplatesLoaded) {
        try { $fingers = Read-FingerTemplates $zk $MachineNo $deviceId } catch { $fingers = New-RecordList }
    }
    $indices = Get-FingerIndexSet $fingers $null
    $card = Clean-Card $row.card_no
    $algorithm = Read-FingerAlgorithm $zk $MachineNo
    $watch.Stop()
    Out-Json @{
        ok                   = $true
        found                = $true
        created              = $created
        device_user_id       = $id
        name                 = [string]$row.name
        card_no              = $card
        card_found           = ($card -ne '')
        privilege            = [int]$row.privilege
        enabled              = [bool]$row.enabled
        fingers              = $fingers
        finger_indices       = $indices
        finger_count         = $indices.Count
        device_finger_status = $fingerStatus
        algorithm_version    = $algorithm
        duration_ms          = [long]$watch.ElapsedMilliseconds
        mode                 = 'AC800_HIGH_RATE_USER'
    }
}

function Invoke-BiometricsBatch {
    $watch = [System.Diagnostics.Stopwatch]::StartNew()
    [void](Read-Payload $false)
    $roster = Read-BiometricRoster
    $fingerStatus = Get-FingerStatus
    $loaded = Read-TemplatesLoaded
    $map = $null
    try { $map = Read-BiometricIndexMap $zk $MachineNo } catch { $map = $null }
    if ($null -eq $map) { $map = [System.Collections.Generic.Dictionary[string, object]]::new([System.StringComparer]::Ordinal) }
    $algorithm = Read-FingerAlgorithm $zk $MachineNo
    $rows = New-RecordList
    $cards = 0
    $mapped = 0
    foreach ($row in $roster.rows) {
        $id = Clean-Id $row.device_user_id
        $templates = New-RecordList
        if ($loaded) {
            try { $templates = Read-FingerTemplates $zk $MachineNo $id } catch { $templates = New-RecordList }
        }
        $indices = Get-FingerIndexSet $templates (Get-MappedFingers $map $id)
        $card = Clean-Card $row.card_no
        if ($card -eq '') {
            try {
                $record = Read-ExactUserRobust $zk $MachineNo $id
                if ($null -ne $record) { $card = Clean-Card $record.card_no }
            } catch { }
        }
        if ($card -ne '') { $cards++ }
        $mapped += $indices.Count
        $rows.Add(@{
                device_user_id    = $id
                name              = (Clean-Text $row.name)
                card_no           = $card
                privilege         = [int]$row.privilege
                finger_indices    = $indices
                finger_count      = $indices.Count
                fingers           = $templates
                algorithm_version = $algorithm
            })
    }
    $records = Get-RecordStatus
    $users = $roster.device_count
    if ($users -le 0) { $users = [long]$rows.Count }
    $serial = Read-DeviceText 'GetSerialNumber'
    $product = Read-DeviceText 'GetProductCode'
    $firmware = Read-DeviceText 'GetFirmwareVersion'
    $platform = Read-DeviceText 'GetPlatform'
    $watch.Stop()
    Out-Json @{
        ok                 = $true
        rows               = $rows
        users              = $users
        cards              = $cards
        fingers            = [Math]::Max([long]$fingerStatus, [long]$mapped)
        mapped_fingers     = $mapped
        finger_status      = $fingerStatus
        records            = $records
        serial_no          = $serial
        product            = $product
        firmware           = $firmware
        platform           = $platform
        browse_duration_ms = $roster.browse_ms
        duration_ms        = [long]$watch.ElapsedMilliseconds
        mode               = 'AC800_HIGH_RATE_SNAPSHOT_V526_INDEXMAP_CARD_FALLBACK'
    }
}

function Invoke-BiometricStats {
    $watch = [System.Diagnostics.Stopwatch]::StartNew()
    [void](Read-Payload $false)
    $roster = Read-BiometricRoster
    $cards = 0
    foreach ($row in $roster.rows) { if ((Clean-Card $row.card_no) -ne '') { $cards++ } }
    $fingerStatus = Get-FingerStatus
    $loaded = Read-TemplatesLoaded
    $map = $null
    try { $map = Read-BiometricIndexMap $zk $MachineNo } catch { $map = $null }
    if ($null -eq $map) { $map = [System.Collections.Generic.Dictionary[string, object]]::new([System.StringComparer]::Ordinal) }
    $mapped = 0
    foreach ($row in $roster.rows) {
        $id = Clean-Id $row.device_user_id
        $templates = $null
        if ($loaded) {
            try { $templates = Read-FingerTemplates $zk $MachineNo $id } catch { $templates = $null }
        }
        $mapped += (Get-FingerIndexSet $templates (Get-MappedFingers $map $id)).Count
    }
    $records = Get-RecordStatus
    $users = $roster.device_count
    if ($users -le 0) { $users = [long]$roster.rows.Count }
    $watch.Stop()
    Out-Json @{
        ok             = $true
        users          = $users
        fingers        = [Math]::Max([long]$fingerStatus, [long]$mapped)
        mapped_fingers = $mapped
        finger_status  = $fingerStatus
        cards          = $cards
        records        = $records
        duration_ms    = [long]$watch.ElapsedMilliseconds
        mode           = 'AC800_HIGH_RATE_STATS_V526_INDEXMAP'
    }
}

# ---------------------------------------------------------------------------
# Finger enrolment
# ---------------------------------------------------------------------------

function Invoke-EnrollFinger {
    $watch = [System.Diagnostics.Stopwatch]::StartNew()
    $payload = Read-Payload $true
    $id = Clean-Id (Get-PayloadText $payload 'device_user_id')
    $finger = Get-PayloadWholeNumber $payload 'finger_index'
    $limit = 45
    try { $limit = Limit-Number (Get-PayloadWholeNumber $payload 'timeout_seconds') 15 60 } catch { $limit = 45 }
    if (-not (Good-NumericId $id)) { throw 'DEVICE_USER_ID_REQUIRED' }
    if ($finger -lt 0 -or $finger -gt 9) { throw 'FINGER_INDEX_INVALID' }
    $privilege = Get-WrittenPrivilege (Get-PayloadWholeNumber $payload 'privilege')

    $row = Find-RosterRow (Read-UsersFast $zk $MachineNo (New-RecordList)) $id
    $deviceId = Get-DeviceUserId $row $id
    if ($null -eq $row) {
        $record = New-UserRecord $deviceId (Clean-Text (Get-PayloadText $payload 'name')) $privilege
        if (-not (Set-UserRecord $zk $MachineNo $record $KeepCard $privilege)) { throw 'CREATE_DEVICE_USER_FAILED' }
        try { [void]$zk.RefreshData($MachineNo) } catch { }
    } elseif ([int]$row.privilege -ne $privilege) {
        $record = Get-RowForWrite $zk $MachineNo $row
        [void](Set-UserRecord $zk $MachineNo $record $KeepCard $privilege)
        try { [void]$zk.RefreshData($MachineNo) } catch { }
    }

    try { [void]$zk.CancelOperation() } catch { }
    try { [void]$zk.RegEvent($MachineNo, 65535) } catch { }
    $started = $false
    try { $started = [bool]$zk.StartEnrollEx($deviceId, $finger, 1) } catch { $started = $false }
    if (-not $started) {
        $number = ConvertTo-NumericId $deviceId
        if ($null -ne $number) {
            try { $started = [bool]$zk.StartEnroll($number, $finger) } catch { $started = $false }
        }
    }
    if (-not $started) { throw 'FINGER_ENROLL_START_FAILED' }
    try { [void]$zk.EnableDevice($MachineNo, $true) } catch { }

    $verified = $false
    try {
        $deadline = (Get-Date).AddSeconds($limit)
        while ((Get-Date) -lt $deadline) {
            Start-Sleep -Milliseconds 300
            try { [void]$zk.ReadAllTemplate($MachineNo) } catch { }
            $template = $null
            try { $template = Read-OneFingerTemplate $zk $MachineNo $deviceId $finger } catch { $template = $null }
            if ($null -ne $template) { $verified = $true; break }
        }
    } finally {
        # The terminal leaves enrolment whichever way the wait ends.
        try { [void]$zk.CancelOperation() } catch { }
        try { [void]$zk.RefreshData($MachineNo) } catch { }
    }
    if (-not $verified) { throw 'FINGER_ENROLL_TIMEOUT' }

    [void](Read-TemplatesLoaded)
    $fingers = New-RecordList
    try { $fingers = Read-FingerTemplates $zk $MachineNo $deviceId } catch { $fingers = New-RecordList }
    $indices = Get-FingerIndexSet $fingers @($finger)
    $watch.Stop()
    Out-Json @{
        ok             = $true
        enrolled       = $true
        device_user_id = $id
        finger_index   = $finger
        finger_indices = $indices
        finger_count   = $indices.Count
        fingers        = $fingers
        privilege      = $privilege
        duration_ms    = [long]$watch.ElapsedMilliseconds
        required_scans = 3
        mode           = 'AC800_HIGH_RATE_ENROLL_V510'
    }
}

# ---------------------------------------------------------------------------
# Card capture and clearing
# ---------------------------------------------------------------------------

# The card handlers run in PowerShell's event queue. They get the event file's
# path as message data, never inside their own text, and only ever write the
# event's first argument there as data.
$CardEventHandler = {
    try {
        [System.IO.File]::WriteAllText([string]$Event.MessageData, [string]$Event.SourceArgs[0] + "`r`n", [System.Text.Encoding]::ASCII)
    } catch { }
}
$PunchEventHandler = {
    try {
        [System.IO.File]::WriteAllText([string]$Event.MessageData, 'ATT|' + [string]$Event.SourceArgs[0] + "`r`n", [System.Text.Encoding]::ASCII)
    } catch { }
}

function Get-TempFolder {
    if (-not [string]::IsNullOrWhiteSpace($env:TEMP)) { return $env:TEMP }
    return [System.IO.Path]::GetTempPath()
}

# Subscribes to the terminal's card event, or its punch event when the card
# event cannot be had; the label says which, or POLL for neither.
function Open-CardEvents {
    $subscription = @{
        file  = [System.IO.Path]::Combine((Get-TempFolder), 'zk_card_' + [guid]::NewGuid().ToString('N') + '.txt')
        name  = 'ZKCARD_' + [guid]::NewGuid().ToString('N')
        label = 'POLL'
    }
    try { [void]$zk.RegEvent($MachineNo, 65535) } catch { }
    try {
        [void](Register-ObjectEvent -InputObject $zk -EventName 'OnHIDNum' -SourceIdentifier $subscription.name `
                -MessageData $subscription.file -Action $CardEventHandler -ErrorAction Stop)
        $subscription.label = 'OnHIDNum'
    } catch {
        try {
            [void](Register-ObjectEvent -InputObject $zk -EventName 'OnAttTransactionEx' -SourceIdentifier $subscription.name `
                    -MessageData $subscription.file -Action $PunchEventHandler -ErrorAction Stop)
            $subscription.label = 'OnAttTransactionEx'
        } catch { }
    }
    return $subscription
}

function Close-CardEvents($Subscription) {
    if ($null -eq $Subscription) { return }
    try { Unregister-Event -SourceIdentifier $Subscription.name -ErrorAction Stop } catch { }
    try { Remove-Job -Name $Subscription.name -Force -ErrorAction Stop } catch { }
    try { [System.IO.File]::Delete($Subscription.file) } catch { }
}

# The latest event's content, or $null while there is none.
function Read-CardEventFile($Subscription) {
    if (-not [System.IO.File]::Exists($Subscription.file)) { return $null }
    return [System.IO.File]::ReadAllText($Subscription.file)
}

# Both card registers, each through Clean-Card; empty where a register gives no card.
function Read-CardRegisters {
    $text = ''
    $textCard = ''
    try { if ($zk.GetStrCardNumber([ref]$text)) { $textCard = Clean-Card $text } } catch { }
    $number = 0
    $numberCard = ''
    try { if ($zk.GetCardNumber([ref]$number)) { $numberCard = Clean-Card $number } } catch { }
    return @($textCard, $numberCard)
}

# One poll of the registers: a card that is neither the user's own card nor
# what the register held before the wait began (the card of whichever user the
# SDK read last), so a stale register value is never taken for a new card.
function Find-RegisterCard([string]$Before, $Baseline) {
    $text = ''
    try {
        if ($zk.GetStrCardNumber([ref]$text)) {
            $card = Clean-Card $text
            if ($card -ne '' -and $card -ne $Before -and $card -ne $Baseline[0]) { return $card }
        }
    } catch { }
    $number = 0
    try {
        if ($zk.GetCardNumber([ref]$number)) {
            $card = Clean-Card $number
            if ($card -ne '' -and $card -ne $Before -and $card -ne $Baseline[1]) { return $card }
        }
    } catch { }
    return ''
}

function Invoke-CaptureCard {
    $watch = [System.Diagnostics.Stopwatch]::StartNew()
    $payload = Read-Payload $true
    $limit = Limit-Number (Get-PayloadWholeNumber $payload 'timeout_seconds') 3 30
    $id = Clean-Id (Get-PayloadText $payload 'device_user_id')
    if (-not (Good-NumericId $id)) { throw 'DEVICE_USER_ID_REQUIRED' }
    $privilege = Get-WrittenPrivilege (Get-PayloadWholeNumber $payload 'privilege')

    $row = Find-RosterRow (Read-UsersFast $zk $MachineNo (New-RecordList)) $id
    $deviceId = Get-DeviceUserId $row $id
    if ($null -eq $row) {
        $record = New-UserRecord $deviceId (Clean-Text (Get-PayloadText $payload 'name')) $privilege
        if (-not (Set-UserRecord $zk $MachineNo $record $KeepCard $privilege)) { throw 'CREATE_DEVICE_USER_FAILED' }
        try { [void]$zk.RefreshData($MachineNo) } catch { }
    } else {
        $record = Get-RowForWrite $zk $MachineNo $row
    }
    $before = Clean-Card $record.card_no

    $card = ''
    $subscription = $null
    try {
        $subscription = Open-CardEvents
        $baseline = Read-CardRegisters
        $deadline = (Get-Date).AddSeconds($limit)
        while ((Get-Date) -lt $deadline) {
            $content = Read-CardEventFile $subscription
            if ($null -ne $content -and -not $content.StartsWith('ATT|', [System.StringComparison]::Ordinal)) {
                $card = Clean-Card $content
                if ($card -ne '') { break }
            }
            $card = Find-RegisterCard $before $baseline
            if ($card -ne '') { break }
            Start-Sleep -Milliseconds 120
        }
    } finally {
        Close-CardEvents $subscription
    }

    if ($card -ne '') {
        $record.card_no = $card
        $record.privilege = $privilege
        $written = $false
        try {
            try { [void]$zk.EnableDevice($MachineNo, $false) } catch { }
            $written = Set-UserRecord $zk $MachineNo $record $card $privilege
        } finally {
            try { [void]$zk.RefreshData($MachineNo) } catch { }
            try { [void]$zk.EnableDevice($MachineNo, $true) } catch { }
        }
        if (-not $written) { throw 'CARD_ASSIGN_FAILED' }
        Start-Sleep -Milliseconds 70
        $after = Find-RosterRow (Read-UsersFast $zk $MachineNo (New-RecordList)) $id
        if ($null -ne $after) {
            $shown = Clean-Card $after.card_no
            if ($shown -ne '') { $card = $shown }
        }
    }
    $watch.Stop()
    Out-Json @{
        ok              = $true
        captured        = ($card -ne '')
        assigned        = ($card -ne '')
        card_no         = $card
        device_user_id  = $id
        timeout_seconds = $limit
        event           = $subscription.label
        duration_ms     = [long]$watch.ElapsedMilliseconds
        mode            = 'AC800_HIGH_RATE_CARD_V510'
    }
}

function Read-ExactCard([string]$Id) {
    $record = $null
    try { $record = Read-ExactUserRobust $zk $MachineNo $Id } catch { $record = $null }
    if ($null -eq $record) { return $null }
    return (Clean-Card $record.card_no)
}

function Invoke-WaitCard {
    $limit = 15
    $user = ''
    try {
        $payload = Read-Payload $false
        if ($null -ne $payload) {
            $limit = Limit-Number (Get-PayloadWholeNumber $payload 'timeout_seconds') 3 30
            $user = Clean-Id (Get-PayloadText $payload 'device_user_id')
        }
    } catch { $limit = 15; $user = '' }

    $card = ''
    $attributed = ''
    $subscription = $null
    try {
        $subscription = Open-CardEvents
        $before = ''
        if ($user -ne '') {
            $known = Read-ExactCard $user
            if ($null -ne $known) { $before = $known }
        }
        $baseline = Read-CardRegisters
        $deadline = (Get-Date).AddSeconds($limit)
        while ((Get-Date) -lt $deadline) {
            $content = Read-CardEventFile $subscription
            if ($null -ne $content) {
                $trimmed = $content.Trim()
                if ($trimmed.StartsWith('ATT|', [System.StringComparison]::Ordinal)) {
                    $fields = $trimmed.Split([char]'|')
                    $attributed = Clean-Id $fields[1]
                    if ($attributed -ne '') {
                        $punched = Read-ExactCard $attributed
                        if ($null -ne $punched) { $card = $punched }
                    }
                } else {
                    $card = Clean-Card $content
                }
                if ($card -ne '') { break }
            }
            $card = Find-RegisterCard $before $baseline
            if ($card -ne '') { break }
            if ($user -ne '') {
                $current = Read-ExactCard $user
                if ($null -ne $current -and $current -ne '' -and $current -ne $before) {
                    $card = $current
                    $attributed = $user
                    break
                }
            }
            Start-Sleep -Milliseconds 250
        }
    } finally {
        Close-CardEvents $subscription
    }
    Out-Json @{
        ok              = $true
        captured        = ($card -ne '')
        card_no         = $card
        device_user_id  = $attributed
        timeout_seconds = $limit
        event           = $subscription.label
    }
}

function Invoke-ClearCard {
    $payload = Read-Payload $true
    $id = Clean-Id (Get-PayloadText $payload 'device_user_id')
    if (-not (Good-Id $id)) { throw 'DEVICE_USER_ID_REQUIRED' }
    $record = Read-ExactUserRobust $zk $MachineNo $id
    if ($null -eq $record) { throw 'DEVICE_USER_NOT_FOUND' }
    $record.device_user_id = Get-TerminalIdSpelling $zk $MachineNo ([string]$record.device_user_id)
    $record = Complete-RecordPassword $zk $MachineNo $record
    $written = $false
    try {
        try { [void]$zk.EnableDevice($MachineNo, $false) } catch { }
        $written = Set-UserRecord $zk $MachineNo $record '' $NoPrivilegeOverride
    } finally {
        try { [void]$zk.RefreshData($MachineNo) } catch { }
        try { [void]$zk.EnableDevice($MachineNo, $true) } catch { }
    }
    Start-Sleep -Milliseconds 250
    $left = Read-ExactCard $id
    if ($null -eq $left) { $left = '' }
    Out-Json @{ ok = ($written -and $left -eq ''); cleared = ($left -eq ''); device_user_id = $id; card_no = $left }
}

function Invoke-ClearCards {
    [void](Read-Payload $false)
    $roster = Read-Users $zk $MachineNo
    $cleared = [System.Collections.Generic.List[object]]::new()
    $failed = [System.Collections.Generic.List[object]]::new()
    try {
        try { [void]$zk.EnableDevice($MachineNo, $false) } catch { }
        foreach ($row in $roster.rows) {
            if ((Clean-Card $row.card_no) -eq '') { continue }
            $id = Clean-Id $row.device_user_id
            $record = $null
            try { $record = Read-ExactUserRobust $zk $MachineNo $id } catch { $record = $null }
            if ($null -eq $record) { $failed.Add($id); continue }
            $record = Complete-RecordPassword $zk $MachineNo $record
            if (Set-UserRecord $zk $MachineNo $record '' $NoPrivilegeOverride) { $cleared.Add($id) } else { $failed.Add($id) }
        }
    } finally {
        try { [void]$zk.RefreshData($MachineNo) } catch { }
        try { [void]$zk.EnableDevice($MachineNo, $true) } catch { }
    }
    Start-Sleep -Milliseconds 200
    $verified = [System.Collections.Generic.List[object]]::new()
    foreach ($id in $cleared) {
        $left = Read-ExactCard $id
        if ($null -eq $left -or $left -eq '') { $verified.Add($id) } else { $failed.Add($id) }
    }
    Out-Json @{
        ok            = ($failed.Count -eq 0)
        cleared       = $verified.Count
        cleared_ids   = $verified
        failed        = $failed
        users_scanned = $roster.rows.Count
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
        'users' { Invoke-Users }
        'users-fast' { Invoke-UsersFast }
        'users-seeded' { Invoke-UsersSeeded }
        'upsert-users' { Invoke-UpsertUsers }
        'delete-user' { Invoke-DeleteUser }
        'user-biometrics' { Invoke-UserBiometrics }
        'biometrics-batch' { Invoke-BiometricsBatch }
        'biometric-stats' { Invoke-BiometricStats }
        'enroll-finger' { Invoke-EnrollFinger }
        'capture-card' { Invoke-CaptureCard }
        'wait-card' { Invoke-WaitCard }
        'clear-card' { Invoke-ClearCard }
        'clear-cards' { Invoke-ClearCards }
        default { throw 'UNKNOWN_ACTION' }
    }
} catch {
    Out-Json @{ ok = $false; error = $_.Exception.Message; action = $Action; ip = $Ip; port = $Port }
} finally {
    if ($connected) {
        try { [void]$zk.Disconnect() } catch { }
    }
}
