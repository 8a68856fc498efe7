// Many status-channel clients in one process, for StatusChannelTest: node status_clients.mjs
// PORT COOKIES COUNT DOMAIN opens COUNT clients over the comma-separated session ids in turn,
// prints "ready" once each has its snapshot, then waits until each has received DOMAIN running
// and prints one JSON line: how many did, and how many ever saw a domain other than DOMAIN.
import WebSocket from 'ws';

const [port, cookies, countText, domain] = process.argv.slice(2);
const sessions = cookies.split(',');
const count = Number(countText);
const origin = `http://127.0.0.1:${port}`;
let snapshots = 0;
let running = 0;
let foreign = 0;

for (let i = 0; i < count; ++i) {
  const socket = new WebSocket(`ws://127.0.0.1:${port}/status`, {
    headers: { Origin: origin, Cookie: `__session=${sessions[i % sessions.length]}` },
  });
  let first = true;
  let saw = false;
  socket.on('message', (data) => {
    const overview = JSON.parse(data.toString()).overview;
    if (Object.keys(overview).some((name) => name !== domain))
      ++foreign;
    if (first) {
      first = false;
      if (++snapshots === count)
        console.log('ready');
      return;
    }
    if (!saw && overview[domain] && overview[domain].IsDone === false) {
      saw = true;
      if (++running === count) {
        console.log(JSON.stringify({ running, foreign }));
        process.exit(0);
      }
    }
  });
  socket.on('error', (error) => {
    console.log(JSON.stringify({ error: String(error) }));
    process.exit(1);
  });
}
