# Shared helpers for the test-server scripts. Each server script defines start_server, which
# launches the server with `spawn`, waits for it and records what tests need with `publish`.

free_port() {
  node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})'
}

# A process that has exited but was not reaped (its parent is gone) counts as stopped.
alive() { [ -e "/proc/$1" ] && ! grep -q '^[0-9]* ([^)]*) Z' "/proc/$1/stat" 2>/dev/null; }

# wait_for_port PORT [SECONDS]: polls until something accepts on 127.0.0.1:PORT; fails at once
# when a server started with `spawn` has already exited.
wait_for_port() {
  local port=$1 limit=${2:-30} start=$SECONDS f
  until (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
    for f in "$SERVER_DIR"/*.pid; do
      if [ -f "$f" ] && ! alive "$(cat "$f")"; then
        echo "$(basename "$f" .pid) exited before anything answered on port $port" >&2
        return 1
      fi
    done
    if (( SECONDS - start >= limit )); then
      echo "nothing answers on port $port after ${limit}s" >&2
      return 1
    fi
    sleep 0.05
  done
}

# spawn NAME COMMAND...: runs a foreground server in its own process group and remembers it.
spawn() {
  local name=$1; shift
  setsid "$@" >"$SERVER_DIR/$name.out" 2>&1 </dev/null &
  echo $! >"$SERVER_DIR/$name.pid"
}

# remember_pid NAME PID: for daemons that fork themselves and write their own pid file.
remember_pid() { echo "$2" >"$SERVER_DIR/$1.pid"; }

# publish KEY VALUE: one line of the env file that tests read.
publish() { printf '%s=%s\n' "$1" "$2" >>"$SERVER_DIR/env"; }
