#!/usr/bin/env bash
# Crafted files against ordinary ones: for each kind that bench/hostile_gen.py
# makes, its size, the CPU time `brisdal --prüfen` takes on it as a multiple
# of the time for an ordinary file of the same format and size, and its peak
# memory (maximum resident set, as /usr/bin/time -v reports it) as a multiple
# of the size. Prints a Markdown table.
#
# Usage: bench/hostile.sh [--large | --quick] [kind ...]
#   default  16 MiB files;  --large 250 MiB;  --quick 1 MiB (tries the script out)
# Needs build/native/brisdal (BRISDAL=... for another one). Files go to
# build/hostile/ and are removed after each kind.
#
# CPU time rather than wall time: the machines this runs on are shared, and
# a run's wall time there says more about its neighbours than about it. The
# ordinary files are measured five times and the crafted ones three times
# (once when a run takes over ten seconds); medians. A run is stopped after
# LIMIT_SECS (default 300) and may take LIMIT_MB of address space (default
# 4096): past either it shows as over the limit.
#
# The goal for each kind: at most 10 times an ordinary file's time, and a
# peak of at most twice the size plus 64 MiB.
set -euo pipefail
cd "$(dirname "$0")/.."

size=16M
case "${1:-}" in
--large) size=250M; shift ;;
--quick) size=1M; shift ;;
esac
brisdal=${BRISDAL:-build/native/brisdal}
[ -x "$brisdal" ] || { echo "hostile.sh: $brisdal is missing (cmake --build --preset native)" >&2; exit 1; }
limit_secs=${LIMIT_SECS:-300}
limit_mb=${LIMIT_MB:-4096}
work=build/hostile
mkdir -p "$work"

kinds=("$@")
if [ ${#kinds[@]} -eq 0 ]; then
  while read -r k _; do [[ $k == ordinary_* ]] || kinds+=("$k"); done < <(python3 bench/hostile_gen.py --list)
fi

# Runs the tool on one file N times; prints "cpu_seconds max_rss_kib status"
# for the median run (status: ok; time or memory when a limit stopped it;
# crash).
measure() {
  python3 - "$brisdal" "$1" "$2" "$limit_secs" "$limit_mb" <<'PY'
import os, resource, signal, subprocess, sys, time
tool, path, runs, limit_secs, limit_mb = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])

def cap():
    resource.setrlimit(resource.RLIMIT_AS, (limit_mb << 20, limit_mb << 20))

results = []
for i in range(runs):
    start = time.monotonic()
    p = subprocess.Popen([tool, "--prüfen", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, preexec_fn=cap)
    status = "ok"
    while True:
        pid, code, ru = os.wait4(p.pid, os.WNOHANG)
        if pid:
            break
        if time.monotonic() - start > limit_secs:
            p.send_signal(signal.SIGKILL)
            status = "time"
        time.sleep(0.002)
    out = p.stdout.read().decode("utf-8", "replace")
    if status == "ok" and "Unerwarteter Fehler" in out:
        status = "memory"  # the allocation that went past the cap failed
    elif status == "ok" and os.WIFSIGNALED(code):
        status = "crash"
    results.append((ru.ru_utime + ru.ru_stime, ru.ru_maxrss, status))
    if status != "ok" or results[-1][0] > 10:
        break
results.sort()
cpu, rss, status = results[len(results) // 2]
print(f"{cpu:.4f} {rss} {status}")
PY
}

declare -A base
echo "| Kind | Size | CPU time | × ordinary | Peak memory | × size | Goal |"
echo "|---|---:|---:|---:|---:|---:|---|"
for kind in "${kinds[@]}"; do
  fmt=$(python3 bench/hostile_gen.py --list | awk -v k="$kind" '$1 == k { print $2 }')
  [ -n "$fmt" ] || { echo "hostile.sh: unknown kind $kind" >&2; exit 2; }
  if [ -z "${base[$fmt]:-}" ]; then
    f=$work/ordinary.$fmt
    python3 bench/hostile_gen.py "ordinary_$fmt" "$size" "$f"
    read -r cpu _ _ < <(measure "$f" 5)
    base[$fmt]=$cpu
    rm -f "$f"
  fi
  f=$work/$kind.$fmt
  python3 bench/hostile_gen.py "$kind" "$size" "$f"
  bytes=$(stat -c %s "$f")
  read -r cpu rss status < <(measure "$f" 3)
  rm -f "$f"
  python3 - "$kind" "$bytes" "$cpu" "$rss" "$status" "${base[$fmt]}" "$limit_secs" "$limit_mb" <<'PY'
import sys
kind, size, cpu, rss, status, base, limit_secs, limit_mb = sys.argv[1:]
size, cpu, rss, base = int(size), float(cpu), int(rss) * 1024, max(float(base), 1e-3)
mib = 2 ** 20
t = f"{cpu:.2f} s" if status != "time" else f"> {float(limit_secs):.0f} s"
# The cap is on address space, which runs ahead of the resident set: past it
# only the cap itself says something.
m = f"{rss / mib:.0f} MiB" if status != "memory" else f"over the {limit_mb} MiB cap"
ratio_t = cpu / base
ratio_m = rss / size
ok = status == "ok" and ratio_t <= 10 and rss <= 2 * size + 64 * mib
sz = f"{size / mib:.1f} MiB"
goal = "yes" if ok else ("no (crashed)" if status == "crash" else "no")
rm = f"{ratio_m:.1f}" if status != "memory" else f"> {int(limit_mb) * mib / size:.1f}"
print(f"| {kind} | {sz} | {t} | {'> ' if status == 'time' else ''}{ratio_t:.1f} | {m} | {rm} | {goal} |")
PY
done
echo
for fmt in "${!base[@]}"; do printf 'ordinary %s: %.3f s CPU\n' "$fmt" "${base[$fmt]}"; done | sort
