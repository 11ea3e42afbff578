# Sourced by tools/test.sh, windows/ci.sh and .ci/run: runs the steps of a
# build one by one, each under a time limit, and keeps how long each took,
# so that a run ends with a table of its steps' times against their limits.
#
#   step NAME LIMIT COMMAND [ARG...]   runs COMMAND (a program or a function)
#                                      and returns its status; a step still
#                                      running after LIMIT seconds is stopped
#                                      with its whole process tree, status 124
#   print_steps                        the table of the steps so far
#
# The limits are twice or more what each step needs on a busy 2-core
# machine. ZELVANI_STEP_LIMIT_FACTOR (default 1) multiplies them all, for a
# machine known to be slower. STEP_TIMES names the file the times go to; a
# script that finds it unset keeps its own and prints the table as it exits.

if [[ -z "${STEP_TIMES:-}" ]]; then
  STEP_TIMES="$(mktemp)"
  export STEP_TIMES
  trap 'status=$?; print_steps; rm -f "$STEP_TIMES"; exit $status' EXIT
fi

# Signals a process and everything it started, children first seen before
# the parent is signalled so that none is orphaned on the way.
kill_tree() {
  local signal="$1" pid="$2" child
  for child in $(pgrep -P "$pid" 2>/dev/null); do kill_tree "$signal" "$child"; done
  kill "-$signal" "$pid" 2>/dev/null || true
}

step() {
  local name="$1" limit="$2" status=0 start=$SECONDS
  shift 2
  limit=$(awk -v l="$limit" -v f="${ZELVANI_STEP_LIMIT_FACTOR:-1}" 'BEGIN { printf "%d", l * f }')
  printf '\n== %s (limit %d s)\n' "$name" "$limit"
  ("$@") &
  local pid=$!
  local expired
  expired="$(mktemp)"
  # The watchdog: quiet, and in its own group so that it goes with its sleep.
  set -m
  (
    sleep "$limit"
    echo 1 >"$expired"
    kill_tree TERM "$pid"
    sleep 20
    kill_tree KILL "$pid"
  ) </dev/null >/dev/null 2>&1 &
  local watchdog=$!
  set +m
  wait "$pid" || status=$?
  kill -- -"$watchdog" 2>/dev/null || true
  wait "$watchdog" 2>/dev/null || true
  if [[ -s "$expired" ]]; then
    printf 'step "%s" stopped: still running after its limit of %d s\n' "$name" "$limit" >&2
    status=124
  fi
  rm -f "$expired"
  printf '%s\t%d\t%d\t%d\n' "$name" $((SECONDS - start)) "$limit" "$status" >>"$STEP_TIMES"
  return "$status"
}

print_steps() {
  [[ -s "$STEP_TIMES" ]] || return 0
  printf '\n== step times\n'
  awk -F'\t' '{
      total += $2
      printf "%-46s %6d s  of %6d s%s\n", $1, $2, $3, ($4 == 0 ? "" : "  (status " $4 ")")
    }
    END { printf "%-46s %6d s\n", "total", total }' "$STEP_TIMES"
}
