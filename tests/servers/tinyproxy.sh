# An HTTP CONNECT proxy, one without and one with Basic credentials, each also reachable as an
# HTTPS proxy (TLS to the proxy) through stunnel with a self-signed certificate made now.
start_server() {
  local plain auth tls_plain tls_auth
  plain=$(free_port)
  auth=$(free_port)
  tls_plain=$(free_port)
  tls_auth=$(free_port)
  for kind in plain auth; do
    local port=$plain; [ $kind = auth ] && port=$auth
    {
      echo "Port $port"
      echo "Listen 127.0.0.1"
      echo "Timeout 60"
      echo "MaxClients 100"
      echo "Allow 127.0.0.1"
      echo "DisableViaHeader Yes"
      [ $kind = auth ] && echo "BasicAuth proxyuser pass-w0rd"
    } >"$SERVER_DIR/$kind.conf"
    spawn "$kind" tinyproxy -d -c "$SERVER_DIR/$kind.conf"
  done
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    -keyout "$SERVER_DIR/key.pem" -out "$SERVER_DIR/cert.pem" 2>/dev/null
  cat >"$SERVER_DIR/stunnel.conf" <<CONF
foreground = yes
pid =
cert = $SERVER_DIR/cert.pem
key = $SERVER_DIR/key.pem
[plain]
accept = 127.0.0.1:$tls_plain
connect = 127.0.0.1:$plain
[auth]
accept = 127.0.0.1:$tls_auth
connect = 127.0.0.1:$auth
CONF
  spawn stunnel stunnel4 "$SERVER_DIR/stunnel.conf"
  wait_for_port "$plain"
  wait_for_port "$auth"
  wait_for_port "$tls_plain"
  wait_for_port "$tls_auth"
  publish PORT "$plain"
  publish AUTH_PORT "$auth"
  publish USER proxyuser
  publish PASSWORD "pass-w0rd"
  publish HTTPS_PORT "$tls_plain"
  publish HTTPS_AUTH_PORT "$tls_auth"
  publish CA_FILE "$SERVER_DIR/cert.pem"
}
