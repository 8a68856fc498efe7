// The fake's own control endpoints under /__admin/ (no authentication: loopback test rig only).
//   POST   /__admin/seed                      merge a fixture document (users, buckets, ...)
//   POST   /__admin/faults                    add a fault rule -> {id}
//   GET    /__admin/faults/ID                 the rule's counters {seen, hits}
//   DELETE /__admin/faults[/ID][?user=U]      remove rules
//   GET    /__admin/log?since=N&user=U&path=R the request log (batch parts included)
//   GET    /__admin/seq                       the last log sequence number
//   POST   /__admin/tokens/revoke[?user=U]    access tokens stop working (API 401)
//   POST   /__admin/settings                  {tokenLifetime}
//   POST   /__admin/latency                   {ms, user?}: every answer (to that user's calls)
//                                             waits ms first; ms 0 ends it
//   DELETE /__admin/latency                   no latency for anyone
//   POST   /__admin/gmail/USER/generate       {count, size} -> {ids}
//   POST   /__admin/gmail/USER/messages       one message {raw, labelIds, ...} -> {id, historyId}
//   POST   /__admin/gmail/USER/delete         {id}
//   POST   /__admin/gmail/USER/expire-history older start ids answer 404 -> {historyId}
//   POST   /__admin/generate                  {seed, users, messagesPerUser, eventsPerUser,
//                                             contactsPerUser, tasksPerUser, prefix, domain}: a
//                                             whole domain made from the seed -> {users}
//   POST   /__admin/mutate                    {seed, user | sharedDrive, newMessages, relabel,
//                                             deletes, events, tasks, contacts, emptyCalendar,
//                                             expireHistory, drive}: the changes between two
//                                             runs (lib/generator.js)
//   .../__admin/drives, /__admin/drive/...     shared drives and Drive files (apis/drive.js,
//                                             apis/drive_admin.js)
//   POST   /__admin/uploads/expire            every open upload session answers 404
//   GET    /__admin/users/USER                the user's data, for checks after restores
//   POST   /__admin/users/USER/remove         the user leaves the directory
//   POST   /__admin/users/USER/move           {orgUnitPath}
//   POST   /__admin/users/USER/suspend        {suspended} (true when absent)
//   POST   /__admin/users/USER/photo          {mimeType, data | dataBase64, padding}
//   POST   /__admin/customers                 {domain}: a customer of its own with that domain
//                                             and its administrator admin@DOMAIN -> {customerId,
//                                             domain, adminEmail}
//   GET    /__admin/buckets/NAME              the bucket's objects with their content
//   GET    /__admin/written[?user=U]          {entries}: the requests that wrote something
//                                             (lib/written.js; README.md names the members)
//   DELETE /__admin/written                   forgets them
//   POST   /__admin/quota                     {unitsPerMinute, costs?}: per-user quota counting
//                                             on (lib/quota.js) -> the report below
//   GET    /__admin/quota                     {enabled, unitsPerMinute, costs, users: {U:
//                                             {lastMinute, total, refused}}}
//   POST   /__admin/quota/advance             {seconds}: the minute windows move on that much
//   DELETE /__admin/quota                     counting off, counts forgotten
//   POST   /__admin/upload-sink               {enabled}: Drive uploads keep size and checksums
//                                             only (lib/upload_store.js) -> {enabled}
//   DELETE /__admin/upload-sink               the sink off
'use strict';
const { ApiError, json } = require('./util');
const { addMessage, deleteMessage, generateMessages, rawText } = require('./state');
const generator = require('./generator');

function body(ctx) {
  if (!ctx.body || ctx.body.length === 0) return {};
  return JSON.parse(ctx.body.toString('utf8'));
}

function userOrThrow(app, email) {
  const user = app.state.user(decodeURIComponent(email));
  if (!user) throw new ApiError(404, 'no such user ' + email);
  return user;
}

function dumpUser(user) {
  const box = user.gmail;
  return {
    id: user.id,
    primaryEmail: user.primaryEmail,
    gmail: {
      historyId: String(box.historyId),
      labels: [...box.labels.values()],
      messages: [...box.messages.values()].map((m) => ({
        id: m.id, threadId: m.threadId, labelIds: m.labelIds, internalDate: m.internalDate, raw: rawText(m),
      })),
    },
    drive: {
      rootId: user.drive.rootId,
      // Held bytes only: content made from a seed is read through /__admin/drive/ instead.
      files: [...user.drive.files.values()].map((f) => ({ ...f.resource, content: f.content && f.content.buf ? f.content.buf.toString('base64') : undefined })),
    },
    calendars: [...user.calendar.calendars.values()].map((c) => ({ ...c, events: [...c.events.values()] })),
    people: user.people,
    taskLists: [...user.tasks.lists.values()],
  };
}

function handle(app, ctx) {
  const parts = ctx.path.split('/').filter(Boolean).slice(1);
  const [area, a, b] = parts;
  const m = ctx.method;
  const state = app.state;
  if (area === 'health') return json(200, { ok: true });
  if (area === 'seed' && m === 'POST') {
    const doc = body(ctx);
    state.seed(doc);
    return json(200, { users: (doc.users || []).map((u) => ({ primaryEmail: u.primaryEmail, id: state.user(u.primaryEmail).id })) });
  }
  if (area === 'faults') {
    if (m === 'POST') return json(200, { id: app.faults.add(body(ctx)).id });
    if (m === 'GET' && a) {
      const rule = app.faults.get(Number(a));
      if (!rule) throw new ApiError(404, 'no such rule');
      return json(200, { seen: rule.seen, hits: rule.hits });
    }
    if (m === 'DELETE') {
      if (a) app.faults.remove(Number(a));
      else app.faults.clear(ctx.query.get('user'));
      return json(200, {});
    }
  }
  if (area === 'log' && m === 'GET') {
    const since = Number(ctx.query.get('since') || 0);
    const user = (ctx.query.get('user') || '').toLowerCase();
    const re = ctx.query.get('path') ? new RegExp(ctx.query.get('path')) : null;
    const entries = app.log.filter((e) => e.seq > since && (!user || (e.user || '').toLowerCase() === user) && (!re || re.test(e.path)));
    return json(200, { entries });
  }
  if (area === 'seq') return json(200, { seq: app.seq });
  if (area === 'tokens' && a === 'revoke' && m === 'POST') {
    const user = (ctx.query.get('user') || '').toLowerCase();
    for (const [token, record] of state.tokens) {
      if (!user || (record.sub || record.serviceAccount || '').toLowerCase() === user) state.tokens.delete(token);
    }
    return json(200, {});
  }
  if (area === 'latency') {
    if (m === 'DELETE') {
      app.latency = { all: 0, users: new Map() };
      return json(200, {});
    }
    if (m === 'POST') {
      const req = body(ctx);
      const ms = Math.max(0, Number(req.ms) || 0);
      if (req.user) {
        if (ms) app.latency.users.set(String(req.user).toLowerCase(), ms);
        else app.latency.users.delete(String(req.user).toLowerCase());
      } else {
        app.latency.all = ms;
      }
      return json(200, { all: app.latency.all, users: Object.fromEntries(app.latency.users) });
    }
  }
  if (area === 'settings' && m === 'POST') {
    Object.assign(state.settings, body(ctx));
    return json(200, state.settings);
  }
  if (area === 'gmail' && m === 'POST') {
    const box = userOrThrow(app, a).gmail;
    const req = body(ctx);
    if (b === 'generate') return json(200, { ids: generateMessages(box, req), historyId: String(box.historyId) });
    if (b === 'messages') {
      const msg = addMessage(box, req);
      return json(200, { id: msg.id, historyId: msg.historyId });
    }
    if (b === 'delete') return json(200, { deleted: deleteMessage(box, req.id), historyId: String(box.historyId) });
    if (b === 'expire-history') {
      box.historyFloor = box.historyId;
      return json(200, { historyId: String(box.historyId) });
    }
  }
  if ((area === 'generate' || area === 'mutate') && m === 'POST') {
    try {
      if (area === 'generate') return json(200, { users: generator.generate(state, body(ctx)) });
      return json(200, generator.mutate(state, body(ctx)));
    } catch (e) {
      throw new ApiError(e.code || 400, e.message);
    }
  }
  if (area === 'uploads' && a === 'expire' && m === 'POST') {
    for (const s of state.uploads.values()) s.expired = true;
    return json(200, {});
  }
  if (area === 'users' && m === 'GET') return json(200, dumpUser(userOrThrow(app, a)));
  if (area === 'users' && m === 'POST') {
    const user = userOrThrow(app, a);
    const req = body(ctx);
    if (b === 'remove') state.removeUser(user);
    else if (b === 'move') user.orgUnitPath = req.orgUnitPath;
    else if (b === 'suspend') user.suspended = req.suspended === undefined ? true : !!req.suspended;
    else if (b === 'photo') state.setPhoto(user, req);
    else throw new ApiError(404, 'unknown admin call ' + ctx.method + ' ' + ctx.path);
    return json(200, { id: user.id, primaryEmail: user.primaryEmail });
  }
  if (area === 'customers' && m === 'POST') {
    const req = body(ctx);
    if (!req.domain) throw new ApiError(400, 'a customer needs a domain');
    const customer = state.addCustomer({ domains: [req.domain] });
    const adminEmail = 'admin@' + req.domain.toLowerCase();
    state.addUser({ primaryEmail: adminEmail, name: { fullName: 'Admin ' + req.domain }, orgUnitPath: '/', isAdmin: true });
    return json(200, { customerId: customer.id, domain: req.domain.toLowerCase(), adminEmail });
  }
  if (area === 'written') {
    if (m === 'GET') return json(200, { entries: app.written.list(ctx.query.get('user')) });
    if (m === 'DELETE') {
      app.written.clear();
      return json(200, {});
    }
  }
  if (area === 'quota') {
    if (m === 'POST' && a === 'advance') app.quota.advance(Number(body(ctx).seconds || 0) * 1000);
    else if (m === 'POST' && !a) app.quota.configure(body(ctx));
    else if (m === 'DELETE' && !a) app.quota.off();
    else if (m !== 'GET' || a) throw new ApiError(404, 'unknown admin call ' + ctx.method + ' ' + ctx.path);
    return json(200, app.quota.report());
  }
  if (area === 'upload-sink' && (m === 'POST' || m === 'DELETE')) {
    state.uploadSink = m === 'POST' && body(ctx).enabled === true;
    return json(200, { enabled: state.uploadSink });
  }
  if (area === 'buckets' && m === 'GET') {
    const bucket = state.buckets.get(decodeURIComponent(a));
    if (!bucket) throw new ApiError(404, 'no such bucket');
    return json(200, {
      uniform: bucket.uniform,
      objects: [...bucket.objects.values()].map((o) => ({ name: o.name, contentType: o.contentType, acl: o.acl, metadata: o.metadata,
        contentDisposition: o.contentDisposition, data: o.data.toString('base64') })),
    });
  }
  throw new ApiError(404, 'unknown admin call ' + ctx.method + ' ' + ctx.path);
}

module.exports = { handle };
