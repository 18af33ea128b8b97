#!/bin/bash
# Linux side of the test powershell.exe stand-in: runs PowerShell 7 with the arguments the
# stand-in passed on (Windows paths already turned into Linux ones).
#
#   pwsh-handoff.sh PORT POWERSHELL-ARGUMENT...
#
# It opens two connections to the stand-in on 127.0.0.1:PORT: the watch connection, which at
# the end carries PowerShell's exit status, and the output connection, which carries
# PowerShell's standard output and error. When the stand-in closes the watch connection first
# (it was killed, or its own limit passed), PowerShell is killed.
#
# ZUNTA_STANDIN_PWSH     the pwsh to run (default: pwsh on PATH, else ~/.dotnet/tools/pwsh)
# ZUNTA_STANDIN_HARNESS  when set, "-File SCRIPT" becomes "-File HARNESS -BridgeScript SCRIPT",
#                        so that the harness puts a simulated terminal in place first
port=$1
shift
exec 3<>"/dev/tcp/127.0.0.1/$port" || exit 1

pwsh=${ZUNTA_STANDIN_PWSH:-}
if [[ -z "$pwsh" ]]; then
    pwsh=$(command -v pwsh 2>/dev/null) || pwsh="$HOME/.dotnet/tools/pwsh"
fi

arguments=()
file_next=0
for argument in "$@"; do
    if ((file_next)) && [[ -n "${ZUNTA_STANDIN_HARNESS:-}" ]]; then
        arguments+=("$ZUNTA_STANDIN_HARNESS" -BridgeScript "$argument")
    else
        arguments+=("$argument")
    fi
    file_next=0
    [[ "$argument" == "-File" ]] && file_next=1
done

# PowerShell in a process group of its own: the dotnet tool's pwsh is a launcher whose runtime
# is a child process, and a kill must reach both.
set -m
"$pwsh" "${arguments[@]}" </dev/null >"/dev/tcp/127.0.0.1/$port" 2>&1 3>&- &
child=$!
set +m
# The stand-in never writes on the watch connection: a read that returns means it is gone.
( while read -r -u 3 _; do :; done; kill -KILL -- "-$child" ) </dev/null >/dev/null 2>&1 &
watcher=$!
wait "$child" 2>/dev/null  # no job notice when the watcher killed it
code=$?
kill "$watcher" 2>/dev/null
printf '%d\n' "$code" >&3
exit "$code"
