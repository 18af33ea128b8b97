# Cards: the event subscription and its file, capture-card and wait-card on
# the simulator's clock, clear-card and clear-cards with their verification.

BeforeAll {
    . (Join-Path $PSScriptRoot 'BridgeTestKit.ps1')

    # User 5 holds card 515 and a password; user 9, read last by the
    # enumerations, holds card 909, which the registers then show.
    function New-CardTerminal([string]$Events = 'Both') {
        $t = New-ZkTerminal -Events $Events
        $u = $t.AddUser('5', 'Eve', 0, '515')
        $u.Password = '1234'
        [void]$t.AddUser('6', 'Finn', 0, '')
        [void]$t.AddUser('9', 'Ivy', 0, '909')
        return $t
    }

    function Invoke-Card($Terminal, [string]$Action, $Payload) {
        if ($null -eq $Payload) { return (Invoke-Bridge -Terminal $Terminal -Action $Action -VirtualClock).Json }
        return (Invoke-Bridge -Terminal $Terminal -Action $Action -VirtualClock -Payload $Payload).Json
    }

    $script:SavedTemp = $env:TEMP
}

Describe 'card actions' {
    # Every run gets its own temporary folder, so that what the card waits leave
    # behind there can be seen.
    BeforeEach {
        $script:Temp = New-TestFolder
        $env:TEMP = $script:Temp
    }

    AfterEach {
        $left = @(Get-ChildItem -LiteralPath $script:Temp -Force)
        $env:TEMP = $script:SavedTemp
        Remove-Item -LiteralPath $script:Temp -Recurse -Force -ErrorAction SilentlyContinue
        $left.Count | Should -Be 0 -Because 'the event file is deleted on every way out'
        @(Get-EventSubscriber | Where-Object { $_.SourceIdentifier -like 'ZKCARD_*' }).Count | Should -Be 0
        @(Get-Job | Where-Object { $_.Name -like 'ZKCARD_*' }).Count | Should -Be 0
    }

    Describe 'card event subscription' {
        BeforeAll {
            . ([scriptblock]::Create((Get-BridgeFunctionText)))
            $MachineNo = 1

            # PowerShell runs event handlers between statements when it gets to
            # them, which on a loaded machine can take seconds; waits up to ten
            # seconds for the expected content (it returns as soon as it is there).
            function Wait-EventFile($Subscription, $Expected) {
                for ($i = 0; $i -lt 1000; $i++) {
                    $content = Read-CardEventFile $Subscription
                    if ($content -ceq $Expected) { break }
                    Start-Sleep -Milliseconds 10
                }
                return $content
            }
        }

        It 'on a terminal with <Events> events subscribes <Label> and writes <Content>' -ForEach @(
            @{ Events = 'Both'; Label = 'OnHIDNum'; Content = "123`r`n" }
            @{ Events = 'Punch'; Label = 'OnAttTransactionEx'; Content = "ATT|77`r`n" }
            @{ Events = 'None'; Label = 'POLL'; Content = $null }
        ) {
            $zk = New-ZkTerminal -Events $Events
            $zk.Connected = $true
            $subscription = Open-CardEvents
            try {
                $subscription.label | Should -BeExactly $Label
                [IO.Path]::GetDirectoryName($subscription.file) | Should -BeExactly $script:Temp
                [IO.Path]::GetFileName($subscription.file) | Should -Match '^zk_card_[0-9a-f]{32}\.txt$'
                $subscription.name | Should -Match '^ZKCARD_[0-9a-f]{32}$'
                $zk.EventMask | Should -Be 65535
                $zk.RaiseHidNum(123)
                $zk.RaiseAttTransaction('77', [datetime]'2025-01-01', 1, 0, 0)
                $zk.RaiseHidNum(123)
                Wait-EventFile $subscription $Content | Should -BeExactly $Content
            } finally {
                Close-CardEvents $subscription
            }
            [IO.File]::Exists($subscription.file) | Should -BeFalse
        }

        It 'keeps only the latest event' {
            $zk = New-ZkTerminal
            $subscription = Open-CardEvents
            try {
                # One event after the other has been handled: PowerShell gives no
                # order between handlers of events raised back to back.
                $zk.RaiseHidNum(-123)
                Wait-EventFile $subscription "-123`r`n" | Should -BeExactly "-123`r`n"
                $zk.RaiseHidNum(44)
                Wait-EventFile $subscription "44`r`n" | Should -BeExactly "44`r`n"
            } finally {
                Close-CardEvents $subscription
            }
        }
    }

    Describe 'capture-card' {
        It 'waits <Seconds> s for timeout_seconds <Given> and answers no card' -ForEach @(
            @{ Given = 'absent'; Seconds = 3 }
            @{ Given = 1; Seconds = 3 }
            @{ Given = 10; Seconds = 10 }
            @{ Given = 60; Seconds = 30 }
        ) {
            $t = New-CardTerminal
            $payload = @{ device_user_id = '6' }
            if ($Given -ne 'absent') { $payload.timeout_seconds = $Given }
            $j = Invoke-Card $t capture-card $payload
            $j.ok | Should -BeTrue
            $j.captured | Should -BeFalse
            $j.assigned | Should -BeFalse
            $j.card_no | Should -BeExactly ''
            $j.timeout_seconds | Should -Be $Seconds
            $j.event | Should -BeExactly 'OnHIDNum'
            $j.mode | Should -BeExactly 'AC800_HIGH_RATE_CARD_V510'
            $t.ElapsedMs | Should -BeGreaterOrEqual ($Seconds * 1000)
            $t.ElapsedMs | Should -BeLessThan ($Seconds * 1000 + 120)
            $t.Writes.Count | Should -Be 0
        }

        It '<Label>' -ForEach @(
            @{ Label = 'takes a card from the event file'; Events = 'Both'; Fills = $false; Card = '777'; Captured = '777'; Event = 'OnHIDNum' }
            @{ Label = 'takes a negative event number as its unsigned card'; Events = 'Both'; Fills = $false; Card = '-123'; Captured = '4294967173'; Event = 'OnHIDNum' }
            @{ Label = 'takes the user''s own card from the event file'; Events = 'Both'; Fills = $false; Card = '515'; Captured = '515'; Event = 'OnHIDNum' }
            @{ Label = 'refuses the user''s own card from the registers'; Events = 'None'; Fills = $true; Card = '515'; Captured = ''; Event = 'POLL' }
            @{ Label = 'takes a new card from the registers'; Events = 'None'; Fills = $true; Card = '778'; Captured = '778'; Event = 'POLL' }
            @{ Label = 'rests on the registers when only punches are subscribed'; Events = 'Punch'; Fills = $true; Card = '779'; Captured = '779'; Event = 'OnAttTransactionEx' }
            @{ Label = 'refuses a no-card register value'; Events = 'None'; Fills = $true; Card = '4294967040'; Captured = ''; Event = 'POLL' }
        ) {
            $t = New-CardTerminal $Events
            $t.CardFillsRegisters = $Fills
            $t.PresentCardAt(1000, $Card)
            $j = Invoke-Card $t capture-card @{ device_user_id = '5'; timeout_seconds = 5 }
            $j.ok | Should -BeTrue
            $j.event | Should -BeExactly $Event
            $j.card_no | Should -BeExactly $Captured
            $j.captured | Should -Be ($Captured -ne '')
            $j.assigned | Should -Be ($Captured -ne '')
            if ($Captured -ne '') {
                $t.ElapsedMs | Should -BeLessThan 1500
                $u = $t.FindUser('5')
                $u.Card | Should -BeExactly $Captured
                $u.Password | Should -BeExactly '1234'
                $u.Name | Should -BeExactly 'Eve'
                $t.Enabled | Should -BeTrue
            } else {
                $t.FindUser('5').Card | Should -BeExactly '515'
            }
        }

        It 'ignores punch events in the event file' {
            $t = New-CardTerminal 'Punch'
            $t.PunchAt(500, '5')
            $j = Invoke-Card $t capture-card @{ device_user_id = '6' }
            $j.captured | Should -BeFalse
            $t.FindUser('6').Card | Should -BeExactly ''
        }

        It 'does not take the card that the registers held before the wait for a new one' {
            # The user is new, so the registers still show the card of user 9,
            # whom the roster read read last.
            $t = New-CardTerminal 'None'
            $j = Invoke-Card $t capture-card @{ device_user_id = '12' }
            $j.captured | Should -BeFalse
            $t.FindUser('12').Card | Should -BeExactly ''
        }

        It 'answers the card that the read after the write shows' {
            $t = New-CardTerminal
            $t.CardFillsRegisters = $false
            $t.StoredCardOverride = '4242'
            $t.PresentCardAt(300, '777')
            $j = Invoke-Card $t capture-card @{ device_user_id = '6' }
            $j.card_no | Should -BeExactly '4242'
            $j.captured | Should -BeTrue
        }

        It 'creates a missing user with the normalised privilege, also when no card comes' {
            $t = New-CardTerminal
            $j = Invoke-Card $t capture-card @{ device_user_id = '12'; name = ' Kim '; privilege = 14 }
            $j.ok | Should -BeTrue
            $j.captured | Should -BeFalse
            $u = $t.FindUser('12')
            $u.Name | Should -BeExactly 'Kim'
            $u.Privilege | Should -Be 3
        }

        It 'writes the captured card with the requested privilege' {
            $t = New-CardTerminal
            $t.TraceCalls = $true
            $t.PresentCardAt(200, '888')
            $j = Invoke-Card $t capture-card @{ device_user_id = '6'; privilege = 1 }
            $j.card_no | Should -BeExactly '888'
            $t.FindUser('6').Privilege | Should -Be 3
            $write = $t.Trace.LastIndexOf('SetUserInfo')
            $t.Trace.LastIndexOf('EnableDevice') | Should -BeGreaterThan $write
            $t.Trace.IndexOf('EnableDevice') | Should -BeLessThan $write
            $t.Enabled | Should -BeTrue
        }

        It 'fails with CREATE_DEVICE_USER_FAILED without waiting when the missing user cannot be written' {
            $t = New-CardTerminal
            [void]$t.FalseMethods.Add('SetUserInfo')
            [void]$t.FalseMethods.Add('SSR_SetUserInfo')
            $j = Invoke-Card $t capture-card @{ device_user_id = '12' }
            $j.error | Should -BeExactly 'CREATE_DEVICE_USER_FAILED'
            $t.CallCount('RegEvent') | Should -Be 0
            $t.ElapsedMs | Should -Be 0
        }

        It 'fails with CARD_ASSIGN_FAILED, the terminal switched on again, when the captured card cannot be written' {
            $t = New-CardTerminal
            $t.CardFillsRegisters = $false
            [void]$t.FalseMethods.Add('SetUserInfo')
            [void]$t.ThrowMethods.Add('SSR_SetUserInfo')
            $t.PresentCardAt(200, '888')
            $j = Invoke-Card $t capture-card @{ device_user_id = '5' }
            $j.ok | Should -BeFalse
            $j.error | Should -BeExactly 'CARD_ASSIGN_FAILED'
            $t.Enabled | Should -BeTrue
        }

        It 'fails with <Code> for <Label>' -ForEach @(
            @{ Label = 'no payload'; Payload = $null; Code = 'PAYLOAD_MISSING' }
            @{ Label = 'an id with letters'; Payload = @{ device_user_id = 'E5' }; Code = 'DEVICE_USER_ID_REQUIRED' }
            @{ Label = 'an 11-digit id'; Payload = @{ device_user_id = '12345678901' }; Code = 'DEVICE_USER_ID_REQUIRED' }
        ) {
            $t = New-CardTerminal
            $j = Invoke-Card $t capture-card $Payload
            $j.error | Should -BeExactly $Code
            $t.CallCount('ReadAllUserID') | Should -Be 0
        }

        It 'fails with the conversion error for a timeout that is no number, before the id is checked' {
            $t = New-CardTerminal
            $j = Invoke-Card $t capture-card @{ device_user_id = 'E5'; timeout_seconds = 'long' }
            $j.ok | Should -BeFalse
            $j.error | Should -Not -BeExactly 'DEVICE_USER_ID_REQUIRED'
        }
    }

    Describe 'an error in the middle of a wait' {
        It '<Action> answers the failure and still removes its subscription and event file' -ForEach @(
            @{ Action = 'capture-card'; Payload = @{ device_user_id = '5' } }
            @{ Action = 'wait-card'; Payload = @{ device_user_id = '5' } }
        ) {
            # The punch leaves an event file behind before the fault.
            $t = New-CardTerminal 'Punch'
            $t.SleepFaultAtMs = 600
            $t.PunchAt(100, '6')
            $j = Invoke-Card $t $Action $Payload
            $j.ok | Should -BeFalse
            $j.error | Should -Match 'simulated fault while waiting'
            $t.FindUser('5').Card | Should -BeExactly '515'
        }
    }

    Describe 'a card event in real time, the bridge in its own process' {
        It 'captures the card from the event and leaves nothing behind' {
            $setup = "`$u = `$T.AddUser('5', 'Eve', 0, ''); `$T.CardFillsRegisters = `$false; `$T.CardAfterRegEvent = '6060'"
            $folder = New-TestFolder
            try {
                $payload = New-PayloadFile $folder @{ device_user_id = '5'; timeout_seconds = 8 }
                $p = Invoke-BridgeProcess -Setup $setup -Folder $folder -TimeoutSeconds 60 -Arguments @('-Action', 'capture-card', '-Ip', '10.0.0.1', '-PayloadFile', $payload)
                $j = (Get-JsonLines $p.Stdout)[-1]
                $j.ok | Should -BeTrue
                $j.event | Should -BeExactly 'OnHIDNum'
                $j.card_no | Should -BeExactly '6060'
            } finally {
                Remove-Item -LiteralPath $folder -Recurse -Force -ErrorAction SilentlyContinue
            }
        }
    }

    Describe 'wait-card' {
        It 'waits <Seconds> s <Label>' -ForEach @(
            @{ Label = 'without a payload'; Payload = $null; Seconds = 15 }
            @{ Label = 'with a payload without the field'; Payload = @{ }; Seconds = 3 }
            @{ Label = 'with a timeout that is no number'; Payload = @{ timeout_seconds = 'x' }; Seconds = 15 }
            @{ Label = 'with a payload that is not JSON'; Payload = '{oops'; Seconds = 15 }
            @{ Label = 'for 60 asked'; Payload = @{ timeout_seconds = 60 }; Seconds = 30 }
            @{ Label = 'for 8 asked'; Payload = @{ timeout_seconds = 8 }; Seconds = 8 }
        ) {
            $t = New-CardTerminal
            $j = Invoke-Card $t wait-card $Payload
            $j.ok | Should -BeTrue
            $j.captured | Should -BeFalse
            $j.timeout_seconds | Should -Be $Seconds
            $j.device_user_id | Should -BeExactly ''
            $t.ElapsedMs | Should -BeGreaterOrEqual ($Seconds * 1000)
            $t.ElapsedMs | Should -BeLessThan ($Seconds * 1000 + 250)
            $t.Writes.Count | Should -Be 0
        }

        It '<Label>' -ForEach @(
            @{ Label = 'a card event: the card, no user'; Events = 'Both'; Setup = { param($t) $t.CardFillsRegisters = $false; $t.PresentCardAt(700, '4321') }; Payload = @{ timeout_seconds = 5 }; Card = '4321'; User = '' }
            @{ Label = 'a register card: no user'; Events = 'None'; Setup = { param($t) $t.PresentCardAt(700, '4321') }; Payload = @{ timeout_seconds = 5 }; Card = '4321'; User = '' }
            @{ Label = 'a punch of a user with a card: that card and user'; Events = 'Punch'; Setup = { param($t) $t.PunchAt(700, '5') }; Payload = @{ timeout_seconds = 5 }; Card = '515'; User = '5' }
            @{ Label = 'a punch of a user without a card: the user, no card'; Events = 'Punch'; Setup = { param($t) $t.PunchAt(700, '6') }; Payload = @{ timeout_seconds = 5 }; Card = ''; User = '6' }
            @{ Label = 'a punch, then a card given to that user: both'; Events = 'Punch'; Setup = { param($t) $t.PunchAt(300, '6'); $t.AssignCardAt(1200, '6', '4321') }; Payload = @{ timeout_seconds = 5 }; Card = '4321'; User = '6' }
            @{ Label = 'the given user''s card changes: attributed to the user'; Events = 'None'; Setup = { param($t) $t.CardFillsRegisters = $false; $t.AssignCardAt(900, '6', '600') }; Payload = @{ timeout_seconds = 5; device_user_id = '6' }; Card = '600'; User = '6' }
            @{ Label = 'the given user keeps its card: nothing'; Events = 'None'; Setup = { param($t) }; Payload = @{ timeout_seconds = 5; device_user_id = '5' }; Card = ''; User = '' }
        ) {
            $t = New-CardTerminal $Events
            & $Setup $t
            $j = Invoke-Card $t wait-card $Payload
            $j.ok | Should -BeTrue
            $j.card_no | Should -BeExactly $Card
            $j.captured | Should -Be ($Card -ne '')
            $j.device_user_id | Should -BeExactly $User
            $t.Writes.Count | Should -Be 0
        }
    }

    Describe 'clear-card' {
        It 'clears the card of <Label>' -ForEach @(
            @{ Label = 'a numeric user'; Id = '5'; Stored = '5' }
            @{ Label = 'a user with letters'; Id = ' A7 '; Stored = 'A7' }
            @{ Label = 'a user without a card'; Id = '6'; Stored = '6' }
        ) {
            $t = New-CardTerminal
            [void]$t.AddUser('A7', 'Al', 0, '707')
            $j = Invoke-Card $t clear-card @{ device_user_id = $Id }
            $j.ok | Should -BeTrue
            $j.cleared | Should -BeTrue
            $j.card_no | Should -BeExactly ''
            $j.device_user_id | Should -BeExactly $Stored
            $t.FindUser($Stored).Card | Should -BeExactly ''
            $t.Writes | Should -Contain $Stored
            $t.Enabled | Should -BeTrue
        }

        It 'keeps the password of a user found only by the enumerations' {
            $t = New-CardTerminal
            [void]$t.LookupFails.Add('5')
            $j = Invoke-Card $t clear-card @{ device_user_id = '5' }
            $j.cleared | Should -BeTrue
            $t.FindUser('5').Password | Should -BeExactly '1234'
        }

        It 'reports <Label> as not cleared' -ForEach @(
            @{ Label = 'firmware that keeps the card'; Fault = { param($t) $t.CardClearIgnored = $true } }
            @{ Label = 'a refused write'; Fault = { param($t) [void]$t.FalseMethods.Add('SetUserInfo'); [void]$t.FalseMethods.Add('SSR_SetUserInfo') } }
        ) {
            $t = New-CardTerminal
            & $Fault $t
            $j = Invoke-Card $t clear-card @{ device_user_id = '5' }
            $j.ok | Should -BeFalse
            $j.cleared | Should -BeFalse
            $j.card_no | Should -BeExactly '515'
            $j.PSObject.Properties.Name | Should -Not -Contain 'error'
            $t.Enabled | Should -BeTrue
        }

        It 'fails with <Code> for <Label>' -ForEach @(
            @{ Label = 'no payload'; Payload = $null; Code = 'PAYLOAD_MISSING' }
            @{ Label = 'an id of 41 characters'; Payload = @{ device_user_id = ('1' * 41) }; Code = 'DEVICE_USER_ID_REQUIRED' }
            @{ Label = 'an id of punctuation'; Payload = @{ device_user_id = '-.-' }; Code = 'DEVICE_USER_ID_REQUIRED' }
            @{ Label = 'a user not on the terminal'; Payload = @{ device_user_id = '44' }; Code = 'DEVICE_USER_NOT_FOUND' }
        ) {
            $t = New-CardTerminal
            $j = Invoke-Card $t clear-card $Payload
            $j.ok | Should -BeFalse
            $j.error | Should -BeExactly $Code
            $t.Writes.Count | Should -Be 0
        }
    }

    Describe 'clear-cards' {
        It 'clears every card with the terminal switched off for the writes only' {
            $t = New-CardTerminal
            $t.TraceCalls = $true
            $j = Invoke-Card $t clear-cards @{ device_user_ids = @('1') }
            $j.ok | Should -BeTrue
            $j.cleared | Should -Be 2
            @($j.cleared_ids) | Should -Be @('5', '9')
            @($j.failed).Count | Should -Be 0
            $j.users_scanned | Should -Be 3
            foreach ($id in '5', '9') { $t.FindUser($id).Card | Should -BeExactly '' }
            $t.FindUser('5').Password | Should -BeExactly '1234'
            @($t.Writes) | Should -Be @('5', '9')
            $t.Trace.IndexOf('EnableDevice') | Should -BeLessThan $t.Trace.IndexOf('SetUserInfo')
            $t.Trace.LastIndexOf('EnableDevice') | Should -BeGreaterThan $t.Trace.LastIndexOf('SetUserInfo')
            $t.Enabled | Should -BeTrue
        }

        It 'answers ok with nothing cleared when no user has a card' {
            $t = New-ZkTerminal
            foreach ($id in '1', '2') { [void]$t.AddUser($id, "P$id", 0, '') }
            $j = Invoke-Card $t clear-cards $null
            $j.ok | Should -BeTrue
            $j.cleared | Should -Be 0
            @($j.cleared_ids).Count | Should -Be 0
            @($j.failed).Count | Should -Be 0
            $j.users_scanned | Should -Be 2
            $t.Writes.Count | Should -Be 0
        }

        It 'lists exact-read failures first, then cards that stayed, and writes nothing for a user it cannot read' {
            $t = New-CardTerminal
            [void]$t.AddUser('7', 'Gus', 0, '707')
            # The robust read finds user 7 only through its enrolment entry and
            # the lookup by id (the enumerations skip it); its four lookups work,
            # every later one fails, so user 7 has no exact record afterwards.
            [void]$t.EnumerationMisses.Add('7')
            $entry = [ZkSim.EnrollEntry]::new(); $entry.Id = 7; $entry.Backup = 11
            $t.ExtraEnrollEntries.Add($entry)
            $t.ThrowFromCall['GetUserInfo'] = 5
            $t.ThrowFromCall['SSR_GetUserInfo'] = 1
            $t.CardClearIgnored = $true
            $j = Invoke-Card $t clear-cards $null
            $j.ok | Should -BeFalse
            @($j.failed) | Should -Be @('7', '5', '9')
            $j.cleared | Should -Be 0
            $t.Writes | Should -Not -Contain '7'
            $t.FindUser('7').Card | Should -BeExactly '707'
            $t.Enabled | Should -BeTrue
        }
    }
}
