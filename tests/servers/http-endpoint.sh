# A local HTTP and HTTPS endpoint with a self-signed certificate made now.
start_server() {
  local http https
  http=$(free_port)
  https=$(free_port)
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    -keyout "$SERVER_DIR/key.pem" -out "$SERVER_DIR/cert.pem" 2>/dev/null
  spawn endpoint node "$TESTS_DIR/fakes/http-endpoint.js" "$http" "$https" \
    "$SERVER_DIR/key.pem" "$SERVER_DIR/cert.pem"
  wait_for_port "$http"
  wait_for_port "$https"
  publish HTTP_PORT "$http"
  publish HTTPS_PORT "$https"
  publish CA_FILE "$SERVER_DIR/cert.pem"
}
