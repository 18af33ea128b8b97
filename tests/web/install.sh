#!/bin/sh
# Installs what the page tests need, only what is missing: Debian's chromium, and the pinned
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

cd "$here"
wanted=$(node -p 'require("./package.json").dependencies["playwright-core"]')
present=$(node -p 'try { require("./node_modules/playwright-core/package.json").version } catch (e) { "" }')
if [ "$wanted" != "$present" ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
fi
echo "page test tools ready: $(chromium --version 2>/dev/null || echo chromium) with playwright-core $(node -p 'require("playwright-core/package.json").version')"
