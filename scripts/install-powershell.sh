#!/usr/bin/env bash
# Installs what the bridge tests need when it is missing: PowerShell 7.6.9 as a
# dotnet global tool and the Pester 5.7.1 module (restored from NuGet into the
# local package cache). Safe to run again; prints where both are.
set -euo pipefail

PWSH_VERSION=7.6.9
PESTER_VERSION=5.7.1
TOOLS_DIR="${HOME}/.dotnet/tools"
NUGET_DIR="${NUGET_PACKAGES:-${HOME}/.nuget/packages}"
export PATH="${TOOLS_DIR}:${PATH}"
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1

installed_pwsh_version() {
    if [ -x "${TOOLS_DIR}/pwsh" ]; then
        "${TOOLS_DIR}/pwsh" -NoProfile -NonInteractive -Command '$PSVersionTable.PSVersion.ToString()' 2>/dev/null || true
    fi
}

if [ "$(installed_pwsh_version)" != "${PWSH_VERSION}" ]; then
    if dotnet tool list --global | grep -qi '^powershell '; then
        dotnet tool update --global PowerShell --version "${PWSH_VERSION}"
    else
        dotnet tool install --global PowerShell --version "${PWSH_VERSION}"
    fi
fi

find_pester() {
    find "${NUGET_DIR}/pester/${PESTER_VERSION}" -name Pester.psd1 -print -quit 2>/dev/null || true
}

if [ -z "$(find_pester)" ]; then
    work="$(mktemp -d)"
    trap 'rm -rf "${work}"' EXIT
    cat >"${work}/restore.csproj" <<PROJ
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>netstandard2.0</TargetFramework></PropertyGroup>
  <ItemGroup><PackageReference Include="Pester" Version="${PESTER_VERSION}" /></ItemGroup>
</Project>
PROJ
    dotnet restore "${work}/restore.csproj" --packages "${NUGET_DIR}" >/dev/null
fi

PESTER_PSD1="$(find_pester)"
if [ -z "${PESTER_PSD1}" ]; then
    echo "Pester ${PESTER_VERSION} could not be installed" >&2
    exit 1
fi
echo "pwsh: ${TOOLS_DIR}/pwsh ($(installed_pwsh_version))"
echo "pester: ${PESTER_PSD1}"
