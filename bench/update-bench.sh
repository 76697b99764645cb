#!/usr/bin/env bash
# Game updates through launcher-cli against nginx on loopback over HTTP:
#   1. a build of FILES small files (4 KiB each, default 10000) installed, then
#      a build that changes 1% of them: the update's requests and bytes (from
#      nginx's access log) beside the install's;
#   2. a build where every one of the FILES files changed: how long the commit
#      takes (from the "installing" event to "complete", as launcher-cli prints them);
#   3. a build of GIB GiB (default 1) in 16 files, installed, then update_game
#      with `verify` and nothing to fetch: how fast its verifying phase hashes,
#      against sha256sum over the same files (warm cache, best of three each).
#
#   bench/update-bench.sh LAUNCHER_CLI [FILES] [GIB]
#
# Everything lives in one temporary folder under the work area, removed at the end.
set -euo pipefail
source "$(dirname "$0")/../scripts/nginx-lib.sh"

cli=${1:?usage: update-bench.sh LAUNCHER_CLI [FILES] [GIB]}
files=${2:-10000}
gib=${3:-1}
[[ -x $cli ]] || { echo "no launcher-cli at $cli" >&2; exit 2; }
for tool in /usr/sbin/nginx curl python3 sha256sum openssl; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done

work=$(mktemp -d "${BENCH_TMP:-/work}/hm-update-bench.XXXXXX")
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
log_format bench '\$request_uri \$body_bytes_sent';
access_log $work/access.log bench;
keepalive_requests 1000000;
server { listen 127.0.0.1:$port; root $work/www; }
CONF
nginx_start "$work/nginx"
nginx_wait "http://127.0.0.1:$port/" || true

WORK=$work BASE="http://127.0.0.1:$port" CLI=$cli FILES=$files GIB=$gib python3 - <<'PY'
import hashlib, json, os, shutil, subprocess, time

work, base, cli = os.environ["WORK"], os.environ["BASE"], os.environ["CLI"]
count, gib = int(os.environ["FILES"]), float(os.environ["GIB"])
www = os.path.join(work, "www")
log = os.path.join(work, "access.log")
exe = "MyProject/Binaries/Win64/MyProject-Win64-Shipping.exe"

def publish(name, files):
    """files: path -> bytes; written under www/<name>, the manifest at www/manifest.json."""
    entries = []
    for path, data in files.items():
        full = os.path.join(www, name, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
        entries.append({"path": path, "url": f"/{name}/{path}", "size": len(data),
                        "sha256": hashlib.sha256(data).hexdigest()})
    with open(os.path.join(www, "manifest.json"), "w") as f:
        json.dump({"version": name, "executable": exe, "files": entries}, f)

def fresh_install_env():
    env = dict(os.environ)
    for d in ("data", "ProgramFiles"):
        shutil.rmtree(os.path.join(work, d), ignore_errors=True)
        os.makedirs(os.path.join(work, d))
    env["XDG_DATA_HOME"] = os.path.join(work, "data")
    env["ProgramFiles"] = os.path.join(work, "ProgramFiles")
    return env

def run(env, call, args):
    """Runs one call; answers (times of the first event of each phase, last event, answer line)."""
    started = time.monotonic()
    p = subprocess.Popen([cli, call, json.dumps(args)], stdout=subprocess.PIPE, env=env, text=True)
    phases, last = {}, None
    for line in p.stdout:
        now = time.monotonic() - started
        v = json.loads(line)
        if "event" in v:
            phases.setdefault(v["payload"]["phase"], now)
            last = now
        else:
            answer = v
    p.wait()
    if "ok" not in answer:
        raise SystemExit(f"{call} failed: {answer}")
    return phases, last, time.monotonic() - started

def log_mark():
    return os.path.getsize(log) if os.path.exists(log) else 0

def served_since(mark):
    requests = size = 0
    with open(log) as f:
        f.seek(mark)
        for line in f:
            uri, sent = line.split()
            if uri != "/manifest.json":
                requests += 1
                size += int(sent)
    return requests, size

def pseudo_random(seed, n):
    out, block = bytearray(), hashlib.sha256(seed.encode()).digest()
    while len(out) < n:
        block = hashlib.sha256(block).digest()
        out += block * 16
    return bytes(out[:n])

args = {"manifestUrl": f"{base}/manifest.json", "cdnBaseUrl": base}
exe_bytes = pseudo_random("exe", 1_100_000)

# 1. A 1% update of a many-file build.
build = {exe: exe_bytes}
for i in range(count):
    build[f"MyProject/Content/Data/{i // 500:03}/file{i:05}.bin"] = pseudo_random(f"a{i}", 4096)
publish("v1", build)
env = fresh_install_env()
mark = log_mark()
run(env, "install_game", {**args, "installRoot": os.path.join(work, "game")})
install_requests, install_bytes = served_since(mark)
changed = list(build)[1::100][: max(1, count // 100)]
for path in changed:
    build[path] = pseudo_random("b" + path, 4096)
publish("v2", build)
mark = log_mark()
phases, last, wall = run(env, "update_game", args)
update_requests, update_bytes = served_since(mark)
print(f"1% update of a {count}-file build: {len(changed)} files changed")
print(f"  install: {install_requests} requests, {install_bytes} bytes")
print(f"  update:  {update_requests} requests, {update_bytes} bytes, {wall:.2f} s")

# 2. A commit of every file.
for path in list(build):
    if path != exe:
        build[path] = pseudo_random("c" + path, 4096)
publish("v3", build)
phases, last, wall = run(env, "update_game", args)
print(f"commit of {count} staged files: {last - phases['installing']:.3f} s "
      f"(whole update {wall:.2f} s)")

# 3. Verification of a large build.
shutil.rmtree(os.path.join(www, "v1")); shutil.rmtree(os.path.join(www, "v2")); shutil.rmtree(os.path.join(www, "v3"))
shutil.rmtree(os.path.join(work, "game"))
piece = int(gib * (1 << 30)) // 16
big = {exe: exe_bytes}
publish_dir = os.path.join(www, "big")
entries = [{"path": exe, "url": f"/big/{exe}", "size": len(exe_bytes), "sha256": hashlib.sha256(exe_bytes).hexdigest()}]
os.makedirs(os.path.dirname(os.path.join(publish_dir, exe)), exist_ok=True)
open(os.path.join(publish_dir, exe), "wb").write(exe_bytes)
for i in range(16):
    path = f"MyProject/Content/Paks/pak{i:02}.pak"
    full = os.path.join(publish_dir, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    subprocess.run(f"openssl enc -aes-128-ctr -nosalt -pass pass:pak{i} -pbkdf2 </dev/zero 2>/dev/null | head -c {piece} >'{full}'",
                   shell=True, check=True)
    digest = subprocess.run(["sha256sum", full], capture_output=True, text=True, check=True).stdout.split()[0]
    entries.append({"path": path, "url": f"/big/{path}", "size": piece, "sha256": digest})
with open(os.path.join(www, "manifest.json"), "w") as f:
    json.dump({"version": "big", "executable": exe, "files": entries}, f)
env = fresh_install_env()
game = os.path.join(work, "game")
run(env, "install_game", {**args, "installRoot": game})
shutil.rmtree(publish_dir, ignore_errors=True)
os.makedirs(publish_dir)
with open(os.path.join(www, "manifest.json"), "w") as f:
    json.dump({"version": "big", "executable": exe, "files": entries}, f)
paths = [os.path.join(game, e["path"]) for e in entries]
total = sum(os.path.getsize(p) for p in paths)
subprocess.run(["sha256sum", *paths], capture_output=True, check=True)  # warms the cache
best_sum = best_verify = float("inf")
for _ in range(3):
    t = time.monotonic()
    subprocess.run(["sha256sum", *paths], capture_output=True, check=True)
    best_sum = min(best_sum, time.monotonic() - t)
    phases, last, wall = run(env, "update_game", {**args, "verify": True})
    best_verify = min(best_verify, phases["installing"] - phases["verifying"])
mib = total / (1 << 20)
print(f"verifying {total} bytes ({mib:.0f} MiB) in {len(paths)} files:")
print(f"  sha256sum:            {best_sum:.3f} s ({mib / best_sum:.0f} MiB/s)")
print(f"  update_game (verify): {best_verify:.3f} s ({mib / best_verify:.0f} MiB/s), "
      f"{best_sum / best_verify:.2f} of sha256sum's speed")
PY
