# The logs action: two readers, candidate sets, their measure and the choice.

BeforeAll {
    . (Join-Path $PSScriptRoot 'BridgeTestKit.ps1')

    # $Count punches of distinct ids one minute apart, seconds as given.
    function New-Punches([int]$Count, [int]$Seconds = 0, [int]$FirstId = 1, [string]$Day = '2024-03-04') {
        $list = [System.Collections.Generic.List[ZkSim.Punch]]::new()
        $start = [datetime]::ParseExact("$Day 08:00:00", 'yyyy-MM-dd HH:mm:ss', $null)
        for ($i = 0; $i -lt $Count; $i++) {
            $at = $start.AddMinutes($i).AddSeconds($Seconds)
            $list.Add((New-Punch -Id ([string]($FirstId + $i)) -At $at.ToString('yyyy-MM-dd HH:mm:ss')))
        }
        return , $list
    }

    function Invoke-Logs($Terminal) {
        $r = Invoke-Bridge -Terminal $Terminal -Action logs
        $r.Json.ok | Should -BeTrue
        return $r.Json
    }

    function Get-ModeValue($Json, [string]$Label) {
        return [regex]::Match($Json.mode, "(?:_| )$Label=(\S+)").Groups[1].Value
    }
}

Describe 'choice among the candidate sets' {
    It 'takes LEGACY when both readers match a counter of 100 and SSR carries seconds' {
        $t = New-ZkTerminal
        $t.LegacyLogOverride = New-Punches 100 0
        $t.SsrLogOverride = New-Punches 100 17
        $t.StatusOverride[6] = 100
        $j = Invoke-Logs $t
        $j.selected_source | Should -BeExactly 'LEGACY'
        $j.count | Should -Be 100
        $j.returned_count | Should -Be 100
        $j.record_count | Should -Be 100
        $j.legacy_count | Should -Be 100
        $j.ssr_count | Should -Be 100
        $j.mode | Should -BeExactly 'AC800_HIGH_RATE_LOGS_SELECTED=LEGACY LEGACY=100 SSR=100 MERGED=200 DEVICE=100 UNIQUE_IDS=100 SUSPICIOUS=0 SCORE=0'
    }

    It 'takes SSR when the legacy reader returns 90 of the counter''s 100' {
        $t = New-ZkTerminal
        $t.LegacyLogOverride = New-Punches 90 0
        $t.SsrLogOverride = New-Punches 100 17
        $t.StatusOverride[6] = 100
        $j = Invoke-Logs $t
        $j.selected_source | Should -BeExactly 'SSR'
        $j.count | Should -Be 100
        $j.rows[0].punch_time | Should -BeExactly '2024-03-04 08:00:17'
    }

    It 'takes the longest set when no counter is available (<Label>)' -ForEach @(
        @{ Label = 'merged is longest'; Legacy = 50; LegacySeconds = 0; Ssr = 50; SsrSeconds = 9; Expected = 'MERGED'; Count = 100 }
        @{ Label = 'equal length keeps the earlier'; Legacy = 50; LegacySeconds = 0; Ssr = 50; SsrSeconds = 0; Expected = 'LEGACY'; Count = 50 }
        @{ Label = 'SSR longer than merged ties'; Legacy = 0; LegacySeconds = 0; Ssr = 30; SsrSeconds = 5; Expected = 'SSR'; Count = 30 }
    ) {
        $t = New-ZkTerminal
        $t.LegacyLogOverride = New-Punches $Legacy $LegacySeconds
        $t.SsrLogOverride = New-Punches $Ssr $SsrSeconds
        [void]$t.StatusUnavailable.Add(6)
        $j = Invoke-Logs $t
        $j.selected_source | Should -BeExactly $Expected
        $j.count | Should -Be $Count
        $j.record_count | Should -Be $Count -Because 'without a counter the record count is the number of rows'
        Get-ModeValue $j 'DEVICE' | Should -Be '0'
    }

    It 'answers NONE with the counter as score when neither reader gives records (counter <Counter>)' -ForEach @(
        @{ Counter = 7; Unavailable = $false }
        @{ Counter = 0; Unavailable = $true }
    ) {
        $t = New-ZkTerminal
        if ($Unavailable) { [void]$t.StatusUnavailable.Add(6) } else { $t.StatusOverride[6] = $Counter }
        $j = Invoke-Logs $t
        $j.selected_source | Should -BeExactly 'NONE'
        @($j.rows).Count | Should -Be 0
        $j.count | Should -Be 0
        $j.returned_count | Should -Be 0
        $j.record_count | Should -Be $Counter
        $j.mode | Should -BeExactly "AC800_HIGH_RATE_LOGS_SELECTED=NONE LEGACY=0 SSR=0 MERGED=0 DEVICE=$Counter UNIQUE_IDS=0 SUSPICIOUS=0 SCORE=$Counter"
    }

    It 'answers an empty rows list as a JSON list' {
        $t = New-ZkTerminal
        $r = Invoke-Bridge -Terminal $t -Action logs
        $r.Text | Should -Match '"rows":\[\]'
    }
}

Describe 'measure' {
    It 'scores <Label>' -ForEach @(
        @{ Label = 'a punch on 1 January 2000 with 4 suspicious points'; At = '2000-01-01 09:30:00'; Suspicious = 4 }
        @{ Label = 'a punch in 2003 with 1 point'; At = '2003-06-01 09:30:00'; Suspicious = 1 }
        @{ Label = 'a punch in 2005 with 1 point'; At = '2005-12-31 23:59:00'; Suspicious = 1 }
        @{ Label = 'a punch in 2006 with none'; At = '2006-01-01 00:00:00'; Suspicious = 0 }
        @{ Label = 'a punch two years ahead with 1 point'; At = ('{0}-06-01 09:30:00' -f ([datetime]::UtcNow.Year + 2)); Suspicious = 1 }
        @{ Label = 'a punch next year with none'; At = ('{0}-06-01 09:30:00' -f ([datetime]::UtcNow.Year + 1)); Suspicious = 0 }
        @{ Label = 'an impossible 30 February kept with 1 point'; At = '2024-02-30 09:30:00'; Suspicious = 1 }
        @{ Label = 'hour 24 kept with 1 point'; At = '2024-02-03 24:00:00'; Suspicious = 1 }
    ) {
        $t = New-ZkTerminal
        $t.LegacyLogOverride = New-Punches 0
        $t.SsrLogOverride = New-Punches 0
        $t.SsrLogOverride.Add((New-Punch -Id '42' -At $At))
        [void]$t.StatusUnavailable.Add(6)
        $j = Invoke-Logs $t
        $j.selected_source | Should -BeExactly 'SSR'
        $j.count | Should -Be 1
        $j.selected_suspicious | Should -Be $Suspicious
        Get-ModeValue $j 'SCORE' | Should -Be ([string](20 * $Suspicious))
    }

    It 'charges <Penalty> for 300 distinct ids when the terminal reports <Label>' -ForEach @(
        @{ Label = '10 users'; Users = 10; Penalty = 2500 }
        @{ Label = '100 users'; Users = 100; Penalty = 0 }
        @{ Label = 'no user count'; Users = -1; Penalty = 0 }
    ) {
        $t = New-ZkTerminal
        $t.LegacyLogOverride = New-Punches 300 0
        $t.SsrLogOverride = New-Punches 0
        [void]$t.StatusUnavailable.Add(6)
        if ($Users -lt 0) { [void]$t.StatusUnavailable.Add(2); [void]$t.StatusUnavailable.Add(1) } else { $t.StatusOverride[2] = $Users }
        $j = Invoke-Logs $t
        $j.selected_source | Should -BeExactly 'LEGACY'
        $j.selected_unique_ids | Should -Be 300
        $j.user_count | Should -Be ([Math]::Max($Users, 0))
        Get-ModeValue $j 'SCORE' | Should -Be ([string]$Penalty)
    }

    It 'charges five points per record over the counter and one per record under it' {
        $t = New-ZkTerminal
        $t.LegacyLogOverride = New-Punches 12 0           # 2 over: 2 + 8 = 10
        $t.SsrLogOverride = New-Punches 7 30              # 3 under: 3
        $t.StatusOverride[6] = 10
        $j = Invoke-Logs $t
        $j.selected_source | Should -BeExactly 'SSR'
        Get-ModeValue $j 'SCORE' | Should -Be '3'
    }
}

Describe 'readers' {
    It 'drops a record dated <Label> in both readers' -ForEach @(
        @{ Label = 'in 1999'; At = '1999-12-31 10:00:00' }
        @{ Label = 'in 2101'; At = '2101-01-01 10:00:00' }
        @{ Label = 'in month 0'; At = '2024-00-10 10:00:00' }
        @{ Label = 'in month 13'; At = '2024-13-10 10:00:00' }
        @{ Label = 'on day 0'; At = '2024-05-00 10:00:00' }
        @{ Label = 'on day 32'; At = '2024-05-32 10:00:00' }
    ) {
        $t = New-ZkTerminal
        $t.Log.Add((New-Punch -Id '5' -At '2024-05-05 10:00:00'))
        $t.Log.Add((New-Punch -Id '6' -At $At))
        $j = Invoke-Logs $t
        $j.legacy_count | Should -Be 1
        $j.ssr_count | Should -Be 1
        @($j.rows.device_user_id) | Should -Be @('5')
    }

    It 'drops the SSR record with user id "<Id>"' -ForEach @(
        @{ Id = '0'; Legacy = 1 }
        @{ Id = ''; Legacy = 1 }
        @{ Id = '12345678901'; Legacy = 1 }
        @{ Id = '12a'; Legacy = 1 }
        @{ Id = '-7'; Legacy = 1 }
        @{ Id = '00000000000001'; Legacy = 2 }
    ) {
        $t = New-ZkTerminal
        $t.Log.Add((New-Punch -Id '5' -At '2024-05-05 10:00:00'))
        $t.Log.Add((New-Punch -Id $Id -At '2024-05-05 11:00:00'))
        $j = Invoke-Logs $t
        $j.ssr_count | Should -Be 1
        $j.legacy_count | Should -Be $Legacy -Because 'the legacy reader sees the id as a number'
    }

    It 'cleans white space and control characters out of an SSR user id' {
        $t = New-ZkTerminal
        $t.LegacyLogOverride = New-Punches 0
        $t.SsrLogOverride = New-Punches 0
        $t.SsrLogOverride.Add((New-Punch -Id " 0`u{A0}7`t" -At '2024-05-05 11:00:00'))
        (Invoke-Logs $t).rows[0].device_user_id | Should -BeExactly '07'
    }

    It 'gives each form its own keys' {
        $t = New-ZkTerminal
        $t.LegacyLogOverride = New-Punches 0
        $t.LegacyLogOverride.Add((New-Punch -Id '8' -At '2024-05-05 11:00:00' -Verify 15 -InOut 1 -WorkCode 9))
        $t.LegacyLogOverride[0].TerminalMachine = 3
        $t.LegacyLogOverride[0].EnrollMachine = 4
        $t.SsrLogOverride = New-Punches 0
        $t.SsrLogOverride.Add((New-Punch -Id '9' -At '2024-05-05 11:00:33' -Verify 15 -InOut 1 -WorkCode 9))
        [void]$t.StatusUnavailable.Add(6)
        $j = Invoke-Logs $t
        $j.selected_source | Should -BeExactly 'MERGED'
        $legacy = $j.rows[0]; $ssr = $j.rows[1]
        @($legacy.PSObject.Properties.Name | Sort-Object) | Should -Be @('device_user_id', 'enroll_machine', 'inout_mode', 'legacy', 'punch_time', 'terminal_machine', 'verify_mode', 'work_code')
        $legacy.punch_time | Should -BeExactly '2024-05-05 11:00:00'
        $legacy.work_code | Should -Be 0
        $legacy.terminal_machine | Should -Be 3
        $legacy.enroll_machine | Should -Be 4
        $legacy.legacy | Should -BeTrue
        @($ssr.PSObject.Properties.Name | Sort-Object) | Should -Be @('device_user_id', 'inout_mode', 'punch_time', 'verify_mode', 'work_code')
        $ssr.punch_time | Should -BeExactly '2024-05-05 11:00:33'
        $ssr.work_code | Should -Be 9
        $ssr.verify_mode | Should -Be 15
        $ssr.inout_mode | Should -Be 1
    }

    It 'answers every field as read, extreme numbers included (<Label>)' -ForEach @(
        @{ Label = 'legacy form'; Legacy = $true; Id = '2147483647'; Verify = -1; InOut = 255; WorkCode = 0; Terminal = -7; Enroll = 2147483647 }
        @{ Label = 'SSR form'; Legacy = $false; Id = '9999999999'; Verify = 2147483647; InOut = -2147483648; WorkCode = -3; Terminal = 0; Enroll = 0 }
    ) {
        $punch = New-Punch -Id $Id -At '2024-05-05 23:59:58' -Verify $Verify -InOut $InOut -WorkCode $WorkCode
        $punch.TerminalMachine = $Terminal
        $punch.EnrollMachine = $Enroll
        $t = New-ZkTerminal
        $t.LegacyLogOverride = New-Punches 0
        $t.SsrLogOverride = New-Punches 0
        if ($Legacy) { $t.LegacyLogOverride.Add($punch) } else { $t.SsrLogOverride.Add($punch) }
        [void]$t.StatusUnavailable.Add(6)
        $row = @((Invoke-Logs $t).rows)[0]
        $row.device_user_id | Should -BeExactly $Id
        $row.verify_mode | Should -Be $Verify
        $row.inout_mode | Should -Be $InOut
        if ($Legacy) {
            $row.punch_time | Should -BeExactly '2024-05-05 23:59:00'
            $row.work_code | Should -Be 0
            $row.terminal_machine | Should -Be $Terminal
            $row.enroll_machine | Should -Be $Enroll
        } else {
            $row.punch_time | Should -BeExactly '2024-05-05 23:59:58'
            $row.work_code | Should -Be $WorkCode
        }
    }

    It 'keeps what a reader gathered before <Label>, and still answers' -ForEach @(
        @{ Label = 'the legacy enumeration raised an error'; Method = 'GetGeneralLogData'; Legacy = 2; Ssr = 5 }
        @{ Label = 'the SSR enumeration raised an error'; Method = 'SSR_GetGeneralLogData'; Legacy = 5; Ssr = 2 }
    ) {
        $t = New-ZkTerminal
        $t.Log = New-Punches 5 0
        $t.ThrowFromCall[$Method] = 3
        $j = Invoke-Logs $t
        $j.legacy_count | Should -Be $Legacy
        $j.ssr_count | Should -Be $Ssr
    }

    It 'answers from nothing when the log cannot be loaded (<Label>)' -ForEach @(
        @{ Label = 'false'; Set = 'FalseMethods' }
        @{ Label = 'error'; Set = 'ThrowMethods' }
    ) {
        $t = New-ZkTerminal
        $t.Log = New-Punches 5 0
        [void]$t.$Set.Add('ReadGeneralLogData')
        [void]$t.$Set.Add('GetSerialNumber')
        [void]$t.$Set.Add('GetProductCode')
        $j = Invoke-Logs $t
        $j.selected_source | Should -BeExactly 'NONE'
        $j.record_count | Should -Be 5
        $j.serial_no | Should -BeExactly ''
        $j.product | Should -BeExactly ''
        $t.CallCount('ReadGeneralLogData') | Should -Be 2 -Because 'each reader loads the log itself'
    }
}

Describe 'merged set and order' {
    It 'keeps two identical legacy punches in LEGACY and one in MERGED' {
        $t = New-ZkTerminal
        $t.LegacyLogOverride = New-Punches 0
        $t.LegacyLogOverride.Add((New-Punch -Id '4' -At '2024-05-05 11:00:10'))
        $t.LegacyLogOverride.Add((New-Punch -Id '4' -At '2024-05-05 11:00:50'))
        $t.SsrLogOverride = New-Punches 0
        [void]$t.StatusUnavailable.Add(6)
        $j = Invoke-Logs $t
        $j.selected_source | Should -BeExactly 'LEGACY'
        $j.count | Should -Be 2
        Get-ModeValue $j 'MERGED' | Should -Be '1'
    }

    It 'keeps a punch read by both readers once, in its legacy form' {
        $t = New-ZkTerminal
        $t.LegacyLogOverride = New-Punches 0
        $t.LegacyLogOverride.Add((New-Punch -Id '1' -At '2024-05-05 09:00:00'))
        $t.LegacyLogOverride.Add((New-Punch -Id '3' -At '2024-05-05 09:02:00'))
        $t.SsrLogOverride = New-Punches 0
        $t.SsrLogOverride.Add((New-Punch -Id '1' -At '2024-05-05 09:00:00' -WorkCode 5))
        $t.SsrLogOverride.Add((New-Punch -Id '2' -At '2024-05-05 09:01:07'))
        $t.SsrLogOverride.Add((New-Punch -Id '1' -At '2024-05-05 09:00:00' -InOut 1))
        [void]$t.StatusUnavailable.Add(6)
        $j = Invoke-Logs $t
        $j.selected_source | Should -BeExactly 'MERGED'
        $j.count | Should -Be 4
        $first = @($j.rows | Where-Object { $_.device_user_id -eq '1' -and $_.inout_mode -eq 0 })
        $first.Count | Should -Be 1
        $first[0].legacy | Should -BeTrue
        $first[0].work_code | Should -Be 0
    }

    It 'sorts by punch time, then by user id as text' {
        $t = New-ZkTerminal
        $t.LegacyLogOverride = New-Punches 0
        $t.SsrLogOverride = New-Punches 0
        foreach ($p in @(('9', '2024-05-05 10:00:00'), ('2', '2024-05-06 08:00:00'), ('10', '2024-05-05 10:00:00'), ('100', '2024-04-30 23:59:59'), ('1', '2024-05-05 10:00:00'))) {
            $t.SsrLogOverride.Add((New-Punch -Id $p[0] -At $p[1]))
        }
        $j = Invoke-Logs $t
        @($j.rows | ForEach-Object { '{0}@{1}' -f $_.device_user_id, $_.punch_time }) | Should -Be @(
            '100@2024-04-30 23:59:59', '1@2024-05-05 10:00:00', '10@2024-05-05 10:00:00', '9@2024-05-05 10:00:00', '2@2024-05-06 08:00:00')
    }
}

Describe 'a log longer than one slice of the answer' {
    # The bridge as it stands, but with slices of three rows, so that a small
    # log crosses several of them.
    It 'answers every record once, in order, in one JSON object (<Where>)' -ForEach @(
        @{ Where = 'result file'; NoResultFile = $false }
        @{ Where = 'standard output'; NoResultFile = $true }
    ) {
        $text = [System.IO.File]::ReadAllText($script:BridgePath)
        $text.Contains('$RowsPerSlice = 5000') | Should -BeTrue
        $folder = New-TestFolder
        try {
            $script = Join-Path $folder 'zk_bridge.ps1'
            [System.IO.File]::WriteAllText($script, $text.Replace('$RowsPerSlice = 5000', '$RowsPerSlice = 3'))
            foreach ($count in 0, 1, 10) {
                $t = New-ZkTerminal
                $t.GenerateLog($count, 4, [datetime]'2025-01-01')
                $expected = (Invoke-Bridge -Terminal $t -Action logs -NoResultFile:$NoResultFile).Json
                $t = New-ZkTerminal
                $t.GenerateLog($count, 4, [datetime]'2025-01-01')
                $r = Invoke-Bridge -Terminal $t -Action logs -NoResultFile:$NoResultFile -Script $script
                @(Get-JsonLines $r.Text).Count | Should -Be 1
                $r.Json.count | Should -Be $count
                $rows = Microsoft.PowerShell.Utility\ConvertTo-Json -InputObject @($r.Json.rows) -Compress -Depth 4
                $rows | Should -BeExactly (Microsoft.PowerShell.Utility\ConvertTo-Json -InputObject @($expected.rows) -Compress -Depth 4)
            }
        } finally {
            Remove-Item -Recurse -Force $folder -ErrorAction SilentlyContinue
        }
    }
}
