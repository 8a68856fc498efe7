// Calendar v3: calendar list (with its access-role filter and hidden entries), events list
// (cancelled events left out as Google does, cancelled recurring exceptions kept), calendar and
// event inserts (conference data kept only with conferenceDataVersion=1, attachments only with
// supportsAttachments=true; sendUpdates shows in the write dump).
'use strict';
const { ApiError, json, page, parseJsonBody, boolParam, isoNow, newId } = require('../lib/util');
const fields = require('../lib/fields');
const { actingUser, SCOPE } = require('../lib/oauth');
const { addEvent } = require('../lib/state');

const C = SCOPE + 'calendar';
const LIST_READ = [C, C + '.readonly', C + '.calendarlist', C + '.calendarlist.readonly'];
const EVENTS_READ = [C, C + '.readonly', C + '.events', C + '.events.readonly'];
const EVENTS_WRITE = [C, C + '.events'];
const ROLES = ['freeBusyReader', 'reader', 'writer', 'owner'];

const ENTRY_SCHEMA = {};
for (const n of ('kind etag id summary description location timeZone summaryOverride colorId backgroundColor foregroundColor ' +
  'hidden selected accessRole defaultReminders notificationSettings primary deleted conferenceProperties').split(' ')) ENTRY_SCHEMA[n] = true;
const LIST_SCHEMA = { kind: true, etag: true, nextPageToken: true, nextSyncToken: true, items: ENTRY_SCHEMA };

const notFound = () => new ApiError(404, 'Not Found', 'notFound');

function calendarOf(user, id) {
  const cal = id === 'primary' ? [...user.calendar.calendars.values()].find((c) => c.primary) : user.calendar.calendars.get(id);
  if (!cal) throw notFound();
  return cal;
}

function entry(cal) {
  const e = { kind: 'calendar#calendarListEntry', etag: cal.etag, id: cal.id, summary: cal.summary, timeZone: cal.timeZone, accessRole: cal.accessRole,
    defaultReminders: [] };
  if (cal.description !== undefined) e.description = cal.description;
  if (cal.primary) e.primary = true;
  if (cal.hidden) e.hidden = true;
  return e;
}

function register(app, state) {
  const me = (ctx) => actingUser(state, ctx, 'me', 'calendar');

  app.route('GET', /^\/calendar\/v3\/users\/me\/calendarList$/, LIST_READ, (ctx) => {
    const user = me(ctx);
    const min = ROLES.indexOf(ctx.query.get('minAccessRole') || 'freeBusyReader');
    if (min < 0) throw new ApiError(400, 'Invalid value for minAccessRole', 'invalidParameter', { location: 'minAccessRole' });
    const hidden = boolParam(ctx.query, 'showHidden', false);
    const list = [...user.calendar.calendars.values()].filter((c) => ROLES.indexOf(c.accessRole) >= min && (hidden || !c.hidden));
    const p = page(list, ctx.query, 'maxResults', 100, 250, ctx);
    const answer = { kind: 'calendar#calendarList', etag: '"list"', items: p.items.map(entry) };
    if (p.next) answer.nextPageToken = p.next;
    else answer.nextSyncToken = 'sync-' + newId('', 4);
    return json(200, fields.apply(ctx, answer, LIST_SCHEMA));
  });

  app.route('GET', /^\/calendar\/v3\/users\/me\/calendarList\/([^/]+)$/, LIST_READ, (ctx, m) => {
    const cal = calendarOf(me(ctx), decodeURIComponent(m[1]));
    return json(200, fields.apply(ctx, entry(cal), ENTRY_SCHEMA));
  });

  app.route('GET', /^\/calendar\/v3\/calendars\/([^/]+)\/events$/, EVENTS_READ, (ctx, m) => {
    const cal = calendarOf(me(ctx), decodeURIComponent(m[1]));
    if (ROLES.indexOf(cal.accessRole) < 1) throw new ApiError(403, 'Forbidden', 'forbidden');
    const single = boolParam(ctx.query, 'singleEvents', false);
    const deleted = boolParam(ctx.query, 'showDeleted', false);
    const orderBy = ctx.query.get('orderBy');
    if (orderBy === 'startTime' && !single) throw new ApiError(400, 'The requested ordering is not available for the particular query.', 'invalid', { location: 'orderBy' });
    if (orderBy && orderBy !== 'startTime' && orderBy !== 'updated') throw new ApiError(400, 'Invalid value for orderBy', 'invalidParameter', { location: 'orderBy' });
    let events = [...cal.events.values()].filter((e) => deleted || e.status !== 'cancelled' || (e.recurringEventId && !single));
    if (orderBy === 'updated') events = events.slice().sort((a, b) => (a.updated < b.updated ? -1 : a.updated > b.updated ? 1 : 0));
    const p = page(events, ctx.query, 'maxResults', 250, 2500, ctx);
    const answer = { kind: 'calendar#events', etag: '"events"', summary: cal.summary, updated: isoNow(), timeZone: cal.timeZone,
      accessRole: cal.accessRole, defaultReminders: [], items: p.items };
    if (p.next) answer.nextPageToken = p.next;
    else answer.nextSyncToken = 'sync-' + newId('', 4);
    return json(200, fields.apply(ctx, answer));
  });

  app.route('POST', /^\/calendar\/v3\/calendars$/, [C], (ctx) => {
    const user = me(ctx);
    const body = parseJsonBody(ctx);
    if (!body.summary) throw new ApiError(400, 'Missing title.', 'required');
    const cal = state.addCalendar(user, { summary: body.summary, description: body.description, timeZone: body.timeZone, accessRole: 'owner' });
    const res = { kind: 'calendar#calendar', etag: cal.etag, id: cal.id, summary: cal.summary, timeZone: cal.timeZone };
    if (cal.description !== undefined) res.description = cal.description;
    return json(200, fields.apply(ctx, res));
  });

  app.route('POST', /^\/calendar\/v3\/calendars\/([^/]+)\/events$/, EVENTS_WRITE, (ctx, m) => {
    const cal = calendarOf(me(ctx), decodeURIComponent(m[1]));
    if (ROLES.indexOf(cal.accessRole) < 2) throw new ApiError(403, 'You need to have writer access to this calendar.', 'requiredAccessLevel');
    const body = parseJsonBody(ctx);
    if (!body.start) throw new ApiError(400, 'Missing start time.', 'required');
    if (!body.end) throw new ApiError(400, 'Missing end time.', 'required');
    if (body.id !== undefined) {
      if (!/^[a-v0-9]{5,1024}$/.test(body.id)) throw new ApiError(400, 'Invalid resource id value.', 'invalid');
      if (cal.events.has(body.id)) throw new ApiError(409, 'The requested identifier already exists.', 'duplicate');
    }
    const ev = { ...body };
    for (const k of ['kind', 'etag', 'htmlLink', 'created', 'updated', 'creator', 'organizer']) delete ev[k];
    // Google keeps these only for clients that say they handle them.
    const version = ctx.query.get('conferenceDataVersion') || '0';
    if (version !== '0' && version !== '1') throw new ApiError(400, 'Invalid conference data version.', 'invalid', { location: 'conferenceDataVersion' });
    if (version !== '1') delete ev.conferenceData;
    if (!boolParam(ctx.query, 'supportsAttachments', false)) delete ev.attachments;
    const created = addEvent(cal, ev);
    created.htmlLink = 'https://calendar.example.invalid/event?eid=' + created.id;
    return json(200, fields.apply(ctx, created));
  });
}

module.exports = { register };
