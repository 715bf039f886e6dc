#!/usr/bin/env bash
# Checks the scripts' answers to bad input, each of which must come before
# anything is installed or built: a bad KYX_JOBS is named in one line, --help
# prints the usage (whatever KYX_JOBS says), and scripts/run --real names what
# is wrong with the packages' folder (a misspelt package name also when it is
# the only file) and that the tool needs a display.
#   scripts_test.sh <source folder>
set -uo pipefail
root="$1"
run="$root/scripts/run"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Nothing is built here: a build would land in this folder and be seen.
export KYX_BUILD_ROOT="$work/build"

mkdir "$work/empty" "$work/only" "$work/beside" "$work/case" "$work/named"
: >"$work/only/customisation.bin"
: >"$work/beside/customisation.bin"
: >"$work/beside/app.bin"
: >"$work/case/App.bin"
: >"$work/named/app.bin"

failed=0
# expect <exit status> <is|has> <text> <command...>: the command's exit status
# and its output (standard output and error), all of it or a part of it.
expect() {
  local want_rc="$1" how="$2" want="$3" out rc=0
  shift 3
  out="$("$@" 2>&1 </dev/null)" || rc=$?
  local ok=1
  [ "$rc" -eq "$want_rc" ] || ok=0
  case "$how" in
    is) [ "$out" = "$want" ] || ok=0 ;;
    has) [[ "$out" == *"$want"* ]] || ok=0 ;;
  esac
  if [ "$ok" -eq 0 ]; then
    echo "FAIL: $*"
    echo "  expected exit $want_rc and output that $how: $want"
    echo "  got exit $rc and: $(head -c 600 <<<"$out")"
    failed=$((failed + 1))
  fi
}

for jobs in 0 abc -1 10000 " 4"; do
  expect 2 is "scripts/run: KYX_JOBS must be a whole number from 1 to 9999, not '$jobs'" \
    env KYX_JOBS="$jobs" "$run" --real "$work/empty"
done
expect 2 is "scripts/fuzz: KYX_JOBS must be a whole number from 1 to 9999, not '0'" \
  env KYX_JOBS=0 "$root/scripts/fuzz" no_such_fuzz
for jobs in "" 0 abc; do
  for help in --help -h; do
    expect 0 has "scripts/run --headless" env KYX_JOBS="$jobs" "$run" "$help"
  done
done
expect 2 is "usage: scripts/run [--headless | --real PACKAGES_FOLDER | --help]" "$run" --no-such-option
expect 2 has "scripts/run --real needs the folder" "$run" --real
expect 2 is "scripts/run --real: $work/none is no folder" "$run" --real "$work/none"
expect 2 is "scripts/run --real: $work/empty holds none of the package files boot.bin app.bin customization.bin firmware.bin dashboard.bin KWDA.bin" \
  "$run" --real "$work/empty"
names="boot.bin, app.bin, customization.bin, firmware.bin, dashboard.bin, KWDA.bin"
for folder in only beside; do
  expect 2 is "scripts/run --real: $work/$folder/customisation.bin is none of the expected package names ($names); rename or remove it" \
    "$run" --real "$work/$folder"
done
expect 2 has "$work/case/App.bin is none of the expected package names" "$run" --real "$work/case"
expect 2 is "scripts/run --real: the tool needs a display, and DISPLAY is not set: run it in a desktop session" \
  env -u DISPLAY "$run" --real "$work/named"

[ ! -e "$KYX_BUILD_ROOT" ] || { echo "FAIL: something was built in $KYX_BUILD_ROOT"; failed=$((failed + 1)); }
[ "$failed" -eq 0 ] || { echo "$failed failed"; exit 1; }
echo "all passed"
