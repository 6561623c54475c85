#!/usr/bin/env bash
# The demo must fail, and write nothing, when there is no game to film: a
# deskball that exits at once, and one that runs but never draws a ball.
#   demo_fails.sh DEMO_SCRIPT AUTOPILOT WORK_DIR
set -uo pipefail
demo=$1 autopilot=$2 work=$3
fail=0
check() {  # check NAME GAME_SCRIPT EXPECTED_MESSAGE
  local name=$1 game=$2 want=$3 dir=$work/$1
  rm -rf "$dir" && mkdir -p "$dir/tools"
  printf '#!/bin/sh\n%s\n' "$game" >"$dir/deskball"
  chmod +x "$dir/deskball"
  ln -s "$autopilot" "$dir/tools/deskball_autopilot"
  local status=0
  DEMO_SECONDS=2 "$demo" "$dir" "$dir/out.gif" >"$dir/log" 2>&1 || status=$?
  if [ "$status" -eq 0 ] || ! grep -q "$want" "$dir/log" || [ -e "$dir/out.gif" ]; then
    echo "FAIL $name: status $status, output:"
    sed 's/^/  /' "$dir/log"
    fail=1
  else
    echo "ok $name: $(grep "$want" "$dir/log")"
  fi
}
check exits_at_once 'echo "cannot start" >&2; exit 1' 'deskball exited during the demo (status 1)'
check draws_nothing 'exec sleep 60' 'the game did not play'
exit $fail
