// A stateful fake of the Google APIs the backup server calls, on loopback only: OAuth token
// endpoint, Admin SDK Directory, Drive v3, Gmail v1, Calendar v3, People v1, Tasks v1, Cloud
// Storage JSON API and their batch endpoints, speaking Google's wire formats. Seeded from fixture
// files; tests steer it through /__admin/ (seed data, fault rules, the request log).
//
// Usage: node server.js PORT FOREIGN_PORT FIXTURE...
// FOREIGN_PORT serves the same APIs under another origin, so that tests can tell whether a
// client sends its token to a host it was not configured for.
'use strict';
const http = require('http');
const fs = require('fs');
const path = require('path');
const { State } = require('./lib/state');
const { Faults, faultResponse } = require('./lib/faults');
const { ApiError, errorResponse, json, render } = require('./lib/util');
const { handleToken, authorize, peekClaims } = require('./lib/oauth');
const { parseBatch, buildBatchResponse } = require('./lib/batch');
const admin = require('./lib/admin');
const { Quota } = require('./lib/quota');
const { Written } = require('./lib/written');

const BATCH_LIMITS = { gmail: 100, drive: 100, storage: 100, calendar: 1000, tasks: 1000, admin: 1000, people: 1000 };
const LOG_LIMIT = 200000;

class App {
  constructor() {
    this.state = new State();
    this.faults = new Faults();
    this.routes = [];
    this.log = [];
    this.seq = 0;
    // Latency added to every answer (ms): for all callers, and per acting user (lower-cased).
    this.latency = { all: 0, users: new Map() };
    this.quota = new Quota();
    this.written = new Written();
    // (ctx, user) -> {writer, complete} | null: requests whose body an API takes as it arrives.
    this.streamTargets = [];
  }

  // What a request needs before its body arrives: the fault that breaks it, and the API's
  // writer for its bytes (when one takes them, or when a fault breaks the request).
  intake(ctx) {
    const user = this.tokenUser(ctx);
    const fault = this.faults.take(ctx, user, true);
    let target = null;
    if (fault || this.state.uploadSink) {
      for (const t of this.streamTargets) if ((target = t(ctx, user))) break;
    }
    return { user, fault, target };
  }

  // A request a fault broke: logged, and what a writer took is kept.
  broken(ctx, intake) {
    const entry = this.record(ctx, intake.user, 0);
    entry.fault = intake.fault.kind;
    if (!intake.target) return;
    const { writer, complete } = intake.target;
    writer.abort(complete);
    if (writer.session.done) this.written.add(ctx, intake.user, writer.session.done);
  }

  delayFor(ctx) {
    if (this.latency.users.size) {
      const user = (this.tokenUser(ctx) || '').toLowerCase();
      if (this.latency.users.has(user)) return this.latency.users.get(user);
    }
    return this.latency.all;
  }

  // scopes: the token must hold one of them; null: no bearer token needed.
  route(method, regex, scopes, handler) {
    this.routes.push({ method, regex, scopes, handler });
  }

  tokenUser(ctx) {
    if (ctx.path === '/token' || ctx.path === '/o/oauth2/token') {
      const claims = peekClaims(ctx.body);
      return claims ? claims.sub || claims.iss : undefined;
    }
    const m = /^Bearer (.+)$/i.exec(ctx.headers.authorization || '');
    const token = m && this.state.tokens.get(m[1]);
    return token ? token.sub || token.serviceAccount : undefined;
  }

  record(ctx, user, status, parent) {
    const entry = {
      seq: ++this.seq,
      port: ctx.portKind,
      method: ctx.method,
      path: ctx.path,
      query: ctx.query.toString(),
      user,
      status,
      batch: parent || 0,
      auth: !!ctx.headers.authorization,
      range: ctx.headers.range,
      contentRange: ctx.headers['content-range'],
      contentType: ctx.headers['content-type'],
      uploadContentType: ctx.headers['x-upload-content-type'],
      length: ctx.body ? ctx.body.length : 0,
    };
    this.log.push(entry);
    if (this.log.length > LOG_LIMIT) this.log.splice(0, this.log.length - LOG_LIMIT / 2);
    return entry;
  }

  // Answers one request (or one batch part); never throws.
  dispatch(ctx, parent) {
    const user = this.tokenUser(ctx);
    const entry = this.record(ctx, user, 0, parent);
    let response;
    const fault = this.faults.take(ctx, user);
    ctx.fault = fault;
    if (fault) {
      const answer = faultResponse(fault, ctx);
      if (answer instanceof ApiError) response = errorResponse(answer);
      else if (answer) response = answer;
    }
    if (!response && !/^\/(batch\/|token$|o\/oauth2\/token$)/.test(ctx.path)) {
      const refused = this.quota.take(ctx, user);
      if (refused) response = errorResponse(refused);
    }
    if (!response) {
      response = this.invoke(ctx, entry.seq);
      this.written.add(ctx, user, response);
    }
    render(response, ctx.query);
    if (fault && ['cut', 'stall', 'drop'].includes(fault.kind)) response.fault = fault;
    entry.status = response.fault && response.fault.kind === 'drop' ? 0 : response.status;
    if (fault) entry.fault = fault.kind;
    return response;
  }

  invoke(ctx, seq) {
    try {
      if (ctx.path === '/token' || ctx.path === '/o/oauth2/token') return handleToken(this.state, ctx);
      const batch = /^\/batch\/([^/]+)\/([^/]+)$/.exec(ctx.path);
      if (batch && ctx.method === 'POST') return this.batch(ctx, batch[1], seq);
      let allowed = false;
      for (const r of this.routes) {
        const m = r.regex.exec(ctx.path);
        if (!m) continue;
        allowed = true;
        if (r.method !== ctx.method) continue;
        if (r.scopes) authorize(this.state, ctx, r.scopes);
        return r.handler(ctx, m);
      }
      if (allowed) throw new ApiError(405, 'Method Not Allowed', 'methodNotAllowed');
      throw new ApiError(404, 'Not Found', 'notFound');
    } catch (e) {
      if (e instanceof ApiError) return errorResponse(e);
      return errorResponse(new ApiError(500, 'Backend Error: ' + e.message, 'backendError'));
    }
  }

  batch(ctx, api, seq) {
    const parts = parseBatch(ctx, BATCH_LIMITS[api] || 100);
    const outer = {};
    for (const [k, v] of Object.entries(ctx.headers)) if (!k.startsWith('content-')) outer[k] = v;
    const answers = [];
    for (const part of parts) {
      const url = new URL(part.url, ctx.origin);
      const inner = {
        method: part.method,
        path: url.pathname,
        query: url.searchParams,
        headers: { ...outer, ...part.headers },
        body: part.body,
        origin: ctx.origin,
        portKind: ctx.portKind,
        inBatch: true,
      };
      const response = this.dispatch(inner, seq);
      if (response.fault && response.fault.kind !== 'stall' && response.fault.kind !== 'cut') continue; // dropped
      answers.push({ contentId: part.contentId, status: response.status, headers: response.headers, body: response.body });
    }
    // Google answers parts in any order; rotate so that clients cannot rely on it.
    if (answers.length > 1) answers.push(answers.shift());
    return buildBatchResponse(answers);
  }
}

function send(req, res, response) {
  const fault = response.fault;
  if (fault && fault.kind === 'drop') {
    req.socket.destroy();
    return;
  }
  const headers = response.headers;
  if (Array.isArray(response.body)) {
    if (!fault) {
      let length = 0;
      for (const chunk of response.body) length += chunk.length;
      headers['Content-Length'] = length;
      res.writeHead(response.status, headers);
      res.cork();
      for (const chunk of response.body) res.write(chunk);
      res.end();
      return;
    }
    response.body = Buffer.concat(response.body);
  }
  if (!fault) {
    // A string body leaves Node one write for head and body together.
    const text = response.body || '';
    if (response.status !== 204 && response.status !== 304) {
      headers['Content-Length'] = Buffer.isBuffer(text) ? text.length : Buffer.byteLength(text);
    }
    res.writeHead(response.status, headers);
    res.end(text);
    return;
  }
  const body = Buffer.isBuffer(response.body) ? response.body : Buffer.from(response.body || '', 'utf8');
  headers['Content-Length'] = String(body.length);
  res.writeHead(response.status, headers);
  const after = Math.min(fault.after !== undefined ? fault.after : Math.floor(body.length / 2), body.length);
  if (fault.kind === 'cut') {
    res.write(body.subarray(0, after), () => setImmediate(() => res.socket && res.socket.destroy()));
  } else {
    // stall: part of the body, then silence until the client gives up or the time is over
    res.write(body.subarray(0, after));
    const timer = setTimeout(() => res.socket && res.socket.destroy(), fault.ms || 120000);
    res.on('close', () => clearTimeout(timer));
  }
}

function serve(app, port, portKind) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://' + (req.headers.host || '127.0.0.1'));
    const ctx = {
      method: req.method,
      path: url.pathname,
      query: url.searchParams,
      headers: req.headers,
      origin: 'http://' + (req.headers.host || `127.0.0.1:${port}`),
      portKind,
    };
    const isAdmin = ctx.path.startsWith('/__admin/');
    const intake = isAdmin ? {} : app.intake(ctx);
    const chunks = [];
    let received = 0;
    let broken = false;
    const breakOff = () => {
      broken = true;
      app.broken(ctx, intake);
      if (intake.fault.kind === 'cutUpload') {
        req.socket.destroy();
      } else {
        req.pause();
        const timer = setTimeout(() => req.socket.destroy(), intake.fault.ms || 120000);
        req.socket.on('close', () => clearTimeout(timer));
      }
    };
    req.on('data', (c) => {
      if (broken) return;
      const room = intake.fault ? Math.max(0, (intake.fault.after || 0) - received) : Infinity;
      const piece = c.length > room ? c.subarray(0, room) : c;
      received += piece.length;
      if (intake.target) intake.target.writer.write(piece);
      else chunks.push(piece);
      if (c.length > room) breakOff();
    });
    req.on('end', () => {
      if (broken) return;
      if (intake.fault) {
        breakOff();
        return;
      }
      ctx.body = chunks.length === 1 ? chunks[0] : Buffer.concat(chunks);
      if (intake.target) ctx.streamed = intake.target;
      let response;
      let delay = 0;
      if (isAdmin) {
        try {
          response = admin.handle(app, ctx);
        } catch (e) {
          response = json(e instanceof ApiError ? e.code : 400, { error: e.message });
        }
        render(response, ctx.query);
      } else {
        response = app.dispatch(ctx);
        delay = app.delayFor(ctx);
      }
      if (delay > 0) setTimeout(() => send(req, res, response), delay);
      else send(req, res, response);
    });
  });
  server.keepAliveTimeout = 120000;
  server.headersTimeout = 125000;
  server.listen(port, '127.0.0.1');
  return server;
}

function main() {
  const [port, foreignPort, ...fixtures] = process.argv.slice(2);
  const app = new App();
  for (const name of ['directory', 'drive', 'gmail', 'calendar', 'people', 'tasks', 'gcs']) {
    require('./apis/' + name).register(app, app.state);
  }
  for (const file of fixtures) {
    app.state.seed(JSON.parse(fs.readFileSync(file, 'utf8')), path.dirname(file));
  }
  serve(app, Number(port), 'main');
  if (foreignPort) serve(app, Number(foreignPort), 'foreign');
}

if (require.main === module) {
  process.on('SIGTERM', () => process.exit(0));
  main();
}

module.exports = { App, serve };
