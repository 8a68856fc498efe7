// Fault rules set by tests through the admin endpoint. A rule matches requests (batch parts
// included) by method, path pattern, acting user, query values and batch membership; it lets
// `skip` matches pass, then applies its fault to the next `times` matches (-1: every match).
// Rules are tried in the order they were added; the first that applies takes the request, and
// the rules after it do not see (or count) that request.
//
// Fault kinds: error (Google's envelope with a chosen status, reason and message), oauthError
// (the token endpoint's flat body), raw (a literal answer), cut (the connection closes after
// `after` body bytes), stall (the body stops after `after` bytes and the connection stays open),
// drop (no answer: a batch part is left out, a plain request loses its connection), emptyPage
// (a list answers an empty page that still carries a page token), persistLess (a resumable
// chunk keeps at most `bytes` bytes), shape (People's batchCreateContacts answer changed, see
// apis/people.js).
'use strict';
const { ApiError, json } = require('./util');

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

  // The fault to apply to this request, if any; counts the match.
  take(ctx, user) {
    if (this.rules.length === 0) return null;
    for (const rule of this.rules) {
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
  for (const [k, v] of Object.entries(m.query || {})) {
    if (ctx.query.get(k) !== String(v)) return false;
  }
  return true;
}

// The answer of an error or raw fault; null for faults that shape the transfer instead.
function faultResponse(fault) {
  switch (fault.kind) {
    case 'error': {
      const e = new ApiError(fault.status || 500, fault.message || 'Backend Error', fault.reason || 'backendError', {
        domain: fault.domain,
        status: fault.statusText,
        noErrors: fault.noErrors,
        headers: fault.headers,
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

module.exports = { Faults, faultResponse };
