# Every way out of a main-bridge run answers with one JSON object (or, outside
# the envelope, with no JSON and a failing exit status), and the terminal is
# disconnected exactly when it was connected.

BeforeAll {
    . (Join-Path $PSScriptRoot 'BridgeTestKit.ps1')

    function Get-Keys($Json) { return @($Json.PSObject.Properties.Name | Sort-Object) }
}

Describe 'failure object' {
    It '<Label>: answers <Code> with the arguments as passed' -ForEach @(
        @{ Label = 'connect refused'; Code = 'SDK_CONNECT_FAILED'; Action = 'status'; Prepare = { param($t) $t.Reachable = $false }; Connected = $false }
        @{ Label = 'connect raising an error'; Code = 'simulated SDK fault in Connect_Net'; Action = 'status'; Prepare = { param($t) [void]$t.ThrowMethods.Add('Connect_Net') }; Connected = $false }
        @{ Label = 'unknown action, reachable'; Code = 'UNKNOWN_ACTION'; Action = 'Fly-Away'; Prepare = { }; Connected = $true }
        @{ Label = 'unknown action, unreachable'; Code = 'SDK_CONNECT_FAILED'; Action = 'Fly-Away'; Prepare = { param($t) $t.Reachable = $false }; Connected = $false }
        @{ Label = 'wrong communication key'; Code = 'SDK_CONNECT_FAILED'; Action = 'status'; Prepare = { param($t) $t.CommKey = 99 }; Connected = $false }
        @{ Label = 'payload missing'; Code = 'PAYLOAD_MISSING'; Action = 'set-time'; Prepare = { }; Connected = $true }
        @{ Label = 'sync-time'; Code = 'LOCAL_CLOCK_SYNC_DISABLED_USE_TRUSTED_SERVER_TIME'; Action = 'SYNC-TIME'; Prepare = { }; Connected = $true }
        @{ Label = 'SDK error mid-action'; Code = 'simulated SDK fault in RestartDevice'; Action = 'restart'; Prepare = { param($t) [void]$t.ThrowMethods.Add('RestartDevice') }; Connected = $true }
    ) {
        $t = New-ZkTerminal
        & $Prepare $t
        $r = Invoke-Bridge -Terminal $t -Action $Action -Ip ' 10.0.0.5 ' -Port 5005
        $r.ExitCode | Should -Be 0
        $r.Text | Should -Not -Match "`n"
        Get-Keys $r.Json | Should -Be @('action', 'error', 'ip', 'ok', 'port')
        $r.Json.ok | Should -BeFalse
        $r.Json.error | Should -BeLike "*$Code*"
        $r.Json.action | Should -BeExactly $Action
        $r.Json.ip | Should -BeExactly ' 10.0.0.5 '
        $r.Json.port | Should -Be 5005
        $t.CallCount('Connect_Net') | Should -Be 1
        $t.ConnectedIp | Should -BeExactly ' 10.0.0.5 '
        $t.CallCount('Disconnect') | Should -Be ([int]$Connected)
        $t.Connected | Should -BeFalse
    }

    It 'answers a payload file that is not JSON with the parser message, disconnecting' {
        $t = New-ZkTerminal
        $r = Invoke-Bridge -Terminal $t -Action set-time -Payload '{"target_time": "2024-01-01 00:00:00"'
        $r.Json.ok | Should -BeFalse
        $r.Json.error | Should -Not -BeNullOrEmpty
        $r.Json.error | Should -Not -Match 'TARGET_TIME_INVALID|PAYLOAD_MISSING'
        $t.CallCount('SetDeviceTime2') | Should -Be 0
        $t.CallCount('Disconnect') | Should -Be 1
    }

    It 'treats a payload path that names nothing as missing' {
        $t = New-ZkTerminal
        $r = Invoke-Bridge -Terminal $t -Action set-ip -PayloadFile (Join-Path ([IO.Path]::GetTempPath()) 'no-such-zk-payload.json')
        $r.Json.error | Should -BeExactly 'PAYLOAD_MISSING'
    }
}

Describe 'answer channel' {
    It 'replaces the whole content of the result file and prints nothing' {
        $folder = New-TestFolder
        $result = Join-Path $folder 'zunta_zk_result_9.json'
        [IO.File]::WriteAllText($result, ('x' * 5000))
        $t = New-ZkTerminal
        $r = Invoke-Bridge -Terminal $t -Action get-time -ResultFile $result
        $r.Stdout | Should -BeNullOrEmpty
        $r.ResultText | Should -Not -Match 'x' -Because 'no byte of the old content may remain'
        $r.Json.device_time | Should -BeExactly '2024-05-06 07:08:09'
        [IO.File]::ReadAllBytes($result)[0] | Should -Be ([byte][char]'{') -Because 'no byte-order mark'
        Remove-Item -Recurse -Force $folder
    }

    It 'answers on standard output when the result file argument is <Label>' -ForEach @(
        @{ Label = 'blanks'; ResultFile = '   ' }
        @{ Label = 'absent'; ResultFile = $null }
    ) {
        $t = New-ZkTerminal
        if ($ResultFile) { $r = Invoke-Bridge -Terminal $t -Action get-time -ResultFile $ResultFile }
        else { $r = Invoke-Bridge -Terminal $t -Action get-time -NoResultFile }
        $r.Stdout.Count | Should -Be 1
        ($r.Stdout[0] | ConvertFrom-Json).device_time | Should -BeExactly '2024-05-06 07:08:09'
    }

    It 'writes non-ASCII text as escapes, so the answer is plain ASCII' {
        $t = New-ZkTerminal
        $t.SerialNumber = "S`u{00E9}r`u{0416}"
        $r = Invoke-Bridge -Terminal $t -Action status
        $r.ResultText | Should -Match '^[\x20-\x7E]+$'
        $r.Json.serial_no | Should -BeExactly "S`u{00E9}r`u{0416}"
    }
}

Describe 'SDK object' {
    It 'tries the three registrations in order and uses the first that exists' {
        $t = New-ZkTerminal
        $r = Invoke-Bridge -Terminal $t -Action get-time -RegisteredProgIds @('zkemkeeper.CZKEM')
        $r.ProgIdsTried | Should -Be @('zkemkeeper.ZKEM.1', 'zkemkeeper.ZKEM', 'zkemkeeper.CZKEM')
        $r.Json.ok | Should -BeTrue
    }

    It 'hands a communication key of <Key> to the terminal only when above 0' -ForEach @(
        @{ Key = 0; Calls = 0 }
        @{ Key = -3; Calls = 0 }
        @{ Key = 4711; Calls = 1 }
    ) {
        $t = New-ZkTerminal
        $t.CommKey = [Math]::Max($Key, 0)
        $r = Invoke-Bridge -Terminal $t -Action get-time -CommKey $Key
        $r.Json.ok | Should -BeTrue
        $t.CallCount('SetCommPassword') | Should -Be $Calls
    }
}

Describe 'bad payloads' {
    It '<Action> with <Label> answers <Code> inside the envelope' -ForEach @(
        @{ Action = 'set-time'; Label = 'an array'; Payload = '[1,2,3]'; Code = 'TARGET_TIME_INVALID' }
        @{ Action = 'set-time'; Label = 'JSON null'; Payload = 'null'; Code = 'TARGET_TIME_INVALID' }
        @{ Action = 'set-time'; Label = 'an empty file'; Payload = ''; Code = 'PAYLOAD_MISSING' }
        @{ Action = 'set-time'; Label = 'an object for the time'; Payload = '{"target_time":{"a":1}}'; Code = 'TARGET_TIME_INVALID' }
        @{ Action = 'set-time'; Label = 'a list for the time'; Payload = '{"target_time":["2024-01-02 03:04:05"]}'; Code = 'TARGET_TIME_INVALID' }
        @{ Action = 'set-time'; Label = 'a huge number'; Payload = '{"target_time":123456789012345678901234567890}'; Code = 'TARGET_TIME_INVALID' }
        @{ Action = 'set-time'; Label = 'an overflowing number'; Payload = '{"target_time":1e999}'; Code = 'TARGET_TIME_INVALID' }
        @{ Action = 'set-time'; Label = 'a deep nesting'; Payload = ('{"target_time":' + ('[' * 200) + (']' * 200) + '}'); Code = 'TARGET_TIME_INVALID' }
        @{ Action = 'set-time'; Label = 'an ISO time'; Payload = '{"target_time":"2024-01-02T03:04:05"}'; Code = 'TARGET_TIME_INVALID' }
        @{ Action = 'set-ip'; Label = 'a list for the address'; Payload = '{"new_ip":["10.0.0.1"]}'; Code = 'NEW_IP_REQUIRED' }
        @{ Action = 'set-ip'; Label = 'an object for the address'; Payload = '{"new_ip":{"x":"10.0.0.1"}}'; Code = 'NEW_IP_REQUIRED' }
        @{ Action = 'set-ip'; Label = 'a blank address'; Payload = '{"new_ip":" \t "}'; Code = 'NEW_IP_REQUIRED' }
        @{ Action = 'delete-user'; Label = 'an id of 5000 digits'; Payload = ('{"device_user_id":"' + ('9' * 5000) + '"}'); Code = 'DEVICE_USER_ID_REQUIRED' }
        @{ Action = 'delete-user'; Label = 'an id of control characters'; Payload = '{"device_user_id":"\u0001\u0002\u007f"}'; Code = 'DEVICE_USER_ID_REQUIRED' }
        @{ Action = 'delete-user'; Label = 'an id that is an object'; Payload = '{"device_user_id":{"id":"5"}}'; Code = 'DEVICE_USER_ID_REQUIRED' }
    ) {
        $t = New-ZkTerminal
        $before = $t.Clock
        $r = Invoke-Bridge -Terminal $t -Action $Action -Payload $Payload
        $r.Error | Should -BeNullOrEmpty
        $r.Json.ok | Should -BeFalse
        $r.Json.error | Should -BeExactly $Code
        $t.Clock | Should -Be $before
        $t.CallCount('SetDeviceTime2') + $t.CallCount('SetDeviceIP') | Should -Be 0
        $t.CallCount('Disconnect') | Should -Be 1
    }

    It 'never runs what a payload holds' {
        $folder = New-TestFolder
        $marker = Join-Path $folder 'ran'
        $expression = "`$(New-Item -ItemType File -Path '$marker')"
        $t = New-ZkTerminal
        $r1 = Invoke-Bridge -Terminal $t -Action set-time -Payload @{ target_time = $expression }
        $r2 = Invoke-Bridge -Terminal $t -Action set-ip -Payload @{ new_ip = $expression }
        Test-Path -LiteralPath $marker | Should -BeFalse
        $r1.Json.error | Should -BeExactly 'TARGET_TIME_INVALID'
        $t.LastSetIp | Should -BeExactly $expression
        $r2.Json.new_ip | Should -BeExactly $expression
        Remove-Item -Recurse -Force $folder
    }
}

Describe 'as its own process' {
    It 'ends with status 0 and one JSON line on standard output' {
        $p = Invoke-BridgeProcess -Arguments @('-Action', 'status', '-Ip', '10.1.1.1', '-Port', '4370', '-MachineNo', '1', '-CommKey', '0', '-ResultFile', ' ')
        $p.ExitCode | Should -Be 0
        $p.Stderr | Should -BeNullOrEmpty
        $lines = @($p.Stdout -split "`r?`n" | Where-Object { $_.Trim() -ne '' })
        $lines.Count | Should -Be 1
        ($lines[0] | ConvertFrom-Json).mode | Should -BeExactly 'AC800_HIGH_RATE_STATUS'
        $p.Report.calls.Disconnect | Should -Be 1
    }

    It 'answers a failure object with status 0 as well' {
        $p = Invoke-BridgeProcess -Setup '$T.Reachable = $false' -Arguments @('-Action', 'status', '-Ip', '10.1.1.1')
        $p.ExitCode | Should -Be 0
        (Get-JsonLines $p.Stdout)[-1].error | Should -BeExactly 'SDK_CONNECT_FAILED'
        $p.Report.calls.PSObject.Properties.Name | Should -Not -Contain 'Disconnect'
    }

    It 'gives no JSON, a failing status and the message on the error output when <Label>' -ForEach @(
        @{ Label = 'the SDK is not registered'; NoSdk = $true; Arguments = @('-Action', 'status', '-Ip', '10.1.1.1'); Message = 'is not registered. Install/register the vendor SDK'; Disconnects = 0 }
        @{ Label = 'the result file cannot be written'; NoSdk = $false; Arguments = @('-Action', 'status', '-Ip', '10.1.1.1', '-ResultFile', '/nonexistent-zk-dir/result.json'); Message = 'nonexistent-zk-dir'; Disconnects = 1 }
        @{ Label = 'a port is not a number'; NoSdk = $false; Arguments = @('-Action', 'status', '-Ip', '10.1.1.1', '-Port', 'abc'); Message = 'Port'; Disconnects = 0 }
        @{ Label = 'the address is missing'; NoSdk = $false; Arguments = @('-Action', 'status'); Message = 'Ip'; Disconnects = 0 }
    ) {
        $p = Invoke-BridgeProcess -NoSdk:$NoSdk -Arguments $Arguments
        $p.ExitCode | Should -Not -Be 0
        (Get-JsonLines $p.Stdout).Count | Should -Be 0
        (Get-JsonLines $p.Stderr).Count | Should -Be 0
        $p.Stderr | Should -Match ([regex]::Escape($Message))
        [int]$p.Report.calls.Disconnect | Should -Be $Disconnects
    }
}
