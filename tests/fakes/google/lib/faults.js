// Fault rules set by tests through the admin endpoint. A rule matches requests (batch parts
// included) by method, path pattern, acting user, query values and batch membership; it lets
// `skip` matches pass, then applies its fault to the next `times` matches (-1: every match).
// Rules are tried in the order they were added; the first that applies takes the request, and
// the rules after it do not see (or count) that request.
//
// match.media true picks the requests for content only (alt=media, exports, export links).
// match.call picks one kind of call by its method name (lib/quota.js: "calendar.events.list",
// "drive.files.download", "gmail.messages.get", ...), batch parts included.
//
// Fault kinds: error (Google's envelope with a chosen status, reason and message, or one of
// Google's own refusals by `preset`; classic form, the newer one with form "status", the body
// as Google's documentation prints it with form "docs" (a trailing comma: not valid JSON), or
// the HTML page of Google's front end with form "html"; see faultResponse), oauthError (the token endpoint's flat body: a revoked grant is 400
// invalid_grant on path ^/token$ for the user), raw (a literal answer), cut (the connection closes after
// `after` body bytes), stall (the body stops after `after` bytes and the connection stays open),
// drop (no answer: a batch part is left out, a plain request loses its connection), emptyPage
// (a list answers an empty page that still carries a page token), persistLess (a resumable
// chunk keeps at most `bytes` bytes; buffered chunks only), shape (People's batchCreateContacts
// answer changed, see apis/people.js).
//
// Request faults break the request while it comes in, before anything answers it: cutUpload
// (the connection closes after `after` bytes of the request body) and stallUpload (the fake
// stops reading after `after` bytes and never answers; `ms` until it closes, 120 s by
// default). A body no longer than `after` is read whole first. A chunk PUT to a Drive upload
// session keeps the bytes that came (and a chunk that completes the upload makes the file);
// any other request broken so is not served.
'use strict';
const { ApiError, json } = require('./util');
const { methodOf } = require('./quota');

const REQUEST_FAULTS = new Set(['cutUpload', 'stallUpload']);

class Faults {
  constructor() {
    this.rules = [];
    this.seq = 0;
  }

  add(spec) {
    const rule = {
      id: ++this.seq,
      match: spec.match || {},
      skip: spec.skip || 0,
      times: spec.times === undefined ? 1 : spec.times,
      fault: spec.fault || { kind: 'error', status: 500 },
      seen: 0,
      hits: 0,
    };
    if (rule.match.path) rule.regex = new RegExp(rule.match.path);
    this.rules.push(rule);
    return rule;
  }

  remove(id) {
    this.rules = this.rules.filter((r) => r.id !== id);
  }

  clear(user) {
    this.rules = user ? this.rules.filter((r) => (r.match.user || '').toLowerCase() !== user.toLowerCase()) : [];
  }

  get(id) {
    return this.rules.find((r) => r.id === id);
  }

  // The fault to apply to this request, if any; counts the match. requestFaults: pick among the
  // rules that break a request's body (taken when its head arrives), else among the others.
  take(ctx, user, requestFaults = false) {
    if (this.rules.length === 0) return null;
    for (const rule of this.rules) {
      if (REQUEST_FAULTS.has(rule.fault.kind) !== requestFaults) continue;
      if (!matches(rule, ctx, user)) continue;
      if (rule.times === 0) continue;
      rule.seen++;
      if (rule.seen <= rule.skip) continue;
      if (rule.times > 0 && rule.hits >= rule.times) continue;
      rule.hits++;
      return rule.fault;
    }
    return null;
  }
}

function matches(rule, ctx, user) {
  const m = rule.match;
  if (m.method && m.method.toUpperCase() !== ctx.method) return false;
  if (rule.regex && !rule.regex.test(ctx.path)) return false;
  if (m.user && (!user || m.user.toLowerCase() !== user.toLowerCase())) return false;
  if (m.inBatch !== undefined && !!m.inBatch !== !!ctx.inBatch) return false;
  if (m.port && m.port !== ctx.portKind) return false;
  if (m.media !== undefined && !!m.media !== isMedia(ctx)) return false;
  if (m.call && m.call !== methodOf(ctx)) return false;
  for (const [k, v] of Object.entries(m.query || {})) {
    if (ctx.query.get(k) !== String(v)) return false;
  }
  return true;
}

// A request for content: a download (alt=media), an export or an export link.
function isMedia(ctx) {
  return (ctx.query && ctx.query.get('alt') === 'media') || /\/export$/.test(ctx.path || '') || /^\/feeds\/download\//.test(ctx.path || '');
}

// Google's own refusals, by name (fault.preset): status, message, the legacy reason and domain,
// and the ErrorInfo reason the newer form carries. SERVICE and PROJECT are filled in per call.
const PRESETS = {
  quota: {
    status: 429, reason: 'rateLimitExceeded', domain: 'global', info: 'RATE_LIMIT_EXCEEDED',
    message: "Quota exceeded for quota metric 'Queries' and limit 'Queries per minute per user' of service 'SERVICE' for consumer 'project_number:PROJECT'.",
  },
  rateLimit: { status: 429, reason: 'rateLimitExceeded', domain: 'global', info: 'RATE_LIMIT_EXCEEDED', message: 'Too many concurrent requests for user.' },
  // The project's rate, as Drive and Gmail answer it with a 403.
  projectRateLimit: { status: 403, reason: 'rateLimitExceeded', domain: 'usageLimits', info: 'RATE_LIMIT_EXCEEDED', message: 'Rate Limit Exceeded' },
  userRateLimit: {
    status: 403, reason: 'userRateLimitExceeded', domain: 'usageLimits', info: 'RATE_LIMIT_EXCEEDED',
    message: 'User Rate Limit Exceeded. Rate of requests for user exceed configured project quota. You may consider re-evaluating expected per-user traffic to the API and adjust project quota limits accordingly. You may monitor aggregate quota usage and adjust limits in the API Console: https://console.developers.google.com/apis/api/SERVICE/quotas?project=PROJECT',
  },
  dailyLimit: { status: 403, reason: 'dailyLimitExceeded', domain: 'usageLimits', info: 'RATE_LIMIT_EXCEEDED', message: 'Daily Limit Exceeded' },
  backend: { status: 500, reason: 'backendError', domain: 'global', info: 'BACKEND_ERROR', message: 'Backend Error' },
  unavailable: { status: 503, reason: 'backendError', domain: 'global', info: 'SERVICE_UNAVAILABLE', message: 'The service is currently unavailable.' },
  abusive: { status: 403, reason: 'cannotDownloadAbusiveFile', domain: 'global', info: 'CANNOT_DOWNLOAD_ABUSIVE_FILE',
    message: 'This file has been identified as malware or spam and cannot be downloaded.' },
  exportSizeLimit: { status: 403, reason: 'exportSizeLimitExceeded', domain: 'global', info: 'EXPORT_SIZE_LIMIT_EXCEEDED',
    message: 'This file is too large to be exported.' },
  notDownloadable: { status: 403, reason: 'fileNotDownloadable', domain: 'global', info: 'FILE_NOT_DOWNLOADABLE',
    message: 'Only files with binary content can be downloaded. Use Export with Docs Editors files.' },
};
const PROJECT = '104200000000';
const SERVICES = { gmail: 'gmail', drive: 'drive', calendar: 'calendar-json', tasks: 'tasks', v1: 'people', admin: 'admin', storage: 'storage' };

function serviceOf(ctx) {
  const first = (ctx.path || '').split('/').filter(Boolean);
  const name = first[0] === 'batch' || first[0] === 'upload' ? first[1] : first[0];
  return (SERVICES[name] || name || 'www') + '.googleapis.com';
}

// The answer of an error or raw fault; null for faults that shape the transfer instead. An error
// takes the classic form (errors[] with domain and reason) unless fault.form is "status" (status
// and an ErrorInfo in details, no errors[]).
function faultResponse(fault, ctx = {}) {
  switch (fault.kind) {
    case 'error': {
      const preset = PRESETS[fault.preset] || {};
      if (fault.form === 'docs' || fault.form === 'html') return printedRefusal(fault, preset, ctx);
      const service = serviceOf(ctx);
      const message = (fault.message || preset.message || 'Backend Error').replace(/SERVICE/g, service).replace(/PROJECT/g, PROJECT);
      const form = fault.form === 'status' ? 'status' : 'classic';
      const metadata = fault.metadata || (preset.info === 'RATE_LIMIT_EXCEEDED'
        ? { service, consumer: 'projects/' + PROJECT, quota_metric: service + '/default', quota_limit: 'DefaultPerMinutePerUser', quota_limit_value: '15000', quota_location: 'global' }
        : { service });
      const e = new ApiError(fault.status || preset.status || 500, message, fault.reason || preset.reason || 'backendError', {
        domain: fault.domain || preset.domain,
        status: fault.statusText,
        noErrors: fault.noErrors,
        headers: fault.headers,
        form,
        info: { reason: fault.infoReason || preset.info || String(fault.reason || 'backendError').replace(/([a-z])([A-Z])/g, '$1_$2').toUpperCase(),
          domain: fault.infoDomain || 'googleapis.com', metadata },
      });
      return e;
    }
    case 'oauthError':
      return json(fault.status || 400, { error: fault.error || 'invalid_grant', error_description: fault.description || 'Invalid grant' });
    case 'raw':
      return { status: fault.status || 500, headers: fault.headers || { 'Content-Type': 'text/html' }, body: fault.body || '' };
    default:
      return null;
  }
}

const STATUS_TEXTS = { 403: 'Forbidden', 429: 'Too Many Requests', 500: 'Internal Server Error', 503: 'Service Unavailable' };

// A refusal in a form no JSON reader takes: the classic body as Google's documentation prints
// it, whose error item ends with a trailing comma, or the HTML page Google's front end answers
// with (the reason shows only in the status).
function printedRefusal(fault, preset, ctx) {
  const status = fault.status || preset.status || 500;
  const message = (fault.message || preset.message || 'Backend Error').replace(/SERVICE/g, serviceOf(ctx)).replace(/PROJECT/g, PROJECT);
  const headers = fault.headers || {};
  if (fault.form === 'html') {
    const text = STATUS_TEXTS[status] || 'Error';
    const body = '<!DOCTYPE html>\n<html lang=en>\n  <meta charset=utf-8>\n  <meta name=viewport content="initial-scale=1, minimum-scale=1, width=device-width">\n' +
      `  <title>Error ${status} (${text})!!1</title>\n  <style>\n    *{margin:0;padding:0}html,code{font:15px/22px arial,sans-serif}html{background:#fff;color:#222;padding:15px}body{margin:7% auto 0;max-width:390px;min-height:180px;padding:30px 0 15px}\n  </style>\n` +
      '  <a href=//www.google.com/><span id=logo aria-label=Google></span></a>\n' +
      `  <p><b>${status}.</b> <ins>That\u2019s an error.</ins>\n  <p>We're sorry, but you have sent too many requests to us recently. Please try again later.  <ins>That\u2019s all we know.</ins>\n`;
    return { status, headers: { 'Content-Type': 'text/html; charset=UTF-8', ...headers }, body };
  }
  const reason = fault.reason || preset.reason || 'backendError';
  const domain = fault.domain || preset.domain || 'global';
  const body = '{\n  "error": {\n    "errors": [\n      {\n' +
    `        "domain": ${JSON.stringify(domain)},\n        "reason": ${JSON.stringify(reason)},\n        "message": ${JSON.stringify(message)},\n` +
    `      }\n    ],\n    "code": ${status},\n    "message": ${JSON.stringify(message)}\n  }\n}\n`;
  return { status, headers: { 'Content-Type': 'application/json; charset=UTF-8', ...headers }, body };
}

module.exports = { Faults, faultResponse };
