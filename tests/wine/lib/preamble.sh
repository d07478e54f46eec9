# Sourced first by every Wine test, with the script's own arguments:
# <Brisdal.exe> <scratch-dir>. Starts the scratch folder afresh and goes into
# it, and gives the names and the check the tests share.
#   exe   the program, as an absolute path
#   dir   the scratch folder, absolute
#   here  the checkout
#   fail  0 until a check fails; the script ends with `exit $fail`
# Wine runs quiet, in the prefix the caller names or the shared one (a window
# test that needs a prefix of its own takes it with own_prefix). bad TEXT
# records a failed check and goes on.
set -uo pipefail
exe=$(realpath "$1") dir=$(realpath -m "$2")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$HOME/.wine-brisdal}
rm -rf "$dir" && mkdir -p "$dir" && cd "$dir" || exit 1
fail=0
bad() { echo "FAIL $*"; fail=1; }
