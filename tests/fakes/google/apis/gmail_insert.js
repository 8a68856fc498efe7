// Gmail messages.insert and messages.import, on the metadata URI (a JSON body carrying raw) and
// on the upload URI (uploadType=media: the message itself; multipart: a JSON part, then the
// message). internalDateSource as Gmail applies it: insert dates a message at its arrival unless
// asked for dateHeader, import takes the Date header unless asked for receivedTime; a message
// without a readable Date header is dated at its arrival.
'use strict';
const { ApiError, json, base64url, fromBase64url } = require('../lib/util');
const fields = require('../lib/fields');
const { addMessage } = require('../lib/state');
const { splitMultipart, boundaryOf } = require('../lib/batch');
const { messageDate } = require('../lib/mail_date');

// Google's limit on a request body outside the upload URI: not published for Gmail; 5 MiB is
// what Google's front ends answer for other APIs ("Request payload size exceeds the limit:
// 5242880 bytes."), taken here as Gmail's.
const JSON_BODY_LIMIT = 5 * 1024 * 1024;
const APPLICABLE_SYSTEM = new Set(['INBOX', 'SPAM', 'TRASH', 'UNREAD', 'STARRED', 'IMPORTANT',
  'CATEGORY_PERSONAL', 'CATEGORY_SOCIAL', 'CATEGORY_PROMOTIONS', 'CATEGORY_UPDATES', 'CATEGORY_FORUMS']);

const invalid = (message) => new ApiError(400, message, 'invalidArgument', { status: 'INVALID_ARGUMENT' });

function parseMeta(buf) {
  if (!buf || buf.length === 0) return {};
  try {
    return JSON.parse(buf.toString('utf8'));
  } catch (e) {
    throw new ApiError(400, 'Invalid JSON payload received. ' + e.message, 'parseError');
  }
}

// { meta, raw } of a request on the metadata URI.
function fromJsonBody(ctx) {
  if (ctx.body && ctx.body.length > JSON_BODY_LIMIT) {
    throw new ApiError(400, `Request payload size exceeds the limit: ${JSON_BODY_LIMIT} bytes.`, 'badRequest', { status: 'INVALID_ARGUMENT' });
  }
  const meta = parseMeta(ctx.body);
  if (!meta.raw) throw invalid("'raw' RFC822 payload message string or uploading message via /upload/* URL required");
  return { meta, raw: fromBase64url(meta.raw) };
}

// { meta, raw } of a request on the upload URI.
function fromUpload(ctx) {
  const type = ctx.query.get('uploadType');
  if (type === 'media') {
    if (!ctx.body || ctx.body.length === 0) throw invalid('Media message body is empty.');
    return { meta: {}, raw: ctx.body };
  }
  if (type === 'multipart') {
    const contentType = ctx.headers['content-type'] || '';
    const parts = /^multipart\/related/i.test(contentType) ? splitMultipart(ctx.body || Buffer.alloc(0), boundaryOf(contentType)) : null;
    if (!parts || parts.length !== 2) throw new ApiError(400, 'Malformed multipart body.', 'badContent');
    if (!/^application\/json/i.test(parts[0].headers['content-type'] || '')) throw new ApiError(400, 'Metadata part must be application/json.', 'badContent');
    return { meta: parseMeta(parts[0].body), raw: parts[1].body };
  }
  throw new ApiError(400, 'Invalid upload type.', 'invalid', { location: 'uploadType' });
}

function checkLabels(mailbox, labelIds) {
  for (const id of labelIds) {
    const label = mailbox.labels.get(id);
    if (!label || (label.type === 'system' && !APPLICABLE_SYSTEM.has(id))) throw invalid('Invalid label: ' + id);
  }
}

function internalDate(ctx, raw, kind) {
  const source = ctx.query.get('internalDateSource') || (kind === 'import' ? 'dateHeader' : 'receivedTime');
  if (source !== 'dateHeader' && source !== 'receivedTime') throw invalid('Invalid value for internalDateSource: ' + source);
  const arrival = Date.now();
  if (source === 'receivedTime') return arrival;
  const dated = messageDate(raw);
  return dated === undefined ? arrival : dated;
}

// kind: insert | import; upload: the request came on the upload URI.
function insertMessage(ctx, mailbox, kind, upload) {
  const { meta, raw } = upload ? fromUpload(ctx) : fromJsonBody(ctx);
  const labelIds = meta.labelIds || [];
  checkLabels(mailbox, labelIds);
  const threadId = meta.threadId && [...mailbox.messages.values()].some((x) => x.threadId === meta.threadId) ? meta.threadId : undefined;
  const msg = addMessage(mailbox, { rawBase64url: base64url(raw), labelIds, threadId, internalDate: internalDate(ctx, raw, kind) });
  ctx.written = { id: msg.id };
  return json(200, fields.apply(ctx, { id: msg.id, threadId: msg.threadId, labelIds: msg.labelIds }));
}

module.exports = { insertMessage, JSON_BODY_LIMIT };
