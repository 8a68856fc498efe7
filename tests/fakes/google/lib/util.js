// Response helpers, Google's error envelope, ids, page tokens and the encodings Google uses.
'use strict';
const crypto = require('crypto');

const STATUS_NAMES = {
  400: 'INVALID_ARGUMENT', 401: 'UNAUTHENTICATED', 403: 'PERMISSION_DENIED', 404: 'NOT_FOUND',
  409: 'ALREADY_EXISTS', 410: 'NOT_FOUND', 412: 'FAILED_PRECONDITION', 416: 'OUT_OF_RANGE',
  429: 'RESOURCE_EXHAUSTED', 500: 'INTERNAL', 502: 'UNAVAILABLE', 503: 'UNAVAILABLE',
  504: 'DEADLINE_EXCEEDED',
};

const REASON_PHRASES = {
  200: 'OK', 201: 'Created', 204: 'No Content', 206: 'Partial Content', 308: 'Resume Incomplete',
  400: 'Bad Request', 401: 'Unauthorized', 403: 'Forbidden', 404: 'Not Found', 409: 'Conflict',
  410: 'Gone', 412: 'Precondition Failed', 416: 'Requested Range Not Satisfiable',
  429: 'Too Many Requests', 499: 'Client Closed Request', 500: 'Internal Server Error',
  502: 'Bad Gateway', 503: 'Service Unavailable', 504: 'Gateway Timeout',
};

const JSON_TYPE = 'application/json; charset=UTF-8';

const ERROR_INFO = 'type.googleapis.com/google.rpc.ErrorInfo';

// A thrown ApiError becomes Google's error envelope, in one of its two forms: "classic" (the
// legacy errors[] list with domain and reason, then status) or "status" (code, message, status
// and an ErrorInfo in details, no errors[], as newer services answer).
class ApiError extends Error {
  constructor(code, message, reason, opts = {}) {
    super(message);
    this.code = code;
    this.reason = reason || 'invalid';
    this.domain = opts.domain || 'global';
    this.status = opts.status || STATUS_NAMES[code] || 'UNKNOWN';
    this.location = opts.location;
    this.noErrors = !!opts.noErrors; // People answers carry no errors[] list
    this.form = opts.form || 'classic';
    this.info = opts.info; // {reason, domain, metadata} of the ErrorInfo detail
    this.headers = opts.headers || {};
  }
}

function errorBody(e) {
  const error = { code: e.code, message: e.message };
  if (e.form === 'status') {
    error.status = e.status;
    const info = e.info || {};
    const detail = { '@type': ERROR_INFO, reason: info.reason || e.reason, domain: info.domain || 'googleapis.com' };
    if (info.metadata) detail.metadata = info.metadata;
    error.details = [detail];
    return { error };
  }
  if (!e.noErrors) {
    const item = { message: e.message, domain: e.domain, reason: e.reason };
    if (e.location) {
      item.location = e.location;
      item.locationType = 'parameter';
    }
    error.errors = [item];
  }
  error.status = e.status;
  return { error };
}

// Google indents its JSON by two spaces ("key": value) and ends it with a newline, unless the
// call asked for prettyPrint=false.
function serialize(obj, pretty = true) {
  return pretty ? JSON.stringify(obj, null, 2) + '\n' : JSON.stringify(obj);
}

// A JSON answer; its text is made when it is sent (see render), so that the call's prettyPrint
// choice applies.
function json(status, obj, headers = {}) {
  return { status, headers: { 'Content-Type': JSON_TYPE, ...headers }, obj };
}

// A string member whose text needs no escaping (base64url) and is too large to run through the
// serializer for every answer: the object holds a marker that render replaces by the bytes.
const SPLICE_MARK = '\u0000splice';
const SPLICE_TEXT = JSON.stringify(SPLICE_MARK);

// Gives a JSON answer its text (a string, or a list of buffers around a spliced member).
function render(response, query) {
  if (response.obj !== undefined && response.body === undefined) {
    const text = serialize(response.obj, !query || query.get('prettyPrint') !== 'false');
    const at = response.splice === undefined ? -1 : text.indexOf(SPLICE_TEXT);
    if (at < 0) {
      response.body = text;
    } else {
      // A list of buffers: sent as they are, never copied into one.
      response.body = [Buffer.from(text.slice(0, at + 1), 'utf8'), response.splice,
        Buffer.from(text.slice(at + SPLICE_TEXT.length - 1), 'utf8')];
    }
  }
  return response;
}

function errorResponse(e) {
  const headers = { ...e.headers };
  if (e.code === 401) headers['WWW-Authenticate'] = 'Bearer realm="https://accounts.google.com/"';
  return json(e.code, errorBody(e), headers);
}

let idCounter = 0;
function newId(prefix = '', bytes = 8) {
  idCounter++;
  return prefix + crypto.randomBytes(bytes).toString('hex') + idCounter.toString(16);
}

function base64url(buf) {
  return Buffer.from(buf).toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function fromBase64url(text) {
  return Buffer.from(String(text).replace(/-/g, '+').replace(/_/g, '/'), 'base64');
}

// Opaque page tokens bound to the request's other parameters: a token replayed with different
// parameters is refused, as Google does.
function paramsKey(query, ignore = []) {
  const skip = new Set(['pageToken', 'prettyPrint', 'fields', 'alt', 'quotaUser', ...ignore]);
  const pairs = [];
  for (const [k, v] of query) if (!skip.has(k)) pairs.push(k + '=' + v);
  pairs.sort();
  return crypto.createHash('sha1').update(pairs.join('&')).digest('hex').slice(0, 12);
}

function makePageToken(offset, query, ignore) {
  return base64url(JSON.stringify({ o: offset, k: paramsKey(query, ignore) }));
}

function readPageToken(query, ignore) {
  const token = query.get('pageToken');
  if (!token) return 0;
  let parsed;
  try {
    parsed = JSON.parse(fromBase64url(token).toString('utf8'));
  } catch (_) {
    parsed = null;
  }
  if (!parsed || typeof parsed.o !== 'number' || parsed.k !== paramsKey(query, ignore)) {
    throw new ApiError(400, 'Invalid page token.', 'invalid', { location: 'pageToken' });
  }
  return parsed.o;
}

// Pages a list: the size is the asked one (default, clamped to max); an injected empty page
// keeps the offset and still carries a token.
function page(items, query, sizeParam, def, max, ctx) {
  const offset = readPageToken(query);
  let size = Number(query.get(sizeParam) || def);
  if (!Number.isFinite(size) || size < 1) size = def;
  if (size > max) size = max;
  if (ctx && ctx.fault && ctx.fault.kind === 'emptyPage') {
    return { items: [], next: makePageToken(offset, query) };
  }
  const slice = items.slice(offset, offset + size);
  const next = offset + size < items.length ? makePageToken(offset + size, query) : undefined;
  return { items: slice, next };
}

function isoNow() {
  return new Date().toISOString();
}

function md5Base64(buf) {
  return crypto.createHash('md5').update(buf).digest('base64');
}

function md5Hex(buf) {
  return crypto.createHash('md5').update(buf).digest('hex');
}

const CRC32C_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let i = 0; i < 256; i++) {
    let c = i;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0x82f63b78 ^ (c >>> 1) : c >>> 1;
    table[i] = c >>> 0;
  }
  return table;
})();

function crc32cBase64(buf) {
  let crc = 0xffffffff;
  for (let i = 0; i < buf.length; i++) crc = CRC32C_TABLE[(crc ^ buf[i]) & 0xff] ^ (crc >>> 8);
  crc = (crc ^ 0xffffffff) >>> 0;
  const out = Buffer.alloc(4);
  out.writeUInt32BE(crc);
  return out.toString('base64');
}

// Parses "bytes=a-b" / "bytes=a-" / "bytes=-n" against a length; null when absent, 'bad' when
// unsatisfiable.
function parseRange(header, length) {
  if (!header) return null;
  const m = /^bytes=(\d*)-(\d*)$/.exec(header.trim());
  if (!m || (m[1] === '' && m[2] === '')) return 'bad';
  let start;
  let end;
  if (m[1] === '') {
    const n = Number(m[2]);
    start = Math.max(0, length - n);
    end = length - 1;
  } else {
    start = Number(m[1]);
    end = m[2] === '' ? length - 1 : Math.min(Number(m[2]), length - 1);
  }
  if (start >= length || end < start) return 'bad';
  return { start, end };
}

// buf: a Buffer, or a content of lib/blob.js (sent as its list of slices).
function mediaResponse(buf, contentType, rangeHeader, extraHeaders = {}) {
  const part = (start, end) => (buf.chunks ? buf.chunks(start, end) : buf.subarray(start, end));
  const range = parseRange(rangeHeader, buf.length);
  if (range === 'bad') {
    return {
      status: 416,
      headers: { 'Content-Range': `bytes */${buf.length}`, 'Content-Type': 'text/plain' },
      body: 'Requested range not satisfiable',
    };
  }
  if (range) {
    return {
      status: 206,
      headers: {
        'Content-Type': contentType,
        'Content-Range': `bytes ${range.start}-${range.end}/${buf.length}`,
        ...extraHeaders,
      },
      body: part(range.start, range.end + 1),
    };
  }
  return { status: 200, headers: { 'Content-Type': contentType, ...extraHeaders }, body: buf.chunks ? part(0, buf.length) : buf };
}

function parseJsonBody(ctx) {
  if (!ctx.body || ctx.body.length === 0) return {};
  try {
    return JSON.parse(ctx.body.toString('utf8'));
  } catch (e) {
    throw new ApiError(400, 'Invalid JSON payload received. ' + e.message, 'parseError');
  }
}

function boolParam(query, name, def) {
  const v = query.get(name);
  if (v === null) return def;
  return v === 'true';
}

module.exports = {
  ApiError, errorBody, errorResponse, json, render, serialize, SPLICE_MARK, newId, base64url, fromBase64url, page,
  makePageToken, readPageToken, isoNow, md5Base64, md5Hex, crc32cBase64, parseRange,
  mediaResponse, parseJsonBody, boolParam, REASON_PHRASES, JSON_TYPE,
};
