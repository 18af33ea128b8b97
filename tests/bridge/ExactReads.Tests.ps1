# On firmware whose lookup by id fails, exact reads fall back on the user
# enumerations. They reuse what the run already read, so the SDK work of an
# action grows with the roster, not with its square.

BeforeAll {
    . (Join-Path $PSScriptRoot 'BridgeTestKit.ps1')

    function New-FailingLookupTerminal([int]$Count, [bool]$Cards) {
        $t = New-ZkTerminal
        for ($i = 1; $i -le $Count; $i++) {
            $card = ''
            if ($Cards) { $card = [string](70000 + $i) }
            $u = $t.AddUser([string]$i, "Person $i", 0, $card)
            $u.Password = "pw$i"
            [void]$t.LookupFails.Add([string]$i)
        }
        return $t
    }
}

Describe 'exact reads with failing lookups' {
    It '<Action> loads the user list as often for 30 users as for 10' -ForEach @(
        @{ Action = 'biometrics-batch'; Cards = $false; Payload = $null }
        @{ Action = 'users'; Cards = $false; Payload = $null }
        @{ Action = 'delete-user'; Cards = $false; Payload = @{ device_user_id = '3' } }
        @{ Action = 'clear-cards'; Cards = $true; Payload = $null }
    ) {
        $loads = @{}
        $calls = @{}
        foreach ($count in 10, 30) {
            $t = New-FailingLookupTerminal $count $Cards
            if ($null -eq $Payload) { $r = Invoke-Bridge -Terminal $t -Action $Action -VirtualClock }
            else { $r = Invoke-Bridge -Terminal $t -Action $Action -VirtualClock -Payload $Payload }
            $r.Json.ok | Should -BeTrue
            $loads[$count] = $t.CallCount('ReadAllUserID')
            $calls[$count] = $t.TotalCalls()
        }
        $loads[30] | Should -Be $loads[10]
        $calls[30] / $calls[10] | Should -BeLessThan 3.3 -Because 'three times the users cost about three times the calls'
    }

    It 'clear-cards verifies with one fresh read after its writes, and sees the cards gone' {
        $t = New-FailingLookupTerminal 12 $true
        $j = (Invoke-Bridge -Terminal $t -Action clear-cards -VirtualClock).Json
        $j.ok | Should -BeTrue
        $j.cleared | Should -Be 12
        foreach ($u in $t.Users) { $u.Card | Should -BeExactly ''; $u.Password | Should -BeExactly "pw$($u.Id)" }
    }
}
