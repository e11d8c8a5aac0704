#!/usr/bin/env bash
# Measures the click level of every control with the click test (x86_64 build) into
# docs/clicks-after.dat and draws docs/clicks.png beside docs/clicks-before.dat, which the same test
# wrote against the engine and control path of commit a81f93b, before the click mends.
# Usage: scripts/plot-clicks.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
BUILD_TARGETS="reverb_tests" scripts/build.sh x86_64
VELTRANE_CLICK_TABLE="$root/docs/clicks-after.dat" build/x86_64/tests/reverb_tests \
    --gtest_filter='Clicks.EveryControlJumpStaysBelowMinus60Db' --gtest_brief=1
gnuplot -e "dir='$root/docs'" scripts/plot-clicks.gp
echo "wrote docs/clicks-after.dat and docs/clicks.png"
