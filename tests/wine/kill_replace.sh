#!/usr/bin/env bash
# Brisdal.exe killed at each file-system step while it replaces originals
# under Wine. Wine's server carries out the renames and removals, so strace
# kills the server at its Nth rename (and, in the next run's tidy-up, its Nth
# unlink); the program itself is killed at its Nth flush. N counts up until a
# run gets through, for a folder of three photos and for a single named one. After each kill every name holds
# its original or its cleaned file, and the next run leaves the cleaned files
# and nothing else. A photo whose name a killed run of an earlier version
# left empty, with only the scratch file holding it, gets its name back.
# Usage: kill_replace.sh <Brisdal.exe> <scratch-dir>
. "$(dirname "$0")/lib/preamble.sh" "$@"
command -v strace >/dev/null || { echo "FAIL strace is missing (scripts/setup.sh installs it)"; exit 1; }
# A prefix of its own: killing a shared prefix's server would end every other
# program that runs under it. Made once and kept beside the scratch folder.
export WINEDEBUG=-all WINEPREFIX=$dir-prefix
if [ ! -d "$WINEPREFIX" ]; then wineboot -i >/dev/null 2>&1; wineserver -w; fi
mkdir -p ref/clean

# Wine's own programs (services, explorer, devices) wait on pipes of the
# server and stay behind when it is killed: every Wine process of this
# prefix is ended after each kill and when the test ends.
reap() {
  local p
  for p in $(find /proc -mindepth 2 -maxdepth 2 -name exe -lname '*/wine/*' 2>/dev/null); do
    p=${p%/exe}
    tr '\0' '\n' <"$p/environ" 2>/dev/null | grep >/dev/null -xF "WINEPREFIX=$WINEPREFIX" && kill -9 "${p#/proc/}" 2>/dev/null
  done
  return 0
}
trap reap EXIT

# A server that ends with its last program; returns once it takes programs.
server() { wineserver -p0; }
# Ends the server and its programs once the program has ended: all it did is
# on disk, and a server winding down takes seconds.
end() { wineserver -k 2>/dev/null; wineserver -w; reap; }
# One run of the program on the tree, with nothing killed.
plain() { server; (cd w && wine "$exe" --cli --überschreiben "$@" >/dev/null 2>&1); end; }

"$here/scripts/make-sample.sh" ref/a.jpg >/dev/null
# The same photo with other bytes, so that a name holding another's file shows.
for n in b c; do exiftool -q -Artist="Fotograf $n" -o "ref/$n.jpg" ref/a.jpg; done
cp ref/a.jpg ref/b.jpg ref/c.jpg ref/clean/
mkdir -p w && mv ref/clean w/fotos && plain fotos && mv w/fotos ref/clean && rmdir w
for n in a b c; do
  cmp -s "ref/$n.jpg" "ref/clean/$n.jpg" && { echo "FAIL $n unchanged by cleaning"; exit 1; }
done

fresh() {
  rm -rf w && mkdir -p w/fotos && cp ref/a.jpg ref/b.jpg ref/c.jpg w/fotos/
  chmod 600 w/fotos/a.jpg
}
# Each name holds its original or its cleaned file ($2: "either" or "clean");
# $3 names the photos the run replaces, the others keep their originals.
check() {
  local what=$1 state=$2 targets=$3 n f
  for n in a b c; do
    f=w/fotos/$n.jpg
    if [ ! -f "$f" ]; then echo "FAIL $what: $n.jpg is gone"; fail=1; continue; fi
    case " $targets " in
      *" $n "*) cmp -s "$f" "ref/clean/$n.jpg" && continue ;;
      *) cmp -s "$f" "ref/$n.jpg" && continue ;;
    esac
    [ "$state" = either ] && cmp -s "$f" "ref/$n.jpg" && continue
    echo "FAIL $what: $n.jpg holds neither its original nor its cleaned file"; fail=1
  done
}
# After the next run: the cleaned files and nothing else.
settled() {
  local what=$1 targets=$2 left
  check "$what" clean "$targets"
  left=$(cd w && find . -mindepth 1 | LC_ALL=C sort | tr '\n' ' ')
  [ "$left" = "./fotos ./fotos/a.jpg ./fotos/b.jpg ./fotos/c.jpg " ] ||
    { echo "FAIL $what left: $left"; fail=1; }
}

# True when the run got through before the kill: every photo it replaces is
# cleaned and no scratch file is left. The kills at later steps then change
# nothing either.
through() {
  local n
  [ -z "$(find w -name '*.brisdal-tmp')" ] || return 1
  for n in $1; do cmp -s "w/fotos/$n.jpg" "ref/clean/$n.jpg" || return 1; done
}

# Kills the server at its Nth call $1 during a run on $2; sets rc to the
# server's end (137: killed).
kill_server() {
  local call=$1 args=$2 sp
  rm -f strace.log server.rc
  # strace ends by the signal that ended the server; the subshell keeps the
  # shell's word about it out of the output.
  (strace -f -qq -o strace.log -e trace="$call,listen" -e inject="$call:signal=SIGKILL:when=$n" wineserver -f -p0
   echo $? >server.rc) 2>/dev/null &
  sp=$!
  # The program waits until the server listens; otherwise it would start one
  # of its own.
  until grep -q '^[0-9]* *listen(' strace.log 2>/dev/null || ! kill -0 $sp 2>/dev/null; do sleep 0.05; done
  local cp=
  if grep -q '^[0-9]* *listen(' strace.log 2>/dev/null; then
    # shellcheck disable=SC2086
    (cd w && wine "$exe" --cli --überschreiben $args >/dev/null 2>&1) &
    cp=$!
  fi
  # Without its server the program can take no further step; it is ended
  # with the rest rather than waited for.
  wait $sp
  rc=$(cat server.rc)
  reap
  [ -n "$cp" ] && wait $cp
  end
}
# Kills the program at its Nth call $1.
kill_program() {
  local call=$1 args=$2
  server
  # shellcheck disable=SC2086
  (cd w && strace -f -qq -o /dev/null -e trace="$call" -e inject="$call:signal=SIGKILL:when=$n" \
    wine "$exe" --cli --überschreiben $args >/dev/null 2>&1; echo $? >../rc) 2>/dev/null
  rc=$(cat rc)
  end
}

# The folder, then one photo of it named alone.
kills=0
for job in "fotos|a b c" "fotos/b.jpg|b"; do
  args=${job%|*} targets=${job#*|}
  # A replacement that gets through removes nothing: the server's unlinks
  # come in the tidy-up below.
  for step in "server rename" "program fsync"; do
    for ((n = 1; n < 40; n++)); do
      fresh
      "kill_${step% *}" "${step#* }" "$args"
      what="$args, ${step% *} killed at ${step#* } #$n"
      [ "$rc" -ne 137 ] && break
      kills=$((kills + 1))
      check "$what" either "$targets"
      through "$targets" && break
      # shellcheck disable=SC2086
      plain $args
      settled "next run after $what" "$targets"
    done
    [ "$rc" -eq 0 ] || [ "$rc" -eq 137 ] || { echo "FAIL $args: the run with no kill left at ${step#* } ended with $rc"; fail=1; }
  done
done
[ $kills -gt 0 ] || { echo "FAIL no kill: strace injection did not work"; fail=1; }

# What a kill at the second rename of a folder leaves: the first photo
# replaced, the others still originals beside their scratch files. The next
# run is killed at each of the server's steps of its tidy-up in turn.
fresh
n=2 && kill_server rename fotos
[ "$rc" -eq 137 ] || { echo "FAIL the kill at the second rename did not happen"; fail=1; }
[ "$(find w -name '*.brisdal-tmp' | wc -l)" -ge 1 ] || { echo "FAIL no scratch file left by the kill"; fail=1; }
rm -rf ref/left && cp -a w ref/left
for call in unlink rename; do
  for ((n = 1; n < 40; n++)); do
    rm -rf w && cp -a ref/left w
    kill_server "$call" fotos
    [ "$rc" -ne 137 ] && break
    kills=$((kills + 1))
    check "tidy-up killed at $call #$n" either "a b c"
    through "a b c" && break
    plain fotos
    settled "next run after tidy-up killed at $call #$n" "a b c"
  done
done

# The name emptied, as earlier versions' replacement could leave it: the
# scratch file of the cleaned photo is all there is. The next run that saves
# in the folder puts it back; a check-only run touches nothing.
rm -rf w && cp -a ref/left w
s=$(cd w/fotos && ls -- *.brisdal-tmp | head -1)
photo=${s%%~*}
cp "w/fotos/$s" ref/only
rm "w/fotos/$photo"
server; (cd w && wine "$exe" --cli --prüfen fotos >/dev/null 2>&1); end
[ -f "w/fotos/$s" ] && [ ! -e "w/fotos/$photo" ] || { echo "FAIL the check-only run changed the folder"; fail=1; }
plain fotos
cmp -s "w/fotos/$photo" ref/only || { echo "FAIL the scratch file of $photo did not get its name back"; fail=1; }
settled "the run after $photo's name was emptied" "a b c"

[ $fail -eq 0 ] && echo "Wine kill at every step: ok ($kills kills)"
exit $fail
