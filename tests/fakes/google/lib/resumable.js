// Resumable upload sessions shared by Drive and Cloud Storage: the session URI in Location,
// chunks with Content-Range, 308 with the persisted Range (none when nothing is kept), the
// "bytes */total" status query, non-final chunks kept only in whole 256 KiB units, and the
// final chunk answered by the API's own completion.
'use strict';
const { ApiError, newId } = require('./util');

const QUANTUM = 256 * 1024;

function open(state, spec) {
  const id = newId('ADPyc', 12);
  const session = { id, chunks: [], persisted: 0, total: spec.total, done: null, ...spec };
  state.uploads.set(id, session);
  return session;
}

function persistedBuffer(session) {
  const buf = Buffer.concat(session.chunks);
  session.chunks = [buf];
  return buf.subarray(0, session.persisted);
}

function incomplete(session) {
  const headers = { 'Content-Length': '0' };
  if (session.persisted > 0) headers.Range = `bytes=0-${session.persisted - 1}`;
  return { status: 308, headers, body: '' };
}

// Handles one PUT (or POST) to a session URI. complete(session, bytes) answers the final chunk.
function put(state, ctx, session, complete, fault) {
  if (session.done) return session.done;
  const header = ctx.headers['content-range'];
  const body = ctx.body || Buffer.alloc(0);
  let first;
  let last;
  let total;
  if (!header) {
    // A single request that carries the whole content.
    first = session.persisted;
    last = session.persisted + body.length - 1;
    total = session.persisted + body.length;
  } else {
    const m = /^bytes (\*|(\d+)-(\d+))\/(\*|\d+)$/.exec(header.trim());
    if (!m) throw new ApiError(400, 'Failed to parse Content-Range header.', 'badContent');
    total = m[4] === '*' ? undefined : Number(m[4]);
    if (m[1] === '*') {
      if (total !== undefined && session.persisted === total) return finish(session, complete, total);
      return incomplete(session);
    }
    first = Number(m[2]);
    last = Number(m[3]);
    if (last - first + 1 !== body.length) {
      throw new ApiError(400, 'Content-Range does not match the length of the chunk.', 'badContent');
    }
  }
  if (session.total !== undefined && total !== undefined && session.total !== total) {
    throw new ApiError(400, 'Upload length does not match the declared length.', 'badContent');
  }
  if (first > session.persisted) {
    throw new ApiError(400, `Invalid request. According to the Content-Range header, the upload offset is ${first} byte(s), which exceeds already uploaded size of ${session.persisted} byte(s).`, 'badContent');
  }
  // Bytes already kept are not taken twice.
  const fresh = body.subarray(session.persisted - first);
  const isLast = total !== undefined && last + 1 === total;
  let keep = fresh.length;
  if (!isLast) keep = Math.max(0, Math.floor((session.persisted + fresh.length) / QUANTUM) * QUANTUM - session.persisted);
  if (fault && fault.kind === 'persistLess') keep = Math.min(keep, fault.bytes || 0);
  if (keep > 0) {
    session.chunks.push(fresh.subarray(0, keep));
    session.persisted += keep;
  }
  if (isLast && session.persisted === total) return finish(session, complete, total);
  return incomplete(session);
}

function finish(session, complete, total) {
  const bytes = persistedBuffer(session).subarray(0, total);
  session.done = complete(session, bytes);
  session.chunks = [];
  return session.done;
}

module.exports = { open, put, QUANTUM };
