# Every action that looks a user up matches ids by number, as upsert-users
# does: 007 names the terminal's user 7. None creates a second record for a
# person, nor blanks a name or password, because of how an id is spelled.

BeforeAll {
    . (Join-Path $PSScriptRoot 'BridgeTestKit.ps1')

    # User 7 "Ann Smith" with password "pw7" and a card, and user 8 beside her.
    function New-AnnTerminal([string]$Firmware) {
        $t = New-ZkTerminal
        $ann = $t.AddUser('7', 'Ann Smith', 0, '7007')
        $ann.Password = 'pw7'
        $ann.Templates[1] = 'ANN-1'
        $bob = $t.AddUser('8', 'Bob Jones', 0, '')
        $bob.Password = 'pw8'
        $t.EnrollDelayMs = 1000
        switch ($Firmware) {
            # The lookup by id fails, so exact reads fall back on the enumerations.
            'lookup fails' { [void]$t.LookupFails.Add('7') }
            # Only the text calls work, so a write under 007 would be a second user.
            'text calls only' { foreach ($m in 'GetUserInfo', 'SetUserInfo', 'DeleteEnrollData', 'StartEnroll') { [void]$t.FalseMethods.Add($m) } }
        }
        return $t
    }

    function Invoke-Spelled($Terminal, [string]$Action, $Payload) {
        return (Invoke-Bridge -Terminal $Terminal -Action $Action -VirtualClock -Payload $Payload).Json
    }
}

Describe 'an id spelled with leading zeros' {
    It '<Action> on <Firmware> firmware works on user 7 and keeps her name and password' -ForEach @(
        foreach ($firmware in 'plain', 'lookup fails', 'text calls only') {
            @{ Action = 'user-biometrics'; Firmware = $firmware; Payload = @{ device_user_id = '007'; create_if_missing = $true; name = 'X' } }
            @{ Action = 'enroll-finger'; Firmware = $firmware; Payload = @{ device_user_id = '007'; name = 'X'; finger_index = 2 } }
            @{ Action = 'capture-card'; Firmware = $firmware; Payload = @{ device_user_id = '007'; name = 'X'; timeout_seconds = 5 } }
            @{ Action = 'clear-card'; Firmware = $firmware; Payload = @{ device_user_id = '007' } }
        }
    ) {
        $t = New-AnnTerminal $Firmware
        if ($Action -eq 'capture-card') { $t.CardFillsRegisters = $false; $t.PresentCardAt(1000, '4321') }
        $j = Invoke-Spelled $t $Action $Payload
        $j.ok | Should -BeTrue
        $j.device_user_id | Should -BeExactly '007'
        @($t.Users | ForEach-Object { $_.Id }) | Should -Be @('7', '8') -Because 'no second record is made for user 7'
        $ann = $t.FindUser('7')
        $ann.Name | Should -BeExactly 'Ann Smith'
        $ann.Password | Should -BeExactly 'pw7'
        switch ($Action) {
            'user-biometrics' {
                $j.found | Should -BeTrue
                $j.created | Should -BeFalse
                $j.card_no | Should -BeExactly '7007'
                @($j.finger_indices) | Should -Be @(1)
                $t.Writes.Count | Should -Be 0
            }
            'enroll-finger' {
                $ann.Templates[2] | Should -BeExactly 'TPL-7-2'
                @($j.finger_indices) | Should -Be @(1, 2)
                $t.Writes.Count | Should -Be 0
            }
            'capture-card' { $ann.Card | Should -BeExactly '4321' }
            'clear-card' { $ann.Card | Should -BeExactly '' }
        }
        $t.FindUser('8').Name | Should -BeExactly 'Bob Jones'
        $t.FindUser('8').Password | Should -BeExactly 'pw8'
    }

    It 'delete-user on <Firmware> firmware deletes user 7 and no other' -ForEach @(
        foreach ($firmware in 'plain', 'lookup fails', 'text calls only') { @{ Firmware = $firmware } }
    ) {
        $t = New-AnnTerminal $Firmware
        $j = Invoke-Spelled $t delete-user @{ device_user_id = '007' }
        $j.ok | Should -BeTrue
        $j.device_user_id | Should -BeExactly '007'
        $j.PSObject.Properties.Name | Should -Not -Contain 'already_absent'
        $j.still_exists | Should -BeFalse
        @($t.Users | ForEach-Object { $_.Id }) | Should -Be @('8')
    }
}

Describe 'random rosters' {
    # Random users (ids, names, cards, passwords), firmware quirks and id
    # spellings; each action may touch only the user it names, and only so:
    # a card only by capture-card or clear-card, a name only for a user it
    # creates, a password never.
    It 'no action clears a card, changes a name it was not given, or blanks a password (seed <Seed>)' -ForEach @(1..10 | ForEach-Object { @{ Seed = $_ } }) {
        $random = [System.Random]::new($Seed * 7919)
        foreach ($round in 1..3) {
            $t = New-ZkTerminal
            $t.EnrollDelayMs = 500
            $count = $random.Next(2, 12)
            for ($i = 1; $i -le $count; $i++) {
                $id = [string]$random.Next(1, 40)
                if ($t.FindUser($id)) { continue }
                $u = $t.AddUser($id, @("Person $id", '', 'Ann')[$random.Next(0, 3)], @(0, 14)[$random.Next(0, 2)], '')
                if ($random.Next(0, 2) -eq 1) { $u.Card = [string]$random.Next(1000, 99999) }
                if ($random.Next(0, 2) -eq 1) { $u.Password = [string]$random.Next(1000, 9999) }
            }
            # Firmware that lists the enrolment number as the name gives the
            # stored name only through the lookup by id, so its lookups work:
            # without either, no reader could know the name.
            if ($random.Next(0, 3) -eq 0) {
                $t.NameIsEnrollNumber = $true
            } else {
                foreach ($u in $t.Users) { if ($random.Next(0, 3) -eq 0) { [void]$t.LookupFails.Add($u.Id) } }
            }
            if ($random.Next(0, 3) -eq 0) { foreach ($m in 'GetUserInfo', 'SetUserInfo', 'DeleteEnrollData', 'StartEnroll') { [void]$t.FalseMethods.Add($m) } }
            $before = @{}
            foreach ($u in $t.Users) { $before[$u.Id] = @{ name = $u.Name; card = $u.Card; password = $u.Password } }

            $target = [string]$random.Next(1, 40)
            if ($random.Next(0, 3) -gt 0) { $target = $t.Users[$random.Next(0, $t.Users.Count)].Id }
            $spelled = ('0' * $random.Next(0, 3)) + $target
            $action = @('user-biometrics', 'enroll-finger', 'capture-card', 'clear-card', 'delete-user')[$random.Next(0, 5)]
            $payload = @{ device_user_id = $spelled; name = 'Given Name'; privilege = @(0, 3)[$random.Next(0, 2)] }
            switch ($action) {
                'user-biometrics' { $payload.create_if_missing = ($random.Next(0, 2) -eq 1) }
                'enroll-finger' { $payload.finger_index = $random.Next(0, 10) }
                'capture-card' { $payload.timeout_seconds = 3; $t.CardFillsRegisters = $false; $t.PresentCardAt(500, '4321') }
            }
            $because = "round $round, $action $spelled"
            [void](Invoke-Spelled $t $action $payload)

            foreach ($id in $before.Keys) {
                $u = $t.FindUser($id)
                if ($id -eq $target -and $action -eq 'delete-user') { continue }
                $u | Should -Not -BeNullOrEmpty -Because "$because keeps user $id"
                $u.Password | Should -BeExactly $before[$id].password -Because "$because keeps the password of user $id"
                $u.Name | Should -BeExactly $before[$id].name -Because "$because keeps the name of user $id"
                if ($id -ne $target -or $action -notin 'capture-card', 'clear-card') {
                    $u.Card | Should -BeExactly $before[$id].card -Because "$because keeps the card of user $id"
                }
            }
            $numbers = @($t.Users | ForEach-Object { [long]$_.Id })
            ($numbers | Select-Object -Unique).Count | Should -Be $numbers.Count -Because "$because makes no second record of a user"
        }
    }
}
