# Reading a terminal's users: the current-user read and its selection, name
# and card merging, the robust read with its enrolment list, log-id recovery
# and numeric scan.

BeforeAll {
    . (Join-Path $PSScriptRoot 'BridgeTestKit.ps1')
    . ([scriptblock]::Create((Get-BridgeFunctionText)))

    function New-SimUser([string]$Id, [string]$Name = "Person $Id", [string]$Card = '') {
        $u = [ZkSim.User]::new()
        $u.Id = $Id; $u.Name = $Name; $u.Card = $Card
        return $u
    }

    function New-UserList([int[]]$Ids) {
        $list = [System.Collections.Generic.List[ZkSim.User]]::new()
        foreach ($i in $Ids) { $list.Add((New-SimUser ([string]$i))) }
        return , $list
    }

    # A terminal whose two enumerations walk the given id lists; every id of
    # either list exists, so lookups by id find it.
    function New-SplitTerminal([int[]]$Legacy, [int[]]$Ssr, [int]$Reported) {
        $t = New-ZkTerminal
        foreach ($id in (@($Legacy) + @($Ssr) | Sort-Object -Unique)) { $t.Users.Add((New-SimUser ([string]$id))) }
        $t.LegacyUsersOverride = New-UserList $Legacy
        $t.SsrUsersOverride = New-UserList $Ssr
        if ($Reported -gt 0) { $t.StatusOverride[2] = $Reported } else { [void]$t.StatusUnavailable.Add(2); [void]$t.StatusUnavailable.Add(1) }
        return $t
    }

    function Get-Label($Json) { return ($Json.mode -split ' ')[1] }
}

Describe 'name rules' {
    It 'scores "<Name>" for id <Id> as <Score>' -ForEach @(
        @{ Name = ''; Id = '7'; Score = 0 }
        @{ Name = " `t"; Id = '7'; Score = 0 }
        @{ Name = '7'; Id = '7'; Score = 1 }
        @{ Name = ' 7 '; Id = '7'; Score = 1 }
        @{ Name = '12345'; Id = '7'; Score = 1 }
        @{ Name = 'A7'; Id = 'a7'; Score = 1 }
        @{ Name = 'Ann'; Id = '7'; Score = 5 }
        @{ Name = "`u{00C5}sa"; Id = '7'; Score = 5 }
        @{ Name = '12-34'; Id = '7'; Score = 2 }
        @{ Name = '...'; Id = '7'; Score = 2 }
    ) {
        UserName-Score $Name $Id | Should -Be $Score
    }

    It 'keeps "<Expected>" of "<Current>" and "<Candidate>"' -ForEach @(
        @{ Current = '7'; Candidate = 'Ann'; Expected = 'Ann' }
        @{ Current = ''; Candidate = '12'; Expected = '12' }
        @{ Current = 'Ann'; Candidate = 'Ann Lee'; Expected = 'Ann Lee' }
        @{ Current = 'Ann Lee'; Candidate = 'Ann'; Expected = 'Ann Lee' }
        @{ Current = 'Anna'; Candidate = 'Anne'; Expected = 'Anna' }
        @{ Current = 'Ann'; Candidate = '123456789'; Expected = 'Ann' }
        @{ Current = '12'; Candidate = '345'; Expected = '12' }
        @{ Current = '1-2'; Candidate = '3-4-5'; Expected = '1-2' }
        @{ Current = " Ann`t"; Candidate = ''; Expected = 'Ann' }
    ) {
        Better-UserName $Current $Candidate '7' | Should -BeExactly $Expected
    }
}

Describe 'current-user read: selection' {
    It 'reported <Reported>, legacy <LegacyLabel>, SSR <SsrLabel>: <Label> with <Count> rows' -ForEach @(
        @{ Reported = 10; Legacy = 1..10; Ssr = 1..12; LegacyLabel = '10'; SsrLabel = '12'; Label = 'LEGACY_EXACT'; Ids = 1..10 }
        @{ Reported = 10; Legacy = 1..9; Ssr = 1..10; LegacyLabel = '9'; SsrLabel = '10'; Label = 'SSR_EXACT'; Ids = 1..10 }
        @{ Reported = 10; Legacy = 1..6; Ssr = 5..10; LegacyLabel = '6'; SsrLabel = '6 overlapping'; Label = 'UNION_EXACT'; Ids = 1..10 }
        @{ Reported = 10; Legacy = 1..9; Ssr = 1..11; LegacyLabel = '9'; SsrLabel = '11'; Label = 'LEGACY_PARTIAL'; Ids = 1..9 }
        @{ Reported = 10; Legacy = 1..8; Ssr = 11..18; LegacyLabel = '8'; SsrLabel = '8 others'; Label = 'LEGACY_PARTIAL'; Ids = 1..8 }
        @{ Reported = 10; Legacy = 1..11; Ssr = 2..13; LegacyLabel = '11'; SsrLabel = '12'; Label = 'LEGACY_OVERRUN'; Ids = 1..11 }
        @{ Reported = 10; Legacy = 1..12; Ssr = 1..11; LegacyLabel = '12'; SsrLabel = '11'; Label = 'SSR_OVERRUN'; Ids = 1..11 }
        @{ Reported = 0; Legacy = 1..3; Ssr = 3..5; LegacyLabel = '3'; SsrLabel = '3'; Label = 'NO_DEVICE_COUNT_UNION'; Ids = 1..5 }
    ) {
        $t = New-SplitTerminal $Legacy $Ssr $Reported
        $j = (Invoke-Bridge -Terminal $t -Action users-fast).Json
        $j.ok | Should -BeTrue
        Get-Label $j | Should -BeExactly $Label
        @($j.rows.device_user_id) | Should -Be @($Ids | ForEach-Object { [string]$_ })
        $j.count | Should -Be @($Ids).Count
        $j.device_reported_count | Should -Be $Reported
        $j.strict_numeric | Should -BeTrue
        $j.mode | Should -BeExactly ("AC800_CURRENT_USERS $Label LEGACY=$(@($Legacy).Count) SSR=$(@($Ssr).Count) FOUND=$(@($Ids).Count) DEVICE=$Reported")
    }

    It 'answers users-seeded with the same selection, not taking remembered ids' {
        $t = New-SplitTerminal (1..9) (1..11) 10
        $j = (Invoke-Bridge -Terminal $t -Action users-seeded -Payload @{ device_user_ids = @('10', '11', '77') }).Json
        Get-Label $j | Should -BeExactly 'LEGACY_PARTIAL'
        $j.count | Should -Be 9
        @($j.PSObject.Properties.Name | Sort-Object) | Should -Be @('count', 'device_reported_count', 'mode', 'ok', 'rows', 'strict_numeric')
    }

    It 'returns the same rows whatever device_user_ids the payload names (<Label>)' -ForEach @(
        @{ Label = 'ids not on the terminal'; Payload = @{ device_user_ids = @('500', '501') } }
        @{ Label = 'a payload that is not JSON'; Payload = '{oops' }
        @{ Label = 'ids of the wrong type'; Payload = @{ device_user_ids = @{ a = 1 } } }
    ) {
        $t = New-SplitTerminal (1..5) (1..5) 5
        $plain = (Invoke-Bridge -Terminal $t -Action users-fast).Json
        $seeded = (Invoke-Bridge -Terminal $t -Action users-fast -Payload $Payload).Json
        $seeded.ok | Should -BeTrue
        ($seeded.rows | ConvertTo-Json -Depth 5 -Compress) | Should -BeExactly ($plain.rows | ConvertTo-Json -Depth 5 -Compress)
    }

    It 'answers zero rows with NO_DEVICE_COUNT_UNION when the terminal answers nothing' {
        $t = New-ZkTerminal
        foreach ($m in 'GetDeviceStatus', 'ReadAllUserID') { [void]$t.FalseMethods.Add($m) }
        $j = (Invoke-Bridge -Terminal $t -Action users-fast).Json
        $j.ok | Should -BeTrue
        $j.count | Should -Be 0
        $r = Invoke-Bridge -Terminal $t -Action users-fast
        $r.Text | Should -Match '"rows":\[\]'
        Get-Label $j | Should -BeExactly 'NO_DEVICE_COUNT_UNION'
    }

    It 'counts only the first 4000 users of an enumeration' {
        $t = New-ZkTerminal
        for ($i = 1; $i -le 4001; $i++) { $t.Users.Add((New-SimUser ([string]$i))) }
        $j = (Invoke-Bridge -Terminal $t -Action users-fast).Json
        $j.mode | Should -Match 'LEGACY=4000 SSR=4000 '
        $t.CallCount('GetAllUserInfo') | Should -Be 4000
        $j.count | Should -Be 4000
    }
}

Describe 'current-user read: names and cards' {
    It 'takes the name from the lookup by id where the enumerations give the enrolment number' {
        $t = New-ZkTerminal
        foreach ($i in 1..3) { $t.Users.Add((New-SimUser ([string]$i) "Worker $i")) }
        $t.NameIsEnrollNumber = $true
        $j = (Invoke-Bridge -Terminal $t -Action users-fast).Json
        @($j.rows.name) | Should -Be @('Worker 1', 'Worker 2', 'Worker 3')
        $j.named_count | Should -Be 3
        $t.CallCount('GetUserInfo') | Should -Be 3
    }

    It 'does not look up users whose name already has a letter' {
        $t = New-ZkTerminal
        foreach ($i in 1..3) { $t.Users.Add((New-SimUser ([string]$i) "Worker $i")) }
        $t.Users.Add((New-SimUser '4' ''))
        $j = (Invoke-Bridge -Terminal $t -Action users-fast).Json
        $t.CallCount('GetUserInfo') | Should -Be 1 -Because 'only the unnamed user is looked up'
        $j.named_count | Should -Be 3
    }

    It 'merges names across the enumerations: <Label>' -ForEach @(
        @{ Label = 'the longer name with letters wins'; LegacyName = 'Ann'; SsrName = 'Ann Lee'; Expected = 'Ann Lee' }
        @{ Label = 'equal lengths keep the first'; LegacyName = 'Anna'; SsrName = 'Anne'; Expected = 'Anna' }
        @{ Label = 'a number never replaces letters'; LegacyName = 'Ann'; SsrName = '1234567'; Expected = 'Ann' }
        @{ Label = 'letters replace a number'; LegacyName = '1'; SsrName = 'Bo'; Expected = 'Bo' }
    ) {
        $t = New-SplitTerminal @(1) @(1) 1
        $t.LegacyUsersOverride[0].Name = $LegacyName
        $t.SsrUsersOverride[0].Name = $SsrName
        $t.Users[0].Name = ''
        (Invoke-Bridge -Terminal $t -Action users-fast).Json.rows[0].name | Should -BeExactly $Expected
    }

    It 'keeps the first card found, whichever enumeration gave it (<Label>)' -ForEach @(
        @{ Label = 'legacy card only'; LegacyCard = '777'; SsrCard = ''; Expected = '777' }
        @{ Label = 'SSR card only'; LegacyCard = ''; SsrCard = '888'; Expected = '888' }
        @{ Label = 'both, different'; LegacyCard = '777'; SsrCard = '888'; Expected = '777' }
        @{ Label = 'a card of -1 is none'; LegacyCard = '-1'; SsrCard = ''; Expected = '' }
        @{ Label = 'a negative card becomes unsigned'; LegacyCard = '-123'; SsrCard = ''; Expected = '4294967173' }
    ) {
        $t = New-SplitTerminal @(1) @(1) 1
        $t.LegacyUsersOverride[0].Card = $LegacyCard
        $t.SsrUsersOverride[0].Card = $SsrCard
        (Invoke-Bridge -Terminal $t -Action users-fast).Json.rows[0].card_no | Should -BeExactly $Expected
    }

    It 'reads the card as a number when the text form gives none' {
        $t = New-SplitTerminal @(1) @(1) 1
        $t.LegacyUsersOverride[0].Card = '4294967173'
        $t.SsrUsersOverride[0].Card = '4294967173'
        [void]$t.FalseMethods.Add('GetStrCardNumber')
        (Invoke-Bridge -Terminal $t -Action users-fast).Json.rows[0].card_no | Should -BeExactly '4294967173'
    }

    It 'takes the highest privilege any source reports' {
        $t = New-SplitTerminal @(1) @(1) 1
        $t.LegacyUsersOverride[0].Privilege = 0
        $t.SsrUsersOverride[0].Privilege = 14
        (Invoke-Bridge -Terminal $t -Action users-fast).Json.rows[0].privilege | Should -Be 14
    }

    It 'never answers a password' {
        $t = New-ZkTerminal
        foreach ($i in 1..3) { $u = $t.AddUser([string]$i, '', 0, ''); $u.Password = "secret$i" }
        foreach ($action in 'users-fast', 'users-seeded', 'users') {
            $r = Invoke-Bridge -Terminal $t -Action $action
            $r.Json.ok | Should -BeTrue
            $r.Text | Should -Not -Match 'secret|password'
        }
    }
}

Describe 'robust read' {
    It 'looks up an id enrolled with several credentials once' {
        $t = New-ZkTerminal
        $u = $t.AddUser('5', 'Eve', 0, '999')
        foreach ($f in 0, 1, 2) { $u.Templates[$f] = 't' }
        $j = (Invoke-Bridge -Terminal $t -Action users).Json
        $j.id_count | Should -Be 1
        $t.CallCount('GetUserInfo') | Should -Be 1
        $j.rows[0].source | Should -BeExactly 'GetAllUserID'
        $j.rows[0].card_no | Should -BeExactly '999'
        $j.mode | Should -BeExactly 'AC800 SAFE NUMERIC IDs=1 LEGACY=1 SSR=1 LOGIDS=0 SCANFOUND=0 SCANMAX=0 DEVICE=1'
    }

    It 'uses the enrolment entry''s privilege when the user cannot be found' {
        $t = New-ZkTerminal
        $e = [ZkSim.EnrollEntry]::new(); $e.Id = 9; $e.Privilege = 3
        $t.ExtraEnrollEntries.Add($e)
        $j = (Invoke-Bridge -Terminal $t -Action users).Json
        $row = @($j.rows | Where-Object { $_.device_user_id -eq '9' })[0]
        $row.privilege | Should -Be 3
        $row.name | Should -BeExactly ''
        $t.CallCount('ReadAllUserID') | Should -Be 5 -Because 'the entry list, both enumerations again for the failed lookup, and the read''s own two'
    }

    It 'recovers users missed by every enumeration from the <Label>' -ForEach @(
        @{ Label = 'legacy log'; EmptyLegacy = $false; Loads = 1 }
        @{ Label = 'SSR log when the legacy log is empty'; EmptyLegacy = $true; Loads = 2 }
    ) {
        $t = New-ZkTerminal
        foreach ($i in 1..4) { $t.Users.Add((New-SimUser ([string]$i))) }
        $t.Users.Add((New-SimUser '5' 'Hidden'))
        [void]$t.EnumerationMisses.Add('5')
        $t.Log.Add((New-Punch -Id '5' -At '2024-05-05 10:00:00'))
        $t.Log.Add((New-Punch -Id '1' -At '2024-05-05 10:01:00'))
        if ($EmptyLegacy) { $t.LegacyLogOverride = [System.Collections.Generic.List[ZkSim.Punch]]::new() }
        $j = (Invoke-Bridge -Terminal $t -Action users).Json
        $j.count | Should -Be 5
        $j.log_id_count | Should -Be 2
        $row = @($j.rows | Where-Object { $_.device_user_id -eq '5' })[0]
        $row.source | Should -BeExactly 'LOG_ID_RECOVERY'
        $row.name | Should -BeExactly 'Hidden'
        $t.CallCount('ReadGeneralLogData') | Should -Be $Loads
        $j.scan_attempted | Should -Be 0
    }

    It 'reads no log when <Label>' -ForEach @(
        @{ Label = 'the roster is complete'; Unavailable = $false }
        @{ Label = 'the terminal gives no count'; Unavailable = $true }
    ) {
        $t = New-ZkTerminal
        foreach ($i in 1..3) { $t.Users.Add((New-SimUser ([string]$i))) }
        $t.Log.Add((New-Punch -Id '1' -At '2024-05-05 10:00:00'))
        if ($Unavailable) { [void]$t.StatusUnavailable.Add(2); [void]$t.StatusUnavailable.Add(1) }
        $j = (Invoke-Bridge -Terminal $t -Action users).Json
        $t.CallCount('ReadGeneralLogData') | Should -Be 0
        $j.log_id_count | Should -Be 0
        $j.count | Should -Be 3
    }

    It 'finds a hidden user by scanning, stopping as soon as the count is reached' {
        $t = New-ZkTerminal
        foreach ($i in 1..2) { $t.Users.Add((New-SimUser ([string]$i))) }
        $t.Users.Add((New-SimUser '2000' ''))
        [void]$t.EnumerationMisses.Add('2000')
        $j = (Invoke-Bridge -Terminal $t -Action users).Json
        $j.count | Should -Be 3
        $j.scan_found | Should -Be 1
        $j.scan_attempted | Should -Be 1998
        $j.scan_max | Should -Be 25000
        $row = @($j.rows | Where-Object { $_.device_user_id -eq '2000' })[0]
        $row.source | Should -BeExactly 'NUMERIC_SCAN'
        $row.name | Should -BeExactly ''
    }

    It 'with a largest known id of <Largest> probes <Attempted> ids up to <Max>' -ForEach @(
        @{ Largest = 18000; Attempted = 24999; Max = 25000 }
        @{ Largest = 30000; Attempted = 33000; Max = 35000 }
        @{ Largest = 60000; Attempted = 25000; Max = 50000 }
    ) {
        $t = New-ZkTerminal
        $t.Users.Add((New-SimUser ([string]$Largest)))
        $t.StatusOverride[2] = 2
        $j = (Invoke-Bridge -Terminal $t -Action users).Json
        $j.scan_attempted | Should -Be $Attempted
        $j.scan_max | Should -Be $Max
        $j.scan_found | Should -Be 0
    }
}
