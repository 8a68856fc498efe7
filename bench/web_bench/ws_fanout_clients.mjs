// The fan-out row's clients: node ws_fanout_clients.mjs WS_MODULE URL ORIGIN COOKIES COUNT opens
// COUNT WebSocket clients to URL over the comma-separated session cookies in turn (none when
// COOKIES is "-"), prints "ready" once each has its first message, and then, for every further
// round of messages, one JSON line once each client has its message of that round: the epoch
// time in ms of the last receipt and the text of one message.
import { createRequire } from 'module';

const [wsModule, url, origin, cookies, countText] = process.argv.slice(2);
const WebSocket = createRequire(import.meta.url)(wsModule);
const sessions = cookies === '-' ? [] : cookies.split(',');
const count = Number(countText);
const received = [];  // per round, how many clients have their message
let ready = 0;

function now() {
  return performance.timeOrigin + performance.now();
}

for (let i = 0; i < count; ++i) {
  const headers = { Origin: origin };
  if (sessions.length)
    headers.Cookie = `__session=${sessions[i % sessions.length]}`;
  const socket = new WebSocket(url, { headers, perMessageDeflate: false });
  let messages = 0;
  socket.on('message', (data) => {
    const at = now();
    if (messages++ === 0) {
      if (++ready === count)
        console.log('ready');
      return;
    }
    const round = messages - 1;
    received[round] = (received[round] || 0) + 1;
    if (received[round] === count)
      console.log(JSON.stringify({ round, last: at, text: data.toString() }));
  });
  socket.on('error', (error) => {
    console.log(JSON.stringify({ error: String(error) }));
    process.exit(1);
  });
}
