// Per-user quota counting, off until a test turns it on: every call (every batch part, never the
// batch itself) costs units by its method, and a user's units are counted over the last sixty
// seconds. A call that would go over is refused as Gmail refuses it, with a Retry-After of the
// seconds until enough of the user's units fall out of the window. Refused calls cost nothing.
'use strict';
const { ApiError } = require('./util');

const WINDOW_MS = 60000;

// Method names by path (the first that matches); every other call is "<api>.other".
const METHODS = [
  ['POST', /^\/(upload\/)?gmail\/v1\/users\/[^/]+\/messages\/import$/, 'gmail.messages.import'],
  ['POST', /^\/(upload\/)?gmail\/v1\/users\/[^/]+\/messages$/, 'gmail.messages.insert'],
  ['GET', /^\/gmail\/v1\/users\/[^/]+\/messages$/, 'gmail.messages.list'],
  ['GET', /^\/gmail\/v1\/users\/[^/]+\/messages\/[^/]+$/, 'gmail.messages.get'],
  ['POST', /^\/gmail\/v1\/users\/[^/]+\/labels$/, 'gmail.labels.create'],
  ['GET', /^\/gmail\/v1\/users\/[^/]+\/labels$/, 'gmail.labels.list'],
  ['GET', /^\/gmail\/v1\/users\/[^/]+\/history$/, 'gmail.history.list'],
  ['POST', /^\/calendar\/v3\/calendars\/[^/]+\/events$/, 'calendar.events.insert'],
  ['POST', /^\/calendar\/v3\/calendars$/, 'calendar.calendars.insert'],
  ['POST', /^\/v1\/people:createContact$/, 'people.createContact'],
  ['POST', /^\/v1\/people:batchCreateContacts$/, 'people.batchCreateContacts'],
  ['POST', /^\/v1\/contactGroups$/, 'people.contactGroups.create'],
  ['POST', /^\/tasks\/v1\/lists\/[^/]+\/tasks$/, 'tasks.tasks.insert'],
  ['POST', /^\/tasks\/v1\/users\/@me\/lists$/, 'tasks.tasklists.insert'],
  ['POST', /^\/(upload\/)?drive\/v3\/files$/, 'drive.files.create'],
  ['PUT', /^\/upload\/drive\/v3\/files$/, 'drive.files.upload'],
  ['GET', /^\/drive\/v3\/files$/, 'drive.files.list'],
  ['GET', /^\/drive\/v3\/files\/[^/]+\/export$/, 'drive.files.export'],
  ['GET', /^\/drive\/v3\/files\/[^/]+$/, 'drive.files.get'],
  ['GET', /^\/gmail\/v1\/users\/[^/]+\/profile$/, 'gmail.users.getProfile'],
  ['GET', /^\/calendar\/v3\/users\/me\/calendarList$/, 'calendar.calendarList.list'],
  ['GET', /^\/calendar\/v3\/calendars\/[^/]+\/events$/, 'calendar.events.list'],
  ['GET', /^\/tasks\/v1\/users\/@me\/lists$/, 'tasks.tasklists.list'],
  ['GET', /^\/tasks\/v1\/lists\/[^/]+\/tasks$/, 'tasks.tasks.list'],
  ['GET', /^\/v1\/people\/me\/connections$/, 'people.connections.list'],
  ['GET', /^\/v1\/contactGroups$/, 'people.contactGroups.list'],
  ['GET', /^\/admin\/directory\/v1\/customer\/[^/]+\/orgunits$/, 'directory.orgunits.list'],
  ['GET', /^\/admin\/directory\/v1\/users$/, 'directory.users.list'],
  ['GET', /^\/admin\/directory\/v1\/users\/[^/]+\/photos\/thumbnail$/, 'directory.users.photos.get'],
];

// Gmail's published costs; every other method costs 1.
const DEFAULT_COSTS = {
  'gmail.messages.insert': 25, 'gmail.messages.import': 25, 'gmail.messages.get': 5, 'gmail.messages.list': 5,
  'gmail.labels.create': 5, 'gmail.history.list': 2,
};

function methodOf(ctx) {
  for (const [method, re, name] of METHODS) {
    if (method !== ctx.method || !re.test(ctx.path)) continue;
    // A file's content is a download of its own: Drive counts and limits it apart.
    if (name === 'drive.files.get' && ctx.query && ctx.query.get('alt') === 'media') return 'drive.files.download';
    return name;
  }
  const parts = ctx.path.split('/').filter(Boolean);
  const api = parts[0] === 'upload' ? parts[1] : parts[0] === 'v1' ? 'people' : parts[0];
  return (api || 'www') + '.other';
}

class Quota {
  constructor() {
    this.off();
  }

  off() {
    this.limit = 0;
    this.costs = { ...DEFAULT_COSTS };
    this.users = new Map();
    this.shift = 0; // ms the windows were moved on by advance()
  }

  configure(spec) {
    const limit = Number(spec.unitsPerMinute);
    if (!Number.isFinite(limit) || limit <= 0) throw new ApiError(400, 'unitsPerMinute must be a positive number');
    this.limit = limit;
    this.costs = { ...DEFAULT_COSTS, ...(spec.costs || {}) };
  }

  now() {
    return Date.now() + this.shift;
  }

  // Moves every window on by ms, as if that much time had passed (tests take no sleeps).
  advance(ms) {
    this.shift += Math.max(0, Number(ms) || 0);
  }

  record(user) {
    const key = user.toLowerCase();
    let r = this.users.get(key);
    if (!r) {
      r = { spent: [], total: 0, refused: 0 };
      this.users.set(key, r);
    }
    const horizon = this.now() - WINDOW_MS;
    while (r.spent.length && r.spent[0].at <= horizon) r.spent.shift();
    return r;
  }

  // Counts the call, or returns the refusal when it would go over the user's minute.
  take(ctx, user) {
    if (!this.limit || !user) return null;
    const method = methodOf(ctx);
    const cost = Number(this.costs[method] !== undefined ? this.costs[method] : 1);
    const r = this.record(user);
    const used = r.spent.reduce((sum, e) => sum + e.units, 0);
    if (used + cost <= this.limit) {
      r.spent.push({ at: this.now(), units: cost });
      r.total += cost;
      return null;
    }
    r.refused++;
    return refusal(this.retryAfter(r, used, cost), ctx);
  }

  // Seconds until enough of the window's units expire for this cost (a whole minute when the
  // cost alone is over the limit).
  retryAfter(r, used, cost) {
    let free = this.limit - used;
    for (const e of r.spent) {
      free += e.units;
      if (free >= cost) return Math.max(1, Math.ceil((e.at + WINDOW_MS - this.now()) / 1000));
    }
    return WINDOW_MS / 1000;
  }

  report() {
    const users = {};
    for (const key of this.users.keys()) {
      const r = this.record(key);
      users[key] = { lastMinute: r.spent.reduce((sum, e) => sum + e.units, 0), total: r.total, refused: r.refused };
    }
    return { enabled: this.limit > 0, unitsPerMinute: this.limit, costs: this.costs, users };
  }
}

// Gmail's per-user refusal: 429 rateLimitExceeded "User-rate limit exceeded." with a time to
// retry. The domain (usageLimits) follows Gmail's 403 per-user refusal; it is not confirmed for
// the 429. People's errors carry no errors[] list.
function refusal(seconds, ctx) {
  return new ApiError(429, 'User-rate limit exceeded.', 'rateLimitExceeded', {
    domain: 'usageLimits',
    noErrors: /^\/v1\//.test(ctx.path),
    headers: { 'Retry-After': String(seconds) },
  });
}

module.exports = { Quota, methodOf };
