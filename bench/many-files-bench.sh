#!/usr/bin/env bash
# An install of many small files: launcher-cli install_game's wall time, peak
# memory (GNU time) and CPU time per file, against one curl over one
# connection followed by `sha256sum -c`, for each file count given.
#
#   bench/many-files-bench.sh LAUNCHER_CLI [COUNT...]     (default counts: 10000 100000)
#
# Files are about 100 bytes each, served by nginx on loopback over HTTP; the
# manifest lists each with its digest (about 200 bytes of JSON per entry).
# Everything lives in one temporary folder, removed at the end.
set -euo pipefail
source "$(dirname "$0")/../scripts/nginx-lib.sh"

cli=${1:?usage: many-files-bench.sh LAUNCHER_CLI [COUNT...]}
shift
counts=("$@")
[[ ${#counts[@]} -gt 0 ]] || counts=(10000 100000)
[[ -x $cli ]] || { echo "no launcher-cli at $cli" >&2; exit 2; }

work=$(mktemp -d "${BENCH_TMP:-/work}/hm-many-bench.XXXXXX")
nginx_pid=
cleanup() {
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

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

printf '%8s  %10s  %10s  %8s  %12s  %12s\n' files install_s baseline_s ratio peak_rss_MiB cpu_us/file
for n in "${counts[@]}"; do
  rm -rf "$work/www/b" "$work/out" "$work/game"
  # The build: n small files and a full-size executable; the manifest; curl's list; the digests.
  python3 - "$work" "$n" "$base" <<'PY'
import hashlib, json, os, sys
work, n, base = sys.argv[1], int(sys.argv[2]), sys.argv[3]
www = os.path.join(work, "www", "b")
files, curl, sums = [], [], []
exe = "MyProject/Binaries/Win64/MyProject-Win64-Shipping.exe"
os.makedirs(os.path.join(www, os.path.dirname(exe)))
with open(os.path.join(www, exe), "wb") as f:
    f.write(os.urandom(1_100_000))
for i in range(n + 1):
    if i == n:
        path, data = exe, open(os.path.join(www, exe), "rb").read()
    else:
        path = "MyProject/Content/d%03d/file%06d.dat" % (i // 1000, i)
        data = (b"harrowmere %d " % i) * 8
        os.makedirs(os.path.join(www, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(www, path), "wb") as f:
            f.write(data)
    digest = hashlib.sha256(data).hexdigest()
    files.append({"path": path, "url": "b/" + path, "size": len(data), "sha256": digest})
    curl.append('url = "%s/b/%s"\noutput = "%s/out/%s"\n' % (base, path, work, path))
    sums.append("%s  %s\n" % (digest, path))
with open(os.path.join(work, "www", "manifest.json"), "w") as f:
    json.dump({"version": "1.0", "executable": exe, "files": files}, f)
open(os.path.join(work, "curl.cfg"), "w").write("".join(curl))
open(os.path.join(work, "sums"), "w").write("".join(sums))
PY
  args=$(printf '{"manifestUrl":"%s/manifest.json","cdnBaseUrl":"%s","installRoot":"%s/game"}' "$base" "$base" "$work")
  start=$(date +%s.%N)
  /usr/bin/time -f '%M %U %S' -o "$work/time" "$cli" install_game "$args" >"$work/install.out"
  end=$(date +%s.%N)
  tail -n1 "$work/install.out" | grep -q '"ok"' || { tail -n1 "$work/install.out"; exit 1; }
  read -r rss user sys <"$work/time"
  bstart=$(date +%s.%N)
  curl -s --create-dirs -K "$work/curl.cfg"
  (cd "$work/out" && sha256sum -c --quiet "$work/sums")
  bend=$(date +%s.%N)
  python3 - "$n" "$start" "$end" "$bstart" "$bend" "$rss" "$user" "$sys" <<'PY'
import sys
n, s, e, bs, be, rss, u, sy = sys.argv[1:]
n = int(n); t = float(e) - float(s); b = float(be) - float(bs)
print("%8d  %10.2f  %10.2f  %8.2f  %12.1f  %12.1f" % (n, t, b, t / b, int(rss) / 1024, (float(u) + float(sy)) * 1e6 / n))
PY
done
