# SOCKS proxies: microsocks for SOCKS5 (with and without a password), dante for SOCKS4, and for
# SOCKS4a (which dante does not speak) a small server on IO::Socket::Socks that logs each request.
start_server() {
  local s5 s5auth s4 s4a
  s5=$(free_port)
  s5auth=$(free_port)
  s4=$(free_port)
  s4a=$(free_port)
  spawn socks5 microsocks -i 127.0.0.1 -p "$s5"
  spawn socks5auth microsocks -i 127.0.0.1 -p "$s5auth" -u socksuser -P sockspass
  cat >"$SERVER_DIR/danted.conf" <<CONF
logoutput: stderr
debug: 1
internal: 127.0.0.1 port = $s4
external: 127.0.0.1
socksmethod: none
clientmethod: none
user.privileged: root
user.unprivileged: nobody
client pass { from: 127.0.0.1/32 to: 0.0.0.0/0 }
socks pass { from: 127.0.0.1/32 to: 0.0.0.0/0 protocol: tcp }
socks pass { from: 127.0.0.1/32 to: . protocol: tcp }
CONF
  spawn socks4 danted -N 1 -f "$SERVER_DIR/danted.conf" -p "$SERVER_DIR/danted.pidfile"
  wait_for_port "$s5"
  wait_for_port "$s5auth"
  spawn socks4a perl "$TESTS_DIR/servers/socks4a.pl" "$s4a"
  wait_for_port "$s4"
  wait_for_port "$s4a"
  publish SOCKS5_PORT "$s5"
  publish SOCKS5_AUTH_PORT "$s5auth"
  publish SOCKS5_USER socksuser
  publish SOCKS5_PASSWORD sockspass
  publish SOCKS4_PORT "$s4"
  publish SOCKS4A_PORT "$s4a"
  publish SOCKS4A_LOG "$SERVER_DIR/socks4a.out"
}
