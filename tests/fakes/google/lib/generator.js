// A whole domain made from a seed, and the changes between two backup runs.
//
// generate(state, {seed, users, messagesPerUser, eventsPerUser, contactsPerUser, tasksPerUser,
// prefix, domain}) adds users prefix-1@domain ... with mail in threads (system and user labels,
// a tenth with attachments, sizes 2 to 64 KiB, a few malformed: an unterminated multipart, a
// badly encoded header, 8-bit header bytes), calendars with events of every kind (timed,
// all-day, multi-day, recurring with a changed and a cancelled instance, cancelled, one without
// an etag), contacts in groups and task lists with nested, completed, hidden and deleted tasks.
// The content (ids, texts, labels, dates) follows from the seed and the user's number alone;
// only Gmail's history ids grow by chance, as Gmail's do.
//
// Drive (lib/drive_generator.js): filesPerUser, documentsPerUser, shortcutsPerUser, fileSizeMin,
// fileSizeMax, driveBytesPerUser, driveEdgeCases (the odd items, and each user shares a file
// with the next), sharedDrives with filesPerSharedDrive, documentsPerSharedDrive,
// shortcutsPerSharedDrive, bytesPerSharedDrive (every generated user a member, the first an
// organizer). No Drive content unless asked.
//
// mutate(state, {seed, user, newMessages, relabel, deletes, events, tasks, contacts,
// emptyCalendar, expireHistory, drive}) applies the changes of a day: new mail, label changes and
// deletions (in Gmail's history, with increasing ids), edited events, tasks and contacts (new
// etags and update times), one secondary calendar emptied, and history ids below the current
// one expired (history.list answers 404 for them). drive: {content, rename, move, trash, deletes,
// shortcuts, newFiles} changes the user's Drive (new versions, older ones kept); with
// sharedDrive: ID instead of user, that shared drive's.
'use strict';
const { addLabel, addMessage, deleteMessage, changeLabels, addEvent, addTask, patternBytes } = require('./state');
const { generateDrive, mutateDrive } = require('./drive_generator');

// mulberry32: small, fast and the same everywhere.
function rng(seed) {
  let a = (Number(seed) >>> 0) ^ 0x9e3779b9;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const r = {
    next,
    int: (lo, hi) => lo + Math.floor(next() * (hi - lo + 1)), // inclusive
    pick: (list) => list[Math.floor(next() * list.length)],
    chance: (p) => next() < p,
    hex: (n) => {
      let s = '';
      while (s.length < n) s += Math.floor(next() * 4294967296).toString(16).padStart(8, '0');
      return s.slice(0, n);
    },
  };
  return r;
}

function seedOf(...parts) {
  let h = 2166136261;
  for (const ch of parts.join('|')) h = Math.imul(h ^ ch.charCodeAt(0), 16777619) >>> 0;
  return h;
}

const WORDS = ('the quarterly report budget meeting agenda notes project alpha beta release schedule ' +
  'review draft contract invoice customer order shipment delay update please find attached thanks ' +
  'regards tomorrow morning afternoon call team office plan numbers figures summary question answer ' +
  'proposal deadline friday monday approval signed copy travel hotel flight booking reminder').split(' ');
const FIRST = ['Alice', 'Bob', 'Chloé', 'Dmitri', 'Eva', 'Farid', 'Grace', 'Hiro', 'Ines', 'Jonas', 'Kaito', 'Lena'];
const LAST = ['Ng', 'Smith', 'Müller', 'García', 'Rossi', 'Kowalski', 'Dubois', 'Sato', 'Olsen', 'Haddad'];
const USER_LABELS = ['Projects', 'Projects/Alpha', 'Projects/Beta', 'Receipts', 'Travel', 'Family'];
const CATEGORIES = ['CATEGORY_PERSONAL', 'CATEGORY_SOCIAL', 'CATEGORY_PROMOTIONS', 'CATEGORY_UPDATES', 'CATEGORY_FORUMS'];
const DAY = 86400000;
const START = Date.UTC(2024, 0, 1);

// 128 KiB of text lines, sliced for message bodies.
function textBlock(r) {
  const lines = [];
  let size = 0;
  while (size < 140000) {
    const words = [];
    let len = 0;
    while (len < 70) {
      const w = r.pick(WORDS);
      words.push(w);
      len += w.length + 1;
    }
    const line = words.join(' ');
    lines.push(line);
    size += line.length + 2;
  }
  return lines.join('\r\n');
}

function iso(ms) {
  return new Date(ms).toISOString();
}

function rfc2822(ms) {
  return new Date(ms).toUTCString().replace('GMT', '+0000');
}

// Sizes 2 to 64 KiB, most of them small.
function messageSize(r) {
  return Math.round(2048 * Math.pow(32, r.next() * r.next()));
}

function wrap76(text) {
  const out = [];
  for (let i = 0; i < text.length; i += 76) out.push(text.slice(i, i + 76));
  return out.join('\r\n');
}

// The bytes a message's headers take, about: sizes never depend on the addresses.
const HEAD_ROOM = 400;

function buildMessage(r, block, m) {
  const head = [`From: ${m.from}`, `To: ${m.to}`, `Subject: ${m.subject}`, `Date: ${rfc2822(m.date)}`,
    `Message-ID: <${m.messageId}>`, 'MIME-Version: 1.0'];
  if (m.inReplyTo) head.push(`In-Reply-To: <${m.inReplyTo}>`, `References: <${m.inReplyTo}>`);
  if (m.malformed === 'header') head[2] = 'Subject: =?utf-8?B?not*base64!?= =?x-unknown?Q?caf=E9?=';
  const offset = r.int(0, block.length - 70000);
  if (!m.attachment && !m.malformed) {
    head.push('Content-Type: text/plain; charset="UTF-8"');
    const text = head.join('\r\n') + '\r\n\r\n';
    return text + block.slice(offset, offset + Math.max(64, m.size - HEAD_ROOM)) + '\r\n';
  }
  const boundary = '000000000000' + r.hex(12);
  head.push(`Content-Type: multipart/mixed; boundary="${boundary}"`);
  let text = head.join('\r\n') + '\r\n\r\n';
  if (m.malformed === 'eightbit') text = text.replace('Subject: ', 'Subject: caf\u00e9 \u00ff ');
  text += `--${boundary}\r\nContent-Type: text/plain; charset="UTF-8"\r\n\r\n`;
  const bodyLen = Math.max(64, Math.floor((m.size - HEAD_ROOM) * (m.attachment ? 0.25 : 1)));
  text += block.slice(offset, offset + bodyLen) + '\r\n';
  if (m.malformed === 'multipart') return text; // no further delimiter, no closing one
  if (m.attachment) {
    const bytes = patternBytes(Math.max(16, Math.floor((m.size - HEAD_ROOM) * 0.5)), m.messageId);
    text += `--${boundary}\r\nContent-Type: application/pdf; name="${m.attachment}"\r\n` +
      `Content-Disposition: attachment; filename="${m.attachment}"\r\nContent-Transfer-Encoding: base64\r\n\r\n` +
      wrap76(bytes.toString('base64')) + '\r\n';
  }
  return text + `--${boundary}--\r\n`;
}

function generateMail(user, r, count, domain) {
  const box = user.gmail;
  box.historyId = 1000 + r.int(1, 5000);
  const labels = USER_LABELS.map((name, i) => addLabel(box, { id: 'Label_' + (i + 1), name, messageListVisibility: 'show', labelListVisibility: 'labelShow' }));
  box.labelSeq = labels.length + 1;
  const block = textBlock(r);
  const me = user.primaryEmail;
  const malformed = new Map([[Math.floor(count / 3), 'multipart'], [Math.floor(count / 2), 'header'], [Math.floor((2 * count) / 3), 'eightbit']]);
  let time = START;
  const threads = [];
  for (let i = 0; i < count; i++) {
    time += r.int(60000, 4 * 3600000);
    const id = (0x18c0000000000000n + BigInt(Math.floor(time / 1000)) * 4096n + BigInt(i % 4096)).toString(16);
    let thread = threads.length && r.chance(0.4) ? r.pick(threads.slice(-20)) : null;
    const other = `${r.pick(FIRST).toLowerCase()}.${r.pick(LAST).toLowerCase().replace(/[^a-z]/g, '')}@partner.${domain}`;
    const sent = r.chance(0.2);
    const subject = thread ? 'Re: ' + thread.subject : `${r.pick(WORDS)} ${r.pick(WORDS)} ${i}`;
    const ids = sent ? ['SENT'] : ['INBOX', r.pick(CATEGORIES)];
    if (!sent && r.chance(0.3)) ids.push('UNREAD');
    if (r.chance(0.05)) ids.push('STARRED');
    if (r.chance(0.1)) ids.push('IMPORTANT');
    if (r.chance(0.25)) ids.push(r.pick(labels).id);
    if (!sent && r.chance(0.02)) ids.splice(0, ids.length, 'SPAM');
    else if (r.chance(0.02)) ids.push('TRASH');
    const m = {
      from: sent ? me : other, to: sent ? other : me, subject, date: time, messageId: id + '@mail.' + domain,
      inReplyTo: thread ? thread.lastMessageId : undefined, size: messageSize(r),
      attachment: r.chance(0.1) ? `document-${i}.pdf` : undefined, malformed: malformed.get(i),
    };
    const raw = buildMessage(r, block, m);
    const threadId = thread ? thread.id : id;
    addMessage(box, { id, threadId, labelIds: [...new Set(ids)], rawBuffer: Buffer.from(raw, m.malformed === 'eightbit' ? 'latin1' : 'utf8'),
      internalDate: time });
    if (thread) thread.lastMessageId = m.messageId;
    else threads.push({ id, subject, lastMessageId: m.messageId });
  }
}

function dateOnly(ms) {
  return iso(ms).slice(0, 10);
}

function etagOf(r) {
  return '"' + (3400000000000000 + r.int(0, 99999999)).toString() + '"';
}

function eventId(r) {
  return r.hex(26).replace(/[^a-v0-9]/g, 'a');
}

function generateEvents(state, user, r, count) {
  const primary = [...user.calendar.calendars.values()].find((c) => c.primary);
  const team = state.addCalendar(user, { id: `c_${r.hex(16)}@group.calendar.google.com`, summary: 'Team', timeZone: 'Europe/Berlin' });
  const base = START + 30 * DAY;
  const stamp = (ms) => ({ created: iso(ms), updated: iso(ms + 3600000) });
  const kinds = ['timed', 'allDay', 'multiDay', 'multiDayTimed', 'recurring', 'cancelled', 'noEtag'];
  for (let i = 0; i < count; i++) {
    const cal = i % 3 === 2 ? team : primary;
    const kind = kinds[i % kinds.length];
    const day = base + r.int(0, 365) * DAY;
    const startMs = day + r.int(7, 18) * 3600000;
    const ev = { id: eventId(r), etag: etagOf(r), summary: `${r.pick(WORDS)} ${r.pick(WORDS)} (${kind})`, ...stamp(day - 10 * DAY),
      organizer: { email: user.primaryEmail, self: true }, creator: { email: user.primaryEmail, self: true } };
    if (r.chance(0.5)) ev.description = `${r.pick(WORDS)} ${r.pick(WORDS)} ${r.pick(WORDS)}`;
    if (r.chance(0.4)) ev.location = `Room ${r.int(1, 40)}`;
    if (r.chance(0.4)) ev.attendees = [{ email: user.primaryEmail, responseStatus: 'accepted', self: true }, { email: `guest${i}@partner.example.org`, responseStatus: 'needsAction' }];
    if (kind === 'allDay') {
      ev.start = { date: dateOnly(day) };
      ev.end = { date: dateOnly(day + DAY) };
      ev.transparency = 'transparent';
    } else if (kind === 'multiDay') {
      ev.start = { date: dateOnly(day) };
      ev.end = { date: dateOnly(day + r.int(2, 6) * DAY) };
    } else if (kind === 'multiDayTimed') {
      ev.start = { dateTime: iso(startMs), timeZone: cal.timeZone };
      ev.end = { dateTime: iso(startMs + r.int(26, 80) * 3600000), timeZone: cal.timeZone };
    } else {
      ev.start = { dateTime: iso(startMs), timeZone: cal.timeZone };
      ev.end = { dateTime: iso(startMs + r.int(1, 4) * 1800000), timeZone: cal.timeZone };
    }
    if (kind === 'cancelled') ev.status = 'cancelled';
    const stored = addEvent(cal, ev);
    if (kind === 'noEtag') delete stored.etag;
    if (kind === 'recurring') {
      stored.recurrence = [r.chance(0.5) ? 'RRULE:FREQ=WEEKLY;COUNT=10' : `RRULE:FREQ=DAILY;UNTIL=${dateOnly(day + 20 * DAY).replace(/-/g, '')}T000000Z`];
      const moved = startMs + 7 * DAY;
      const instance = (n) => `${stored.id}_${iso(startMs + n * 7 * DAY).replace(/[-:]/g, '').replace(/\.\d+/, '')}`;
      addEvent(cal, { ...stored, id: instance(1), recurrence: undefined, recurringEventId: stored.id, etag: etagOf(r),
        originalStartTime: { dateTime: iso(moved), timeZone: cal.timeZone }, summary: stored.summary + ' (moved)',
        start: { dateTime: iso(moved + 3600000), timeZone: cal.timeZone }, end: { dateTime: iso(moved + 7200000), timeZone: cal.timeZone } });
      addEvent(cal, { id: instance(2), etag: etagOf(r), status: 'cancelled', recurringEventId: stored.id,
        originalStartTime: { dateTime: iso(startMs + 14 * DAY), timeZone: cal.timeZone }, ...stamp(day) });
    }
  }
}

function generateContacts(user, r, count) {
  const groups = ['Customers', 'Suppliers', 'Friends'].map((name, i) => ({
    resourceName: `contactGroups/${r.hex(12)}`, etag: r.hex(12), metadata: { updateTime: iso(START + i * DAY) },
    groupType: 'USER_CONTACT_GROUP', name, formattedName: name, memberCount: 0,
  }));
  user.people.contactGroups.push(...groups);
  for (let i = 0; i < count; i++) {
    const id = 'c' + (BigInt('0x' + r.hex(15)) % 10n ** 18n).toString();
    const given = r.pick(FIRST);
    const family = r.pick(LAST);
    const person = {
      resourceName: 'people/' + id, etag: '%' + r.hex(24),
      metadata: { sources: [{ type: 'CONTACT', id: r.hex(14), etag: '#' + r.hex(12), updateTime: iso(START + i * 3600000) }], objectType: 'PERSON' },
      names: [{ givenName: given, familyName: family, displayName: `${given} ${family}` }],
      emailAddresses: [{ value: `${given}.${family}${i}@contacts.example.org`.toLowerCase(), type: 'work' }],
      memberships: [{ contactGroupMembership: { contactGroupId: 'myContacts', contactGroupResourceName: 'contactGroups/myContacts' } }],
    };
    if (r.chance(0.6)) person.phoneNumbers = [{ value: `+49 30 ${r.int(1000000, 9999999)}`, type: 'mobile' }];
    if (r.chance(0.3)) person.organizations = [{ name: `${r.pick(LAST)} GmbH`, title: r.pick(WORDS) }];
    if (r.chance(0.2)) person.birthdays = [{ date: { year: r.int(1950, 2005), month: r.int(1, 12), day: r.int(1, 28) } }];
    for (const g of groups) {
      if (r.chance(0.35)) {
        const gid = g.resourceName.split('/')[1];
        person.memberships.push({ contactGroupMembership: { contactGroupId: gid, contactGroupResourceName: g.resourceName } });
        g.memberCount++;
      }
    }
    user.people.connections.push(person);
  }
}

function generateTasks(state, user, r, count) {
  const lists = [...user.tasks.lists.values()];
  lists.push(state.addTaskList(user, { id: 'MD' + r.hex(20), title: 'Work' }), state.addTaskList(user, { id: 'MD' + r.hex(20), title: 'Home' }));
  for (let i = 0; i < count; i++) {
    const list = lists[i % lists.length];
    const parents = list.tasks.filter((t) => !t.parent && !t.deleted);
    const t = { id: r.hex(22), etag: '"' + r.hex(16) + '"', title: `${r.pick(WORDS)} ${r.pick(WORDS)}`, updated: iso(START + i * 3600000) };
    if (r.chance(0.4)) t.notes = `${r.pick(WORDS)} ${r.pick(WORDS)} ${r.pick(WORDS)}`;
    if (r.chance(0.4)) t.due = dateOnly(START + r.int(0, 400) * DAY) + 'T00:00:00.000Z';
    if (parents.length && r.chance(0.3)) t.parent = r.pick(parents).id;
    if (r.chance(0.25)) {
      t.status = 'completed';
      t.completed = iso(START + i * 3600000 + 600000);
      if (r.chance(0.3)) t.hidden = true;
    }
    if (r.chance(0.03)) t.deleted = true;
    addTask(list, t);
  }
}

// The Drive options of generate for one container (see lib/drive_generator.js).
function driveOptions(req, files, documents, shortcuts) {
  return { files: Number(req[files] || 0), documents: Number(req[documents] || 0), shortcuts: Number(req[shortcuts] || 0),
    sizeMin: req.fileSizeMin, sizeMax: req.fileSizeMax, totalBytes: req.driveBytesPerUser, edgeCases: !!req.driveEdgeCases };
}

function generate(state, req) {
  const seed = Number(req.seed || 1);
  const domain = String(req.domain || 'example.com').toLowerCase();
  const prefix = String(req.prefix || 'gen' + seed);
  const made = [];
  const users = [];
  for (let u = 1; u <= Number(req.users || 1); u++) {
    const email = `${prefix}-${u}@${domain}`;
    if (state.user(email)) throw Object.assign(new Error('the user ' + email + ' exists already'), { code: 409 });
    const r = rng(seedOf(seed, u));
    const given = r.pick(FIRST);
    const family = r.pick(LAST);
    const user = state.addUser({ primaryEmail: email, id: String(100000000000000000000n + BigInt(seedOf(seed, u, 'id'))),
      name: { givenName: given, familyName: family, fullName: `${given} ${family}` } });
    generateMail(user, rng(seedOf(seed, u, 'mail')), Number(req.messagesPerUser === undefined ? 2000 : req.messagesPerUser), domain);
    generateEvents(state, user, rng(seedOf(seed, u, 'events')), Number(req.eventsPerUser === undefined ? 60 : req.eventsPerUser));
    generateContacts(user, rng(seedOf(seed, u, 'contacts')), Number(req.contactsPerUser === undefined ? 80 : req.contactsPerUser));
    generateTasks(state, user, rng(seedOf(seed, u, 'tasks')), Number(req.tasksPerUser === undefined ? 40 : req.tasksPerUser));
    const drive = driveOptions(req, 'filesPerUser', 'documentsPerUser', 'shortcutsPerUser');
    if (drive.files || drive.documents || drive.shortcuts || drive.edgeCases) {
      user.drive.rootId = '0A' + rng(seedOf(seed, u, 'root')).hex(16);
      generateDrive({ state, container: user.drive, owner: user, sharedDrive: null }, rng(seedOf(seed, u, 'drive')), drive, `${seed}|${u}`);
    }
    users.push(user);
    made.push({ primaryEmail: user.primaryEmail, id: user.id, messages: user.gmail.messages.size, historyId: String(user.gmail.historyId),
      driveFiles: user.drive.files.size, sharedDrives: [] });
  }
  // With the odd items, each user shares a file with the next one (shared with me).
  if (req.driveEdgeCases && users.length > 1) {
    users.forEach((user, i) => {
      const next = users[(i + 1) % users.length];
      const first = [...user.drive.files.values()].find((f) => f.content && !f.resource.trashed && f.resource.id.length > 3);
      if (first) first.sharedWith.add(next.primaryEmail.toLowerCase());
    });
  }
  const drive = driveOptions(req, 'filesPerSharedDrive', 'documentsPerSharedDrive', 'shortcutsPerSharedDrive');
  drive.totalBytes = req.bytesPerSharedDrive;
  for (let d = 1; d <= Number(req.sharedDrives || 0); d++) {
    const members = {};
    users.forEach((user, i) => { members[user.primaryEmail] = { role: i === 0 ? 'organizer' : 'writer' }; });
    const sd = state.addSharedDrive({ id: '0A' + seedOf(seed, prefix, 'drive', d).toString(16).padStart(8, '0') + rng(seedOf(seed, d)).hex(8),
      name: `Shared ${d}`, members });
    sd.createdTime = iso(START + d * DAY);
    const letter = 'klmnopqrstuvwxyz'[(d - 1) % 16];
    generateDrive({ state, container: sd, owner: null, sharedDrive: sd }, rng(seedOf(seed, 'shared', d)),
      { ...drive, shortIds: [letter, letter + 'g', letter + 'ij'] }, `${seed}|shared${d}`);
    for (const m of made) m.sharedDrives.push(sd.id);
  }
  return made;
}

// The Drive changes of mutate for one container; each call changes other files.
function mutateContainer(state, target, seed, key, changes) {
  target.container.mutations = (target.container.mutations || 0) + 1;
  return mutateDrive({ state, ...target }, rng(seedOf(seed, key, 'drive', target.container.mutations)), changes);
}

function mutate(state, req) {
  if (req.sharedDrive !== undefined) {
    const sd = state.sharedDrives.get(String(req.sharedDrive));
    if (!sd) throw Object.assign(new Error('no such shared drive ' + req.sharedDrive), { code: 404 });
    return { drive: mutateContainer(state, { container: sd, owner: null, sharedDrive: sd }, Number(req.seed || 1), sd.id, req.drive || {}) };
  }
  const user = state.user(String(req.user || ''));
  if (!user) throw Object.assign(new Error('no such user ' + req.user), { code: 404 });
  const r = rng(seedOf(Number(req.seed || 1), user.primaryEmail.toLowerCase(), 'mutate', user.gmail.historyId));
  const box = user.gmail;
  const done = { newMessages: [], relabelled: [], deleted: [], events: [], tasks: [], contacts: [] };
  const stamp = new Date().toISOString();
  const fresh = (n) => r.hex(n);
  for (let i = 0; i < Number(req.newMessages || 0); i++) {
    const id = '19' + fresh(14);
    addMessage(box, { id, labelIds: ['INBOX', 'UNREAD'], internalDate: Date.now(),
      raw: `From: news@partner.example.org\r\nTo: ${user.primaryEmail}\r\nSubject: new ${i} ${r.pick(WORDS)}\r\nMessage-ID: <${id}@partner.example.org>\r\n\r\n${r.pick(WORDS)} ${r.pick(WORDS)}\r\n` });
    done.newMessages.push(id);
  }
  const ids = () => [...box.messages.keys()];
  const userLabels = [...box.labels.values()].filter((l) => l.type === 'user').map((l) => l.id);
  for (let i = 0; i < Number(req.relabel || 0) && box.messages.size; i++) {
    const msg = box.messages.get(r.pick(ids()));
    const add = [r.pick(['STARRED', 'IMPORTANT', 'TRASH', ...userLabels])].filter((l) => !msg.labelIds.includes(l));
    const remove = msg.labelIds.includes('UNREAD') ? ['UNREAD'] : [];
    if (changeLabels(box, msg, add, remove)) done.relabelled.push(msg.id);
  }
  for (let i = 0; i < Number(req.deletes || 0) && box.messages.size; i++) {
    const id = r.pick(ids());
    deleteMessage(box, id);
    done.deleted.push(id);
  }
  const calendars = [...user.calendar.calendars.values()];
  const events = calendars.flatMap((c) => [...c.events.values()].filter((e) => e.status !== 'cancelled'));
  for (let i = 0; i < Number(req.events || 0) && events.length; i++) {
    const ev = events[r.int(0, events.length - 1)];
    ev.summary = `${ev.summary.replace(/ \(edited \d+\)$/, '')} (edited ${i + 1})`;
    ev.etag = '"' + (Date.now() * 1000 + i) + '"';
    ev.updated = stamp;
    ev.sequence = (ev.sequence || 0) + 1;
    done.events.push(ev.id);
  }
  const tasks = [...user.tasks.lists.values()].flatMap((l) => l.tasks.filter((t) => !t.deleted));
  for (let i = 0; i < Number(req.tasks || 0) && tasks.length; i++) {
    const t = tasks[r.int(0, tasks.length - 1)];
    t.title = `${t.title.replace(/ \(edited \d+\)$/, '')} (edited ${i + 1})`;
    t.etag = '"' + fresh(16) + '"';
    t.updated = stamp;
    done.tasks.push(t.id);
  }
  const people = user.people.connections;
  for (let i = 0; i < Number(req.contacts || 0) && people.length; i++) {
    const p = people[r.int(0, people.length - 1)];
    p.etag = '%' + fresh(24);
    if (p.names && p.names[0]) p.names[0].middleName = r.pick(FIRST);
    if (p.metadata && p.metadata.sources && p.metadata.sources[0]) {
      p.metadata.sources[0].etag = '#' + fresh(12);
      p.metadata.sources[0].updateTime = stamp;
    }
    done.contacts.push(p.resourceName);
  }
  if (req.emptyCalendar) {
    const cal = calendars.find((c) => !c.primary && c.events.size) || calendars.find((c) => !c.primary);
    if (cal) {
      cal.events.clear();
      done.emptiedCalendar = cal.id;
    }
  }
  if (req.expireHistory) box.historyFloor = box.historyId;
  if (req.drive) done.drive = mutateContainer(state, { container: user.drive, owner: user, sharedDrive: null }, Number(req.seed || 1), user.primaryEmail.toLowerCase(), req.drive);
  done.historyId = String(box.historyId);
  return done;
}

module.exports = { generate, mutate, rng };
