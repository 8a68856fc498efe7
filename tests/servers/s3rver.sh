# s3rver (an S3 look-alike from npm) on a loopback port with one bucket. It accepts only its
# fixed key pair, which is published for the tests.
start_server() {
  local port
  port=$(free_port)
  mkdir -p "$SERVER_DIR/data"
  spawn s3rver "$TESTS_DIR/node_modules/.bin/s3rver" -d "$SERVER_DIR/data" -a 127.0.0.1 -p "$port" \
    --configure-bucket rarozurid-backup --silent
  wait_for_port "$port"
  publish PORT "$port"
  publish URL "http://127.0.0.1:$port"
  publish BUCKET rarozurid-backup
  publish ACCESS_KEY S3RVER
  publish SECRET_KEY S3RVER
}
