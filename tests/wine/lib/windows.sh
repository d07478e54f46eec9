# Sourced by the window tests.

# Prints the id of the first window whose title matches $1, waiting up to
# $2 seconds for it to appear. xdotool ends on any X error, and a window
# that Wine destroys while the search walks the tree is one, so each look
# is a fresh search rather than one long "--sync" wait.
await_window() {
  local id= tries=$(($2 * 5))
  while [ "$tries" -gt 0 ]; do
    id=$(xdotool search --name "$1" 2>/dev/null | head -1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
    tries=$((tries - 1))
  done
  return 1
}
