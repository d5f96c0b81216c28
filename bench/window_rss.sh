#!/usr/bin/env bash
# The real window under load, as a user starts it: `scripts/run --start-monitoring` (the staged
# filter and helper as root, the window under Xvfb when there is no display), then
# velk-loopback-load at --rate short connections a second for --seconds. Every --every
# seconds it samples the window process: resident memory (anonymous, file-backed, shared
# memory) and CPU; at the end it prints peak and steady figures, the flow events the window
# logged as dropped, and what the resident memory is made of, mapping by mapping.
# road_bench measures the same road in a process of its own (offscreen, Qt Quick's software
# renderer, no fonts beyond the pinned one): this script's figures are the window's.
#
#   bench/window_rss.sh [--seconds=S] [--rate=N] [--every=I] [--out=DIR]
#
# Runs as root. It takes the machine's end-to-end lock and a private mount namespace itself
# (the filter's sockets under /run/velk and its pins under /sys/fs/bpf stay apart from other
# runs), and gives the window a fresh HOME so the store starts empty and is nobody else's.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=600
rate=1000
every=5
out=
for arg in "$@"; do
  case $arg in
    --seconds=*) seconds=${arg#*=} ;;
    --rate=*) rate=${arg#*=} ;;
    --every=*) every=${arg#*=} ;;
    --out=*) out=${arg#*=} ;;
    *) echo "window_rss.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done
[ -n "$out" ] || out=$(mktemp -d /tmp/velk-window-rss.XXXXXX)
mkdir -p "$out"
out=$(cd "$out" && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "window_rss.sh: the run command starts root services; run it as root." >&2
  exit 1
fi

if [ -z "${VELK_WINDOW_RSS_INSIDE:-}" ]; then
  export VELK_WINDOW_RSS_INSIDE=1
  exec flock /tmp/velk-e2e.lock unshare -m --propagation private sh -c \
    'mkdir -p /run/velk && mount -t tmpfs tmpfs /run/velk && mount -t bpf bpf /sys/fs/bpf &&
     exec "$0" "$@"' "$0" --seconds="$seconds" --rate="$rate" --every="$every" --out="$out"
fi

stage_velk=$root/build/stage/bin/velk
load=$root/build/tools/velk-loopback-load
export HOME=$out/home
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME SUDO_USER
mkdir -p "$HOME"

scripts/run --start-monitoring >"$out/window.log" 2>&1 &
run_pid=$!
own_ns=$(readlink /proc/self/ns/mnt)

# The window: the staged velk in this mount namespace (scripts/run builds first).
velk_pid=
for _ in $(seq 1 3000); do
  for exe in /proc/[0-9]*/exe; do
    pid=${exe#/proc/}
    pid=${pid%/exe}
    [ "$(readlink "$exe" 2>/dev/null)" = "$stage_velk" ] || continue
    [ "$(readlink "/proc/$pid/ns/mnt" 2>/dev/null)" = "$own_ns" ] || continue
    velk_pid=$pid
    break 2
  done
  kill -0 "$run_pid" 2>/dev/null || break
  sleep 0.2
done
if [ -z "$velk_pid" ]; then
  echo "window_rss.sh: the window did not start; see $out/window.log" >&2
  exit 1
fi
stop_window() {
  kill -TERM "$velk_pid" 2>/dev/null || true
  wait "$run_pid" 2>/dev/null || true
}
trap stop_window EXIT

ticks=$(getconf CLK_TCK)
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
status() { awk -v k="$2" '$1 == k":" {print $2}' "/proc/$1/status"; }

# Settled before the load: the window shown, collection on.
sleep 15
"$load" --rate="$rate" --seconds="$seconds" --quiet >"$out/load.log" 2>&1 &
load_pid=$!

printf '%6s %8s %8s %8s %8s %7s %6s\n' "t s" "rss MB" "anon MB" "file MB" "shmem MB" threads cores \
  | tee "$out/samples.txt"
start=$(date +%s.%N)
last_t=0
last_cpu=$(cpu_ticks "$velk_pid")
first_cpu=$last_cpu
peak_rss=0
peak_smaps=$out/smaps-peak.txt
while kill -0 "$load_pid" 2>/dev/null; do
  sleep "$every"
  kill -0 "$velk_pid" 2>/dev/null || { echo "window_rss.sh: the window ended" >&2; exit 1; }
  now=$(date +%s.%N)
  t=$(awk -v a="$now" -v b="$start" 'BEGIN {printf "%.1f", a - b}')
  cpu=$(cpu_ticks "$velk_pid")
  rss=$(status "$velk_pid" VmRSS)
  cores=$(awk -v c="$cpu" -v l="$last_cpu" -v t="$t" -v lt="$last_t" -v k="$ticks" \
    'BEGIN {printf "%.2f", (c - l) / k / (t - lt)}')
  printf '%6.0f %8.1f %8.1f %8.1f %8.1f %7d %6s\n' "$t" "$(echo "$rss" | awk '{print $1/1024}')" \
    "$(status "$velk_pid" RssAnon | awk '{print $1/1024}')" \
    "$(status "$velk_pid" RssFile | awk '{print $1/1024}')" \
    "$(status "$velk_pid" RssShmem | awk '{print $1/1024}')" \
    "$(ls "/proc/$velk_pid/task" | wc -l)" "$cores" | tee -a "$out/samples.txt"
  if [ "$rss" -gt "$peak_rss" ]; then
    peak_rss=$rss
    cat "/proc/$velk_pid/smaps" >"$peak_smaps"
  fi
  last_t=$t
  last_cpu=$cpu
done
cat "/proc/$velk_pid/smaps" >"$out/smaps-end.txt"
cat "/proc/$velk_pid/status" >"$out/status-end.txt"
ls -l "/proc/$velk_pid/task" >/dev/null
for task in /proc/"$velk_pid"/task/*; do cat "$task/comm"; done | sort | uniq -c | sort -rn \
  >"$out/threads.txt"
load_cpu_cores=$(awk -v c="$last_cpu" -v f="$first_cpu" -v t="$last_t" -v k="$ticks" \
  'BEGIN {printf "%.2f", (c - f) / k / t}')
stop_window
trap - EXIT

# What the resident memory is made of at its peak: by file, the malloc heaps (the main arena's
# [heap] and the other threads' arenas, whose 64 MB-aligned regions glibc makes), the stacks
# and the remaining anonymous memory.
breakdown() {
  awk '
    function hex(text,    value, i) {
      value = 0
      for (i = 1; i <= length(text); i++) value = value * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
      return value
    }
    /^[0-9a-f]+-[0-9a-f]+ / {
      split($1, range, "-")
      path = $6
      for (i = 7; i <= NF; i++) path = path " " $i
      if (path == "") {
        start = hex(range[1])
        path = (start % 67108864 == 0 && $2 == "rw-p") ? "[malloc arenas of threads]" : "[anonymous]"
      }
      next
    }
    $1 == "Rss:" { rss[path] += $2 }
    $1 == "Anonymous:" { anon[path] += $2 }
    END {
      for (p in rss) if (rss[p] >= 512) printf "%9.1f %9.1f  %s\n", rss[p] / 1024, anon[p] / 1024, p
    }' "$1" | sort -rn
}
{
  printf '%9s %9s  %s\n' "rss MB" "anon MB" "mapping (at the peak)"
  breakdown "$peak_smaps"
} >"$out/breakdown.txt"

steady=$(awk 'NR > 1 {v[++n] = $2} END {s = 0; c = 0; for (i = int(n / 2) + 1; i <= n; i++) {s += v[i]; c++}
  if (c) printf "%.0f", s / c}' "$out/samples.txt")
dropped=$({ grep -o 'Dropped [0-9]* flow events' "$out/window.log" || true; } | awk '{s += $2} END {print s + 0}')
echo
echo "== the window (scripts/run --start-monitoring), $rate short connections a second for $seconds s"
echo "resident memory: peak $(awk -v r="$peak_rss" 'BEGIN {printf "%.0f", r / 1024}') MB sampled," \
  "$(awk '$1 == "VmHWM:" {printf "%.0f", $2 / 1024}' "$out/status-end.txt") MB the kernel's high-water" \
  "mark; steady (mean of the second half) $steady MB  (target <= 400 MB)"
echo "CPU of the window process under load: $load_cpu_cores cores"
echo "flow events the window logged as dropped: $dropped"
echo "load: $(tail -1 "$out/load.log")"
echo "threads at the end: $(awk '{s += $1} END {print s}' "$out/threads.txt")" \
  "($(head -5 "$out/threads.txt" | awk '{printf "%s%s x%s", sep, $2, $1; sep = ", "}'), ...)"
echo "largest parts at the peak (rss MB, of it anonymous MB):"
head -25 "$out/breakdown.txt"
echo "all files in $out"
