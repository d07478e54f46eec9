# Sourced by the set-up, run, test and fuzz scripts: runs a step with all its
# output appended to a log under build/, and shows the end of that log (on
# stderr) only when the step fails; the step's exit code is returned.
#   quiet LOG COMMAND [ARG ...]     (COMMAND may be a shell function)
# QUIET_TAIL sets how many lines of the log are shown (default 40).
quiet() {
  local log=$1 rc=0
  shift
  mkdir -p "$(dirname "$log")"
  printf '\n$ %s\n' "$*" >>"$log"
  "$@" >>"$log" 2>&1 </dev/null || rc=$?
  if [ "$rc" -ne 0 ]; then
    show_failure "$log" "failed (exit $rc): $*"
  fi
  return "$rc"
}

# show_failure LOG MESSAGE: the message and the end of the log, on stderr.
show_failure() {
  {
    printf '%s: %s\n' "$(basename "$0")" "$2"
    printf -- '--- last lines of %s:\n' "$1"
    tail -n "${QUIET_TAIL:-40}" "$1"
    printf -- '---\n'
  } >&2
}
