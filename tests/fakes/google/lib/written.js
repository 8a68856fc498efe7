// The write dump: every API request that wrote something (a 2xx answer to anything but a read,
// batch parts one by one), in arrival order, so that a test can see what a restore sent. Media
// is kept as its size and sha256 only.
'use strict';
const crypto = require('crypto');
const { splitMultipart, boundaryOf } = require('./batch');

const LIMIT = 200000;

function media(buf, contentType) {
  return { size: buf.length, sha256: crypto.createHash('sha256').update(buf).digest('hex'), contentType };
}

function parseJson(buf) {
  try {
    return JSON.parse(buf.toString('utf8'));
  } catch (_) {
    return undefined;
  }
}

// { body, media } of a request: JSON as sent, a multipart upload as its JSON part and its media.
function describeBody(ctx) {
  const buf = ctx.body;
  if (!buf || buf.length === 0) return {};
  const type = ctx.headers['content-type'] || '';
  if (/^application\/json/i.test(type)) return { body: parseJson(buf) };
  if (/^multipart\/related/i.test(type)) {
    const parts = splitMultipart(buf, boundaryOf(type)) || [];
    const out = {};
    if (parts[0]) out.body = parseJson(parts[0].body);
    if (parts[1]) out.media = media(parts[1].body, parts[1].headers['content-type']);
    return out;
  }
  return { media: media(buf, type) };
}

class Written {
  constructor() {
    this.entries = [];
  }

  // ctx.written may name what the request alone does not tell: {query, body, media, id} (an
  // upload session's opening query, metadata and whole content; the created resource).
  add(ctx, user, response) {
    if (ctx.method === 'GET' || ctx.method === 'HEAD' || response.status < 200 || response.status > 299) return;
    if (ctx.path === '/token' || ctx.path === '/o/oauth2/token' || /^\/batch\//.test(ctx.path)) return;
    // An upload session writes when its last bytes come (that PUT's entry carries what the
    // opening POST asked), not when it opens or is asked how far it got.
    if (ctx.query.get('uploadType') === 'resumable' && !ctx.written) return;
    const described = describeBody(ctx);
    const extra = ctx.written || {};
    const obj = response.obj || {};
    const entry = {
      method: ctx.method,
      path: ctx.path,
      query: Object.fromEntries(extra.query || ctx.query),
      user,
      status: response.status,
      inBatch: !!ctx.inBatch,
    };
    const body = extra.body !== undefined ? extra.body : described.body;
    if (body !== undefined) entry.body = body;
    const content = extra.media || described.media;
    if (content) entry.media = content;
    const id = extra.id !== undefined ? extra.id : obj.id || obj.resourceName;
    if (id !== undefined) entry.id = id;
    this.entries.push(entry);
    if (this.entries.length > LIMIT) this.entries.splice(0, this.entries.length - LIMIT / 2);
  }

  list(user) {
    if (!user) return this.entries;
    const key = user.toLowerCase();
    return this.entries.filter((e) => (e.user || '').toLowerCase() === key);
  }

  clear() {
    this.entries = [];
  }
}

module.exports = { Written, media };
