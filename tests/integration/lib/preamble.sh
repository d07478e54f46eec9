# Sourced first by every integration script, with the script's own
# arguments: <brisdal> <scratch-dir>. Starts the scratch folder afresh and
# goes into it, and gives the names and checks the scripts share.
#   bin      the program, as an absolute path
#   dir      the scratch folder, absolute
#   here     the checkout
#   makeicc  writes a small ICC profile: python3 "$makeicc" out.icc "Name"
#   im       ImageMagick (an unrelated wrapper may shadow `convert` on PATH)
#   fail     0 until a check fails; the script ends with `exit $fail`
# The Python modules beside this file (isobox, riff) can be imported by the
# scripts' own readers and fixture builders.
# expect LABEL GOT WANT records a failed comparison and goes on, bad TEXT a
# failed check of any other kind; die ends the script at once; et is a quiet
# exiftool; heifPixels FILE is a hash of the pixels heif-convert decodes.
set -uo pipefail
bin=$(realpath "$1") dir=$(realpath -m "$2")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
makeicc=$here/scripts/make-icc.py
im=/usr/bin/convert
export PYTHONPATH=$here/tests/integration/lib${PYTHONPATH:+:$PYTHONPATH}
rm -rf "$dir" && mkdir -p "$dir" && cd "$dir" || exit 1
fail=0
expect() { [ "$2" = "$3" ] || { echo "FAIL $1: want $(printf %q "$3") got $(printf %q "$2")"; fail=1; }; }
bad() { echo "FAIL $*"; fail=1; }
die() { echo "FAIL: $*" >&2; exit 1; }
et() { exiftool -q -q "$@"; }
heifPixels() { heif-convert "$1" "$1.png" >/dev/null && "$im" "$1.png" rgba:- | md5sum; }
