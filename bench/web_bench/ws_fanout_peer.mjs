// The fan-out row's peer: a plain ws server. node ws_fanout_peer.mjs WS_MODULE PORT TEXT_FILE
// prints its port, sends each client a first message when it connects, and on every SIGUSR1
// the text of TEXT_FILE to every client, then prints {"sent": <epoch ms when it began>}.
import { createRequire } from 'module';
import { readFileSync } from 'fs';

const [wsModule, port, textFile] = process.argv.slice(2);
const { WebSocketServer } = createRequire(import.meta.url)(wsModule);
const server = new WebSocketServer({ host: '127.0.0.1', port: Number(port), perMessageDeflate: false });
server.on('connection', (socket) => socket.send('{"overview":{}}'));
server.on('listening', () => console.log(JSON.stringify({ port: server.address().port })));
process.on('SIGUSR1', () => {
  const text = readFileSync(textFile, 'utf8');
  const sent = performance.timeOrigin + performance.now();
  for (const client of server.clients)
    client.send(text);
  console.log(JSON.stringify({ sent }));
});
