// A small HTTP and HTTPS endpoint for the HTTP client tests: echoes requests, serves bytes of a
// given size, swallows uploads, answers chosen status codes and stalls on demand (/stall/N
// sends the headers and N of 2N body bytes, then nothing; /stall-upload never reads the
// request body). The service routes "<channel>/d5ura/v1/Report/Send" (report mail) and
// "<channel>/d5ura/v1/Account/RetrivePassword" (password recovery) record every request with
// its path and answer what a test set for its channel (POST /report-control/<channel> with
// {"status", "body"}; GET /report-control/<channel> lists the recorded requests), by default
// 200 {"code":200,"msg":""}. Node standard library only.
'use strict';
const http = require('http');
const https = require('https');
const fs = require('fs');

const [httpPort, httpsPort, keyFile, certFile] = process.argv.slice(2);

const reportChannels = new Map();
function reportChannel(name) {
  if (!reportChannels.has(name)) {
    reportChannels.set(name, { status: 200, body: '{"code":200,"msg":""}', requests: [] });
  }
  return reportChannels.get(name);
}

// True when the request was one of the service routes or their control route.
function handleReport(req, res, url, body) {
  const send = url.pathname.match(/^(.*)\/d5ura\/v1\/(Report\/Send|Account\/RetrivePassword)$/);
  if (send) {
    const channel = reportChannel(send[1]);
    channel.requests.push({ method: req.method, path: url.pathname, headers: req.headers, body });
    res.writeHead(channel.status, { 'Content-Type': 'application/json' });
    res.end(channel.body);
    return true;
  }
  if (!url.pathname.startsWith('/report-control/')) return false;
  const channel = reportChannel(url.pathname.substring('/report-control'.length));
  if (req.method === 'POST') {
    const answer = JSON.parse(body);
    channel.status = answer.status;
    channel.body = answer.body;
    res.writeHead(204);
    res.end();
  } else {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(channel.requests));
  }
  return true;
}

function handle(req, res) {
  const url = new URL(req.url, 'http://localhost');
  if (url.pathname === '/stall-upload') {
    req.pause();
    return;
  }
  if (url.pathname.startsWith('/stall/')) {
    const n = Number(url.pathname.split('/')[2]);
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': 2 * n });
    if (n > 0) res.write(Buffer.alloc(n, 0x62));
    return;
  }
  const chunks = [];
  let received = 0;
  req.on('data', (c) => {
    received += c.length;
    if (url.pathname !== '/upload') chunks.push(c);
  });
  req.on('end', () => {
    if (handleReport(req, res, url, Buffer.concat(chunks).toString('utf8'))) return;
    const parts = url.pathname.split('/').filter(Boolean);
    if (parts[0] === 'echo') {
      const body = JSON.stringify({
        method: req.method,
        path: req.url,
        headers: req.headers,
        body: Buffer.concat(chunks).toString('utf8'),
      });
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(body);
    } else if (parts[0] === 'status') {
      res.writeHead(Number(parts[1]), { 'Content-Type': 'text/plain' });
      res.end(`status ${parts[1]}`);
    } else if (parts[0] === 'bytes') {
      let left = Number(parts[1]);
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': left });
      const block = Buffer.alloc(64 * 1024, 0x61);
      const pump = () => {
        while (left > 0) {
          const n = Math.min(left, block.length);
          left -= n;
          if (!res.write(n === block.length ? block : block.subarray(0, n))) {
            res.once('drain', pump);
            return;
          }
        }
        res.end();
      };
      pump();
    } else if (parts[0] === 'upload') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ received }));
    } else if (parts[0] === 'redirect') {
      res.writeHead(302, { Location: '/echo' });
      res.end();
    } else {
      res.writeHead(404);
      res.end('not found');
    }
  });
}

http.createServer(handle).listen(Number(httpPort), '127.0.0.1');
https
  .createServer({ key: fs.readFileSync(keyFile), cert: fs.readFileSync(certFile) }, handle)
  .listen(Number(httpsPort), '127.0.0.1');
