# The wipe bridge: clear-logs, clear-all, its two-key failure object and exit status 2.

BeforeAll {
    . (Join-Path $PSScriptRoot 'BridgeTestKit.ps1')

    function Invoke-Wipe($Terminal, [string]$Action, [int]$CommKey = 0) {
        return Invoke-Bridge -Terminal $Terminal -Action $Action -CommKey $CommKey -Script $script:AdminBridgePath
    }

    function New-FilledTerminal {
        $t = New-ZkTerminal
        $u = $t.AddUser('1', 'Ann', 0, '123456')
        $u.Password = '4321'
        foreach ($f in 0, 3, 6) { $u.Templates[$f] = "finger$f" }
        [void]$t.AddUser('2', 'Bob', 14, '')
        [void]$t.AddUser('3', 'Cy', 0, '777')
        $t.Log.Add((New-Punch -Id '1' -At '2024-05-05 10:00:00'))
        return $t
    }
}

Describe 'clear-logs' {
    It 'erases the log and refreshes, without switching the terminal off (action written as <Action>)' -ForEach @(
        @{ Action = 'clear-logs' }
        @{ Action = 'CLEAR-LOGS' }
    ) {
        $t = New-FilledTerminal
        $t.TraceCalls = $true
        $r = Invoke-Wipe $t $Action
        $r.ExitCode | Should -Be 0
        $r.Stdout.Count | Should -Be 1
        $r.Json.ok | Should -BeTrue
        $r.Json.cleared | Should -BeExactly 'attendance_logs'
        $t.Log.Count | Should -Be 0
        $t.Users.Count | Should -Be 3
        $t.Trace | Should -Be @('Connect_Net', 'ClearGLog', 'RefreshData', 'Disconnect')
    }

    It 'fails with CLEAR_ATTENDANCE_LOG_FAILED and status 2 when the erase <Label>, still disconnecting' -ForEach @(
        @{ Label = 'answers false'; Set = 'FalseMethods' }
        @{ Label = 'raises an error'; Set = 'ThrowMethods' }
    ) {
        $t = New-FilledTerminal
        [void]$t.$Set.Add('ClearGLog')
        $r = Invoke-Wipe $t 'clear-logs'
        $r.ExitCode | Should -Be 2
        @($r.Json.PSObject.Properties.Name | Sort-Object) | Should -Be @('error', 'ok')
        $r.Json.ok | Should -BeFalse
        $r.Json.error | Should -BeExactly 'CLEAR_ATTENDANCE_LOG_FAILED'
        $t.CallCount('Disconnect') | Should -Be 1
    }
}

Describe 'connection' {
    It 'answers SDK_CONNECT_FAILED with status 2 and no disconnect when <Label>' -ForEach @(
        @{ Label = 'the terminal is unreachable'; Prepare = { param($t) $t.Reachable = $false }; Error = 'SDK_CONNECT_FAILED' }
        @{ Label = 'the connect call raises an error'; Prepare = { param($t) [void]$t.ThrowMethods.Add('Connect_Net') }; Error = 'simulated SDK fault in Connect_Net' }
    ) {
        $t = New-FilledTerminal
        & $Prepare $t
        $r = Invoke-Wipe $t 'clear-all'
        $r.ExitCode | Should -Be 2
        $r.Json.ok | Should -BeFalse
        $r.Json.error | Should -BeLike "*$Error*"
        $t.CallCount('Disconnect') | Should -Be 0
        $t.Users.Count | Should -Be 3
    }

    It 'hands a communication key of <Key> to the terminal only when above 0' -ForEach @(
        @{ Key = 0; Calls = 0 }
        @{ Key = -1; Calls = 0 }
        @{ Key = 55; Calls = 1 }
    ) {
        $t = New-FilledTerminal
        $t.CommKey = [Math]::Max($Key, 0)
        (Invoke-Wipe $t 'clear-logs' $Key).Json.ok | Should -BeTrue
        $t.CallCount('SetCommPassword') | Should -Be $Calls
    }
}

Describe 'clear-all' {
    It 'deletes each user once, whatever number of entries, erases the log and switches the terminal back on' {
        $t = New-FilledTerminal
        $t.TraceCalls = $true
        $r = Invoke-Wipe $t 'Clear-All'
        $r.ExitCode | Should -Be 0
        $r.Json.ok | Should -BeTrue
        $r.Json.deleted_users | Should -Be 3
        @($r.Json.failed).Count | Should -Be 0
        $r.Text | Should -Match '"failed":\[\]'
        $r.Json.logs_cleared | Should -BeTrue
        $t.Users.Count | Should -Be 0
        $t.Log.Count | Should -Be 0
        $t.CallCount('SSR_DeleteEnrollData') | Should -Be 3
        $t.Enabled | Should -BeTrue
        $t.Trace[1..3] | Should -Be @('ReadAllUserID', 'GetAllUserID', 'GetAllUserID')
        $disable = $t.Trace.IndexOf('EnableDevice')
        $disable | Should -BeLessThan $t.Trace.IndexOf('SSR_DeleteEnrollData')
        # Switched on again after the refresh, before the fresh look at what is left.
        $t.Trace[-6..-1] | Should -Be @('RefreshData', 'EnableDevice', 'GetDeviceStatus', 'ReadAllUserID', 'GetAllUserID', 'Disconnect')
        $r.Json.verified | Should -BeTrue
    }

    It 'collects only ids above 0' {
        $t = New-ZkTerminal
        [void]$t.AddUser('9', 'Ida', 0, '')
        foreach ($id in 0, -4) {
            $e = [ZkSim.EnrollEntry]::new(); $e.Id = $id
            $t.ExtraEnrollEntries.Add($e)
        }
        $r = Invoke-Wipe $t 'clear-all'
        $r.Json.deleted_users | Should -Be 1
        $t.CallCount('SSR_DeleteEnrollData') | Should -Be 1
    }

    It 'erases the log of a terminal without users' {
        $t = New-FilledTerminal
        $t.Users.Clear()
        $r = Invoke-Wipe $t 'clear-all'
        $r.Json.ok | Should -BeTrue
        $r.Json.verified | Should -BeTrue
        $r.Json.deleted_users | Should -Be 0
        @($r.Json.failed).Count | Should -Be 0
        $r.Json.logs_cleared | Should -BeTrue
        $t.Log.Count | Should -Be 0
    }

    # What the fresh look after the deletions can see decides: users left make
    # the wipe incomplete, and a terminal nobody could read is not called empty.
    It 'answers <Outcome> when <Label>' -ForEach @(
        @{ Label = 'the id list cannot be read but the count shows the users'; Outcome = 'incomplete'
            Prepare = { param($t) [void]$t.FalseMethods.Add('ReadAllUserID') }; Left = 3; Failed = @() }
        @{ Label = 'the id list read raises an error but the count shows the users'; Outcome = 'incomplete'
            Prepare = { param($t) [void]$t.ThrowMethods.Add('ReadAllUserID') }; Left = 3; Failed = @() }
        @{ Label = 'a user missing from the id list stays'; Outcome = 'incomplete'
            Prepare = { param($t) [void]$t.EnumerationMisses.Add('2') }; Left = 1; Failed = @() }
        @{ Label = 'neither count nor id list can be read'; Outcome = 'unconfirmed'
            Prepare = { param($t) [void]$t.FalseMethods.Add('ReadAllUserID'); [void]$t.StatusUnavailable.Add(2) }; Left = 3; Failed = @() }
        @{ Label = 'the count cannot be had and the id list shows a user left'; Outcome = 'incomplete'
            Prepare = { param($t) [void]$t.StatusUnavailable.Add(2); [void]$t.FalseMethods.Add('SSR_DeleteEnrollData'); [void]$t.FalseMethods.Add('DeleteEnrollData') }; Left = 3; Failed = @('1', '2', '3') }
        @{ Label = 'the count cannot be had and the id list is empty'; Outcome = 'done'
            Prepare = { param($t) [void]$t.StatusUnavailable.Add(2) }; Left = 0; Failed = @() }
    ) {
        $t = New-FilledTerminal
        & $Prepare $t
        $r = Invoke-Wipe $t 'clear-all'
        $t.Users.Count | Should -Be $Left
        $r.Json.logs_cleared | Should -BeTrue
        $t.Log.Count | Should -Be 0
        $t.Enabled | Should -BeTrue
        @($r.Json.failed) | Should -Be $Failed
        switch ($Outcome) {
            'incomplete' {
                $r.ExitCode | Should -Be 2
                $r.Json.ok | Should -BeFalse
                $r.Json.error | Should -BeExactly 'CLEAR_ALL_INCOMPLETE'
                $r.Json.remaining_users | Should -Be $Left
                $r.Json.verified | Should -BeTrue
            }
            'unconfirmed' {
                $r.ExitCode | Should -Be 2
                $r.Json.ok | Should -BeFalse
                $r.Json.error | Should -BeExactly 'CLEAR_ALL_UNCONFIRMED'
                $r.Json.verified | Should -BeFalse
                $r.Json.deleted_users | Should -Be 0
            }
            'done' {
                $r.ExitCode | Should -Be 0
                $r.Json.ok | Should -BeTrue
                $r.Json.verified | Should -BeTrue
            }
        }
    }

    It 'keeps the ids gathered before the enumeration broke off' {
        $t = New-FilledTerminal
        $t.ThrowFromCall['GetAllUserID'] = 4      # Ann has 5 entries: fingers, password, card
        $r = Invoke-Wipe $t 'clear-all'
        $r.Json.deleted_users | Should -Be 1
        $t.Users.Count | Should -Be 2
    }

    It 'deletes through the numeric call when the text call refuses' {
        $t = New-FilledTerminal
        [void]$t.FalseMethods.Add('SSR_DeleteEnrollData')
        $r = Invoke-Wipe $t 'clear-all'
        $r.Json.ok | Should -BeTrue
        $r.Json.deleted_users | Should -Be 3
        $t.CallCount('DeleteEnrollData') | Should -Be 3
        $t.Users.Count | Should -Be 0
    }

    It 'tries every single entry of a user whose whole deletion is refused, and names the user as failed' {
        $t = New-ZkTerminal
        [void]$t.AddUser('5', 'Eve', 0, '')
        $t.Log.Add((New-Punch -Id '5' -At '2024-05-05 10:00:00'))
        [void]$t.FalseMethods.Add('SSR_DeleteEnrollData')
        [void]$t.FalseMethods.Add('DeleteEnrollData')
        $r = Invoke-Wipe $t 'clear-all'
        $t.CallCount('SSR_DeleteEnrollData') | Should -Be 13
        $t.CallCount('DeleteEnrollData') | Should -Be 13
        $r.ExitCode | Should -Be 2
        $r.Json.ok | Should -BeFalse
        $r.Json.error | Should -BeExactly 'CLEAR_ALL_INCOMPLETE'
        @($r.Json.failed) | Should -Be @('5')
        $r.Json.deleted_users | Should -Be 0
        $r.Json.logs_cleared | Should -BeTrue
        $t.Enabled | Should -BeTrue
    }

    It 'reports an erase of the log that <Label> as incomplete' -ForEach @(
        @{ Label = 'answers false'; Set = 'FalseMethods' }
        @{ Label = 'raises an error'; Set = 'ThrowMethods' }
    ) {
        $t = New-FilledTerminal
        [void]$t.$Set.Add('ClearGLog')
        $r = Invoke-Wipe $t 'clear-all'
        $r.ExitCode | Should -Be 2
        $r.Json.ok | Should -BeFalse
        $r.Json.error | Should -BeExactly 'CLEAR_ALL_INCOMPLETE'
        $r.Json.logs_cleared | Should -BeFalse
        $r.Json.deleted_users | Should -Be 3
        $t.Users.Count | Should -Be 0
        $t.Enabled | Should -BeTrue
    }

    It 'switches the terminal back on when the refresh fails' {
        $t = New-FilledTerminal
        [void]$t.ThrowMethods.Add('RefreshData')
        (Invoke-Wipe $t 'clear-all').Json.ok | Should -BeTrue
        $t.Enabled | Should -BeTrue
    }
}

Describe 'as its own process' {
    It 'gives no JSON and a failing status when <Label>' -ForEach @(
        @{ Label = 'the SDK is not registered'; NoSdk = $true; Arguments = @('-Action', 'clear-logs', '-Ip', '10.1.1.1'); Message = 'ZKTeco Standalone SDK (zkemkeeper) is not registered.' }
        @{ Label = 'the action is not one of the two'; NoSdk = $false; Arguments = @('-Action', 'format-disk', '-Ip', '10.1.1.1'); Message = 'format-disk' }
    ) {
        $p = Invoke-BridgeProcess -NoSdk:$NoSdk -Script $script:AdminBridgePath -Arguments $Arguments
        $p.ExitCode | Should -Not -Be 0
        (Get-JsonLines $p.Stdout).Count | Should -Be 0
        $p.Stderr | Should -Match ([regex]::Escape($Message))
        $p.Report.log_count | Should -Be 0
    }

    It 'answers a failure on standard output with status 2' {
        $p = Invoke-BridgeProcess -Setup '$T.Reachable = $false' -Script $script:AdminBridgePath -Arguments @('-Action', 'clear-all', '-Ip', '10.1.1.1', '-Port', '4370', '-MachineNo', '1', '-CommKey', '0')
        $p.ExitCode | Should -Be 2
        $lines = @(Get-JsonLines $p.Stdout)
        $lines.Count | Should -Be 1
        $lines[0].error | Should -BeExactly 'SDK_CONNECT_FAILED'
    }
}
