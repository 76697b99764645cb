#!/usr/bin/env bash
# An install of many small files: launcher-cli install_game's wall time, peak
# memory (GNU time), CPU time and system calls per file, against one curl over
# one connection followed by `sha256sum -c`, against that curl alone, and
# against bench/minimal-client.c (the least a sequential verified download
# does per file: GET, create, hash and write, close), for each file count given.
#
#   bench/many-files-bench.sh LAUNCHER_CLI [COUNT...]     (default counts: 10000 100000)
#
# Files are FILE_BYTES bytes each (default 8192), served by nginx on loopback
# over HTTP; the manifest lists each with its digest (about 200 bytes of JSON
# per entry). Timings are the best of ROUNDS (default 3) rounds, each round
# running the install, curl with sha256sum, curl alone and the minimal client one after another,
# so that a busy machine slows all three alike. The system calls are counted
# in one more install under `strace -f -c` (strace slows it; not timed).
# Everything lives in one temporary folder, removed at the end.
set -euo pipefail
source "$(dirname "$0")/../scripts/nginx-lib.sh"

cli=${1:?usage: many-files-bench.sh LAUNCHER_CLI [COUNT...]}
shift
counts=("$@")
[[ ${#counts[@]} -gt 0 ]] || counts=(10000 100000)
[[ -x $cli ]] || { echo "no launcher-cli at $cli" >&2; exit 2; }
file_bytes=${FILE_BYTES:-8192}
rounds=${ROUNDS:-3}
have_strace=$(command -v strace || true)

work=$(mktemp -d "${BENCH_TMP:-/work}/hm-many-bench.XXXXXX")
nginx_pid=
cleanup() {
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
now() { date +%s.%N; }

port=$(free_port)
mkdir -p "$work/www"
nginx_write_conf "$work/nginx" <<CONF
access_log off;
keepalive_requests 1000000;
server { listen 127.0.0.1:$port; root $work/www; }
CONF
nginx_start "$work/nginx"
nginx_wait "http://127.0.0.1:$port/" || true
base="http://127.0.0.1:$port"
export XDG_DATA_HOME=$work/data ProgramFiles=$work/ProgramFiles
mkdir -p "$XDG_DATA_HOME"

# install: wall seconds, peak RSS KiB, user and system CPU seconds.
install() {
  rm -rf "$work/game"
  local start end
  start=$(now)
  /usr/bin/time -f '%M %U %S' -o "$work/time" "$cli" install_game "$args" >"$work/install.out"
  end=$(now)
  tail -n1 "$work/install.out" | grep -q '"ok"' || { tail -n1 "$work/install.out" >&2; exit 1; }
  echo "$(awk "BEGIN { print $end - $start }") $(cat "$work/time")"
}
# The minimal client, built here against the same libcurl and OpenSSL.
minimal=$work/minimal-client
cc -O2 -o "$minimal" "$(dirname "$0")/minimal-client.c" -lcurl -lcrypto
# minimal: wall seconds of the minimal client over the same files.
minimal() {
  rm -rf "$work/out"
  local start end
  start=$(now)
  "$minimal" "$work/list" "$work/out"
  end=$(now)
  awk "BEGIN { print $end - $start }"
}
# baseline [sum]: wall seconds of curl over one connection, then sha256sum -c when asked.
baseline() {
  rm -rf "$work/out"
  local start end
  start=$(now)
  curl -s --create-dirs -K "$work/curl.cfg"
  [[ ${1:-} != sum ]] || (cd "$work/out" && sha256sum -c --quiet "$work/sums")
  end=$(now)
  awk "BEGIN { print $end - $start }"
}

printf '%8s  %9s  %9s  %9s  %9s  %9s  %9s  %9s  %10s  %8s  %8s  %8s\n' files install_s curl+sum_s curl_s \
  minimal_s 'ratio/sum' 'ratio/curl' 'ratio/min' 'min/sum' 'rss_MiB' 'cpu_us' 'calls'
for n in "${counts[@]}"; do
  rm -rf "$work/www/b" "$work/out" "$work/game"
  # The build: n small files and a full-size executable; the manifest; curl's list; the digests.
  python3 - "$work" "$n" "$base" "$file_bytes" <<'PY'
import hashlib, json, os, sys
work, n, base, size = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
www = os.path.join(work, "www", "b")
files, curl, sums, listed = [], [], [], []
exe = "MyProject/Binaries/Win64/MyProject-Win64-Shipping.exe"
os.makedirs(os.path.join(www, os.path.dirname(exe)))
with open(os.path.join(www, exe), "wb") as f:
    f.write(os.urandom(1_100_000))
for i in range(n + 1):
    if i == n:
        path, data = exe, open(os.path.join(www, exe), "rb").read()
    else:
        path = "MyProject/Content/d%03d/file%06d.dat" % (i // 1000, i)
        line = b"harrowmere %d " % i
        data = (line * (size // len(line) + 1))[:size]
        os.makedirs(os.path.join(www, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(www, path), "wb") as f:
            f.write(data)
    digest = hashlib.sha256(data).hexdigest()
    files.append({"path": path, "url": "b/" + path, "size": len(data), "sha256": digest})
    curl.append('url = "%s/b/%s"\noutput = "%s/out/%s"\n' % (base, path, work, path))
    sums.append("%s  %s\n" % (digest, path))
    listed.append("%s/b/%s %s\n" % (base, path, path))
with open(os.path.join(work, "www", "manifest.json"), "w") as f:
    json.dump({"version": "1.0", "executable": exe, "files": files}, f)
open(os.path.join(work, "curl.cfg"), "w").write("".join(curl))
open(os.path.join(work, "sums"), "w").write("".join(sums))
open(os.path.join(work, "list"), "w").write("".join(listed))
PY
  args=$(printf '{"manifestUrl":"%s/manifest.json","cdnBaseUrl":"%s","installRoot":"%s/game"}' "$base" "$base" "$work")
  best_install= best_sum= best_curl= best_min= rss= cpu=
  for ((r = 0; r < rounds; r++)); do
    read -r wall peak user sys <<<"$(install)"
    with_sum=$(baseline sum)
    alone=$(baseline)
    least=$(minimal)
    if [[ -z $best_install ]] || awk "BEGIN { exit !($wall < $best_install) }"; then
      best_install=$wall cpu=$(awk "BEGIN { print ($user + $sys) * 1e6 / $n }")
    fi
    [[ -z $best_sum ]] || awk "BEGIN { exit !($with_sum < $best_sum) }" && best_sum=$with_sum
    [[ -z $best_curl ]] || awk "BEGIN { exit !($alone < $best_curl) }" && best_curl=$alone
    [[ -z $best_min ]] || awk "BEGIN { exit !($least < $best_min) }" && best_min=$least
    [[ -z $rss ]] || ((peak > rss)) && rss=$peak
  done
  calls=-
  if [[ -n $have_strace ]]; then
    rm -rf "$work/game"
    strace -f -c -o "$work/strace" "$cli" install_game "$args" >/dev/null
    calls=$(awk -v n="$n" '$NF == "total" { printf "%.1f", $4 / n }' "$work/strace")
    # The five most frequent calls per file, for the record.
    awk -v n="$n" '$1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" { printf "%s %.2f\n", $NF, $4 / n }' "$work/strace" |
      sort -k2 -g -r | head -8 | tr '\n' ' ' >"$work/top-$n"
  fi
  echo "$rss" >"$work/rss-$n"
  awk -v n="$n" -v i="$best_install" -v s="$best_sum" -v c="$best_curl" -v l="$best_min" -v m="$rss" -v u="$cpu" \
    -v k="$calls" 'BEGIN { printf "%8d  %9.2f  %9.2f  %9.2f  %9.2f  %9.2f  %9.2f  %9.2f  %10.2f  %8.1f  %8.1f  %8s\n",
      n, i, s, c, l, i / s, i / c, i / l, l / s, m / 1024, u, k }'
done
if [[ -n $have_strace ]]; then
  for n in "${counts[@]}"; do echo "calls per file at $n files: $(cat "$work/top-$n")"; done
fi
if ((${#counts[@]} >= 2)); then
  first=${counts[0]} last=${counts[-1]}
  awk -v a="$(cat "$work/rss-$first")" -v b="$(cat "$work/rss-$last")" -v f="$first" -v l="$last" \
    'BEGIN { printf "peak RSS at %d files / at %d files: %.2f\n", l, f, b / a }'
fi
