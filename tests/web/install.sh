#!/bin/sh
# Installs what the page tests need, only what is missing: Debian's chromium and poppler-utils, and the pinned
# playwright-core from package-lock.json (no browser download; the system browser is used).
set -eu
here=$(cd "$(dirname "$0")" && pwd)

if ! command -v chromium >/dev/null 2>&1; then
  as_root=""
  [ "$(id -u)" -eq 0 ] || as_root="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $as_root apt-get update -qq
  $as_root apt-get install -y -qq --no-install-recommends chromium
fi
# pdftotext reads the timecards the browser prints.
if ! command -v pdftotext >/dev/null 2>&1; then
  as_root=""
  [ "$(id -u)" -eq 0 ] || as_root="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $as_root apt-get update -qq
  $as_root apt-get install -y -qq --no-install-recommends poppler-utils
fi

cd "$here"
# Every pinned package present at its version, or a clean install from the lock file.
if ! node -e 'for (const [name, version] of Object.entries(require("./package.json").dependencies))
  if (require("./node_modules/" + name + "/package.json").version !== version) process.exit(1)' 2>/dev/null; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
fi
echo "page test tools ready: $(chromium --version 2>/dev/null || echo chromium) with playwright-core $(node -p 'require("playwright-core/package.json").version')"
