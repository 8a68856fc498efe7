// Raw Gmail downloads per second the fake serves: it starts the server, seeds one mailbox and
// fetches it in batches of 50 (format=raw) over several keep-alive connections, as the backup
// does. Usage: node throughput.js [MESSAGES=2000] [BYTES=16384] [CONNECTIONS=8] [ROUNDS=4];
// BYTES 0 takes a generated mailbox (lib/generator.js: 2 to 64 KiB, most of them small).
// node throughput.js drive [FILES=2000] [BYTES=1 GiB] [CONNECTIONS=10] [ROUNDS=2]: one
// generated Drive (1 KiB to 8 MiB files), listed, then every file downloaded in 2 MiB ranges.
'use strict';
const { spawn } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');

const driveMode = process.argv[2] === 'drive';
const args = process.argv.slice(driveMode ? 3 : 2).map(Number);
const [count = 2000, size = driveMode ? 1024 * 1024 * 1024 : 16384, connections = driveMode ? 10 : 8, rounds = driveMode ? 2 : 4] = args;
const port = 20000 + crypto.randomInt(0, 20000);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'fake-throughput-'));
const { privateKey, publicKey } = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });
const account = 'throughput@fake.iam.gserviceaccount.com';
fs.writeFileSync(path.join(dir, 'sa.json'), JSON.stringify({
  serviceAccounts: [{ client_email: account, publicKeyPem: publicKey.export({ type: 'spki', format: 'pem' }), delegatedScopes: ['*'] }],
}));
const server = spawn(process.execPath, [...(process.env.PROFILE_DIR ? ['--cpu-prof', '--cpu-prof-dir=' + process.env.PROFILE_DIR] : []), path.join(__dirname, 'server.js'), String(port), '', path.join(dir, 'sa.json')], { stdio: 'inherit' });
const agent = new http.Agent({ keepAlive: true, maxSockets: connections });

// countOnly: the body's length only, so that the measuring side costs little.
function call(method, target, body, headers = {}, countOnly = false) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: '127.0.0.1', port, method, path: target, headers, agent }, (response) => {
      const chunks = [];
      let length = 0;
      response.on('data', (c) => {
        length += c.length;
        if (!countOnly) chunks.push(c);
      });
      response.on('end', () => resolve({ status: response.statusCode, length, body: countOnly ? null : Buffer.concat(chunks) }));
    });
    request.on('error', reject);
    request.end(body);
  });
}

async function token(user, scope = 'https://mail.google.com/') {
  const now = Math.floor(Date.now() / 1000);
  const enc = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
  const unsigned = enc({ alg: 'RS256', typ: 'JWT' }) + '.' + enc({ iss: account, sub: user, scope,
    aud: `http://127.0.0.1:${port}/token`, iat: now, exp: now + 3600 });
  const assertion = unsigned + '.' + crypto.sign('RSA-SHA256', Buffer.from(unsigned), privateKey).toString('base64url');
  const answer = await call('POST', '/token', 'grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=' + assertion,
    { 'content-type': 'application/x-www-form-urlencoded', host: `127.0.0.1:${port}` });
  return JSON.parse(answer.body).access_token;
}

async function drive() {
  let started = process.hrtime.bigint();
  const elapsed = () => Number(process.hrtime.bigint() - started) / 1e9;
  const made = JSON.parse((await call('POST', '/__admin/generate', JSON.stringify({ seed: 1, users: 1, messagesPerUser: 0, eventsPerUser: 0,
    contactsPerUser: 0, tasksPerUser: 0, filesPerUser: count, documentsPerUser: 100, shortcutsPerUser: 50, driveBytesPerUser: size }))).body);
  console.log(`generated ${made.users[0].driveFiles} items in ${elapsed().toFixed(2)} s`);
  const auth = { authorization: 'Bearer ' + (await token(made.users[0].primaryEmail, 'https://www.googleapis.com/auth/drive')) };
  for (let round = 1; round <= rounds; round++) {
    started = process.hrtime.bigint();
    const files = [];
    for (let pageToken = ''; ;) {
      const fields = encodeURIComponent('nextPageToken,files(id,name,size,parents,mimeType,version,md5Checksum,exportLinks,shortcutDetails(*))');
      const page = JSON.parse((await call('GET', `/drive/v3/files?spaces=drive&orderBy=modifiedTime&pageSize=280&fields=${fields}` +
        (pageToken ? '&pageToken=' + pageToken : ''), null, auth)).body);
      files.push(...page.files);
      if (!page.nextPageToken) break;
      pageToken = page.nextPageToken;
    }
    const listed = elapsed();
    const ranges = [];
    for (const f of files) {
      for (let at = 0; f.size && at < Number(f.size); at += 2 * 1024 * 1024) ranges.push([f.id, `bytes=${at}-${at + 2 * 1024 * 1024 - 1}`]);
    }
    let next = 0;
    let bytes = 0;
    const statuses = {};
    await Promise.all([...Array(connections)].map(async () => {
      while (next < ranges.length) {
        const [id, range] = ranges[next++];
        const answer = await call('GET', `/drive/v3/files/${id}?alt=media`, null, { ...auth, range }, true);
        if (answer.status !== 206) statuses[answer.status] = (statuses[answer.status] || 0) + 1;
        bytes += answer.length;
      }
    }));
    const seconds = elapsed();
    console.log(`round ${round}: ${files.length} items listed in ${listed.toFixed(2)} s, ${(bytes / 1048576).toFixed(0)} MiB in ${seconds.toFixed(2)} s: ` +
      `${Math.round(bytes / 1048576 / (seconds - listed))} MiB/s`, JSON.stringify(statuses));
  }
}

async function main() {
  for (let i = 0; ; i++) {
    try {
      await call('GET', '/__admin/health');
      break;
    } catch (e) {
      if (i > 100) throw e;
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  if (driveMode) return drive();
  let user = 'throughput@example.com';
  if (size > 0) {
    await call('POST', '/__admin/seed', JSON.stringify({ users: [{ primaryEmail: user }] }));
    await call('POST', `/__admin/gmail/${user}/generate`, JSON.stringify({ count, size }));
  } else {
    const made = JSON.parse((await call('POST', '/__admin/generate', JSON.stringify({ seed: 1, users: 1, messagesPerUser: count,
      eventsPerUser: 0, contactsPerUser: 0, tasksPerUser: 0 }))).body);
    user = made.users[0].primaryEmail;
  }
  const auth = { authorization: 'Bearer ' + (await token(user)) };
  const ids = [];
  for (let pageToken = ''; ;) {
    const page = JSON.parse((await call('GET', '/gmail/v1/users/me/messages?maxResults=500' + (pageToken ? '&pageToken=' + pageToken : ''), null, auth)).body);
    for (const m of page.messages || []) ids.push(m.id);
    if (!page.nextPageToken) break;
    pageToken = page.nextPageToken;
  }
  const batches = [];
  for (let i = 0; i < ids.length; i += 50) {
    let body = '';
    ids.slice(i, i + 50).forEach((id, k) => {
      body += `--b\r\nContent-Type: application/http\r\nContent-ID: <${k + 1}>\r\n\r\nGET /gmail/v1/users/me/messages/${id}?format=raw HTTP/1.1\r\n\r\n`;
    });
    batches.push(body + '--b--\r\n');
  }
  const needle = Buffer.from('\r\nHTTP/1.1 200 ');
  const headers = { ...auth, 'content-type': 'multipart/mixed; boundary=b' };
  for (let round = 1; round <= rounds; round++) {
    let next = 0;
    let answered = 0;
    const started = process.hrtime.bigint();
    await Promise.all([...Array(connections)].map(async () => {
      while (next < batches.length) {
        const answer = await call('POST', '/batch/gmail/v1', batches[next++], headers);
        for (let at = answer.body.indexOf(needle); at >= 0; at = answer.body.indexOf(needle, at + 1)) answered++;
      }
    }));
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    console.log(`round ${round}: ${answered} raw messages of ${size || 'generated'} bytes in ${seconds.toFixed(2)} s: ${Math.round(answered / seconds)} messages/s`);
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
}).finally(() => {
  server.kill();
  fs.rmSync(dir, { recursive: true, force: true });
});
