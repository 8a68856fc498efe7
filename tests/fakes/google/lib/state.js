// The fake's whole world in memory: the customers with their domains and organisational units,
// service accounts with their delegated scopes, users with their mailboxes, drives, calendars,
// contacts and task lists, shared drives and Cloud Storage buckets. seed() merges a fixture
// document into it; tests add their own users (or whole customers) through the admin endpoint
// so that concurrent tests never share data. A user belongs to the customer that owns its
// address's domain; the default customer takes every domain no other customer owns.
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { newId, isoNow } = require('./util');
const driveStore = require('./drive_store');

const { FOLDER, NATIVE } = driveStore;

class State {
  constructor() {
    this.customer = { id: 'C0fake000', domains: new Set(), orgUnits: [] };
    this.customers = new Map([[this.customer.id, this.customer]]);
    this.serviceAccounts = new Map();
    this.users = new Map();
    this.usersById = new Map();
    this.sharedDrives = new Map();
    this.buckets = new Map();
    this.tokens = new Map();
    this.uploads = new Map();
    this.settings = { tokenLifetime: 3599 };
    this.uploadSink = false; // see lib/upload_store.js
  }

  seed(doc, baseDir) {
    if (doc.customer) {
      if (doc.customer.id && doc.customer.id !== this.customer.id) {
        this.customers.delete(this.customer.id);
        this.customer.id = doc.customer.id;
        this.customers.set(this.customer.id, this.customer);
      }
      for (const d of doc.customer.domains || []) this.customer.domains.add(d.toLowerCase());
    }
    for (const c of doc.customers || []) this.addCustomer(c);
    for (const sa of doc.serviceAccounts || []) this.addServiceAccount(sa, baseDir);
    for (const ou of doc.orgUnits || []) this.addOrgUnit(ou);
    for (const u of doc.users || []) this.addUser(u);
    for (const d of doc.sharedDrives || []) this.addSharedDrive(d);
    for (const b of doc.buckets || []) this.addBucket(b);
    if (doc.settings) Object.assign(this.settings, doc.settings);
  }

  addServiceAccount(sa, baseDir) {
    let pem = sa.publicKeyPem;
    if (!pem && sa.publicKeyFile) pem = fs.readFileSync(path.resolve(baseDir || '.', sa.publicKeyFile), 'utf8');
    if (!pem && sa.privateKeyPem) pem = sa.privateKeyPem;
    const existing = this.serviceAccounts.get(sa.client_email);
    const record = existing || { client_email: sa.client_email };
    if (pem) record.publicKey = crypto.createPublicKey(pem);
    if (sa.private_key_id !== undefined) record.keyId = sa.private_key_id;
    if (sa.client_id !== undefined) record.client_id = sa.client_id;
    if (sa.delegatedScopes !== undefined) record.delegatedScopes = new Set(sa.delegatedScopes);
    if (!record.delegatedScopes) record.delegatedScopes = new Set();
    if (sa.grantMode !== undefined) record.grantMode = sa.grantMode;
    if (sa.echoScope !== undefined) record.echoScope = !!sa.echoScope;
    if (sa.disabled !== undefined) record.disabled = !!sa.disabled;
    this.serviceAccounts.set(sa.client_email, record);
    return record;
  }

  // A customer of its own with its domains, none of which another customer may own yet.
  addCustomer(c) {
    const domains = (c.domains || []).map((d) => d.toLowerCase());
    for (const d of domains) {
      if (this.customerOfDomain(d)) throw new Error('the domain ' + d + ' belongs to a customer already');
    }
    const customer = { id: c.id || 'C0' + newId('', 4), domains: new Set(domains), orgUnits: [] };
    if (this.customers.has(customer.id)) throw new Error('the customer ' + customer.id + ' exists already');
    this.customers.set(customer.id, customer);
    return customer;
  }

  customerOfDomain(domain) {
    for (const c of this.customers.values()) if (c.domains.has(String(domain).toLowerCase())) return c;
    return undefined;
  }

  // ou.domain: the unit belongs to the customer of that domain, else to the default customer.
  addOrgUnit(ou) {
    const customer = ou.domain ? this.customerOfDomain(ou.domain) : this.customer;
    if (!customer) throw new Error('no customer owns the domain ' + ou.domain);
    const unit = {
      kind: 'admin#directory#orgUnit',
      etag: '"' + newId('', 4) + '"',
      name: ou.name,
      description: ou.description !== undefined ? ou.description : '',
      orgUnitPath: ou.orgUnitPath,
      orgUnitId: ou.orgUnitId || 'id:' + newId('', 6),
      parentOrgUnitPath: ou.parentOrgUnitPath || '/',
      parentOrgUnitId: 'id:root',
      blockInheritance: false,
    };
    if (ou.description === null) delete unit.description;
    customer.orgUnits = customer.orgUnits.filter((u) => u.orgUnitPath !== unit.orgUnitPath);
    customer.orgUnits.push(unit);
    return unit;
  }

  user(email) {
    return this.users.get(String(email).toLowerCase());
  }

  addUser(u) {
    const email = u.primaryEmail.toLowerCase();
    const domain = email.split('@')[1];
    let user = this.users.get(email);
    if (!user) {
      const customer = (domain && this.customerOfDomain(domain)) || this.customer;
      if (domain) customer.domains.add(domain);
      user = {
        id: u.id || String(100000000000000000000n + BigInt(this.users.size + 1) * 7919n + BigInt(crypto.randomInt(1, 1e9))),
        primaryEmail: u.primaryEmail,
        customer,
        gmail: newMailbox(),
        drive: null,
        calendar: { calendars: new Map() },
        people: { connections: [], contactGroups: systemGroups() },
        tasks: { lists: new Map() },
      };
      user.drive = { rootId: newId('0A', 6), files: new Map() };
      this.users.set(email, user);
      this.usersById.set(user.id, user);
      // Every user has a primary calendar and a default task list.
      this.addCalendar(user, { id: u.primaryEmail, summary: u.primaryEmail, primary: true, accessRole: 'owner', timeZone: 'UTC' });
      this.addTaskList(user, { title: 'My Tasks' });
    }
    const fullName = (u.name && u.name.fullName) || u.fullName;
    user.name = {
      givenName: (u.name && u.name.givenName) || (fullName || email).split(' ')[0],
      familyName: (u.name && u.name.familyName) || (fullName || '').split(' ').slice(1).join(' '),
      fullName: fullName || email.split('@')[0],
    };
    for (const k of ['orgUnitPath', 'isAdmin', 'suspended', 'lastLoginTime', 'thumbnailPhotoUrl']) {
      if (u[k] !== undefined) user[k] = u[k];
    }
    if (user.isAdmin === undefined) user.isAdmin = false;
    if (user.suspended === undefined) user.suspended = false;
    if (u.photo) this.setPhoto(user, u.photo);
    if (u.gmail) this.seedGmail(user, u.gmail);
    if (u.drive) for (const f of u.drive.files || []) this.addDriveFile(user.drive, f, user);
    if (u.calendar) {
      for (const c of u.calendar.calendars || []) {
        const cal = this.addCalendar(user, c);
        for (const e of c.events || []) addEvent(cal, e);
      }
    }
    if (u.people) {
      for (const g of u.people.contactGroups || []) user.people.contactGroups.push(newGroup(g));
      for (const p of u.people.connections || []) user.people.connections.push(newPerson(p));
    }
    if (u.tasks) {
      for (const l of u.tasks.lists || []) {
        const list = this.addTaskList(user, l);
        for (const t of l.tasks || []) addTask(list, t);
      }
    }
    return user;
  }

  setPhoto(user, p) {
    user.photo = {
      mimeType: p.mimeType || 'image/jpeg',
      padding: p.padding,
      data: Buffer.from(p.dataBase64 || Buffer.from(p.data || 'photo-of-' + user.primaryEmail.toLowerCase()).toString('base64'), 'base64'),
    };
    if (user.thumbnailPhotoUrl === undefined) user.thumbnailPhotoUrl = 'https://lh3.example.invalid/photo/' + user.id;
  }

  // The user leaves the directory; its access tokens stop working.
  removeUser(user) {
    this.users.delete(user.primaryEmail.toLowerCase());
    if (this.usersById.get(user.id) === user) this.usersById.delete(user.id);
    for (const [token, record] of this.tokens) {
      if (record.sub && record.sub.toLowerCase() === user.primaryEmail.toLowerCase()) this.tokens.delete(token);
    }
  }

  // --- Gmail ---
  seedGmail(user, g) {
    const box = user.gmail;
    for (const l of g.labels || []) addLabel(box, l);
    for (const m of g.messages || []) addMessage(box, m);
    if (g.generate) generateMessages(box, g.generate);
    if (g.expireHistory) box.historyFloor = box.historyId;
  }

  // --- Drive ---
  addDriveFile(drive, f, owner, sharedDrive) {
    return driveStore.newFile(this, drive, f, owner, sharedDrive);
  }

  addSharedDrive(d) {
    let drive = this.sharedDrives.get(d.id);
    if (!drive) {
      drive = { id: d.id || newId('0A', 8), name: d.name, createdTime: isoNow(), hidden: !!d.hidden, members: new Map(), files: new Map() };
      this.sharedDrives.set(drive.id, drive);
    }
    if (d.name !== undefined) drive.name = d.name;
    if (d.noName) drive.name = undefined;
    for (const [email, m] of Object.entries(d.members || {})) {
      drive.members.set(email.toLowerCase(), { role: m.role || 'organizer', capabilities: m.capabilities || {} });
    }
    for (const f of d.files || []) this.addDriveFile(drive, f, null, drive);
    return drive;
  }

  // --- Calendar ---
  addCalendar(user, c) {
    const id = c.id || 'c_' + newId('', 8) + '@group.calendar.google.com';
    const cal = {
      id,
      summary: c.summary || id,
      description: c.description,
      timeZone: c.timeZone || 'UTC',
      primary: !!c.primary,
      accessRole: c.accessRole || 'owner',
      hidden: !!c.hidden,
      events: new Map(),
      etag: '"' + Date.now() + '"',
    };
    user.calendar.calendars.set(id, cal);
    return cal;
  }

  // --- Tasks ---
  addTaskList(user, l) {
    const id = l.id || newId('MD', 10);
    const list = { id, title: l.title || 'List', updated: isoNow(), tasks: [] };
    user.tasks.lists.set(id, list);
    return list;
  }

  addBucket(b) {
    let bucket = this.buckets.get(b.name);
    if (!bucket) {
      bucket = { name: b.name, uniform: false, objects: new Map(), created: isoNow() };
      this.buckets.set(b.name, bucket);
    }
    if (b.uniformBucketLevelAccess !== undefined) bucket.uniform = !!b.uniformBucketLevelAccess;
    return bucket;
  }
}

function patternBytes(size, seedText) {
  const buf = Buffer.alloc(size);
  let x = 0;
  for (const ch of String(seedText)) x = (x * 31 + ch.charCodeAt(0)) >>> 0;
  for (let i = 0; i < size; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    buf[i] = x >>> 24;
  }
  return buf;
}

const SYSTEM_LABELS = ['INBOX', 'SPAM', 'TRASH', 'UNREAD', 'STARRED', 'IMPORTANT', 'SENT', 'DRAFT', 'CHAT',
  'CATEGORY_PERSONAL', 'CATEGORY_SOCIAL', 'CATEGORY_PROMOTIONS', 'CATEGORY_UPDATES', 'CATEGORY_FORUMS'];

function newMailbox() {
  const box = { historyId: 1000 + crypto.randomInt(1, 500), historyFloor: 0, labels: new Map(), labelSeq: 1, messages: new Map(), history: [] };
  for (const id of SYSTEM_LABELS) box.labels.set(id, { id, name: id, type: 'system' });
  return box;
}

function addLabel(box, l) {
  const id = l.id || 'Label_' + box.labelSeq++;
  const label = { id, name: l.name, type: l.type || 'user' };
  for (const k of ['messageListVisibility', 'labelListVisibility', 'color']) if (l[k] !== undefined) label[k] = l[k];
  box.labels.set(id, label);
  return label;
}

function bumpHistory(box) {
  box.historyId += 1 + crypto.randomInt(0, 3); // increasing, not contiguous
  return String(box.historyId);
}

function snippetOf(raw) {
  const crlf = raw.indexOf('\r\n\r\n');
  const split = crlf >= 0 ? crlf + 4 : raw.indexOf('\n\n') + 2;
  const start = split > 1 ? split : 0;
  return raw.subarray(start, start + 600).toString('utf8').replace(/\s+/g, ' ').trim().slice(0, 100);
}

function addMessage(box, m) {
  const id = m.id || newId('18', 6);
  let raw = m.rawBuffer;
  if (raw === undefined) {
    raw = m.rawBase64url !== undefined ? Buffer.from(m.rawBase64url.replace(/-/g, '+').replace(/_/g, '/'), 'base64')
      : Buffer.from(m.raw !== undefined ? m.raw : `Subject: message ${id}\r\n\r\nBody of ${id}\r\n`, 'utf8');
  }
  const historyId = bumpHistory(box);
  const msg = {
    id,
    threadId: m.threadId || id,
    labelIds: m.labelIds || ['INBOX'],
    raw,
    internalDate: String(m.internalDate || Date.now()),
    historyId,
    sizeEstimate: raw.length,
    snippet: m.snippet !== undefined ? m.snippet : snippetOf(raw),
  };
  rawBytes(msg); // made now, not while answering
  box.messages.set(id, msg);
  const stub = { id, threadId: msg.threadId };
  box.history.push({ id: historyId, messages: [stub], messagesAdded: [{ message: { ...stub, labelIds: msg.labelIds } }] });
  return msg;
}

// The message as Gmail's raw format carries it: padded base64url, as bytes, made once per
// message since the bytes never change.
function rawBytes(msg) {
  if (msg.rawBytes === undefined) {
    const pad = (3 - (msg.raw.length % 3)) % 3;
    msg.rawBytes = Buffer.from(msg.raw.toString('base64url') + '=='.slice(0, pad), 'latin1');
  }
  return msg.rawBytes;
}

function rawText(msg) {
  return rawBytes(msg).toString('latin1');
}

// One message's label change as Gmail records it: the history gets a record of what really
// changed (labelsAdded and/or labelsRemoved, each entry with the message's labels afterwards).
// Returns whether anything changed.
function changeLabels(box, msg, add, remove) {
  const added = [...new Set(add)].filter((id) => !msg.labelIds.includes(id) && !remove.includes(id));
  const removed = [...new Set(remove)].filter((id) => msg.labelIds.includes(id));
  if (!added.length && !removed.length) return false;
  msg.labelIds = msg.labelIds.filter((id) => !removed.includes(id)).concat(added);
  msg.historyId = bumpHistory(box);
  const stub = { id: msg.id, threadId: msg.threadId };
  const change = () => ({ message: { ...stub, labelIds: [...msg.labelIds] } });
  const record = { id: msg.historyId, messages: [stub] };
  if (added.length) record.labelsAdded = [{ ...change(), labelIds: added }];
  if (removed.length) record.labelsRemoved = [{ ...change(), labelIds: removed }];
  box.history.push(record);
  return true;
}

function deleteMessage(box, id) {
  const msg = box.messages.get(id);
  if (!msg) return false;
  box.messages.delete(id);
  const historyId = bumpHistory(box);
  const stub = { id, threadId: msg.threadId };
  box.history.push({ id: historyId, messages: [stub], messagesDeleted: [{ message: stub }] });
  return true;
}

// Many messages of one size at once, for benchmarks.
function generateMessages(box, g) {
  const ids = [];
  const size = g.size || 2048;
  const filler = 'x'.repeat(76) + '\r\n';
  for (let i = 0; i < g.count; i++) {
    const head = `From: sender${i}@example.com\r\nTo: box@example.com\r\nSubject: generated ${i}\r\n\r\n`;
    let body = '';
    while (head.length + body.length < size) body += filler;
    ids.push(addMessage(box, { raw: (head + body).slice(0, Math.max(size, head.length)) }).id);
  }
  return ids;
}

function systemGroups() {
  return ['myContacts', 'starred', 'friends', 'family', 'coworkers', 'chatBuddies', 'all', 'blocked'].map((name) => ({
    resourceName: 'contactGroups/' + name,
    etag: newId('', 4),
    groupType: 'SYSTEM_CONTACT_GROUP',
    name,
    formattedName: name,
  }));
}

function newGroup(g) {
  const id = g.id || newId('', 8);
  return {
    resourceName: 'contactGroups/' + id,
    etag: newId('', 4),
    metadata: { updateTime: isoNow() },
    groupType: 'USER_CONTACT_GROUP',
    name: g.name,
    formattedName: g.name,
    memberCount: g.memberCount || 0,
  };
}

function newPerson(p) {
  const id = newId('c', 9);
  const person = { resourceName: 'people/' + id, etag: '%' + newId('', 6), ...p };
  person.metadata = person.metadata || { sources: [{ type: 'CONTACT', id, etag: '#' + newId('', 4), updateTime: isoNow() }], objectType: 'PERSON' };
  delete person.resourceNameHint;
  return person;
}

function addEvent(cal, e) {
  const id = e.id || newId('', 10).replace(/[^a-v0-9]/g, 'a');
  const now = isoNow();
  const ev = { kind: 'calendar#event', etag: '"' + Date.now() + '"', id, status: 'confirmed', created: now, updated: now, iCalUID: id + '@google.com', ...e };
  ev.id = id;
  cal.events.set(id, ev);
  return ev;
}

function addTask(list, t) {
  const id = t.id || newId('', 10);
  const task = { kind: 'tasks#task', id, etag: '"' + newId('', 4) + '"', title: t.title || '', updated: isoNow(), status: 'needsAction', position: String(list.tasks.length).padStart(20, '0'), ...t };
  task.id = id;
  list.tasks.push(task);
  return task;
}

module.exports = {
  State, FOLDER, NATIVE, addLabel, addMessage, deleteMessage, changeLabels, rawText, rawBytes, generateMessages, addEvent, addTask, newGroup, newPerson,
  patternBytes, SYSTEM_LABELS,
};
