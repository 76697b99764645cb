#!/usr/bin/env bash
# Install speed and memory of launcher-cli install_game against a plain
# download pipeline, both fed by nginx on loopback.
#
#   bench/install-bench.sh [LAUNCHER_CLI] [GIB]
#
# Generates a game build of about GIB GiB (default 2; 0 skips it) in a handful
# of files and a 256 MiB one, serves them over HTTP and HTTPS, and prints, side by side:
# install_game wall time vs `curl -s URL | tee FILE | openssl dgst -sha256` per
# file in sequence (best of two rounds each), install_game's peak RSS
# (GNU time) for both builds, and its number of progress events. Everything it
# generates lives in one temporary folder under the work area and is removed
# at the end.
set -euo pipefail
source "$(dirname "$0")/../scripts/nginx-lib.sh"

cli=${1:-/work/build-install/tools/launcher-cli}
gib=${2:-2}
[[ -x $cli ]] || { echo "no launcher-cli at $cli" >&2; exit 2; }
for tool in /usr/sbin/nginx /usr/bin/time curl openssl python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done

work=$(mktemp -d "${BENCH_TMP:-/work}/hm-install-bench.XXXXXX")
nginx_pid=
cleanup() {
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Pseudo-random bytes at memory speed.
# (openssl ends on a broken pipe once head has enough.)
random_file() { (
  set +o pipefail
  openssl enc -aes-128-ctr -nosalt -pass pass:"$2" </dev/zero 2>/dev/null | head -c "$3" >"$1"
); }

# make_build NAME SIZE_MIB...: files under www/NAME and its manifest.
make_build() {
  local name=$1
  local dir=$work/www/$name i=0
  shift
  mkdir -p "$dir/MyProject/Binaries/Win64" "$dir/MyProject/Content/Paks"
  random_file "$dir/MyProject/Binaries/Win64/MyProject-Win64-Shipping.exe" exe $((3 * 1024 * 1024))
  for mib in "$@"; do
    i=$((i + 1))
    random_file "$dir/MyProject/Content/Paks/pak$i.pak" "$name$i" $((mib * 1024 * 1024))
  done
  (cd "$dir" && find . -type f | sed 's|^\./||' | sort) | while read -r rel; do
    local size sum
    size=$(stat -c %s "$dir/$rel")
    sum=$(openssl dgst -sha256 -r "$dir/$rel" | cut -d' ' -f1)
    printf '{"path":"%s","url":"/%s/%s","size":%s,"sha256":"%s"}\n' "$rel" "$name" "$rel" "$size" "$sum"
  done | python3 -c '
import json, sys
files = [json.loads(l) for l in sys.stdin]
print(json.dumps({"version": "bench", "executable": "MyProject/Binaries/Win64/MyProject-Win64-Shipping.exe", "files": files}))
' >"$work/www/$name.json"
}

# Certificate authority and server certificate for the HTTPS runs.
ca=$work/ca
mkdir -p "$ca"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$ca/ca.key" -out "$ca/ca.pem" \
  -days 2 -subj "/CN=Bench CA" -addext basicConstraints=critical,CA:TRUE 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$ca/server.key" -out "$ca/server.csr" \
  -subj "/CN=localhost" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' >"$ca/ext"
openssl x509 -req -in "$ca/server.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -CAcreateserial -out "$ca/server.pem" \
  -days 2 -extfile "$ca/ext" 2>/dev/null
printf '{"extraCaFile":"%s"}' "$ca/ca.pem" >"$work/cli-config.json"

echo "generating builds in $work …"
builds=(small)
make_build small 128 64 64
if ((gib > 0)); then
  big_mib=$((gib * 1024))
  make_build big $((big_mib * 3 / 8)) $((big_mib / 4)) $((big_mib / 4)) $((big_mib / 8))
  builds+=(big)
fi
du -sh "$work"/www/*/

http_port=$(free_port)
https_port=$(free_port)
nginx_write_conf "$work/nginx" <<CONF
access_log off;
sendfile on;
server { listen 127.0.0.1:$http_port; root $work/www; }
server {
  listen 127.0.0.1:$https_port ssl;
  ssl_certificate $ca/server.pem;
  ssl_certificate_key $ca/server.key;
  root $work/www;
}
CONF
nginx_start "$work/nginx"
nginx_wait "http://127.0.0.1:$http_port/" || true

export XDG_DATA_HOME=$work/data ProgramFiles=$work/ProgramFiles
mkdir -p "$XDG_DATA_HOME"

# pipeline BASE NAME: every file of the build, one after another.
pipeline() {
  local base=$1 name=$2
  local out=$work/out-pipeline
  rm -rf "$out"
  local start
  start=$(now)
  python3 -c 'import json,sys; [print(f["path"]) for f in json.load(open(sys.argv[1]))["files"]]' \
    "$work/www/$name.json" | while read -r rel; do
    mkdir -p "$out/$(dirname "$rel")"
    curl -s --cacert "$ca/ca.pem" "$base/$name/$rel" | tee "$out/$rel" | openssl dgst -sha256 >/dev/null
  done
  calc "$(now) - $start"
}

# install BASE NAME: wall seconds, peak RSS KiB, progress events.
install() {
  local base=$1 name=$2
  local out=$work/out-install
  rm -rf "$out"
  local args start wall
  args=$(printf '{"manifestUrl":"%s/%s.json","cdnBaseUrl":"%s","installRoot":"%s"}' "$base" "$name" "$base" "$out")
  start=$(now)
  /usr/bin/time -v -o "$work/time.txt" "$cli" --config "$work/cli-config.json" install_game "$args" >"$work/events.txt"
  wall=$(calc "$(now) - $start")
  grep -q '"ok"' "$work/events.txt" || { tail -1 "$work/events.txt" >&2; exit 1; }
  local rss events
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  events=$(grep -c '"event":"game-install-progress"' "$work/events.txt")
  echo "$wall $rss $events"
}

calc() { awk "BEGIN { print $1 }"; }
min() { printf '%s\n' "$@" | sort -g | head -1; }
max() { printf '%s\n' "$@" | sort -g | tail -1; }

report() {
  local scheme=$1 base=$2 name=$3
  local p1 p2 w1 w2 rss1 rss2 ev1 ev2
  p1=$(pipeline "$base" "$name")
  read -r w1 rss1 ev1 <<<"$(install "$base" "$name")"
  p2=$(pipeline "$base" "$name")
  read -r w2 rss2 ev2 <<<"$(install "$base" "$name")"
  local pb ib
  pb=$(min "$p1" "$p2")
  ib=$(min "$w1" "$w2")
  printf '%-5s %-5s %6s MiB | pipeline %6.2f s | install_game %6.2f s | ratio %.2f | peak RSS %6.1f MiB | events %s\n' \
    "$scheme" "$name" "$(($(du -sm "$work/www/$name" | cut -f1)))" "$pb" "$ib" "$(calc "$ib / $pb")" \
    "$(calc "$(max "$rss1" "$rss2") / 1024")" "$ev1"
}

echo "scheme build    size | sequential curl|tee|openssl  | launcher-cli install_game"
for scheme in http https; do
  port=$http_port
  [[ $scheme == https ]] && port=$https_port
  for build in "${builds[@]}"; do report "$scheme" "$scheme://127.0.0.1:$port" "$build"; done
done
