#!/bin/sh
# The browser tests of the repository page (wqbk x REPO html), run by .ci/run:
# Debian's chromium driven headless by puppeteer-core, installed here from npm
# at the version package-lock.json fixes (no browser is downloaded).
#   tests/browser/run.sh [build-dir] [screenshot.png]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
shot=${2:-$build/repository-page.png}
cd "$here"
[ -d node_modules/puppeteer-core ] || PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --silent
exec node page_test.mjs "$build" "$shot"
