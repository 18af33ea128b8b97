# Writing users: Set-UserRecord's card and id rules, upsert-users batches
# verified by a second read, and delete-user.

BeforeAll {
    . (Join-Path $PSScriptRoot 'BridgeTestKit.ps1')
    . ([scriptblock]::Create((Get-BridgeFunctionText)))

    function New-Roster([int]$Count) {
        $t = New-ZkTerminal
        for ($i = 1; $i -le $Count; $i++) {
            $u = $t.AddUser([string]$i, "Person $i", 0, '')
            $u.Password = "pw$i"
        }
        return $t
    }

    function Invoke-Upsert($Terminal, $Records) {
        return (Invoke-Bridge -Terminal $Terminal -Action upsert-users -Payload $Records).Json
    }
}

Describe 'Set-UserRecord' {
    BeforeEach {
        $t = New-ZkTerminal
        $t.Connected = $true
        $t.TraceCalls = $true
    }

    It 'stages <Calls> for card override "<Override>" and record card "<Card>"' -ForEach @(
        @{ Override = '__KEEP__'; Card = ''; Calls = @() }
        @{ Override = '__keep__'; Card = '0'; Calls = @() }
        @{ Override = '__KEEP__'; Card = '123'; Calls = @('SetStrCardNumber') }
        @{ Override = ''; Card = '123'; Calls = @('SetStrCardNumber', 'SetCardNumber') }
        @{ Override = '-1'; Card = '123'; Calls = @('SetStrCardNumber', 'SetCardNumber') }
        @{ Override = '456'; Card = ''; Calls = @('SetStrCardNumber') }
    ) {
        $record = @{ device_user_id = '7'; name = 'Ann'; password = ''; privilege = 0; enabled = $true; card_no = $Card }
        Set-UserRecord $t 1 $record $Override | Should -BeTrue
        @($t.Trace | Where-Object { $_ -like 'Set*CardNumber' }) | Should -Be $Calls
    }

    It 'writes <Id> through <Method> only' -ForEach @(
        @{ Id = '0042'; Method = 'SetUserInfo'; Stored = '42' }
        @{ Id = 'A7'; Method = 'SSR_SetUserInfo'; Stored = 'A7' }
        @{ Id = '3000000000'; Method = 'SSR_SetUserInfo'; Stored = '3000000000' }
        @{ Id = '12345678901'; Method = 'SSR_SetUserInfo'; Stored = '12345678901' }
    ) {
        $record = @{ device_user_id = $Id; name = 'Ann'; privilege = 0; enabled = $true; card_no = '' }
        Set-UserRecord $t 1 $record | Should -BeTrue
        @($t.Trace) | Should -Be @($Method)
        $t.Users[0].Id | Should -BeExactly $Stored
    }

    It 'falls back to the text write when the numeric write <Label>' -ForEach @(
        @{ Label = 'answers false'; Set = 'FalseMethods' }
        @{ Label = 'raises an error'; Set = 'ThrowMethods' }
    ) {
        [void]$t.$Set.Add('SetUserInfo')
        Set-UserRecord $t 1 @{ device_user_id = '7'; name = 'Ann'; privilege = 0; enabled = $true } | Should -BeTrue
        $t.CallCount('SSR_SetUserInfo') | Should -Be 1
    }

    It 'writes privilege <Given> as <Written>' -ForEach @(
        @{ Given = 0; Override = -999; Written = 0 }
        @{ Given = 14; Override = -999; Written = 3 }
        @{ Given = 1; Override = -999; Written = 3 }
        @{ Given = 0; Override = 14; Written = 3 }
        @{ Given = 14; Override = 0; Written = 0 }
    ) {
        Set-UserRecord $t 1 @{ device_user_id = '7'; name = 'Ann'; privilege = $Given; enabled = $true } '__KEEP__' $Override | Should -BeTrue
        $t.Users[0].Privilege | Should -Be $Written
    }

    It 'answers false for <Label>' -ForEach @(
        @{ Label = 'no record'; Record = $null }
        @{ Label = 'an empty id'; Record = @{ device_user_id = ' '; name = 'x' } }
        @{ Label = 'an id of punctuation'; Record = @{ device_user_id = '--'; name = 'x' } }
        @{ Label = 'an id of 41 characters'; Record = @{ device_user_id = ('9' * 41); name = 'x' } }
    ) {
        Set-UserRecord $t 1 $Record | Should -BeFalse
        $t.TotalCalls() | Should -Be 0
    }

    It 'answers false when both writes fail, and a failing card call does not stop the write' {
        [void]$t.ThrowMethods.Add('SetStrCardNumber')
        Set-UserRecord $t 1 @{ device_user_id = '7'; name = 'Ann'; privilege = 0; enabled = $true; card_no = '55' } | Should -BeTrue
        [void]$t.FalseMethods.Add('SetUserInfo')
        [void]$t.ThrowMethods.Add('SSR_SetUserInfo')
        Set-UserRecord $t 1 @{ device_user_id = '8'; name = 'Bo'; privilege = 0; enabled = $true } | Should -BeFalse
    }
}

Describe 'upsert-users' {
    It 'writes a batch with two current-user reads, one switch-off and one switch-on' {
        $t = New-Roster 30
        $t.TraceCalls = $true
        $records = @(1..20 | ForEach-Object { @{ device_user_id = [string]$_; name = "Renamed $_"; privilege = 0 } })
        $j = Invoke-Upsert $t $records
        $j.ok | Should -BeTrue
        $j.updated | Should -Be 20
        $j.verified | Should -Be 20
        $j.requested | Should -Be 20
        @($j.verified_ids) | Should -Be @(1..20 | ForEach-Object { [string]$_ })
        @($j.failed).Count | Should -Be 0
        $j.device_count | Should -Be 30
        $j.mode | Should -BeExactly 'AC800_HIGH_RATE_UPLOAD_V510'
        $t.CallCount('ReadAllUserID') | Should -Be 4
        $t.CallCount('EnableDevice') | Should -Be 2
        $t.CallCount('RefreshData') | Should -Be 1
        $writes = @($t.Trace | Where-Object { $_ -eq 'SetUserInfo' }).Count
        $writes | Should -Be 20
        $firstWrite = $t.Trace.IndexOf('SetUserInfo')
        $t.Trace.LastIndexOf('EnableDevice') | Should -BeGreaterThan $t.Trace.LastIndexOf('SetUserInfo')
        $t.Trace.IndexOf('EnableDevice') | Should -BeLessThan $firstWrite
        $t.Enabled | Should -BeTrue
        $t.FindUser('7').Name | Should -BeExactly 'Renamed 7'
    }

    It 'answers an empty batch with ok and zero counts after both reads' {
        $t = New-Roster 3
        $j = Invoke-Upsert $t '[]'
        $j.ok | Should -BeTrue
        $j.updated | Should -Be 0
        $j.verified | Should -Be 0
        $j.requested | Should -Be 0
        $t.CallCount('ReadAllUserID') | Should -Be 4
        $t.Enabled | Should -BeTrue
    }

    It 'takes a single object as a batch of one' {
        $t = New-Roster 3
        $j = Invoke-Upsert $t @{ device_user_id = '9'; name = 'Nine' }
        $j.requested | Should -Be 1
        $j.ok | Should -BeTrue
        $t.FindUser('9').Name | Should -BeExactly 'Nine'
    }

    It 'chooses the id: <Label>' -ForEach @(
        @{ Label = 'employee code when the device id is not numeric'; Record = @{ device_user_id = 'E-1'; employee_code = '42'; name = 'A' }; Written = '42'; Failed = @() }
        @{ Label = 'device id first'; Record = @{ device_user_id = '43'; employee_code = '44'; name = 'A' }; Written = '43'; Failed = @() }
        @{ Label = 'neither usable: the cleaned code fails'; Record = @{ device_user_id = 'x'; employee_code = ' EMP 7 '; name = 'A' }; Written = $null; Failed = @('EMP7') }
        @{ Label = 'neither given: an empty entry fails'; Record = @{ name = 'A' }; Written = $null; Failed = @('') }
        @{ Label = 'an id of 11 digits'; Record = @{ device_user_id = '12345678901'; name = 'A' }; Written = $null; Failed = @('') }
        @{ Label = 'an id of 5000 digits with a numeric code'; Record = @{ device_user_id = ('7' * 5000); employee_code = 12; name = 'A' }; Written = '12'; Failed = @() }
        @{ Label = 'an id that is a list'; Record = @{ device_user_id = @('5'); name = 'A' }; Written = $null; Failed = @('') }
    ) {
        $t = New-Roster 2
        $j = Invoke-Upsert $t @($Record)
        @($j.failed) | Should -Be $Failed
        $j.ok | Should -Be ($Failed.Count -eq 0)
        if ($Written) { $t.FindUser($Written) | Should -Not -BeNullOrEmpty } else { $t.CallCount('SetUserInfo') + $t.CallCount('SSR_SetUserInfo') | Should -Be 0 }
    }

    It 'writes the name "<Name>" as "<Written>"' -ForEach @(
        @{ Name = 'Zoë Smith'; Written = 'Zo Smith' }
        @{ Name = 'Новый'; Written = 'Employee 5' }
        @{ Name = "  Ann`tLee  "; Written = 'AnnLee' }
        @{ Name = ''; Written = 'Employee 5' }
    ) {
        $t = New-Roster 1
        [void](Invoke-Upsert $t @(@{ device_user_id = '5'; name = $Name }))
        $t.FindUser('5').Name | Should -BeExactly $Written
    }

    It 'writes privilege <Given> as <Written>' -ForEach @(
        @{ Given = 14; Written = 3 }
        @{ Given = 0; Written = 0 }
        @{ Given = '2'; Written = 3 }
        @{ Given = $null; Written = 0 }
    ) {
        $t = New-Roster 1
        [void](Invoke-Upsert $t @(@{ device_user_id = '1'; name = 'A'; privilege = $Given }))
        $t.FindUser('1').Privilege | Should -Be $Written
    }

    It 'rejects the whole batch before writing when a privilege is <Label>' -ForEach @(
        @{ Label = 'text'; Privilege = 'admin' }
        @{ Label = 'too large'; Privilege = 1e30 }
        @{ Label = 'an object'; Privilege = @{ level = 3 } }
        @{ Label = 'a list'; Privilege = @(3) }
    ) {
        $t = New-Roster 2
        $r = Invoke-Bridge -Terminal $t -Action upsert-users -Payload @(@{ device_user_id = '1'; name = 'A'; privilege = 0 }, @{ device_user_id = '2'; name = 'B'; privilege = $Privilege })
        $r.Json.ok | Should -BeFalse
        @($r.Json.PSObject.Properties.Name | Sort-Object) | Should -Be @('action', 'error', 'ip', 'ok', 'port')
        $t.CallCount('SetUserInfo') + $t.CallCount('EnableDevice') | Should -Be 0
        $t.FindUser('1').Name | Should -BeExactly 'Person 1'
    }

    It 'verifies an id written with leading zeros, which the terminal lists without them, and keeps its settings' {
        $t = New-Roster 42
        $t.FindUser('42').Enabled = $false
        $j = Invoke-Upsert $t @(@{ device_user_id = '0042'; name = 'Zeros' })
        $j.ok | Should -BeTrue
        @($j.verified_ids) | Should -Be @('0042')
        $t.FindUser('42').Name | Should -BeExactly 'Zeros'
        $t.FindUser('42').Enabled | Should -BeFalse
        $t.FindUser('42').Password | Should -BeExactly 'pw42'
    }

    It 'writes an id listed twice twice, and counts it twice' {
        $t = New-Roster 2
        $j = Invoke-Upsert $t @(@{ device_user_id = '1'; name = 'A' }, @{ device_user_id = '1'; name = 'B' })
        $j.requested | Should -Be 2
        $j.updated | Should -Be 2
        $j.verified | Should -Be 2
        @($j.verified_ids) | Should -Be @('1', '1')
        $t.FindUser('1').Name | Should -BeExactly 'B'
    }

    It 'lists refused writes once each, sorted as text, and still writes the others' {
        $t = New-Roster 2
        [void]$t.FalseMethods.Add('SetUserInfo')
        [void]$t.FalseMethods.Add('SSR_SetUserInfo')
        $j = Invoke-Upsert $t @(@{ device_user_id = '9' }, @{ device_user_id = '10' }, @{ device_user_id = '9' }, @{ device_user_id = '1' })
        $j.ok | Should -BeFalse
        @($j.failed) | Should -Be @('1', '10', '9')
        $j.updated | Should -Be 0
        $j.verified | Should -Be 1 -Because 'user 1 was there before and is still there'
        $t.Enabled | Should -BeTrue
    }

    It 'switches the terminal on again when writes raise errors' {
        $t = New-Roster 2
        [void]$t.ThrowMethods.Add('SetUserInfo')
        [void]$t.ThrowMethods.Add('SSR_SetUserInfo')
        [void]$t.ThrowMethods.Add('RefreshData')
        $j = Invoke-Upsert $t @(@{ device_user_id = '5'; name = 'E' })
        $j.ok | Should -BeFalse
        @($j.failed) | Should -Be @('5')
        $t.Enabled | Should -BeTrue
    }

    It 'fails a user the after-read does not show' {
        $t = New-Roster 2
        [void]$t.EnumerationMisses.Add('5')
        $j = Invoke-Upsert $t @(@{ device_user_id = '5'; name = 'E' })
        $j.updated | Should -Be 1
        $j.verified | Should -Be 0
        @($j.failed) | Should -Be @('5')
        $j.ok | Should -BeFalse
    }

    Context 'cards' {
        It 'rewrites the card the before-read shows when the record has none (<Label>)' -ForEach @(
            @{ Label = 'absent'; Card = $null }
            @{ Label = '"0"'; Card = '0' }
            @{ Label = '"-1"'; Card = '-1' }
        ) {
            $t = New-Roster 2
            $t.FindUser('2').Card = '9001'
            $record = @{ device_user_id = '2'; name = 'B' }
            if ($null -ne $Card) { $record.card_no = $Card }
            [void](Invoke-Upsert $t @($record))
            $t.FindUser('2').Card | Should -BeExactly '9001'
            $t.CallCount('SetStrCardNumber') | Should -Be 1
        }

        It 'makes no card call for a user without a known card, so a card the reads missed stays' {
            $t = New-Roster 2
            $t.FindUser('2').Card = '9001'
            [void]$t.FalseMethods.Add('GetStrCardNumber')
            [void]$t.FalseMethods.Add('GetCardNumber')
            [void](Invoke-Upsert $t @(@{ device_user_id = '2'; name = 'B' }))
            $t.CallCount('SetStrCardNumber') + $t.CallCount('SetCardNumber') | Should -Be 0
            $t.FindUser('2').Card | Should -BeExactly '9001'
        }

        It 'assigns a card the record gives' {
            $t = New-Roster 2
            [void](Invoke-Upsert $t @(@{ device_user_id = '2'; name = 'B'; card_no = ' 00123 ' }))
            $t.FindUser('2').Card | Should -BeExactly '123'
        }
    }

    Context 'passwords' {
        It 'writes back the password the terminal holds for an existing user, and none for a new one' {
            $t = New-Roster 3
            $r = Invoke-Bridge -Terminal $t -Action upsert-users -Payload @(@{ device_user_id = '2'; name = 'B'; privilege = 14 }, @{ device_user_id = '8'; name = 'New' })
            $r.Json.ok | Should -BeTrue
            $t.FindUser('2').Password | Should -BeExactly 'pw2'
            $t.FindUser('8').Password | Should -BeExactly ''
            $r.Text | Should -Not -Match 'pw2|password'
        }

        It 'keeps the password of a user the before-read <Label>' -ForEach @(
            @{ Label = 'did not select'; Prepare = { param($t) $t.StatusOverride[2] = 2 } }
            @{ Label = 'never enumerated'; Prepare = { param($t) [void]$t.EnumerationMisses.Add('3') } }
        ) {
            $t = New-Roster 3
            & $Prepare $t
            [void](Invoke-Upsert $t @(@{ device_user_id = '3'; name = 'C' }))
            $t.FindUser('3').Name | Should -BeExactly 'C'
            $t.FindUser('3').Password | Should -BeExactly 'pw3'
        }
    }

    It 'never clears or changes a held card, nor blanks a password, on random rosters (seed <Seed>)' -ForEach @(1..12 | ForEach-Object { @{ Seed = $_ } }) {
        $random = [System.Random]::new($Seed)
        $t = New-ZkTerminal
        $count = $random.Next(3, 25)
        for ($i = 1; $i -le $count; $i++) {
            $id = [string]$random.Next(1, 60)
            if ($t.FindUser($id)) { continue }
            $name = @("Person $id", $id, '', 'Ann')[$random.Next(0, 4)]
            $u = $t.AddUser($id, $name, @(0, 14)[$random.Next(0, 2)], '')
            if ($random.Next(0, 2) -eq 1) { $u.Card = [string]$random.Next(1000, 99999) }
            if ($random.Next(0, 2) -eq 1) { $u.Password = [string]$random.Next(1000, 9999) }
        }
        if ($random.Next(0, 3) -eq 0) { [void]$t.FalseMethods.Add('GetStrCardNumber') }
        if ($random.Next(0, 3) -eq 0) { [void]$t.FalseMethods.Add('GetStrCardNumber'); [void]$t.FalseMethods.Add('GetCardNumber') }
        if ($random.Next(0, 3) -eq 0) { $t.NameIsEnrollNumber = $true }
        if ($random.Next(0, 3) -eq 0) { [void]$t.EnumerationMisses.Add($t.Users[0].Id) }
        $before = @{}
        foreach ($u in $t.Users) { $before[$u.Id] = @{ card = $u.Card; password = $u.Password } }
        $records = @(1..$random.Next(1, 15) | ForEach-Object {
                $record = @{ device_user_id = @([string]$random.Next(1, 60), $t.Users[$random.Next(0, $t.Users.Count)].Id)[$random.Next(0, 2)]; name = @('New Name', '', 'Zoë', '42')[$random.Next(0, 4)]; privilege = @(0, 3, 14)[$random.Next(0, 3)] }
                if ($random.Next(0, 4) -eq 0) { $record.card_no = @('0', '-1', '')[$random.Next(0, 3)] }
                $record
            })
        $r = Invoke-Bridge -Terminal $t -Action upsert-users -Payload $records
        $r.Json.PSObject.Properties.Name | Should -Contain 'verified'
        foreach ($id in $before.Keys) {
            $u = $t.FindUser($id)
            $u.Card | Should -BeExactly $before[$id].card -Because "user $id held that card"
            $u.Password | Should -BeExactly $before[$id].password -Because "user $id held that password"
        }
        $t.Enabled | Should -BeTrue
    }
}

Describe 'delete-user' {
    It 'deletes a listed user entirely' {
        $t = New-Roster 3
        $t.FindUser('2').Templates[0] = 'tmpl'
        $j = (Invoke-Bridge -Terminal $t -Action delete-user -Payload @{ device_user_id = ' 2 ' }).Json
        $j.ok | Should -BeTrue
        $j.device_user_id | Should -BeExactly '2'
        $j.still_exists | Should -BeFalse
        $t.FindUser('2') | Should -BeNullOrEmpty
        $t.CallCount('SSR_DeleteEnrollData') | Should -Be 1
        $t.CallCount('EnableDevice') | Should -Be 0
    }

    It 'answers already_absent without deleting for <Label>' -ForEach @(
        @{ Label = 'an id not on the terminal'; Id = '77' }
        @{ Label = 'an id with letters'; Id = 'A7' }
    ) {
        $t = New-Roster 2
        $j = (Invoke-Bridge -Terminal $t -Action delete-user -Payload @{ device_user_id = $Id }).Json
        $j.ok | Should -BeTrue
        $j.already_absent | Should -BeTrue
        $j.device_user_id | Should -BeExactly $Id
        $t.CallCount('SSR_DeleteEnrollData') + $t.CallCount('DeleteEnrollData') | Should -Be 0
    }

    It 'raises DEVICE_USER_ID_REQUIRED for <Label>' -ForEach @(
        @{ Label = 'a missing id'; Payload = @{} }
        @{ Label = 'punctuation only'; Payload = @{ device_user_id = '--' } }
        @{ Label = 'an id of 41 characters'; Payload = @{ device_user_id = ('1' * 41) } }
        @{ Label = 'a list'; Payload = @{ device_user_id = @('1') } }
    ) {
        $t = New-Roster 2
        $j = (Invoke-Bridge -Terminal $t -Action delete-user -Payload $Payload).Json
        $j.error | Should -BeExactly 'DEVICE_USER_ID_REQUIRED'
        $t.Users.Count | Should -Be 2
    }

    It 'falls back to the numeric call, then to every single entry in both forms' {
        $t = New-Roster 2
        [void]$t.FalseMethods.Add('SSR_DeleteEnrollData')
        [void]$t.FalseMethods.Add('DeleteEnrollData')
        $j = (Invoke-Bridge -Terminal $t -Action delete-user -Payload @{ device_user_id = '2' }).Json
        $t.CallCount('SSR_DeleteEnrollData') | Should -Be 13
        $t.CallCount('DeleteEnrollData') | Should -Be 13
        $j.ok | Should -BeFalse
        $j.still_exists | Should -BeTrue
    }

    It 'passes an id above 2147483647 only to the text calls' {
        $t = New-Roster 1
        [void]$t.AddUser('3000000000', 'Big', 0, '')
        $j = (Invoke-Bridge -Terminal $t -Action delete-user -Payload @{ device_user_id = '3000000000' }).Json
        $j.ok | Should -BeTrue
        $t.CallCount('DeleteEnrollData') | Should -Be 0
        $t.FindUser('3000000000') | Should -BeNullOrEmpty
    }
}
