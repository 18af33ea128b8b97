# Payloads as both PowerShell editions read them, and the test kit's
# "Windows PowerShell 5.1 behaviour" mode itself. The whole suite runs in both
# modes (run.sh); the cases here matter most in the 5.1 one.

BeforeAll {
    . (Join-Path $PSScriptRoot 'BridgeTestKit.ps1')

    function New-Roster([int]$Count) {
        $t = New-ZkTerminal
        for ($i = 1; $i -le $Count; $i++) {
            $u = $t.AddUser([string]$i, "Person $i", 0, '')
            $u.Password = "pw$i"
        }
        return $t
    }
}

Describe 'a list payload' {
    # Raw texts, as the application writes them: its batches are JSON lists.
    It 'writes every record of <Label>' -ForEach @(
        @{ Label = 'a list of two'; Payload = '[{"device_user_id":"1","name":"Ann"},{"device_user_id":"2","name":"Bob"}]'; Ids = @('1', '2') }
        @{ Label = 'a list of one'; Payload = '[{"device_user_id":"2","name":"Bob"}]'; Ids = @('2') }
        @{ Label = 'a single object'; Payload = '{"device_user_id":"2","name":"Bob"}'; Ids = @('2') }
        @{ Label = 'an empty list'; Payload = '[]'; Ids = @() }
    ) {
        $t = New-Roster 0
        $j = (Invoke-Bridge -Terminal $t -Action upsert-users -Payload $Payload).Json
        $j.ok | Should -BeTrue
        $j.requested | Should -Be $Ids.Count
        $j.updated | Should -Be $Ids.Count
        @($j.verified_ids) | Should -Be $Ids
        @($j.failed).Count | Should -Be 0
        @($t.Users | ForEach-Object { $_.Id }) | Should -Be $Ids
    }

    It 'reads a list nested in a list as one record that fails its id check' {
        $t = New-Roster 0
        $j = (Invoke-Bridge -Terminal $t -Action upsert-users -Payload '[[{"device_user_id":"1"}]]').Json
        $j.ok | Should -BeFalse
        @($j.failed) | Should -Be @('')
        $t.Users.Count | Should -Be 0
    }

    It 'answers DEVICE_USER_ID_REQUIRED for a list where one object belongs' {
        $t = New-Roster 1
        $j = (Invoke-Bridge -Terminal $t -Action delete-user -Payload '[{"device_user_id":"1"}]').Json
        $j.error | Should -BeExactly 'DEVICE_USER_ID_REQUIRED'
        $t.Users.Count | Should -Be 1
    }
}

Describe 'payload values' {
    It 'takes the id <Raw> as <Id>' -ForEach @(
        @{ Raw = '42.0'; Id = '42' }
        @{ Raw = '42'; Id = '42' }
        @{ Raw = '4.2e1'; Id = '42' }
        @{ Raw = '5000000000'; Id = '5000000000' }
    ) {
        $t = New-Roster 0
        $j = (Invoke-Bridge -Terminal $t -Action upsert-users -Payload ('[{"device_user_id":' + $Raw + ',"name":"Num"}]')).Json
        $j.ok | Should -BeTrue
        @($j.verified_ids) | Should -Be @($Id)
        $t.Users[0].Id | Should -BeExactly $Id
    }

    It 'keeps a name that looks like a date as written' {
        $t = New-Roster 0
        $j = (Invoke-Bridge -Terminal $t -Action upsert-users -Payload '[{"device_user_id":"3","name":"2024-01-02T03:04:05"}]').Json
        $j.ok | Should -BeTrue
        $t.FindUser('3').Name | Should -BeExactly '2024-01-02T03:04:05'
    }

    It 'reads a set-time target that looks like an ISO date as text, and refuses its layout' {
        $t = New-Roster 0
        $j = (Invoke-Bridge -Terminal $t -Action set-time -Payload '{"target_time":"2024-01-02T03:04:05"}').Json
        $j.error | Should -BeExactly 'TARGET_TIME_INVALID'
    }
}

Describe 'the 5.1 behaviour mode' {
    BeforeAll {
        $commands = Get-EditionCommands '5.1'
        $from51 = $commands['ConvertFrom-Json']
        $to51 = $commands['ConvertTo-Json']
    }

    It 'reads <Json> as 5.1 does: <Type>' -ForEach @(
        @{ Json = '[1,2]'; Type = 'Object[]'; Text = '1 2' }
        @{ Json = '[]'; Type = 'Object[]'; Text = '' }
        @{ Json = '7'; Type = 'Int32'; Text = '7' }
        @{ Json = '5000000000'; Type = 'Int64'; Text = '5000000000' }
        @{ Json = '42.0'; Type = 'Decimal'; Text = '42.0' }
        @{ Json = '1e400'; Type = 'Double'; Text = 'Infinity' }
        @{ Json = '"2024-01-02T03:04:05"'; Type = 'String'; Text = '2024-01-02T03:04:05' }
        @{ Json = '"\/Date(0)\/"'; Type = 'DateTime'; Text = '01/01/1970 00:00:00' }
    ) {
        $value = & $from51 -InputObject $Json
        $value.GetType().Name | Should -BeExactly $Type
        [string]$value | Should -BeExactly $Text
    }

    It 'offers no switch 5.1 lacks' {
        $names = (Get-Command -Name ConvertFrom-Json).Parameters.Keys
        $names | Should -Contain 'NoEnumerate'
        Set-Item -Path function:local:ConvertFrom-Json -Value $from51
        (Get-Command -Name ConvertFrom-Json).Parameters.Keys | Should -Not -Contain 'NoEnumerate'
    }

    It 'writes what 5.1 writes where a reader sees it' {
        $wrapped = Write-Output -NoEnumerate @(3, 4)
        $text = & $to51 -InputObject ([ordered]@{ s = "<a&'b>"; t = [datetime]::new(2020, 1, 1, 0, 0, 0, [DateTimeKind]::Utc); w = $wrapped; p = @(1, 2) }) -Depth 4 -Compress
        $text | Should -BeExactly '{"s":"\u003ca\u0026\u0027b\u003e","t":"\/Date(1577836800000)\/","w":{"value":[3,4],"Count":2},"p":[1,2]}'
    }

    # The fault that made the mode: upsert-users before lists were read as lists.
    It 'catches a list payload read as one object when that fault is put back' {
        $text = [System.IO.File]::ReadAllText($script:BridgePath)
        foreach ($pair in @(
                @('return , (ConvertFrom-PayloadJson $text)', 'return ConvertFrom-Json -InputObject $text'),
                @('try { return , (Read-PayloadFile) }', 'try { return Read-PayloadFile }'),
                @("    return , (Read-PayloadFile)`n", "    return Read-PayloadFile`n"),
                @('$records = ConvertTo-RecordList (Read-Payload $true)', '$records = @(Read-Payload $true)'))) {
            $text.Contains($pair[0]) | Should -BeTrue -Because 'the mend is where the fault was'
            $text = $text.Replace($pair[0], $pair[1])
        }
        $folder = New-TestFolder
        try {
            $faulty = Join-Path $folder 'zk_bridge.ps1'
            [System.IO.File]::WriteAllText($faulty, $text)
            $payload = '[{"device_user_id":"1","name":"Ann"},{"device_user_id":"2","name":"Bob"}]'
            $t7 = New-Roster 0
            (Invoke-Bridge -Terminal $t7 -Script $faulty -Edition '7' -Action upsert-users -Payload $payload).Json.ok | Should -BeTrue
            $t7.Users.Count | Should -Be 2
            $t51 = New-Roster 0
            (Invoke-Bridge -Terminal $t51 -Script $faulty -Edition '5.1' -Action upsert-users -Payload $payload).Json.ok | Should -BeFalse
            $t51.Users.Count | Should -Be 0
        } finally {
            Remove-Item -Recurse -Force $folder -ErrorAction SilentlyContinue
        }
    }
}

Describe 'a number field given as a list or an object' {
    # One rule for every number field: a list (also a list of one number,
    # which PowerShell would convert) or an object cannot be taken as a whole
    # number, exactly like a text that is no number.
    It '<Action> treats <Field> given as text, list and object alike: <Outcome>' -ForEach @(
        @{ Action = 'upsert-users'; Field = 'privilege'; Base = @{ device_user_id = '5'; name = 'Eve' }; Outcome = 'conversion error' }
        @{ Action = 'user-biometrics'; Field = 'privilege'; Base = @{ device_user_id = '9'; create_if_missing = $true }; Outcome = 'conversion error' }
        @{ Action = 'enroll-finger'; Field = 'finger_index'; Base = @{ device_user_id = '5' }; Outcome = 'conversion error' }
        @{ Action = 'enroll-finger'; Field = 'privilege'; Base = @{ device_user_id = '5' }; Outcome = 'conversion error' }
        @{ Action = 'enroll-finger'; Field = 'timeout_seconds'; Base = @{ device_user_id = '5'; finger_index = 4 }; Outcome = 'waits 45 s' }
        @{ Action = 'capture-card'; Field = 'timeout_seconds'; Base = @{ device_user_id = '5' }; Outcome = 'conversion error' }
        @{ Action = 'capture-card'; Field = 'privilege'; Base = @{ device_user_id = '5' }; Outcome = 'conversion error' }
        @{ Action = 'wait-card'; Field = 'timeout_seconds'; Base = @{ device_user_id = '5' }; Outcome = 'waits 15 s' }
    ) {
        foreach ($value in @('x', , @(3), @{ level = 3 })) {
            $t = New-Roster 6
            $t.EnrollDelayMs = -1
            $payload = $Base.Clone()
            $payload[$Field] = $value
            if ($Action -eq 'upsert-users') { $payload = @(, $payload) }
            $r = Invoke-Bridge -Terminal $t -Action $Action -VirtualClock -Payload $payload
            $shown = Microsoft.PowerShell.Utility\ConvertTo-Json -InputObject $value -Compress
            switch ($Outcome) {
                'conversion error' {
                    $r.Json.ok | Should -BeFalse -Because "$Field $shown"
                    $r.Json.error | Should -Not -Match '^[A-Z0-9_]+$' -Because "$Field $shown ends in a conversion error"
                    $t.Writes.Count | Should -Be 0 -Because "$Field $shown"
                }
                'waits 45 s' { $t.ElapsedMs | Should -BeGreaterOrEqual 45000 -Because "$Field $shown"; $t.ElapsedMs | Should -BeLessThan 45400 }
                'waits 15 s' { $t.ElapsedMs | Should -BeGreaterOrEqual 15000 -Because "$Field $shown"; $t.ElapsedMs | Should -BeLessThan 15400 }
            }
        }
    }
}
