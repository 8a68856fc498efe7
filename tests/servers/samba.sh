# Samba's smbd on a loopback port with a throw-away configuration: a writable share "backup"
# and a read-only share "readonly", one user with a password. Everything smbd keeps lives
# under $SERVER_DIR.
start_server() {
  local port user=rzsmbtest password="Smb-pass-w0rd"
  port=$(free_port)
  id "$user" >/dev/null 2>&1 || useradd --no-create-home --shell /usr/sbin/nologin "$user"
  mkdir -p "$SERVER_DIR"/{pid,lock,state,cache,private,ncalrpc,log,share,readonly}
  chown "$user" "$SERVER_DIR/share"
  mkdir -p "$SERVER_DIR/readonly/rarozurid"
  echo "present" >"$SERVER_DIR/readonly/rarozurid/present.txt"
  cat >"$SERVER_DIR/smb.conf" <<CONF
[global]
  server role = standalone server
  smb ports = $port
  interfaces = 127.0.0.1
  bind interfaces only = yes
  disable netbios = yes
  server min protocol = SMB2_02
  pid directory = $SERVER_DIR/pid
  lock directory = $SERVER_DIR/lock
  state directory = $SERVER_DIR/state
  cache directory = $SERVER_DIR/cache
  private dir = $SERVER_DIR/private
  ncalrpc dir = $SERVER_DIR/ncalrpc
  log file = $SERVER_DIR/log/%m.log
  passdb backend = tdbsam:$SERVER_DIR/private/passdb.tdb
  map to guest = never
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
  usershare path =
  kernel oplocks = no
[backup]
  path = $SERVER_DIR/share
  read only = no
  valid users = $user
[readonly]
  path = $SERVER_DIR/readonly
  read only = yes
  valid users = $user
CONF
  printf '%s\n%s\n' "$password" "$password" | smbpasswd -c "$SERVER_DIR/smb.conf" -s -a "$user" >/dev/null
  smbd -s "$SERVER_DIR/smb.conf" -D
  wait_for_port "$port"
  local pid=""
  for _ in $(seq 1 100); do
    pid=$(cat "$SERVER_DIR/pid/smbd.pid" 2>/dev/null) && [ -n "$pid" ] && break
    sleep 0.05
  done
  if [ -z "$pid" ]; then
    echo "smbd wrote no pid file" >&2
    return 1
  fi
  remember_pid smbd "$pid"
  publish PORT "$port"
  publish HOST 127.0.0.1
  publish SHARE backup
  publish READONLY_SHARE readonly
  publish USER "$user"
  publish PASSWORD "$password"
  publish SHARE_DIR "$SERVER_DIR/share"
}
