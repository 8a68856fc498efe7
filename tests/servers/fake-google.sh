# The fake Google APIs (tests/fakes/google) with a service account made now: a fresh RSA test
# key, its key file (token_uri pointing at the fake) and its delegation of every scope the
# backups use.
start_server() {
  local port foreign
  port=$(free_port)
  foreign=$(free_port)
  local here="$TESTS_DIR/fakes/google"
  local base="http://127.0.0.1:$port"
  local email="backup-sa@rarozurid-test.iam.gserviceaccount.com" client_id="104200000000000000001"
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$SERVER_DIR/sa-private.pem" 2>/dev/null
  openssl pkey -in "$SERVER_DIR/sa-private.pem" -pubout -out "$SERVER_DIR/sa-public.pem"
  local s="https://www.googleapis.com/auth"
  node "$here/make-key-file.js" "$SERVER_DIR/sa-private.pem" "$SERVER_DIR/sa-public.pem" "$base/token" \
    "$email" "$client_id" "$SERVER_DIR/service-account.json" "$SERVER_DIR/service-account-fixture.json" \
    "https://mail.google.com/" "$s/drive" "$s/calendar" "$s/calendar.events" "$s/contacts" "$s/tasks" \
    "$s/admin.directory.domain.readonly" "$s/admin.directory.orgunit.readonly" "$s/admin.directory.user.readonly"
  spawn google node "$here/server.js" "$port" "$foreign" "$here/fixtures/seed.json" \
    "$SERVER_DIR/service-account-fixture.json"
  wait_for_port "$port"
  wait_for_port "$foreign"
  publish PORT "$port"
  publish FOREIGN_PORT "$foreign"
  publish BASE_URL "$base"
  publish FOREIGN_BASE_URL "http://127.0.0.1:$foreign"
  publish TOKEN_URI "$base/token"
  publish KEY_FILE "$SERVER_DIR/service-account.json"
  publish SA_EMAIL "$email"
  publish SA_CLIENT_ID "$client_id"
  publish DOMAIN "example.com"
  publish ADMIN_EMAIL "admin@example.com"
  publish BUCKET "rarozurid-test"
  publish UNIFORM_BUCKET "rarozurid-uniform"
}
