# The six small device actions against the simulated terminal.

BeforeAll {
    . (Join-Path $PSScriptRoot 'BridgeTestKit.ps1')
}

Describe 'status' {
    It 'reports identity, clock and counts of a healthy terminal' {
        $t = New-ZkTerminal
        $t.SerialNumber = " SN`u{0}42`t "
        [void]$t.AddUser('1', 'Ann', 0, '')
        [void]$t.AddUser('2', 'Bob', 14, '')
        $t.Users[0].Templates[0] = 'tmpl'
        [void]$t.AddPunch('1', [datetime]'2024-01-02 03:04:05', 1, 0, 0)
        $r = Invoke-Bridge -Terminal $t -Action Status -Ip '10.0.0.7' -Port 4371 -MachineNo 3
        $j = $r.Json
        $j.ok | Should -BeTrue
        $j.serial_no | Should -BeExactly 'SN42'
        $j.product | Should -BeExactly 'SIM-AC800'
        $j.firmware | Should -BeExactly 'Ver 6.60 Sim'
        $j.platform | Should -BeExactly 'ZMM220_TFT'
        $j.device_time | Should -BeExactly '2024-05-06 07:08:09'
        $j.ip | Should -BeExactly '10.0.0.7'
        $j.port | Should -Be 4371
        $j.machine_no | Should -Be 3
        $j.user_count | Should -Be 2
        $j.finger_count | Should -Be 1
        $j.record_count | Should -Be 1
        $j.card_count | Should -Be -1
        $j.duration_ms | Should -BeOfType [long]
        $j.mode | Should -BeExactly 'AC800_HIGH_RATE_STATUS'
        $t.MachineNumbersSeen | Should -Be @(3)
    }

    It 'falls back to status code 1 for the user count when code 2 gives <Label>' -ForEach @(
        @{ Label = 'no answer'; Prepare = { param($t) [void]$t.StatusUnavailable.Add(2) } }
        @{ Label = 'zero'; Prepare = { param($t) $t.StatusOverride[2] = 0 } }
    ) {
        $t = New-ZkTerminal
        $t.StatusOverride[1] = 17
        & $Prepare $t
        (Invoke-Bridge -Terminal $t -Action status).Json.user_count | Should -Be 17
    }

    It 'still succeeds with defaults when every reading <Label>' -ForEach @(
        @{ Label = 'answers false'; Set = 'FalseMethods' }
        @{ Label = 'raises an error'; Set = 'ThrowMethods' }
    ) {
        $t = New-ZkTerminal
        foreach ($m in 'GetSerialNumber', 'GetProductCode', 'GetFirmwareVersion', 'GetPlatform', 'GetDeviceTime', 'GetDeviceStatus') {
            [void]$t.$Set.Add($m)
        }
        $j = (Invoke-Bridge -Terminal $t -Action status).Json
        $j.ok | Should -BeTrue
        foreach ($k in 'serial_no', 'product', 'firmware', 'platform', 'device_time') { $j.$k | Should -BeExactly '' }
        $j.user_count | Should -Be 0
        $j.finger_count | Should -Be -1
        $j.record_count | Should -Be -1
        $j.card_count | Should -Be -1
        $t.CallCount('Disconnect') | Should -Be 1
    }
}

Describe 'get-time' {
    It 'answers the clock as zero-padded device time' {
        $t = New-ZkTerminal
        $t.Clock = [datetime]'2031-02-03 04:05:06'
        (Invoke-Bridge -Terminal $t -Action get-time).Json.device_time | Should -BeExactly '2031-02-03 04:05:06'
    }

    It 'fails with <Expected> when the clock read <Label>' -ForEach @(
        @{ Label = 'answers false'; Set = 'FalseMethods'; Expected = 'GET_DEVICE_TIME_FAILED' }
        @{ Label = 'raises an error'; Set = 'ThrowMethods'; Expected = '*simulated SDK fault in GetDeviceTime*' }
    ) {
        $t = New-ZkTerminal
        [void]$t.$Set.Add('GetDeviceTime')
        $j = (Invoke-Bridge -Terminal $t -Action get-time).Json
        $j.ok | Should -BeFalse
        $j.error | Should -BeLike $Expected
    }
}

Describe 'set-time' {
    It 'sets the clock from "<Target>", refreshes, and echoes the cleaned text' -ForEach @(
        @{ Target = '2024-02-29 23:59:58'; Echo = '2024-02-29 23:59:58' }
        @{ Target = "  2030-12-31 00:00:00`u{7}`n"; Echo = '2030-12-31 00:00:00' }
    ) {
        $t = New-ZkTerminal
        $r = Invoke-Bridge -Terminal $t -Action set-time -Payload @{ target_time = $Target }
        $r.Json.ok | Should -BeTrue
        $r.Json.device_time | Should -BeExactly $Echo
        $r.Json.source | Should -BeExactly 'trusted_server_time'
        $t.Clock | Should -Be ([datetime]::ParseExact($Echo, 'yyyy-MM-dd HH:mm:ss', $null))
        $t.CallCount('RefreshData') | Should -Be 1
    }

    It 'rejects "<Target>" without touching the clock' -ForEach @(
        @{ Target = '2024-02-30 10:00:00' }
        @{ Target = '2024-02-28 10:00' }
        @{ Target = '2024-2-8 10:00:00' }
        @{ Target = '28.02.2024 10:00:00' }
        @{ Target = '2024-02-28 24:00:00' }
        @{ Target = '' }
    ) {
        $t = New-ZkTerminal
        $r = Invoke-Bridge -Terminal $t -Action set-time -Payload @{ target_time = $Target }
        $r.Json.error | Should -BeExactly 'TARGET_TIME_INVALID'
        $t.CallCount('SetDeviceTime2') | Should -Be 0
    }

    It 'rejects a payload without the field' {
        $t = New-ZkTerminal
        (Invoke-Bridge -Terminal $t -Action set-time -Payload @{ other = 1 }).Json.error | Should -BeExactly 'TARGET_TIME_INVALID'
    }

    It 'reports SET_DEVICE_TIME2_NOT_SUPPORTED_OR_FAILED when the write <Label>' -ForEach @(
        @{ Label = 'answers false'; Set = 'FalseMethods' }
        @{ Label = 'raises an error'; Set = 'ThrowMethods' }
    ) {
        $t = New-ZkTerminal
        [void]$t.$Set.Add('SetDeviceTime2')
        (Invoke-Bridge -Terminal $t -Action set-time -Payload @{ target_time = '2024-01-01 00:00:00' }).Json.error |
            Should -BeExactly 'SET_DEVICE_TIME2_NOT_SUPPORTED_OR_FAILED'
        $t.CallCount('RefreshData') | Should -Be 0
    }

    It 'succeeds when the refresh afterwards fails' {
        $t = New-ZkTerminal
        [void]$t.ThrowMethods.Add('RefreshData')
        (Invoke-Bridge -Terminal $t -Action set-time -Payload @{ target_time = '2024-01-01 00:00:00' }).Json.ok | Should -BeTrue
    }
}

Describe 'set-ip' {
    It 'sends the address text unchanged, blanks included, and neither refreshes nor restarts' {
        $t = New-ZkTerminal
        $r = Invoke-Bridge -Terminal $t -Action set-ip -MachineNo 5 -Payload @{ new_ip = ' 10.0.0.9 ' }
        $r.Json.ok | Should -BeTrue
        $r.Json.new_ip | Should -BeExactly ' 10.0.0.9 '
        $r.Json.reconnect_required | Should -BeTrue
        $t.LastSetIp | Should -BeExactly ' 10.0.0.9 '
        $t.MachineNumbersSeen | Should -Be @(5)
        $t.CallCount('RefreshData') + $t.CallCount('RestartDevice') | Should -Be 0
    }

    It 'fails with <Expected> when <Label>' -ForEach @(
        @{ Label = 'the field is missing'; Payload = @{}; Set = $null; Expected = 'NEW_IP_REQUIRED' }
        @{ Label = 'the write answers false'; Payload = @{ new_ip = '10.0.0.9' }; Set = 'FalseMethods'; Expected = 'SET_DEVICE_IP_FAILED_OR_NOT_SUPPORTED' }
        @{ Label = 'the write raises an error'; Payload = @{ new_ip = '10.0.0.9' }; Set = 'ThrowMethods'; Expected = '*simulated SDK fault in SetDeviceIP*' }
    ) {
        $t = New-ZkTerminal
        if ($Set) { [void]$t.$Set.Add('SetDeviceIP') }
        $j = (Invoke-Bridge -Terminal $t -Action set-ip -Payload $Payload).Json
        $j.ok | Should -BeFalse
        $j.error | Should -BeLike $Expected
    }
}

Describe 'restart' {
    It 'asks the terminal to restart and then disconnects' {
        $t = New-ZkTerminal
        $t.TraceCalls = $true
        $j = (Invoke-Bridge -Terminal $t -Action RESTART).Json
        $j.ok | Should -BeTrue
        $j.restarting | Should -BeTrue
        $t.Restarting | Should -BeTrue
        $t.Trace | Should -Be @('Connect_Net', 'RestartDevice', 'Disconnect')
    }

    It 'fails with RESTART_DEVICE_FAILED when the terminal refuses' {
        $t = New-ZkTerminal
        [void]$t.FalseMethods.Add('RestartDevice')
        (Invoke-Bridge -Terminal $t -Action restart).Json.error | Should -BeExactly 'RESTART_DEVICE_FAILED'
        $t.CallCount('Disconnect') | Should -Be 1
    }
}
