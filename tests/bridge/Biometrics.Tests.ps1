# Fingerprint templates: the template read and its fall-backs, the finger
# counts of biometrics-batch and biometric-stats, and user-biometrics.

BeforeAll {
    . (Join-Path $PSScriptRoot 'BridgeTestKit.ps1')
    . ([scriptblock]::Create((Get-BridgeFunctionText)))

    function Add-Fingers($User, [int[]]$Fingers) {
        foreach ($f in $Fingers) { $User.Templates[$f] = "T$($User.Id)-$f" }
    }

    # Users 1 (fingers 0, 1) and 2 (finger 5), and 3 without fingers.
    function New-FingerTerminal {
        $t = New-ZkTerminal
        Add-Fingers $t.AddUser('1', 'Ann', 0, '') @(0, 1)
        Add-Fingers $t.AddUser('2', 'Bob', 0, '222') @(5)
        [void]$t.AddUser('3', 'Cy', 0, '')
        return $t
    }

    function New-Entry([int]$Id, [int]$Backup) {
        $e = [ZkSim.EnrollEntry]::new()
        $e.Id = $Id; $e.Backup = $Backup
        return $e
    }

    function Get-Row($Json, [string]$Id) { return @($Json.rows | Where-Object { $_.device_user_id -eq $Id })[0] }
}

BeforeDiscovery {
    # Faults of the three template calls and what one slot's read does with them.
    $TemplateReadCases = @(
        @{ Label = 'the text call answers'; Id = '7'; Refuse = @(); Raise = @(); Empty = @(); Calls = @('SSR_GetUserTmpStr'); Found = $true }
        @{ Label = 'text call refused'; Id = '7'; Refuse = @('SSR_GetUserTmpStr'); Raise = @(); Empty = @(); Calls = @('SSR_GetUserTmpStr', 'GetUserTmpExStr'); Found = $true }
        @{ Label = 'text refused, Ex raises'; Id = '7'; Refuse = @('SSR_GetUserTmpStr'); Raise = @('GetUserTmpExStr'); Empty = @(); Calls = @('SSR_GetUserTmpStr', 'GetUserTmpExStr', 'GetUserTmpStr'); Found = $true }
        @{ Label = 'all refused'; Id = '7'; Refuse = @('SSR_GetUserTmpStr', 'GetUserTmpExStr', 'GetUserTmpStr'); Raise = @(); Empty = @(); Calls = @('SSR_GetUserTmpStr', 'GetUserTmpExStr', 'GetUserTmpStr'); Found = $false }
        @{ Label = 'text call true with empty text'; Id = '7'; Refuse = @(); Raise = @(); Empty = @('SSR_GetUserTmpStr'); Calls = @('SSR_GetUserTmpStr'); Found = $false }
        @{ Label = 'Ex true with empty text'; Id = '7'; Refuse = @('SSR_GetUserTmpStr'); Raise = @(); Empty = @('GetUserTmpExStr'); Calls = @('SSR_GetUserTmpStr', 'GetUserTmpExStr'); Found = $false }
        @{ Label = 'letters: text call only'; Id = 'A7'; Refuse = @('SSR_GetUserTmpStr'); Raise = @(); Empty = @(); Calls = @('SSR_GetUserTmpStr'); Found = $false }
        @{ Label = 'above 32 bits: text call only'; Id = '3000000000'; Refuse = @('SSR_GetUserTmpStr'); Raise = @(); Empty = @(); Calls = @('SSR_GetUserTmpStr'); Found = $false }
    )
}

Describe 'one finger template' {
    BeforeEach {
        $t = New-ZkTerminal
        $t.Connected = $true
        $t.TraceCalls = $true
        foreach ($userId in '7', 'A7', '3000000000') { Add-Fingers $t.AddUser($userId, 'X', 0, '') @(2) }
    }

    It 'id <Id>, <Label>: calls <Calls>, template <Found>' -ForEach $TemplateReadCases {
        foreach ($m in $Refuse) { [void]$t.FalseMethods.Add($m) }
        foreach ($m in $Raise) { [void]$t.ThrowMethods.Add($m) }
        foreach ($m in $Empty) { [void]$t.EmptyTemplateMethods.Add($m) }
        $record = Read-OneFingerTemplate $t 1 $Id 2
        @($t.Trace) | Should -Be $Calls
        ($null -ne $record) | Should -Be $Found
        if ($Found) {
            $record.template_data | Should -BeExactly "T$Id-2"
            $record.template_length | Should -Be ("T$Id-2").Length
            $record.ContainsKey('algorithm_version') | Should -BeFalse
        }
    }

    It 'all slots, id <Id>, <Label>: the same calls for each of the ten slots' -ForEach $TemplateReadCases {
        Add-Fingers $t.FindUser($Id) @(0..9)
        foreach ($m in $Refuse) { [void]$t.FalseMethods.Add($m) }
        foreach ($m in $Raise) { [void]$t.ThrowMethods.Add($m) }
        foreach ($m in $Empty) { [void]$t.EmptyTemplateMethods.Add($m) }
        $records = Read-FingerTemplates $t 1 $Id
        foreach ($m in 'SSR_GetUserTmpStr', 'GetUserTmpExStr', 'GetUserTmpStr') {
            $t.CallCount($m) | Should -Be (10 * @($Calls | Where-Object { $_ -eq $m }).Count) -Because $m
        }
        @($records).Count | Should -Be ([int]$Found * 10)
    }

    It 'reads all slots in finger order, each record with the algorithm version' {
        Add-Fingers $t.FindUser('7') @(9, 0)
        $t.FingerAlgorithm = " 10`t"
        $records = Read-FingerTemplates $t 1 '7'
        @($records | ForEach-Object { $_.finger_index }) | Should -Be @(0, 2, 9)
        @($records | ForEach-Object { $_.algorithm_version }) | Should -Be @('10', '10', '10')
    }
}

Describe 'finger counts of biometrics-batch and biometric-stats' {
    It '<Action>: <Label>' -ForEach @(
        foreach ($action in 'biometrics-batch', 'biometric-stats') {
            @{ Action = $action; Label = 'status 0, mapped fingers only'; Status = 0; Refused = $true; Extra = @(); Fingers = 3; Mapped = 3; Rows = @{ '1' = @(0, 1); '2' = @(5); '3' = @() } }
            @{ Action = $action; Label = 'status 40 wins over 3 mapped'; Status = 40; Refused = $true; Extra = @(); Fingers = 40; Mapped = 3; Rows = @{ '1' = @(0, 1); '2' = @(5); '3' = @() } }
            @{ Action = $action; Label = 'backups 10 and above or negative add nothing'; Status = 0; Refused = $true; Extra = @(@(3, 10), @(3, 11), @(3, 12), @(3, -1), @(3, 255)); Fingers = 3; Mapped = 3; Rows = @{ '3' = @() } }
            @{ Action = $action; Label = 'a finger in the map and among the templates counts once'; Status = 0; Refused = $false; Extra = @(@(1, 0), @(3, 4)); Fingers = 4; Mapped = 4; Rows = @{ '1' = @(0, 1); '3' = @(4) } }
            @{ Action = $action; Label = 'a template the map lacks adds its finger'; Status = -1; Refused = $false; Extra = @(); Fingers = 3; Mapped = 3; Rows = @{ '1' = @(0, 1); '2' = @(5) } }
        }
    ) {
        $t = New-FingerTerminal
        if ($Status -ge 0) { $t.StatusOverride[3] = $Status } else { [void]$t.StatusUnavailable.Add(3) }
        $t.TemplatesRefused = $Refused
        foreach ($pair in $Extra) { $t.ExtraEnrollEntries.Add((New-Entry $pair[0] $pair[1])) }
        $j = (Invoke-Bridge -Terminal $t -Action $Action).Json
        $j.ok | Should -BeTrue
        $j.fingers | Should -Be $Fingers
        $j.mapped_fingers | Should -Be $Mapped
        $j.finger_status | Should -Be ([Math]::Max(0, $Status))
        if ($Action -eq 'biometrics-batch') {
            foreach ($id in $Rows.Keys) {
                $row = Get-Row $j $id
                @($row.finger_indices) | Should -Be $Rows[$id]
                $row.finger_count | Should -Be $Rows[$id].Count
                if ($Refused) { @($row.fingers).Count | Should -Be 0 }
                else { @($row.fingers | ForEach-Object { $_.finger_index }) | Should -Be @($t.FindUser($id).Templates.Keys) }
            }
        }
    }

    It 'meets the enrolment entries of a user listed with leading zeros' {
        $t = New-ZkTerminal
        [void]$t.AddUser('007', 'Zed', 0, '')
        $t.LegacyUsersOverride = [System.Collections.Generic.List[ZkSim.User]]::new()
        $t.TemplatesRefused = $true
        $t.ExtraEnrollEntries.Add((New-Entry 7 3))
        $j = (Invoke-Bridge -Terminal $t -Action biometrics-batch).Json
        @((Get-Row $j '007').finger_indices) | Should -Be @(3)
    }
}

Describe 'biometrics-batch' {
    It 'answers every roster row with templates, cards and the terminal identity' {
        $t = New-FingerTerminal
        $t.Log.Add((New-Punch '1' '2025-01-02 08:00:00'))
        $j = (Invoke-Bridge -Terminal $t -Action biometrics-batch -Payload @{ device_user_ids = @('99') }).Json
        $j.ok | Should -BeTrue
        @($j.rows.device_user_id) | Should -Be @('1', '2', '3')
        (Get-Row $j '1').fingers[1].template_data | Should -BeExactly 'T1-1'
        (Get-Row $j '1').algorithm_version | Should -BeExactly '10'
        (Get-Row $j '2').card_no | Should -BeExactly '222'
        $j.users | Should -Be 3
        $j.cards | Should -Be 1
        $j.records | Should -Be 1
        $j.serial_no | Should -BeExactly 'SIM0001'
        $j.platform | Should -BeExactly 'ZMM220_TFT'
        $j.mode | Should -BeExactly 'AC800_HIGH_RATE_SNAPSHOT_V526_INDEXMAP_CARD_FALLBACK'
        $t.CallCount('ReadAllTemplate') | Should -Be 1
    }

    It 'takes the card of the exact record when the roster row has none; stats count it as without' {
        $t = New-FingerTerminal
        $t.FindUser('3').Card = '333'
        # The enumerations see user 3 without its card; the lookup by id sees it.
        $plain = [System.Collections.Generic.List[ZkSim.User]]::new()
        foreach ($u in $t.Users) {
            $copy = [ZkSim.User]::new(); $copy.Id = $u.Id; $copy.Name = $u.Name
            if ($u.Id -ne '3') { $copy.Card = $u.Card }
            $plain.Add($copy)
        }
        $t.LegacyUsersOverride = $plain
        $t.SsrUsersOverride = $plain
        $batch = (Invoke-Bridge -Terminal $t -Action biometrics-batch).Json
        (Get-Row $batch '3').card_no | Should -BeExactly '333'
        (Get-Row $batch '1').card_no | Should -BeExactly ''
        $batch.cards | Should -Be 2
        $stats = (Invoke-Bridge -Terminal $t -Action biometric-stats).Json
        $stats.cards | Should -Be 1
    }

    It 'falls back to the robust read when the current-user read finds fewer users than the terminal has' {
        $t = New-FingerTerminal
        [void]$t.EnumerationMisses.Add('2')
        $j = (Invoke-Bridge -Terminal $t -Action biometrics-batch).Json
        @($j.rows.device_user_id) | Should -Be @('1', '2', '3')
        @((Get-Row $j '2').finger_indices) | Should -Be @(5)
    }

    It 'answers an empty roster with users <Users> when the terminal reports <Reported>' -ForEach @(
        @{ Reported = 4; Users = 4 }
        @{ Reported = -1; Users = 0 }
    ) {
        $t = New-ZkTerminal
        if ($Reported -ge 0) { $t.StatusOverride[2] = $Reported } else { [void]$t.StatusUnavailable.Add(2); [void]$t.StatusUnavailable.Add(1) }
        $j = (Invoke-Bridge -Terminal $t -Action biometrics-batch).Json
        $j.ok | Should -BeTrue
        @($j.rows).Count | Should -Be 0
        $j.mapped_fingers | Should -Be 0
        $j.users | Should -Be $Users
    }

    It 'answers with defaults when the identity, status and option reads fail' {
        $t = New-FingerTerminal
        foreach ($m in 'GetSerialNumber', 'GetProductCode', 'GetFirmwareVersion', 'GetPlatform', 'GetSysOption', 'GetDeviceStatus', 'ReadAllTemplate') {
            [void]$t.ThrowMethods.Add($m)
        }
        $j = (Invoke-Bridge -Terminal $t -Action biometrics-batch).Json
        $j.ok | Should -BeTrue
        $j.serial_no | Should -BeExactly ''
        $j.finger_status | Should -Be 0
        $j.records | Should -Be 0
        $j.fingers | Should -Be 3
        (Get-Row $j '1').algorithm_version | Should -BeExactly ''
    }
}

Describe 'user-biometrics' {
    It 'answers a user on the terminal with its templates' {
        $t = New-FingerTerminal
        $t.FindUser('2').Privilege = 14
        $j = (Invoke-Bridge -Terminal $t -Action user-biometrics -Payload @{ device_user_id = ' 2 ' }).Json
        $j.ok | Should -BeTrue
        $j.found | Should -BeTrue
        $j.created | Should -BeFalse
        $j.device_user_id | Should -BeExactly '2'
        $j.name | Should -BeExactly 'Bob'
        $j.card_no | Should -BeExactly '222'
        $j.card_found | Should -BeTrue
        $j.privilege | Should -Be 14
        @($j.finger_indices) | Should -Be @(5)
        $j.finger_count | Should -Be 1
        $j.fingers[0].template_data | Should -BeExactly 'T2-5'
        $j.fingers[0].algorithm_version | Should -BeExactly '10'
        $j.device_finger_status | Should -Be 3
        $j.algorithm_version | Should -BeExactly '10'
        $j.mode | Should -BeExactly 'AC800_HIGH_RATE_USER'
    }

    It 'answers not found for <Label>' -ForEach @(
        @{ Label = 'an absent user'; Payload = @{ device_user_id = '9' } }
        @{ Label = 'create_if_missing false'; Payload = @{ device_user_id = '9'; create_if_missing = $false } }
        @{ Label = 'create_if_missing 0'; Payload = @{ device_user_id = '9'; create_if_missing = 0 } }
        @{ Label = 'create_if_missing empty'; Payload = @{ device_user_id = '9'; create_if_missing = '' } }
        @{ Label = 'create_if_missing null'; Payload = @{ device_user_id = '9'; create_if_missing = $null } }
        @{ Label = 'create_if_missing a list'; Payload = @{ device_user_id = '9'; create_if_missing = @(1) } }
    ) {
        $t = New-FingerTerminal
        Add-Fingers $t.AddUser('7', 'Seven', 0, '') @(1)
        $j = (Invoke-Bridge -Terminal $t -Action user-biometrics -Payload $Payload).Json
        $j.ok | Should -BeTrue
        $j.found | Should -BeFalse
        $j.created | Should -BeFalse
        $j.privilege | Should -Be 0
        $j.enabled | Should -BeTrue
        @($j.fingers).Count | Should -Be 0
        @($j.finger_indices).Count | Should -Be 0
        $j.finger_count | Should -Be 0
        $j.card_found | Should -BeFalse
        foreach ($key in 'name', 'device_finger_status', 'algorithm_version') { $j.PSObject.Properties.Name | Should -Not -Contain $key }
        $t.Writes.Count | Should -Be 0
    }

    It 'creates a missing user when create_if_missing is <Flag>' -ForEach @(
        @{ Flag = $true }
        @{ Flag = 2 }
        @{ Flag = 'yes' }
    ) {
        $t = New-FingerTerminal
        $t.TraceCalls = $true
        $j = (Invoke-Bridge -Terminal $t -Action user-biometrics -Payload @{ device_user_id = '9'; create_if_missing = $Flag; name = " New`t One "; privilege = 14 }).Json
        $j.found | Should -BeTrue
        $j.created | Should -BeTrue
        $j.privilege | Should -Be 3
        $j.name | Should -BeExactly 'New One'
        $t.FindUser('9').Privilege | Should -Be 3
        $t.FindUser('9').Password | Should -BeExactly ''
        $t.Trace.IndexOf('EnableDevice') | Should -BeLessThan $t.Trace.IndexOf('SetUserInfo')
        $t.Enabled | Should -BeTrue
    }

    It 'answers not found when the creating write fails, with the terminal switched on again' {
        $t = New-FingerTerminal
        [void]$t.FalseMethods.Add('SetUserInfo')
        [void]$t.ThrowMethods.Add('SSR_SetUserInfo')
        $j = (Invoke-Bridge -Terminal $t -Action user-biometrics -Payload @{ device_user_id = '9'; create_if_missing = $true }).Json
        $j.ok | Should -BeTrue
        $j.found | Should -BeFalse
        $t.Enabled | Should -BeTrue
    }

    It 'fails on a privilege that is no number when a user is to be created' {
        $t = New-FingerTerminal
        $j = (Invoke-Bridge -Terminal $t -Action user-biometrics -Payload @{ device_user_id = '9'; create_if_missing = $true; privilege = 'admin' }).Json
        $j.ok | Should -BeFalse
        $j.error | Should -Not -BeNullOrEmpty
        $t.Writes.Count | Should -Be 0
    }

    It 'answers empty fingers when the terminal refuses to load templates' {
        $t = New-FingerTerminal
        $t.TemplatesRefused = $true
        $j = (Invoke-Bridge -Terminal $t -Action user-biometrics -Payload @{ device_user_id = '1' }).Json
        $j.found | Should -BeTrue
        @($j.fingers).Count | Should -Be 0
        $j.finger_count | Should -Be 0
        $j.device_finger_status | Should -Be 3
    }

    It 'fails with <Code> for <Label>' -ForEach @(
        @{ Label = 'no payload'; Payload = $null; Code = 'PAYLOAD_MISSING' }
        @{ Label = 'an id with letters'; Payload = @{ device_user_id = 'A1' }; Code = 'DEVICE_USER_ID_REQUIRED' }
        @{ Label = 'id 0'; Payload = @{ device_user_id = '000' }; Code = 'DEVICE_USER_ID_REQUIRED' }
        @{ Label = 'an 11-digit id'; Payload = @{ device_user_id = '12345678901' }; Code = 'DEVICE_USER_ID_REQUIRED' }
    ) {
        $t = New-FingerTerminal
        if ($null -eq $Payload) { $j = (Invoke-Bridge -Terminal $t -Action user-biometrics).Json }
        else { $j = (Invoke-Bridge -Terminal $t -Action user-biometrics -Payload $Payload).Json }
        $j.ok | Should -BeFalse
        $j.error | Should -BeExactly $Code
        $t.CallCount('ReadAllUserID') | Should -Be 0
    }
}
