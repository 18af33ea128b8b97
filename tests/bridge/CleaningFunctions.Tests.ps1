# The bridge's text, card and id rules, loaded from the script itself.

BeforeAll {
    . (Join-Path $PSScriptRoot 'BridgeTestKit.ps1')
    . ([scriptblock]::Create((Get-BridgeFunctionText)))
}

Describe 'Clean-Text' {
    It 'gives <Expected> for <Label>' -ForEach @(
        @{ Label = 'null'; Value = $null; Expected = '' }
        @{ Label = 'an integer'; Value = 42; Expected = '42' }
        @{ Label = 'a long'; Value = [long]12345678901; Expected = '12345678901' }
        @{ Label = 'a large double in plain decimal'; Value = [double]1e20; Expected = '100000000000000000000' }
        @{ Label = 'a fraction'; Value = [double]1.5; Expected = '1.5' }
        @{ Label = 'a whole decimal, as 5.1 reads 42.0'; Value = [decimal]'42.0'; Expected = '42' }
        @{ Label = 'a decimal fraction'; Value = [decimal]'1.50'; Expected = '1.5' }
        @{ Label = 'control characters dropped so neighbours join'; Value = "a`u{0}b`u{7}c`u{7F}d`u{85}e`u{9F}f`u{FFFD}g"; Expected = 'abcdefg' }
        @{ Label = 'tab and line breaks inside'; Value = "Ann`tLee`r`n"; Expected = 'AnnLee' }
        @{ Label = 'blanks and no-break spaces around'; Value = "  `u{A0}Ann Lee `u{3000}"; Expected = 'Ann Lee' }
        @{ Label = 'inner blanks kept'; Value = 'Ann  Lee'; Expected = 'Ann  Lee' }
        @{ Label = 'a flag'; Value = $true; Expected = 'True' }
    ) {
        Clean-Text $Value | Should -BeExactly $Expected
    }
}

Describe 'Clean-Id' {
    It 'removes every kind of white space from <Label>' -ForEach @(
        @{ Label = 'blanks inside and around'; Value = ' 12 34 '; Expected = '1234' }
        @{ Label = 'no-break and em spaces'; Value = "1`u{A0}2`u{2003}3`u{202F}"; Expected = '123' }
        @{ Label = 'line and paragraph separators'; Value = "7`u{2028}8`u{2029}9"; Expected = '789' }
        @{ Label = 'form feed, vertical tab, next line'; Value = "1`f2`v3`u{85}4"; Expected = '1234' }
        @{ Label = 'a number'; Value = 1001; Expected = '1001' }
        @{ Label = 'null'; Value = $null; Expected = '' }
    ) {
        Clean-Id $Value | Should -BeExactly $Expected
    }
}

Describe 'Clean-Card' {
    It 'reads <Value> as "<Expected>"' -ForEach @(
        @{ Value = '-1'; Expected = '' }
        @{ Value = '-256'; Expected = '' }
        @{ Value = '0'; Expected = '' }
        @{ Value = '0000'; Expected = '' }
        @{ Value = '-0'; Expected = '' }
        @{ Value = '4294967295'; Expected = '' }
        @{ Value = '4294967040'; Expected = '' }
        @{ Value = '-4294967296'; Expected = '' }
        @{ Value = '-5000000000'; Expected = '' }
        @{ Value = '-123'; Expected = '4294967173' }
        @{ Value = -123; Expected = '4294967173' }
        @{ Value = '000123'; Expected = '123' }
        @{ Value = '+42'; Expected = '42' }
        @{ Value = ' 12 34 '; Expected = '1234' }
        @{ Value = "98`u{A0}76"; Expected = '9876' }
        @{ Value = '4294967296'; Expected = '4294967296' }
        @{ Value = 'AB12'; Expected = 'AB12' }
        @{ Value = ' A B 1 2 '; Expected = 'AB12' }
        @{ Value = '0x1F'; Expected = '0x1F' }
        @{ Value = '99999999999999999999'; Expected = '99999999999999999999' }
        @{ Value = ''; Expected = '' }
        @{ Value = $null; Expected = '' }
    ) {
        Clean-Card $Value | Should -BeExactly $Expected
    }
}

Describe 'Good-Id' {
    It 'judges <Label> as <Expected>' -ForEach @(
        @{ Label = 'empty'; Id = ''; Expected = $false }
        @{ Label = 'blanks only'; Id = '   '; Expected = $false }
        @{ Label = '41 characters'; Id = ('a' * 41); Expected = $false }
        @{ Label = '40 characters'; Id = ('a' * 40); Expected = $true }
        @{ Label = 'punctuation only'; Id = '-_.#'; Expected = $false }
        @{ Label = 'one non-ASCII letter'; Id = "`u{00E9}"; Expected = $true }
        @{ Label = 'one Cyrillic letter'; Id = "`u{0416}"; Expected = $true }
        @{ Label = 'a digit among punctuation'; Id = '--7--'; Expected = $true }
        @{ Label = 'a number'; Id = '1001'; Expected = $true }
    ) {
        Good-Id $Id | Should -Be $Expected
    }
}

Describe 'Good-NumericId' {
    It 'judges "<Id>" as <Expected>' -ForEach @(
        @{ Id = '0'; Expected = $false }
        @{ Id = '0000'; Expected = $false }
        @{ Id = '12345678901'; Expected = $false }
        @{ Id = '0001'; Expected = $true }
        @{ Id = '9999999999'; Expected = $true }
        @{ Id = '12a'; Expected = $false }
        @{ Id = '-1'; Expected = $false }
        @{ Id = '+1'; Expected = $false }
        @{ Id = ' 1'; Expected = $false }
        @{ Id = "123`n"; Expected = $false }
        @{ Id = "1`n"; Expected = $false }
        @{ Id = "`u{0661}`u{0662}"; Expected = $false }
        @{ Id = ''; Expected = $false }
    ) {
        Good-NumericId $Id | Should -Be $Expected
    }
}

Describe 'numeric form of an id' {
    It 'gives <Expected> for "<Id>"' -ForEach @(
        @{ Id = '0007'; Expected = 7 }
        @{ Id = '2147483647'; Expected = 2147483647 }
        @{ Id = '2147483648'; Expected = $null }
        @{ Id = '9999999999'; Expected = $null }
        @{ Id = 'A7'; Expected = $null }
    ) {
        ConvertTo-NumericId $Id | Should -Be $Expected
    }
}
