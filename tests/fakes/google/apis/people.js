// People v1: connections (personFields required; an unknown path is refused with 400
// INVALID_ARGUMENT), people:batchGet, contact groups (list, get with maxMembers, create),
// createContact and batchCreateContacts with a per-person status; new contacts join the groups
// their memberships name (apis/people_members.js). Errors carry no errors[] list, as People's do. A "shape" fault on batchCreateContacts
// changes the answer: statuses {index: code} sets single people's status, keep n keeps only the
// first n answers, omit leaves the list out.
'use strict';
const { ApiError, json, page, parseJsonBody } = require('../lib/util');
const fields = require('../lib/fields');
const { actingUser, SCOPE } = require('../lib/oauth');
const { newGroup, newPerson } = require('../lib/state');
const { memberships, join, members, groupOf } = require('./people_members');

const READ = [SCOPE + 'contacts', SCOPE + 'contacts.readonly'];
const WRITE = [SCOPE + 'contacts'];
// The paths People takes in personFields and readMask; the retired braggingRights,
// relationshipInterests, relationshipStatuses, residences and taglines are refused like any
// unknown path.
const PERSON_FIELDS = new Set(('addresses ageRanges biographies birthdays calendarUrls clientData coverPhotos ' +
  'emailAddresses events externalIds genders imClients interests locales locations memberships metadata miscKeywords names ' +
  'nicknames occupations organizations phoneNumbers photos relations sipAddresses skills urls userDefined').split(' '));

function peopleError(code, message, status) {
  return new ApiError(code, message, 'invalid', { status, noErrors: true });
}

function mask(text, name) {
  if (!text) throw peopleError(400, `${name} mask is required. Please specify one or more valid paths. Valid paths are documented at https://developers.google.com/people/api/rest/v1/people/get.`, 'INVALID_ARGUMENT');
  const paths = text.split(',').map((s) => s.trim()).filter(Boolean);
  for (const p of paths) {
    if (!PERSON_FIELDS.has(p)) throw peopleError(400, `Invalid ${name} mask path: "${p}". Valid paths are documented at https://developers.google.com/people/api/rest/v1/people/get.`, 'INVALID_ARGUMENT');
  }
  return paths;
}

function project(person, paths) {
  const out = { resourceName: person.resourceName, etag: person.etag };
  for (const p of paths) if (person[p] !== undefined) out[p] = person[p];
  return out;
}

// A contact as People stores it: server-set members dropped, memberships resolved.
function newContact(user, spec) {
  const person = { ...(spec || {}) };
  for (const k of ['resourceName', 'etag', 'metadata']) delete person[k];
  person.memberships = memberships(user, person);
  return newPerson(person);
}

function store(user, person) {
  user.people.connections.push(person);
  join(user, person);
}

const BATCH_GET_LIMIT = 200;

function register(app, state) {
  const me = (ctx) => actingUser(state, ctx, 'me', 'people');

  app.route('GET', /^\/v1\/people\/([^/]+)\/connections$/, READ, (ctx, m) => {
    if (decodeURIComponent(m[1]) !== 'me') throw peopleError(400, 'Must be a valid resource name of the form people/me.', 'INVALID_ARGUMENT');
    const user = me(ctx);
    const paths = mask(ctx.query.get('personFields'), 'personFields');
    const p = page(user.people.connections, ctx.query, 'pageSize', 100, 1000, ctx);
    const answer = {};
    if (p.items.length) answer.connections = p.items.map((x) => project(x, paths));
    if (p.next) answer.nextPageToken = p.next;
    answer.totalPeople = user.people.connections.length;
    answer.totalItems = user.people.connections.length;
    return json(200, fields.apply(ctx, answer));
  });

  app.route('GET', /^\/v1\/contactGroups$/, READ, (ctx) => {
    const user = me(ctx);
    const p = page(user.people.contactGroups, ctx.query, 'pageSize', 30, 1000, ctx);
    const answer = {};
    if (p.items.length) answer.contactGroups = p.items;
    answer.totalItems = user.people.contactGroups.length;
    if (p.next) answer.nextPageToken = p.next;
    return json(200, fields.apply(ctx, answer));
  });

  app.route('POST', /^\/v1\/contactGroups$/, WRITE, (ctx) => {
    const user = me(ctx);
    const body = parseJsonBody(ctx);
    const name = body.contactGroup && String(body.contactGroup.name || '').trim();
    if (!name) throw peopleError(400, 'Contact group name must not be empty.', 'INVALID_ARGUMENT');
    if (user.people.contactGroups.some((g) => g.name === name)) throw peopleError(409, 'Contact group name already exists.', 'ALREADY_EXISTS');
    const group = newGroup({ name });
    user.people.contactGroups.push(group);
    return json(200, group);
  });

  app.route('GET', /^\/v1\/contactGroups\/([^/:]+)$/, READ, (ctx, m) => {
    const user = me(ctx);
    const group = groupOf(user, 'contactGroups/' + decodeURIComponent(m[1]));
    if (!group) throw peopleError(404, 'Requested entity was not found.', 'NOT_FOUND');
    const max = Number(ctx.query.get('maxMembers') || 0);
    if (!Number.isInteger(max) || max < 0) throw peopleError(400, 'Invalid maxMembers.', 'INVALID_ARGUMENT');
    const all = members(user, group);
    const answer = { ...group, memberCount: all.length };
    if (max > 0 && all.length) answer.memberResourceNames = all.slice(0, max).map((p) => p.resourceName);
    return json(200, fields.apply(ctx, answer));
  });

  app.route('GET', /^\/v1\/people:batchGet$/, READ, (ctx) => {
    const user = me(ctx);
    const paths = mask(ctx.query.get('personFields'), 'personFields');
    const names = ctx.query.getAll('resourceNames');
    if (names.length === 0) throw peopleError(400, 'Request must contain at least one resource name.', 'INVALID_ARGUMENT');
    if (names.length > BATCH_GET_LIMIT) throw peopleError(400, `Too many resource names in the request. The maximum is ${BATCH_GET_LIMIT}.`, 'INVALID_ARGUMENT');
    const responses = names.map((name) => {
      const person = user.people.connections.find((p) => p.resourceName === name);
      if (!person) return { httpStatusCode: 404, status: { code: 5, message: 'Requested entity was not found.' }, requestedResourceName: name };
      return { httpStatusCode: 200, person: project(person, paths), requestedResourceName: name };
    });
    return json(200, { responses });
  });

  app.route('POST', /^\/v1\/people:createContact$/, WRITE, (ctx) => {
    const user = me(ctx);
    const text = ctx.query.get('personFields');
    const paths = text ? mask(text, 'personFields') : [...PERSON_FIELDS];
    const person = newContact(user, parseJsonBody(ctx));
    store(user, person);
    return json(200, project(person, paths));
  });

  app.route('POST', /^\/v1\/people:batchCreateContacts$/, WRITE, (ctx) => {
    const user = me(ctx);
    const body = parseJsonBody(ctx);
    const paths = mask(body.readMask, 'readMask');
    const contacts = body.contacts || [];
    if (contacts.length === 0) throw peopleError(400, 'Request must contain at least one contact.', 'INVALID_ARGUMENT');
    if (contacts.length > 200) throw peopleError(400, 'Too many contacts in the request. The maximum is 200.', 'INVALID_ARGUMENT');
    const shape = ctx.fault && ctx.fault.kind === 'shape' ? ctx.fault : {};
    const people = contacts.map((c) => newContact(user, c.contactPerson)); // any bad membership refuses the whole call
    const created = people.map((person, i) => {
      const status = (shape.statuses || {})[i];
      if (status && status !== 200) return { httpStatusCode: status, status: { code: 6, message: 'Failed to create contact' } };
      store(user, person);
      return { httpStatusCode: 200, person: project(person, paths) };
    });
    ctx.written = { id: created.filter((c) => c.person).map((c) => c.person.resourceName) };
    if (shape.omit) return json(200, {});
    return json(200, { createdPeople: shape.keep !== undefined ? created.slice(0, shape.keep) : created });
  });
}

module.exports = { register };
