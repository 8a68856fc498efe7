# Azurite's blob service on a loopback port, with its well-known development account.
start_server() {
  local port
  port=$(free_port)
  local key="Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw=="
  mkdir -p "$SERVER_DIR/data"
  spawn azurite "$TESTS_DIR/node_modules/.bin/azurite-blob" --location "$SERVER_DIR/data" \
    --blobHost 127.0.0.1 --blobPort "$port" --skipApiVersionCheck --silent
  wait_for_port "$port"
  publish PORT "$port"
  publish ACCOUNT devstoreaccount1
  publish KEY "$key"
  publish CONNECTION_STRING "DefaultEndpointsProtocol=http;AccountName=devstoreaccount1;AccountKey=$key;BlobEndpoint=http://127.0.0.1:$port/devstoreaccount1;"
}
