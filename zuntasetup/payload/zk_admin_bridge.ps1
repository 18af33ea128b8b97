# Wipe bridge: placeholder until the bridge lands.
param([string]$Action, [string]$Ip)
Write-Output "{\"ok\":false,\"error\":\"UNKNOWN_ACTION\"}"
