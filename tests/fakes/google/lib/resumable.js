// Resumable upload sessions shared by Drive and Cloud Storage: the session URI in Location,
// chunks with Content-Range, 308 with the persisted Range (none when nothing is kept), the
// "bytes */total" status query (the file once complete), non-final chunks kept only in whole
// 256 KiB units, and the final chunk answered by the API's own completion. A chunk's bytes are
// taken as they arrive (ChunkWriter), so that a connection cut mid-chunk keeps what came.
'use strict';
const { ApiError, newId } = require('./util');
const { HeldStore } = require('./upload_store');

const QUANTUM = 256 * 1024;

// spec.store: where the bytes go (lib/upload_store.js; held in memory by default).
function open(state, spec) {
  const id = newId('ADPyc', 12);
  const session = { id, persisted: 0, total: spec.total, done: null, ...spec };
  if (!session.store) session.store = new HeldStore();
  state.uploads.set(id, session);
  return session;
}

function incomplete(session) {
  const headers = { 'Content-Length': '0' };
  if (session.persisted > 0) headers.Range = `bytes=0-${session.persisted - 1}`;
  return { status: 308, headers, body: '' };
}

function finish(session, complete) {
  session.done = complete(session, session.store.content(session.total));
  session.store = null;
  return session.done;
}

// One chunk PUT: begin() reads its Content-Range, write() takes bytes, end() answers.
class ChunkWriter {
  constructor(session, first, last, total, fault) {
    this.session = session;
    this.first = first;
    this.last = last; // undefined: the request carries the rest of the content, however long
    this.total = total;
    this.at = first;
    this.start = session.persisted;
    this.pending = [];
    this.pendingLength = 0;
    this.cap = fault && fault.kind === 'persistLess' ? fault.bytes || 0 : Infinity;
    this.kept = 0;
  }

  write(buf) {
    if (this.last !== undefined && this.at + buf.length > this.last + 1) {
      this.overrun = true; // end() refuses the chunk; bytes past its range are never kept
      buf = buf.subarray(0, Math.max(0, this.last + 1 - this.at));
    }
    const skip = Math.max(0, Math.min(buf.length, this.start - this.at));
    this.at += buf.length;
    if (skip < buf.length) {
      this.pending.push(buf.subarray(skip));
      this.pendingLength += buf.length - skip;
    }
    // Whole units are kept as they complete; the tail waits for the end of the chunk.
    const boundary = Math.floor((this.session.persisted + this.pendingLength) / QUANTUM) * QUANTUM;
    this.commit(boundary - this.session.persisted);
  }

  commit(count) {
    count = Math.min(count, this.pendingLength, this.cap - this.kept);
    if (count <= 0) return;
    const all = this.pending.length === 1 ? this.pending[0] : Buffer.concat(this.pending);
    this.session.store.append(all.subarray(0, count));
    this.session.persisted += count;
    this.kept += count;
    const rest = all.subarray(count);
    this.pending = rest.length ? [rest] : [];
    this.pendingLength = rest.length;
  }

  // The connection broke: what came is kept.
  abort(complete) {
    this.commit(this.pendingLength);
    if (this.total !== undefined && this.session.persisted === this.total) finish(this.session, complete);
  }

  end(complete) {
    const received = this.at - this.first;
    if (this.last === undefined) {
      this.last = this.at - 1;
      this.total = this.at;
    } else if (this.overrun || received !== this.last - this.first + 1) {
      throw new ApiError(400, 'Content-Range does not match the length of the chunk.', 'badContent');
    }
    const isLast = this.total !== undefined && this.last + 1 === this.total;
    if (isLast) {
      this.session.total = this.total;
      this.commit(this.pendingLength);
    }
    this.pending = [];
    if (isLast && this.session.persisted === this.total) return finish(this.session, complete);
    return incomplete(this.session);
  }
}

// A ChunkWriter for this request, or the answer when it needs none (a status query, a session
// already complete). Throws Google's 400 for a bad Content-Range.
function begin(session, headers, fault, complete) {
  if (session.done) return { answer: session.done };
  const header = headers['content-range'];
  if (!header) return { writer: new ChunkWriter(session, session.persisted, undefined, undefined, fault) };
  const m = /^bytes (\*|(\d+)-(\d+))\/(\*|\d+)$/.exec(header.trim());
  if (!m) throw new ApiError(400, 'Failed to parse Content-Range header.', 'badContent');
  const total = m[4] === '*' ? undefined : Number(m[4]);
  if (session.total !== undefined && total !== undefined && session.total !== total) {
    throw new ApiError(400, 'Upload length does not match the declared length.', 'badContent');
  }
  if (m[1] === '*') {
    if (total !== undefined && session.persisted === total) {
      session.total = total;
      return { answer: finish(session, complete) };
    }
    return { answer: incomplete(session) };
  }
  const first = Number(m[2]);
  if (first > session.persisted) {
    throw new ApiError(400, `Invalid request. According to the Content-Range header, the upload offset is ${first} byte(s), which exceeds already uploaded size of ${session.persisted} byte(s).`, 'badContent');
  }
  if (total !== undefined) session.total = total;
  return { writer: new ChunkWriter(session, first, Number(m[3]), total, fault) };
}

// Handles one buffered PUT (or POST) to a session URI. complete(session, content) answers the
// final chunk; content is a Buffer, or what the session's store leaves of it.
function put(state, ctx, session, complete, fault) {
  const started = begin(session, ctx.headers, fault, complete);
  if (started.answer) return started.answer;
  const { writer } = started;
  const body = ctx.body || Buffer.alloc(0);
  if (writer.last !== undefined && writer.last - writer.first + 1 !== body.length) {
    throw new ApiError(400, 'Content-Range does not match the length of the chunk.', 'badContent');
  }
  writer.write(body);
  return writer.end(complete);
}

module.exports = { open, put, begin, QUANTUM };
