// Gmail v1: profile, labels (list, create), history with an expiring start position, messages
// (list, get in the raw and minimal formats, insert and import on the metadata and upload URIs
// (apis/gmail_insert.js), modify, batchModify, delete, batchDelete). Label changes and
// deletions are recorded in the history as Gmail lists them.
'use strict';
const { ApiError, json, page, parseJsonBody, boolParam, SPLICE_MARK } = require('../lib/util');
const fields = require('../lib/fields');
const { actingUser, SCOPE } = require('../lib/oauth');
const { addLabel, deleteMessage, changeLabels, rawBytes } = require('../lib/state');
const { insertMessage } = require('./gmail_insert');

const FULL = 'https://mail.google.com/';
const READ = [FULL, SCOPE + 'gmail.readonly', SCOPE + 'gmail.modify', SCOPE + 'gmail.metadata'];
const INSERT = [FULL, SCOPE + 'gmail.modify', SCOPE + 'gmail.insert'];
const LABELS = [FULL, SCOPE + 'gmail.modify', SCOPE + 'gmail.labels'];
const MODIFY = [FULL, SCOPE + 'gmail.modify'];
// System label ids and their display names (the category tabs' too) cannot name a user label.
const RESERVED_NAMES = new Set(['inbox', 'spam', 'trash', 'unread', 'starred', 'important', 'sent', 'draft', 'drafts',
  'chat', 'chats', 'muted', 'all mail', 'scheduled', 'snoozed', 'outbox', 'personal', 'social', 'promotions', 'updates', 'forums']);

const notFound = () => new ApiError(404, 'Requested entity was not found.', 'notFound', { status: 'NOT_FOUND' });

function box(state, ctx, m) {
  return actingUser(state, ctx, decodeURIComponent(m[1]), 'gmail').gmail;
}

// Members in Gmail's order; the raw text sits between sizeEstimate and historyId.
function render(msg, format) {
  const out = { id: msg.id, threadId: msg.threadId, labelIds: msg.labelIds, snippet: msg.snippet, sizeEstimate: msg.sizeEstimate };
  if (format === 'raw') out.raw = true; // the bytes are spliced in when the answer is made
  out.historyId = msg.historyId;
  out.internalDate = msg.internalDate;
  if (format === 'full' || format === 'metadata') {
    const text = msg.raw.toString('utf8');
    const head = text.split(/\r?\n\r?\n/)[0];
    out.payload = { mimeType: 'text/plain', headers: head.split(/\r?\n/).filter((l) => l.includes(':')).map((l) => ({ name: l.slice(0, l.indexOf(':')), value: l.slice(l.indexOf(':') + 1).trim() })) };
  }
  return out;
}

// Applies one message's label change (recorded in the history by changeLabels).
function modifyLabels(mailbox, msg, body) {
  const add = body.addLabelIds || [];
  const remove = body.removeLabelIds || [];
  for (const id of [...add, ...remove]) {
    if (!mailbox.labels.has(id)) throw new ApiError(400, 'Invalid label: ' + id, 'invalidArgument', { status: 'INVALID_ARGUMENT' });
  }
  changeLabels(mailbox, msg, add, remove);
}

function idsOf(body) {
  const ids = body.ids;
  if (!Array.isArray(ids) || !ids.length) throw new ApiError(400, 'ids must be specified', 'invalidArgument', { status: 'INVALID_ARGUMENT' });
  return ids;
}

function register(app, state) {
  const U = '^\\/gmail\\/v1\\/users\\/([^/]+)';

  app.route('GET', new RegExp(U + '\\/profile$'), READ, (ctx, m) => {
    const user = actingUser(state, ctx, decodeURIComponent(m[1]), 'gmail');
    const mailbox = user.gmail;
    const threads = new Set([...mailbox.messages.values()].map((x) => x.threadId));
    return json(200, fields.apply(ctx, { emailAddress: user.primaryEmail, messagesTotal: mailbox.messages.size, threadsTotal: threads.size, historyId: String(mailbox.historyId) }));
  });

  app.route('GET', new RegExp(U + '\\/labels$'), [...READ, SCOPE + 'gmail.labels'], (ctx, m) => {
    const labels = [...box(state, ctx, m).labels.values()];
    return json(200, fields.apply(ctx, labels.length ? { labels } : {}));
  });

  app.route('POST', new RegExp(U + '\\/labels$'), LABELS, (ctx, m) => {
    const mailbox = box(state, ctx, m);
    const body = parseJsonBody(ctx);
    const name = String(body.name || '').trim();
    if (!name || RESERVED_NAMES.has(name.toLowerCase()) || /^category_/i.test(name)) throw new ApiError(400, 'Invalid label name', 'invalidArgument', { status: 'INVALID_ARGUMENT' });
    if ([...mailbox.labels.values()].some((l) => l.name.toLowerCase() === name.toLowerCase())) {
      throw new ApiError(409, 'Label name exists or conflicts', 'aborted', { status: 'ABORTED' });
    }
    const label = addLabel(mailbox, { name, messageListVisibility: body.messageListVisibility, labelListVisibility: body.labelListVisibility, color: body.color });
    ctx.written = { id: label.id };
    return json(200, fields.apply(ctx, label));
  });

  app.route('GET', new RegExp(U + '\\/history$'), READ, (ctx, m) => {
    const mailbox = box(state, ctx, m);
    const startText = ctx.query.get('startHistoryId');
    if (!startText) throw new ApiError(400, 'Missing required parameter startHistoryId', 'required', { location: 'startHistoryId' });
    if (!/^\d+$/.test(startText)) throw new ApiError(400, 'Invalid startHistoryId', 'invalidArgument', { location: 'startHistoryId' });
    const start = Number(startText);
    if (start < mailbox.historyFloor) throw notFound();
    const types = ctx.query.getAll('historyTypes');
    const plural = { messageAdded: 'messagesAdded', messageDeleted: 'messagesDeleted', labelAdded: 'labelsAdded', labelRemoved: 'labelsRemoved' };
    let records = mailbox.history.filter((h) => Number(h.id) > start);
    if (types.length) records = records.filter((h) => types.some((t) => h[plural[t]]));
    const p = page(records, ctx.query, 'maxResults', 100, 500, ctx);
    const answer = {};
    if (p.items.length) answer.history = p.items;
    if (p.next) answer.nextPageToken = p.next;
    answer.historyId = String(mailbox.historyId);
    return json(200, fields.apply(ctx, answer));
  });

  app.route('GET', new RegExp(U + '\\/messages$'), READ, (ctx, m) => {
    const mailbox = box(state, ctx, m);
    const spamTrash = boolParam(ctx.query, 'includeSpamTrash', false);
    const labelIds = ctx.query.getAll('labelIds');
    if (ctx.query.get('q')) throw new ApiError(400, 'Invalid query', 'invalidArgument', { location: 'q' });
    // Newest first, as Gmail lists them.
    const list = [...mailbox.messages.values()].reverse().filter((x) =>
      (spamTrash || !x.labelIds.some((l) => l === 'SPAM' || l === 'TRASH')) && labelIds.every((l) => x.labelIds.includes(l)));
    const p = page(list, ctx.query, 'maxResults', 100, 500, ctx);
    const answer = {};
    if (p.items.length) answer.messages = p.items.map((x) => ({ id: x.id, threadId: x.threadId }));
    if (p.next) answer.nextPageToken = p.next;
    answer.resultSizeEstimate = list.length;
    return json(200, fields.apply(ctx, answer));
  });

  app.route('GET', new RegExp(U + '\\/messages\\/([^/]+)$'), READ, (ctx, m) => {
    const msg = box(state, ctx, m).messages.get(decodeURIComponent(m[2]));
    if (!msg) throw notFound();
    const format = ctx.query.get('format') || 'full';
    if (!['raw', 'full', 'minimal', 'metadata'].includes(format)) throw new ApiError(400, 'Invalid format', 'invalidArgument', { location: 'format' });
    const answer = json(200, fields.apply(ctx, render(msg, format)));
    if (answer.obj.raw !== undefined) {
      answer.splice = rawBytes(msg);
      answer.obj.raw = SPLICE_MARK;
    }
    return answer;
  });

  app.route('POST', new RegExp(U + '\\/messages\\/batchModify$'), MODIFY, (ctx, m) => {
    const mailbox = box(state, ctx, m);
    const body = parseJsonBody(ctx);
    for (const id of idsOf(body)) {
      const msg = mailbox.messages.get(id);
      if (msg) modifyLabels(mailbox, msg, body);
    }
    return { status: 204, headers: {}, body: '' };
  });

  app.route('POST', new RegExp(U + '\\/messages\\/batchDelete$'), [FULL], (ctx, m) => {
    const mailbox = box(state, ctx, m);
    for (const id of idsOf(parseJsonBody(ctx))) deleteMessage(mailbox, id);
    return { status: 204, headers: {}, body: '' };
  });

  app.route('POST', new RegExp(U + '\\/messages\\/([^/]+)\\/modify$'), MODIFY, (ctx, m) => {
    const mailbox = box(state, ctx, m);
    const msg = mailbox.messages.get(decodeURIComponent(m[2]));
    if (!msg) throw notFound();
    modifyLabels(mailbox, msg, parseJsonBody(ctx));
    return json(200, fields.apply(ctx, render(msg, 'minimal')));
  });

  app.route('DELETE', new RegExp(U + '\\/messages\\/([^/]+)$'), [FULL], (ctx, m) => {
    if (!deleteMessage(box(state, ctx, m), decodeURIComponent(m[2]))) throw notFound();
    return { status: 204, headers: {}, body: '' };
  });

  const UP = '^\\/upload\\/gmail\\/v1\\/users\\/([^/]+)';
  app.route('POST', new RegExp(U + '\\/messages$'), INSERT, (ctx, m) => insertMessage(ctx, box(state, ctx, m), 'insert', false));
  app.route('POST', new RegExp(U + '\\/messages\\/import$'), INSERT, (ctx, m) => insertMessage(ctx, box(state, ctx, m), 'import', false));
  app.route('POST', new RegExp(UP + '\\/messages$'), INSERT, (ctx, m) => insertMessage(ctx, box(state, ctx, m), 'insert', true));
  app.route('POST', new RegExp(UP + '\\/messages\\/import$'), INSERT, (ctx, m) => insertMessage(ctx, box(state, ctx, m), 'import', true));
}

module.exports = { register };
