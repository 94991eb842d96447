#!/usr/bin/env bash
# Installs the web tests' driver, playwright-core, into DIR from the committed lock
# (npm ci: exactly the versions and checksums of package-lock.json). Its browser
# download is never used: the tests run Debian's chromium.
#
#   install-driver.sh DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
target=$1
command -v npm >/dev/null || { echo "install-driver.sh: npm not found (Node 20 with npm is needed)" >&2; exit 1; }
mkdir -p "$target"
# Installed already from this very lock: nothing to do.
if [ -f "$target/node_modules/playwright-core/package.json" ] && cmp -s "$here/package-lock.json" "$target/package-lock.json"; then
  exit 0
fi
cp "$here/package.json" "$here/package-lock.json" "$target/"
cd "$target"
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --ignore-scripts --loglevel=error
