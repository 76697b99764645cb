# nginx on loopback for the benchmarks and the demo stack, all of its files in
# one folder. Source it, then:
#   nginx_write_conf DIR [PID_FILE] <<EOF … EOF
#       writes DIR/nginx.conf: what every nginx of this project starts with (in
#       the foreground, as root, one worker; its error log, pid and temporary
#       files in DIR; unknown types served as bytes), and inside its http block
#       the lines read from standard input (servers, logs, tuning)
#   nginx_start DIR         starts it in the background; its process id in nginx_pid
#   nginx_wait URL          waits up to five seconds until URL answers
nginx_write_conf() {
  local dir=$1 pid_file=${2:-$1/nginx.pid}
  mkdir -p "$dir/tmp" "$(dirname "$pid_file")"
  {
    cat <<CONF
user root;
daemon off;
worker_processes 1;
error_log $dir/error.log;
pid $pid_file;
events { worker_connections 64; }
http {
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  default_type application/octet-stream;
CONF
    sed 's/^/  /'
    echo "}"
  } >"$dir/nginx.conf"
}

nginx_start() {
  /usr/sbin/nginx -p "$1" -e "$1/error.log" -c "$1/nginx.conf" &
  nginx_pid=$!
}

nginx_wait() {
  for _ in $(seq 100); do
    curl -sk -o /dev/null "$1" && return 0
    sleep 0.05
  done
  return 1
}
