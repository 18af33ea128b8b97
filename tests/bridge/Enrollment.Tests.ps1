# Finger enrolment: the user made ready, the enrolment started and waited for
# on the terminal's clock, and the answer's fingers.

BeforeAll {
    . (Join-Path $PSScriptRoot 'BridgeTestKit.ps1')

    function New-EnrolTerminal {
        $t = New-ZkTerminal
        $u = $t.AddUser('5', 'Eve', 0, '515')
        $u.Password = '1234'
        $u.Templates[1] = 'OLD-1'
        $t.EnrollDelayMs = 2000
        return $t
    }

    function Invoke-Enrol($Terminal, $Payload) {
        return (Invoke-Bridge -Terminal $Terminal -Action enroll-finger -VirtualClock -Payload $Payload).Json
    }
}

Describe 'enroll-finger' {
    It 'enrols slot <Slot> once the template appears and answers the user''s fingers' -ForEach @(
        @{ Slot = 3; Payload = @{ device_user_id = '5'; finger_index = 3 } }
        @{ Slot = 0; Payload = @{ device_user_id = '5' } }
    ) {
        $t = New-EnrolTerminal
        $t.TraceCalls = $true
        $j = Invoke-Enrol $t $Payload
        $j.ok | Should -BeTrue
        $j.enrolled | Should -BeTrue
        $j.finger_index | Should -Be $Slot
        @($j.finger_indices) | Should -Be @(@(1, $Slot) | Sort-Object)
        $j.finger_count | Should -Be 2
        @($j.fingers | Where-Object { $_.finger_index -eq $Slot }).template_data | Should -BeExactly "TPL-5-$Slot"
        $j.fingers[0].algorithm_version | Should -BeExactly '10'
        $j.required_scans | Should -Be 3
        $j.privilege | Should -Be 0
        $j.mode | Should -BeExactly 'AC800_HIGH_RATE_ENROLL_V510'
        # Ready after 2 s, found on the first 300 ms pass after that.
        $t.ElapsedMs | Should -Be 2100
        $t.Trace.IndexOf('CancelOperation') | Should -BeLessThan $t.Trace.IndexOf('StartEnrollEx')
        $t.Trace.LastIndexOf('CancelOperation') | Should -BeGreaterThan $t.Trace.IndexOf('StartEnrollEx')
        $t.EventMask | Should -Be 65535
        $t.EnrollingId | Should -BeNullOrEmpty
        $t.Writes.Count | Should -Be 0
    }

    It 'answers at once for a slot that already holds a template' {
        $t = New-EnrolTerminal
        $t.EnrollDelayMs = -1
        $j = Invoke-Enrol $t @{ device_user_id = '5'; finger_index = 1 }
        $j.ok | Should -BeTrue
        $t.ElapsedMs | Should -Be 300
        $j.fingers[0].template_data | Should -BeExactly 'OLD-1'
    }

    It 'waits <Seconds> s for timeout_seconds <Given>' -ForEach @(
        @{ Given = 'absent'; Seconds = 15 }
        @{ Given = 5; Seconds = 15 }
        @{ Given = 30; Seconds = 30 }
        @{ Given = 100; Seconds = 60 }
        @{ Given = 'soon'; Seconds = 45 }
        @{ Given = @(1); Seconds = 45 }
    ) {
        $t = New-EnrolTerminal
        $t.EnrollDelayMs = -1
        $payload = @{ device_user_id = '5'; finger_index = 4 }
        if ($Given -ne 'absent') { $payload.timeout_seconds = $Given }
        $j = Invoke-Enrol $t $payload
        $j.ok | Should -BeFalse
        $j.error | Should -BeExactly 'FINGER_ENROLL_TIMEOUT'
        $t.ElapsedMs | Should -BeGreaterOrEqual ($Seconds * 1000)
        $t.ElapsedMs | Should -BeLessThan ($Seconds * 1000 + 300)
        $t.CallCount('CancelOperation') | Should -Be 2
        $t.CallCount('RefreshData') | Should -Be 1
        $t.EnrollingId | Should -BeNullOrEmpty
    }

    It 'fails with <Code> for <Label> before reading the roster' -ForEach @(
        @{ Label = 'slot 10'; Payload = @{ device_user_id = '5'; finger_index = 10 }; Code = 'FINGER_INDEX_INVALID' }
        @{ Label = 'slot -1'; Payload = @{ device_user_id = '5'; finger_index = -1 }; Code = 'FINGER_INDEX_INVALID' }
        @{ Label = 'an id with letters and slot 10'; Payload = @{ device_user_id = 'E5'; finger_index = 10 }; Code = 'DEVICE_USER_ID_REQUIRED' }
        @{ Label = 'an 11-digit id'; Payload = @{ device_user_id = '12345678901' }; Code = 'DEVICE_USER_ID_REQUIRED' }
        @{ Label = 'id 0'; Payload = @{ device_user_id = '0' }; Code = 'DEVICE_USER_ID_REQUIRED' }
        @{ Label = 'no id'; Payload = @{ finger_index = 2 }; Code = 'DEVICE_USER_ID_REQUIRED' }
        @{ Label = 'no payload'; Payload = $null; Code = 'PAYLOAD_MISSING' }
    ) {
        $t = New-EnrolTerminal
        if ($null -eq $Payload) { $j = (Invoke-Bridge -Terminal $t -Action enroll-finger -VirtualClock).Json }
        else { $j = Invoke-Enrol $t $Payload }
        $j.ok | Should -BeFalse
        $j.error | Should -BeExactly $Code
        $t.CallCount('ReadAllUserID') | Should -Be 0
        $t.Writes.Count | Should -Be 0
        $t.CallCount('StartEnrollEx') | Should -Be 0
    }

    It 'fails with the conversion error for a slot that is no number' {
        $t = New-EnrolTerminal
        $j = Invoke-Enrol $t @{ device_user_id = '5'; finger_index = 'thumb' }
        $j.ok | Should -BeFalse
        $j.error | Should -Not -BeNullOrEmpty
        $j.error | Should -Not -Match '^FINGER'
        $t.CallCount('StartEnrollEx') | Should -Be 0
    }

    It 'existing user with privilege <Has>, requested <Asked>: <Label>' -ForEach @(
        @{ Label = 'written again with 3, card and password kept'; Has = 14; Asked = 5; Writes = 1; Stored = 3 }
        @{ Label = 'lowered to 0'; Has = 3; Asked = 0; Writes = 1; Stored = 0 }
        @{ Label = 'not written when the privilege already matches'; Has = 3; Asked = 7; Writes = 0; Stored = 3 }
    ) {
        $t = New-EnrolTerminal
        $t.FindUser('5').Privilege = $Has
        $j = Invoke-Enrol $t @{ device_user_id = '5'; finger_index = 2; privilege = $Asked }
        $j.ok | Should -BeTrue
        $j.privilege | Should -Be ([int]($Asked -ne 0) * 3)
        $t.Writes.Count | Should -Be $Writes
        $u = $t.FindUser('5')
        $u.Privilege | Should -Be $Stored
        $u.Card | Should -BeExactly '515'
        $u.Password | Should -BeExactly '1234'
        $u.Name | Should -BeExactly 'Eve'
    }

    It 'creates a missing user before the enrolment' {
        $t = New-EnrolTerminal
        $t.TraceCalls = $true
        $j = Invoke-Enrol $t @{ device_user_id = '0042'; finger_index = 6; name = " Neo`n"; privilege = 2 }
        $j.ok | Should -BeTrue
        $j.device_user_id | Should -BeExactly '0042'
        $u = $t.FindUser('42')
        $u.Name | Should -BeExactly 'Neo'
        $u.Privilege | Should -Be 3
        $u.Templates.Keys | Should -Contain 6
        $t.Trace.IndexOf('SetUserInfo') | Should -BeLessThan $t.Trace.IndexOf('StartEnrollEx')
        # The user interface is never switched off; it is switched on once the enrolment runs.
        $t.Trace.IndexOf('EnableDevice') | Should -BeGreaterThan $t.Trace.IndexOf('StartEnrollEx')
        $t.Enabled | Should -BeTrue
    }

    It 'fails with CREATE_DEVICE_USER_FAILED when the missing user cannot be written, and starts nothing' {
        $t = New-EnrolTerminal
        [void]$t.FalseMethods.Add('SetUserInfo')
        [void]$t.FalseMethods.Add('SSR_SetUserInfo')
        $j = Invoke-Enrol $t @{ device_user_id = '8'; finger_index = 1 }
        $j.error | Should -BeExactly 'CREATE_DEVICE_USER_FAILED'
        $t.CallCount('StartEnrollEx') | Should -Be 0
        $t.CallCount('StartEnroll') | Should -Be 0
    }

    It 'starts with the numeric call when the text call <Label>' -ForEach @(
        @{ Label = 'answers false'; Set = 'FalseMethods' }
        @{ Label = 'raises an error'; Set = 'ThrowMethods' }
    ) {
        $t = New-EnrolTerminal
        [void]$t.$Set.Add('StartEnrollEx')
        $j = Invoke-Enrol $t @{ device_user_id = '5'; finger_index = 2 }
        $j.ok | Should -BeTrue
        $t.CallCount('StartEnroll') | Should -Be 1
    }

    It 'fails with FINGER_ENROLL_START_FAILED and calls nothing more when neither start answers' {
        $t = New-EnrolTerminal
        [void]$t.FalseMethods.Add('StartEnrollEx')
        [void]$t.ThrowMethods.Add('StartEnroll')
        $t.TraceCalls = $true
        $j = Invoke-Enrol $t @{ device_user_id = '5'; finger_index = 2 }
        $j.error | Should -BeExactly 'FINGER_ENROLL_START_FAILED'
        @($t.Trace)[-3..-1] | Should -Be @('StartEnrollEx', 'StartEnroll', 'Disconnect')
    }

    It 'keeps the enrolled slot in finger_indices when the final read misses it' {
        $t = New-EnrolTerminal
        $t.ThrowFromCall['SSR_GetUserTmpStr'] = 2
        [void]$t.FalseMethods.Add('GetUserTmpExStr')
        [void]$t.FalseMethods.Add('GetUserTmpStr')
        $j = Invoke-Enrol $t @{ device_user_id = '5'; finger_index = 1 }
        $j.ok | Should -BeTrue
        @($j.fingers).Count | Should -Be 0
        @($j.finger_indices) | Should -Be @(1)
        $j.finger_count | Should -Be 1
    }
}
