# An SMTP sink (smtp_sink.py on aiosmtpd): a plain port, a STARTTLS-required port and an
# implicit-TLS port with a self-signed certificate made now; one AUTH user; every message and
# AUTH attempt written to MAIL_DIR for the tests to read.
start_server() {
  local plain starttls tls
  plain=$(free_port)
  starttls=$(free_port)
  tls=$(free_port)
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    -keyout "$SERVER_DIR/key.pem" -out "$SERVER_DIR/cert.pem" 2>/dev/null
  mkdir -p "$SERVER_DIR/mail"
  # The distribution's interpreter: aiosmtpd comes from its package (python3-aiosmtpd).
  spawn sink /usr/bin/python3 "$TESTS_DIR/servers/smtp_sink.py" "$plain" "$starttls" "$tls" \
    "$SERVER_DIR/cert.pem" "$SERVER_DIR/key.pem" "$SERVER_DIR/mail" reporter 'S3cr3t-Pa55!'
  wait_for_port "$plain"
  wait_for_port "$starttls"
  wait_for_port "$tls"
  publish PORT "$plain"
  publish STARTTLS_PORT "$starttls"
  publish TLS_PORT "$tls"
  publish CA_FILE "$SERVER_DIR/cert.pem"
  publish USER reporter
  publish PASSWORD 'S3cr3t-Pa55!'
  publish MAIL_DIR "$SERVER_DIR/mail"
}
