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
