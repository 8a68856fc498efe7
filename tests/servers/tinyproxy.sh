# An HTTP CONNECT proxy, one without and one with Basic credentials.
start_server() {
  local plain=$(free_port) auth=$(free_port)
  for kind in plain auth; do
    local port=$plain; [ $kind = auth ] && port=$auth
    {
      echo "Port $port"
      echo "Listen 127.0.0.1"
      echo "Timeout 60"
      echo "MaxClients 100"
      echo "Allow 127.0.0.1"
      echo "ConnectPort 0"
      echo "DisableViaHeader Yes"
      [ $kind = auth ] && echo "BasicAuth proxyuser pass-w0rd"
    } >"$SERVER_DIR/$kind.conf"
    spawn "$kind" tinyproxy -d -c "$SERVER_DIR/$kind.conf"
  done
  wait_for_port "$plain"
  wait_for_port "$auth"
  publish PORT "$plain"
  publish AUTH_PORT "$auth"
  publish USER proxyuser
  publish PASSWORD "pass-w0rd"
}
