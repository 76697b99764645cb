#!/usr/bin/env bash
# The offline demo stack: the identity service's Auth Emulator with a seeded
# player, nginx on loopback (https, a test authority) as the content server
# with the demo game and the launcher's update channel, and a launcher built
# for them. Everything lives in one folder (HM_DEMO_DIR, default demo-stack/
# at the top of the repository); nothing outside it is touched.
#
#   demo-stack.sh build                  keys, certificates, demo launcher build, published (signed) demo game
#   demo-stack.sh start | stop | status  the emulator and nginx
#   demo-stack.sh publish-update [VERSION [SECRET_KEY]]
#                                        offer a launcher build signed with the demo key (or
#                                        SECRET_KEY); without VERSION the channel offers nothing newer
#   demo-stack.sh publish-game [VERSION] publish the demo game (0.1.0), or a newer VERSION of it:
#                                        one file changed, one added, one removed, the executable kept
#   demo-stack.sh env                    the launcher's environment (data folder, Program Files, PATH)
#
# Seeded account: player@harrowmere.test, password harrowmere-demo.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
source "$top/scripts/nginx-lib.sh"
dir="${HM_DEMO_DIR:-$top/demo-stack}"
build="${HM_DEMO_BUILD_DIR:-$top/build-demo}"
auth_port="${HM_DEMO_AUTH_PORT:-9199}"
https_port="${HM_DEMO_HTTPS_PORT:-8743}"
project=harrowmere-dev
content="https://127.0.0.1:$https_port"
seed_email=player@harrowmere.test
seed_password=harrowmere-demo
current_version=$(sed -n 's/^project(harrowmere-launcher VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")

say() { printf 'demo-stack: %s\n' "$*" >&2; }

make_keys() {
  mkdir -p "$dir/keys" "$dir/tls"
  if [[ ! -f $dir/keys/demo.key ]]; then
    minisign -G -W -p "$dir/keys/demo.pub" -s "$dir/keys/demo.key" >/dev/null
  fi
  # The authority vouches for loopback only (name constraints): the launcher's
  # demo build refuses one that could vouch for any other server. An older
  # stack's unconstrained authority is made again.
  if [[ ! -f $dir/tls/server.pem ]] ||
    ! openssl x509 -noout -ext nameConstraints -in "$dir/tls/ca.pem" 2>/dev/null | grep -q 'DNS:localhost'; then
    local t="$dir/tls"
    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Harrowmere demo authority" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
      -addext "nameConstraints=critical,permitted;IP:127.0.0.1/255.255.255.255,permitted;DNS:localhost" \
      -keyout "$t/ca.key" -out "$t/ca.pem" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$t/server.key" -out "$t/server.csr" 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' >"$t/ext.cnf"
    openssl x509 -req -in "$t/server.csr" -CA "$t/ca.pem" -CAkey "$t/ca.key" -CAcreateserial -days 3650 \
      -extfile "$t/ext.cnf" -out "$t/server.pem" 2>/dev/null
  fi
  # The launcher's configuration for this stack: replaces the keys of ui/.env
  # in both the page build and the back end.
  cat >"$dir/launcher.env" <<EOF
VITE_CONTENT_BASE_URL=$content
VITE_AUTH_EMULATOR_HOST=127.0.0.1:$auth_port
HM_UPDATER_PUBKEY=$(base64 -w0 "$dir/keys/demo.pub")
HM_GAME_PUBKEY=$(base64 -w0 "$dir/keys/demo.pub")
HM_DEMO_CA_FILE=$dir/tls/ca.pem
EOF
}

# The recording installer that stands in for msiexec.exe on this machine.
make_bin() {
  mkdir -p "$dir/bin"
  cat >"$dir/bin/msiexec.exe" <<EOF
#!/bin/sh
# Records how the launcher handed an update over, one argument a line.
{ echo "--- \$(date -u +%FT%TZ)"; for a in "\$@"; do printf '%s\n' "\$a"; done; } >>'$dir/installer-calls.txt'
EOF
  chmod 755 "$dir/bin/msiexec.exe"
}

build_launcher() {
  if [[ ! -f $top/tests/ui/node_modules/firebase-tools/lib/bin/firebase.js ]]; then
    say "installing the Auth Emulator (npm, tests/ui)"
    (cd "$top/tests/ui" && NO_UPDATE_NOTIFIER=1 npm ci --omit=optional --no-audit --no-fund --loglevel=error)
  fi
  say "building the demo launcher in $build"
  HM_CONFIG_OVERLAY="$dir/launcher.env" HM_UI_OUT="$build/ui-dist" HM_UI_MODE=demo bash "$top/scripts/build-ui.sh"
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHM_DEMO_BUILD=ON \
    -DHM_CONFIG_OVERLAY="$dir/launcher.env" -DHM_UI_DIST="$build/ui-dist" -DHM_ONLY_TEST_AREAS=demo \
    -DHM_DEMO_STACK_DIR="$dir" >/dev/null
  cmake --build "$build" -j "${HM_JOBS:-2}" --target harrowmere-launcher hm-demo-game hm-publish hm-demo-tests
}

# A packaged build as the studio ships it: <Project>/Binaries/Win64/*.exe,
# an Engine folder, content of a few megabytes (one file nested deeper).
# A VERSION other than 0.1.0 is the next build: its map changed, a second map
# added, the engine's read-me dropped.
publish_game() {
  local version=${1:-0.1.0}
  local src="$dir/game-build" www="$dir/www/downloads/game"
  rm -rf "$src" "$www"
  mkdir -p "$src/HarrowmereDemo/Binaries/Win64" "$src/HarrowmereDemo/Content/Paks" \
    "$src/HarrowmereDemo/Content/Maps/Raid" "$src/Engine/Binaries/ThirdParty" "$src/Engine/Content"
  cp "$build/demo/hm-demo-game" "$src/HarrowmereDemo/Binaries/Win64/HarrowmereDemo.exe"
  # Deterministic filler, so a republished build has the same digests.
  head -c 3000000 /dev/zero | openssl enc -aes-128-ctr -nosalt -pass pass:harrowmere-pak -pbkdf2 2>/dev/null >"$src/HarrowmereDemo/Content/Paks/HarrowmereDemo-Windows.pak"
  head -c 1500000 /dev/zero | openssl enc -aes-128-ctr -nosalt -pass pass:harrowmere-map -pbkdf2 2>/dev/null >"$src/HarrowmereDemo/Content/Maps/Raid/Raid01.umap"
  head -c 1000000 /dev/zero | openssl enc -aes-128-ctr -nosalt -pass pass:harrowmere-engine -pbkdf2 2>/dev/null >"$src/Engine/Content/EngineShaders.bin"
  echo "Harrowmere demo build: engine files" >"$src/Engine/Binaries/ThirdParty/README.txt"
  if [[ $version != 0.1.0 ]]; then
    head -c 1500000 /dev/zero | openssl enc -aes-128-ctr -nosalt -pass pass:"harrowmere-map-$version" -pbkdf2 2>/dev/null >"$src/HarrowmereDemo/Content/Maps/Raid/Raid01.umap"
    head -c 800000 /dev/zero | openssl enc -aes-128-ctr -nosalt -pass pass:"harrowmere-map2-$version" -pbkdf2 2>/dev/null >"$src/HarrowmereDemo/Content/Maps/Raid/Raid02.umap"
    rm -r "$src/Engine/Binaries"
  fi
  mkdir -p "$www"
  cp -r "$src" "$www/files"
  # Signed with the demo key (manifest.json.minisig), which the demo launcher carries as its game key.
  "$build/tools/hm-publish" game "$src" --version "$version" --url-base downloads/game/files \
    --key "$dir/keys/demo.key" --out "$www/manifest.json"
  say "published the demo game $version: $content/downloads/game/manifest.json"
}

publish_update() {
  local version="${1:-}" key="${2:-$dir/keys/demo.key}" out="$dir/www/downloads/launcher/updates"
  rm -rf "$out"
  mkdir -p "$out"
  if [[ -z $version ]]; then
    # Nothing newer: the channel offers the version this launcher already is.
    version=$current_version
  fi
  local windows_exe="${HM_WINDOWS_BUILD_DIR:-$top/build-win}/src/shell/harrowmere-launcher.exe" windows_version=""
  if [[ -f $windows_exe ]]; then
    windows_version=$(/usr/bin/python3 "$top/packaging/pe-version.py" "$windows_exe" 2>/dev/null) || true
  fi
  if [[ ${windows_version%.*} == "$version" ]]; then
    # The real Windows package of the Windows build's launcher, which is the offered version.
    bash "$top/scripts/package-windows.sh" --exe "$windows_exe" --version "$version" --out "$out" >/dev/null
  else
    # No Windows build of the offered version here (a package carries its
    # launcher's own version): a stand-in package (the Linux launcher only
    # hands it to the recording msiexec).
    say "no Windows build of $version ($windows_exe): the channel offers a stand-in package"
    (cd "$top/demo" && wixl -a x64 -D Version="$version" -o "$out/Harrowmere_${version}_x64_en-US.msi" launcher-update.wxs)
  fi
  "$build/tools/hm-publish" launcher "$out/Harrowmere_${version}_x64_en-US.msi" --version "$version" \
    --url "$content/downloads/launcher/updates/Harrowmere_${version}_x64_en-US.msi" --key "$key" \
    --notes "Harrowmere launcher $version (demo)" --out "$out/latest.json"
  say "update channel offers $version: $content/downloads/launcher/updates/latest.json"
}

pid_alive() { [[ -f $1 ]] && kill -0 "$(cat "$1")" 2>/dev/null; }

wait_port() {
  for _ in $(seq 600); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}

start() {
  [[ -f $dir/launcher.env ]] || { say "run '$0 build' first"; exit 1; }
  mkdir -p "$dir/run" "$dir/nginx" "$dir/emulator-home"
  local began=$SECONDS
  if ! pid_alive "$dir/run/nginx.pid"; then
    nginx_write_conf "$dir/nginx" "$dir/run/nginx.pid" <<EOF
types { application/json json; application/x-msi msi; }
access_log $dir/nginx/access.log;
server {
  listen 127.0.0.1:$https_port ssl;
  ssl_certificate $dir/tls/server.pem;
  ssl_certificate_key $dir/tls/server.key;
  root $dir/www;
  location /downloads/ { add_header Cache-Control no-store; }
  # The game's files at a home connection's pace: an install takes about a
  # second, as over a real network, so the player sees its bar move.
  location /downloads/game/files/ { add_header Cache-Control no-store; limit_rate 8m; }
}
EOF
    # A session of its own: it outlives this script, and stop ends it by its group.
    setsid nginx -c "$dir/nginx/nginx.conf" -p "$dir/nginx" </dev/null >"$dir/nginx/stdout.log" 2>&1 &
    disown
  fi
  if ! pid_alive "$dir/run/emulator.pid"; then
    # Its hub and logging ports are moved off the defaults, which other emulators on this machine use.
    printf '{"emulators":{"auth":{"host":"127.0.0.1","port":%s},"hub":{"host":"127.0.0.1","port":%s},"logging":{"host":"127.0.0.1","port":%s},"ui":{"enabled":false},"singleProjectMode":true}}\n' \
      "$auth_port" "$((auth_port + 1))" "$((auth_port + 2))" >"$dir/firebase.json"
    (
      cd "$dir"
      CI=true NO_UPDATE_NOTIFIER=1 METADATA_SERVER_DETECTION=none XDG_CONFIG_HOME="$dir/emulator-home" \
        setsid node "$top/tests/ui/node_modules/firebase-tools/lib/bin/firebase.js" emulators:start --only auth \
        --project "$project" --config "$dir/firebase.json" </dev/null >"$dir/emulator.log" 2>&1 &
      echo $! >"$dir/run/emulator.pid"
    ) >/dev/null 2>&1
  fi
  wait_port "$https_port" || { say "nginx did not start: $dir/nginx/error.log"; exit 1; }
  for _ in $(seq 600); do
    curl -sf "http://127.0.0.1:$auth_port/emulator/v1/projects/$project/config" >/dev/null && break
    pid_alive "$dir/run/emulator.pid" || { say "the Auth Emulator ended: $dir/emulator.log"; exit 1; }
    sleep 0.1
  done
  seed
  say "started in $((SECONDS - began)) s: content $content, Auth Emulator 127.0.0.1:$auth_port"
}

seed() {
  curl -sf -X DELETE "http://127.0.0.1:$auth_port/emulator/v1/projects/$project/accounts" >/dev/null
  curl -sf -H 'Authorization: Bearer owner' -H 'Content-Type: application/json' \
    -d "{\"email\":\"$seed_email\",\"password\":\"$seed_password\"}" \
    "http://127.0.0.1:$auth_port/identitytoolkit.googleapis.com/v1/projects/$project/accounts" >/dev/null
}

stop() {
  for name in emulator nginx; do
    if pid_alive "$dir/run/$name.pid"; then
      local pid
      pid=$(cat "$dir/run/$name.pid")
      # The emulator runs a Java child in its own session: end the session's group.
      kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL -- "-$pid" 2>/dev/null || true
    fi
    rm -f "$dir/run/$name.pid"
  done
  say "stopped"
}

status() {
  for name in emulator nginx; do
    if pid_alive "$dir/run/$name.pid"; then echo "$name: running"; else echo "$name: stopped"; fi
  done
}

launcher_env() {
  echo "XDG_DATA_HOME=$dir/data"
  echo "ProgramFiles=$dir/ProgramFiles"
  echo "PATH=$dir/bin:$PATH"
  echo "HM_LAUNCHER=$build/src/shell/harrowmere-launcher"
}

case "${1:-}" in
  build)
    make_keys
    make_bin
    build_launcher
    publish_game
    [[ -f $dir/www/downloads/launcher/updates/latest.json ]] || publish_update
    ;;
  start) start ;;
  stop) stop ;;
  status) status ;;
  seed) seed ;;
  publish-update) publish_update "${2:-}" "${3:-}" ;;
  publish-game) publish_game "${2:-}" ;;
  env) launcher_env ;;
  *)
    sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
