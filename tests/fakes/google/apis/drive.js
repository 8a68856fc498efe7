// Drive v3: files list (q as lib/drive_query.js reads it)/get/create/export, media download
// with Range, resumable and simple uploads (with the upload sink on, content kept as size and
// checksums only: lib/upload_store.js), export links, shared drives and permissions.
//
// Shared drives: a member (type user) sees the drive in drives.list and its files; group,
// domain and anyone permissions are listed by permissions.list but give no access here. A
// removed drive is invisible to every call until it is brought back. The drive admin calls
// (below) are served under /__admin/drives next to those of lib/admin.js (the calls on files of
// a user or a shared drive, under /__admin/drive/, are in apis/drive_admin.js):
//   POST   /__admin/drives                 {drives: [{id?, name, createdTime?, backgroundImageLink?,
//                                           members: {EMAIL: ROLE | {role, deleted}},
//                                           permissions: [{type, role, emailAddress?, domain?}]}]}
//                                           -> {ids}
//   PATCH  /__admin/drives/ID              {name?, backgroundImageLink?}
//   POST   /__admin/drives/ID/remove       the drive disappears from every answer
//   POST   /__admin/drives/ID/restore      it comes back as it was
//   POST   /__admin/drives/ID/members      {set: {EMAIL: ROLE | {role, deleted}}, remove: [EMAIL],
//                                           permissions: [...] replacing the non-user ones}
'use strict';
const crypto = require('crypto');
const { ApiError, json, page, parseJsonBody, boolParam, mediaResponse } = require('../lib/util');
const admin = require('../lib/admin');
const driveFilesAdmin = require('./drive_admin');
const fields = require('../lib/fields');
const resumable = require('../lib/resumable');
const driveQuery = require('../lib/drive_query');
const { SinkStore, sink } = require('../lib/upload_store');
const { media } = require('../lib/written');
const { FOLDER, NATIVE } = require('../lib/state');
const { actingUser, SCOPE } = require('../lib/oauth');
const { splitMultipart, boundaryOf } = require('../lib/batch');

const READ = [SCOPE + 'drive', SCOPE + 'drive.readonly', SCOPE + 'drive.file'];
const WRITE = [SCOPE + 'drive', SCOPE + 'drive.file'];
const EXPORT_LIMIT = 10 * 1024 * 1024;

const USER_SCHEMA = { kind: true, displayName: true, photoLink: true, me: true, permissionId: true, emailAddress: true };
const FILE_SCHEMA = {};
for (const name of ('kind driveId fileExtension copyRequiresWriterPermission md5Checksum contentHints writersCanShare viewedByMe ' +
  'mimeType exportLinks parents thumbnailLink iconLink shared headRevisionId webViewLink webContentLink size ' +
  'viewersCanCopyContent permissions hasThumbnail spaces folderColorRgb id name description starred trashed ' +
  'explicitlyTrashed createdTime modifiedTime modifiedByMeTime viewedByMeTime sharedWithMeTime quotaBytesUsed version ' +
  'originalFilename ownedByMe fullFileExtension properties appProperties isAppAuthorized teamDriveId capabilities ' +
  'hasAugmentedPermissions thumbnailVersion trashedTime modifiedByMe permissionIds imageMediaMetadata ' +
  'videoMediaMetadata shortcutDetails contentRestrictions resourceKey linkShareMetadata labelInfo sha1Checksum ' +
  'sha256Checksum downloadRestrictions inheritedPermissionsDisabled').split(' ')) {
  FILE_SCHEMA[name] = true;
}
FILE_SCHEMA.lastModifyingUser = USER_SCHEMA;
FILE_SCHEMA.owners = USER_SCHEMA;
FILE_SCHEMA.sharingUser = USER_SCHEMA;
FILE_SCHEMA.trashingUser = USER_SCHEMA;
FILE_SCHEMA.shortcutDetails = { targetId: true, targetMimeType: true, targetResourceKey: true };
FILE_SCHEMA.capabilities = { '*': true };
const LIST_SCHEMA = { kind: true, nextPageToken: true, incompleteSearch: true, files: FILE_SCHEMA };
const DRIVE_SCHEMA = { kind: true, id: true, name: true, themeId: true, colorRgb: true, backgroundImageFile: true,
  backgroundImageLink: true, capabilities: { '*': true }, createdTime: true, hidden: true, restrictions: { '*': true }, orgUnitId: true };
const DRIVE_LIST_SCHEMA = { kind: true, nextPageToken: true, drives: DRIVE_SCHEMA };
const PERMISSION_SCHEMA = { kind: true, id: true, type: true, emailAddress: true, domain: true, role: true, view: true,
  allowFileDiscovery: true, displayName: true, photoLink: true, expirationTime: true, teamDrivePermissionDetails: { '*': true },
  permissionDetails: { '*': true }, deleted: true, pendingOwner: true, inheritedPermissionsDisabled: true };
const PERMISSION_LIST_SCHEMA = { kind: true, nextPageToken: true, permissions: PERMISSION_SCHEMA };
const PERMISSION_TYPES = ['user', 'group', 'domain', 'anyone'];

const ROLE_CAPS = {
  organizer: { canListChildren: true, canDownload: true, canAddChildren: true, canEdit: true, canManageMembers: true },
  fileOrganizer: { canListChildren: true, canDownload: true, canAddChildren: true, canEdit: true, canManageMembers: false },
  writer: { canListChildren: true, canDownload: true, canAddChildren: true, canEdit: true, canManageMembers: false },
  commenter: { canListChildren: true, canDownload: true, canAddChildren: false, canEdit: false, canManageMembers: false },
  reader: { canListChildren: true, canDownload: true, canAddChildren: false, canEdit: false, canManageMembers: false },
};

function notFound(id) {
  return new ApiError(404, `File not found: ${id}.`, 'notFound', { location: 'fileId' });
}

function driveCaps(member) {
  return { ...(ROLE_CAPS[member.role] || ROLE_CAPS.reader), ...member.capabilities };
}

// The shared drives that exist for the API: removed ones are left out.
function liveDrives(state) {
  return [...state.sharedDrives.values()].filter((d) => !d.removed);
}

function liveDrive(state, id) {
  const d = state.sharedDrives.get(id);
  return d && !d.removed ? d : undefined;
}

// Finds a file the user may see: { file, drive (shared drive or null), owner }.
function locate(state, user, id, ctx) {
  if (id === 'root' || id === user.drive.rootId) return { root: true };
  const own = user.drive.files.get(id);
  if (own) return { file: own, owner: user };
  for (const other of state.users.values()) {
    const f = other.drive.files.get(id);
    if (f && f.sharedWith.has(user.primaryEmail.toLowerCase())) return { file: f, owner: other };
  }
  for (const d of liveDrives(state)) {
    const f = d.files.get(id);
    if (f && d.members.has(user.primaryEmail.toLowerCase())) {
      if (!boolParam(ctx.query, 'supportsAllDrives', false) && !boolParam(ctx.query, 'supportsTeamDrives', false)) break;
      return { file: f, drive: d };
    }
  }
  throw notFound(id);
}

function rootResource(user) {
  return {
    kind: 'drive#file', id: user.drive.rootId, name: 'My Drive', mimeType: FOLDER,
    capabilities: { canAddChildren: true, canListChildren: true, canEdit: true, canDownload: false },
    ownedByMe: true, trashed: false,
  };
}

// listing: files.list leaves out the shortcut details of the shortcuts marked so.
function render(ctx, located, user, listing = false) {
  if (located.root) return rootResource(user);
  const { file, drive, owner } = located;
  const res = { ...file.resource };
  if (listing && file.listWithoutShortcutDetails) delete res.shortcutDetails;
  if (!drive && !file.noOwnership) res.ownedByMe = owner === user;
  const caps = drive ? driveCaps(drive.members.get(user.primaryEmail.toLowerCase())) : { canDownload: true, canEdit: owner === user, canListChildren: true };
  res.capabilities = {
    canDownload: caps.canDownload, canEdit: caps.canEdit, canCopy: true, canListChildren: res.mimeType === FOLDER && caps.canListChildren,
    canAddChildren: res.mimeType === FOLDER && !!caps.canEdit,
  };
  if (res.mimeType.startsWith(NATIVE) && res.mimeType !== FOLDER && Object.keys(file.exports).length > 0 && !res.exportLinks) {
    res.exportLinks = {};
    for (const mime of Object.keys(file.exports)) {
      res.exportLinks[mime] = `${ctx.origin}/feeds/download/export?id=${res.id}&mimeType=${encodeURIComponent(mime)}`;
    }
  }
  if (owner && !file.noOwnership) {
    res.permissions = [{ kind: 'drive#permission', id: owner.id, type: 'user', role: 'owner', emailAddress: owner.primaryEmail }];
    for (const email of file.sharedWith) res.permissions.push({ kind: 'drive#permission', id: 'p' + email.length, type: 'user', role: 'reader', emailAddress: email });
  }
  return res;
}

function defaultFileFields(res) {
  return { kind: res.kind, id: res.id, name: res.name, mimeType: res.mimeType };
}

function answerFile(ctx, res) {
  return json(200, ctx.query.get('fields') ? fields.apply(ctx, res, FILE_SCHEMA) : defaultFileFields(res));
}

// The files files.list may answer, filtered by q. A query by parent also finds the children of
// a shared drive's folders when the call asks for items from all drives.
function visibleFiles(state, user, ctx) {
  const text = ctx.query.get('q');
  const query = text ? driveQuery.parse(text.replace(/'root' in parents/g, `'${user.drive.rootId}' in parents`)) : null;
  const out = candidateFiles(state, user, ctx, query);
  return query ? out.filter((l) => query.test(l.file.resource)) : out;
}

function candidateFiles(state, user, ctx, query) {
  const corpora = ctx.query.get('corpora') || 'user';
  const allDrives = boolParam(ctx.query, 'includeItemsFromAllDrives', false) && boolParam(ctx.query, 'supportsAllDrives', false);
  const email = user.primaryEmail.toLowerCase();
  const out = [];
  if (corpora === 'drive') {
    const driveId = ctx.query.get('driveId');
    if (!driveId) throw new ApiError(400, 'The driveId parameter must be specified if and only if corpora is set to drive.', 'invalid', { location: 'driveId' });
    if (!allDrives) throw new ApiError(400, 'The includeItemsFromAllDrives parameter must be set to true when driveId is set.', 'invalid', { location: 'includeItemsFromAllDrives' });
    const d = liveDrive(state, driveId);
    if (!d || !d.members.has(email)) throw new ApiError(404, `Shared drive not found: ${driveId}`, 'notFound', { location: 'driveId' });
    for (const f of d.files.values()) out.push({ file: f, drive: d });
    return out;
  }
  if (corpora !== 'user' && corpora !== 'allDrives') throw new ApiError(400, 'Invalid Value', 'invalid', { location: 'corpora' });
  for (const f of user.drive.files.values()) out.push({ file: f, owner: user });
  for (const other of state.users.values()) {
    if (other === user) continue;
    for (const f of other.drive.files.values()) if (f.sharedWith.has(email)) out.push({ file: f, owner: other });
  }
  if (allDrives && (corpora === 'allDrives' || (query && query.parents.length))) {
    for (const d of liveDrives(state)) if (d.members.has(email)) for (const f of d.files.values()) out.push({ file: f, drive: d });
  }
  return out;
}

function sortFiles(list, orderBy) {
  if (!orderBy) return list;
  const keys = orderBy.split(',').map((k) => k.trim().split(/\s+/));
  return list.slice().sort((a, b) => {
    for (const [key, dir] of keys) {
      const av = a.file.resource[key] || '';
      const bv = b.file.resource[key] || '';
      if (av < bv) return dir === 'desc' ? 1 : -1;
      if (av > bv) return dir === 'desc' ? -1 : 1;
    }
    return 0;
  });
}

function findParent(state, user, id, ctx) {
  if (id === user.drive.rootId || id === 'root') return { drive: null, owner: user, id: user.drive.rootId };
  const sd = liveDrive(state, id);
  if (sd && sd.members.has(user.primaryEmail.toLowerCase()) && boolParam(ctx.query, 'supportsAllDrives', false)) {
    if (!driveCaps(sd.members.get(user.primaryEmail.toLowerCase())).canAddChildren) throw new ApiError(403, 'The user does not have sufficient permissions for this file.', 'insufficientFilePermissions');
    return { drive: sd, id };
  }
  const located = locate(state, user, id, ctx);
  if (located.root) return { drive: null, owner: user, id: user.drive.rootId };
  if (located.file.resource.mimeType !== FOLDER) throw new ApiError(400, 'The specified parent is not a folder.', 'invalidParent');
  return { drive: located.drive || null, owner: located.owner, id };
}

function createFile(state, user, ctx, meta, content) {
  const parents = meta.parents && meta.parents.length ? meta.parents : ['root'];
  const parent = findParent(state, user, parents[0], ctx);
  const spec = { ...meta, parents: [parent.id] };
  delete spec.id;
  if (content && content.sunk) spec.contentSunk = content;
  else if (content) spec.contentBase64 = content.toString('base64');
  const file = parent.drive
    ? state.addDriveFile(parent.drive, spec, null, parent.drive)
    : state.addDriveFile(user.drive, spec, user);
  if (parent.drive) file.resource.lastModifyingUser = { kind: 'drive#user', displayName: user.name.fullName, emailAddress: user.primaryEmail };
  return render(ctx, parent.drive ? { file, drive: parent.drive } : { file, owner: user }, user);
}

// An upload's bytes as the fake keeps them: all of them, or with the upload sink on only their
// size and checksums.
function kept(state, buf) {
  return state.uploadSink ? sink(buf) : buf;
}

// The completion of a resumable upload: the file, recorded in the write dump with the
// session's metadata and the whole content's size and sha256.
function completion(state, ctx, user) {
  return (s, content) => {
    const meta = { ...s.meta };
    if (!meta.mimeType) meta.mimeType = s.contentType || 'application/octet-stream';
    const inner = { ...ctx, query: s.query };
    const res = createFile(state, user, inner, meta, content);
    const sent = content.sunk ? { size: content.length, sha256: content.sha256, contentType: s.contentType } : media(content, s.contentType);
    ctx.written = { query: s.query, body: s.meta, media: sent, id: res.id };
    return answerFile(inner, res);
  };
}

// A chunk PUT to a Drive session, taken as its bytes arrive (with the upload sink on, or when a
// fault breaks the request): { writer, complete }, or null for the buffered path.
function chunkWriter(state, ctx, email) {
  if (ctx.method !== 'PUT' || ctx.path !== '/upload/drive/v3/files') return null;
  const session = state.uploads.get(ctx.query.get('upload_id'));
  if (!session || session.api !== 'drive' || session.expired || !email || email.toLowerCase() !== session.user.toLowerCase()) return null;
  const complete = completion(state, ctx, state.user(session.user));
  try {
    const started = resumable.begin(session, ctx.headers, null, complete);
    return started.writer ? { writer: started.writer, complete } : null;
  } catch (e) {
    if (e instanceof ApiError) return null; // the buffered path answers it
    throw e;
  }
}

function register(app, state) {
  const me = (ctx) => actingUser(state, ctx, 'me', 'drive');

  app.route('GET', /^\/drive\/v3\/files$/, READ, (ctx) => {
    const user = me(ctx);
    const list = sortFiles(visibleFiles(state, user, ctx), ctx.query.get('orderBy'));
    const p = page(list, ctx.query, 'pageSize', 100, 1000, ctx);
    const answer = { kind: 'drive#fileList', incompleteSearch: false, files: p.items.map((l) => render(ctx, l, user, true)) };
    if (p.next) answer.nextPageToken = p.next;
    if (!ctx.query.get('fields')) {
      answer.files = answer.files.map(defaultFileFields);
      return json(200, answer);
    }
    return json(200, fields.apply(ctx, answer, LIST_SCHEMA));
  });

  app.route('GET', /^\/drive\/v3\/files\/([^/]+)$/, READ, (ctx, m) => {
    const user = me(ctx);
    const id = decodeURIComponent(m[1]);
    const located = locate(state, user, id, ctx);
    if (ctx.query.get('alt') === 'media') {
      if (located.root) throw new ApiError(403, 'Only files with binary content can be downloaded. Use Export with Docs Editors files.', 'fileNotDownloadable', { location: 'alt' });
      const { file } = located;
      if (file.resource.mimeType.startsWith(NATIVE) || !file.content) {
        throw new ApiError(403, 'Only files with binary content can be downloaded. Use Export with Docs Editors files.', 'fileNotDownloadable', { location: 'alt' });
      }
      if (file.content.sunk) throw new ApiError(403, 'The upload sink kept no content of this file.', 'fileNotDownloadable', { location: 'alt' });
      if (file.abusive && !boolParam(ctx.query, 'acknowledgeAbuse', false)) {
        throw new ApiError(403, 'This file has been identified as malware or spam and cannot be downloaded.', 'cannotDownloadAbusiveFile', { location: 'acknowledgeAbuse' });
      }
      return mediaResponse(file.content, file.resource.mimeType, ctx.headers.range);
    }
    return answerFile(ctx, render(ctx, located, user));
  });

  app.route('GET', /^\/drive\/v3\/files\/([^/]+)\/export$/, READ, (ctx, m) => {
    const user = me(ctx);
    // files.export takes no supportsAllDrives: a shared drive's document exports without it.
    ctx.query.set('supportsAllDrives', 'true');
    const located = locate(state, user, decodeURIComponent(m[1]), ctx);
    if (located.root) throw new ApiError(400, 'Export only supports Docs Editors files.', 'fileNotExportable');
    const mime = ctx.query.get('mimeType');
    if (!mime) throw new ApiError(400, 'Required parameter: mimeType', 'required', { location: 'mimeType' });
    const { file } = located;
    if (!file.resource.mimeType.startsWith(NATIVE)) throw new ApiError(403, 'Export only supports Docs Editors files.', 'fileNotExportable');
    const bytes = file.exports[mime];
    if (!bytes) throw new ApiError(400, 'The requested conversion is not supported.', 'badRequest', { location: 'mimeType' });
    if (bytes.length > EXPORT_LIMIT) throw new ApiError(403, 'This file is too large to be exported.', 'exportSizeLimitExceeded');
    return mediaResponse(bytes, mime, ctx.headers.range);
  });

  // The addresses that files' exportLinks name: no size cap, the bearer token required.
  app.route('GET', /^\/feeds\/download\/export$/, READ, (ctx) => {
    const user = me(ctx);
    ctx.query.set('supportsAllDrives', 'true');
    const located = locate(state, user, ctx.query.get('id'), ctx);
    const mime = ctx.query.get('mimeType');
    const bytes = located.file && located.file.exports[mime];
    if (!bytes) throw notFound(ctx.query.get('id'));
    return mediaResponse(bytes, mime, ctx.headers.range);
  });

  app.route('GET', /^\/drive\/v3\/files\/([^/]+)\/permissions$/, READ, (ctx, m) => {
    const user = me(ctx);
    const id = decodeURIComponent(m[1]);
    const sd = liveDrive(state, id);
    if (sd) return listDrivePermissions(state, ctx, user, sd);
    const res = render(ctx, locate(state, user, id, ctx), user);
    return json(200, fields.apply(ctx, { kind: 'drive#permissionList', permissions: res.permissions || [] }));
  });

  app.route('POST', /^\/drive\/v3\/files$/, WRITE, (ctx) => {
    const user = me(ctx);
    const meta = parseJsonBody(ctx);
    return answerFile(ctx, createFile(state, user, ctx, meta, null));
  });

  app.route('POST', /^\/upload\/drive\/v3\/files$/, WRITE, (ctx) => {
    const user = me(ctx);
    const type = ctx.query.get('uploadType');
    if (type === 'resumable') {
      const meta = parseJsonBody(ctx);
      const total = ctx.headers['x-upload-content-length'];
      const session = resumable.open(state, {
        api: 'drive',
        user: user.primaryEmail,
        meta,
        contentType: ctx.headers['x-upload-content-type'],
        total: total !== undefined ? Number(total) : undefined,
        query: new URLSearchParams(ctx.query),
        store: state.uploadSink ? new SinkStore() : undefined,
      });
      const location = `${ctx.origin}/upload/drive/v3/files?uploadType=resumable&upload_id=${session.id}`;
      return { status: 200, headers: { Location: location, 'X-GUploader-UploadID': session.id, 'Content-Length': '0' }, body: '' };
    }
    if (type === 'media') return answerFile(ctx, createFile(state, user, ctx, { name: 'Untitled', mimeType: ctx.headers['content-type'] }, kept(state, ctx.body)));
    if (type === 'multipart') {
      const parts = splitMultipart(ctx.body, boundaryOf(ctx.headers['content-type']));
      if (!parts || parts.length !== 2) throw new ApiError(400, 'Malformed multipart body.', 'badContent');
      const meta = JSON.parse(parts[0].body.toString('utf8'));
      if (!meta.mimeType) meta.mimeType = parts[1].headers['content-type'];
      return answerFile(ctx, createFile(state, user, ctx, meta, kept(state, parts[1].body)));
    }
    throw new ApiError(400, 'Invalid upload type.', 'invalid', { location: 'uploadType' });
  });

  const chunk = (ctx) => {
    const id = ctx.query.get('upload_id');
    const session = state.uploads.get(id);
    if (!session || session.api !== 'drive' || session.expired) {
      return { status: 404, headers: { 'Content-Type': 'text/plain' }, body: 'Not Found' };
    }
    const user = me(ctx);
    if (user.primaryEmail !== session.user) throw new ApiError(403, 'The upload belongs to another user.', 'forbidden');
    if (ctx.method === 'DELETE') {
      state.uploads.delete(id);
      return { status: 499, headers: {}, body: '' };
    }
    const complete = completion(state, ctx, user);
    if (ctx.streamed) return ctx.streamed.writer.end(complete);
    return resumable.put(state, ctx, session, complete, ctx.fault);
  };
  app.route('PUT', /^\/upload\/drive\/v3\/files$/, WRITE, chunk);
  app.route('DELETE', /^\/upload\/drive\/v3\/files$/, WRITE, chunk);
  app.streamTargets.push((ctx, email) => chunkWriter(state, ctx, email));

  app.route('GET', /^\/drive\/v3\/drives$/, READ, (ctx) => {
    const user = me(ctx);
    const email = user.primaryEmail.toLowerCase();
    const admin = boolParam(ctx.query, 'useDomainAdminAccess', false) && user.isAdmin;
    const drives = liveDrives(state).filter((d) => admin || d.members.has(email));
    const p = page(drives, ctx.query, 'pageSize', 10, 100, ctx);
    const answer = { kind: 'drive#driveList', drives: p.items.map((d) => driveResource(d, email)) };
    if (p.next) answer.nextPageToken = p.next;
    return json(200, fields.apply(ctx, answer, DRIVE_LIST_SCHEMA));
  });

  app.route('GET', /^\/drive\/v3\/drives\/([^/]+)$/, READ, (ctx, m) => {
    const user = me(ctx);
    const id = decodeURIComponent(m[1]);
    const d = liveDrive(state, id);
    const email = user.primaryEmail.toLowerCase();
    if (!d || (!d.members.has(email) && !(boolParam(ctx.query, 'useDomainAdminAccess', false) && user.isAdmin))) {
      throw new ApiError(404, `Shared drive not found: ${id}`, 'notFound', { location: 'driveId' });
    }
    return json(200, fields.apply(ctx, driveResource(d, email), DRIVE_SCHEMA));
  });

  installDriveAdmin(app, state);
}

// A stable numeric id for a permission whose holder has no user record here.
function permissionId(key) {
  const hex = crypto.createHash('sha1').update(key).digest('hex').slice(0, 15);
  return BigInt('0x' + hex).toString().padStart(20, '0');
}

// A shared drive's permissions as permissions.list gives them: the members, then the others.
function drivePermissions(state, d) {
  const out = [];
  for (const [email, member] of d.members) {
    const user = state.user(email);
    const p = { kind: 'drive#permission', id: user ? user.id : permissionId('user:' + email), type: 'user',
      emailAddress: member.emailAddress || (user ? user.primaryEmail : email), role: member.role };
    if (member.deleted) p.deleted = true;
    out.push(p);
  }
  for (const grant of d.grants || []) out.push({ kind: 'drive#permission', ...grant });
  return out;
}

// permissions.list with the shared drive's id as the file id: supportsAllDrives and membership
// (or domain administrator access) required, 100 to a page at most.
function listDrivePermissions(state, ctx, user, d) {
  const email = user.primaryEmail.toLowerCase();
  const admin = boolParam(ctx.query, 'useDomainAdminAccess', false) && user.isAdmin;
  if (!boolParam(ctx.query, 'supportsAllDrives', false) || (!d.members.has(email) && !admin)) throw notFound(d.id);
  const p = page(drivePermissions(state, d), ctx.query, 'pageSize', 100, 100, ctx);
  const answer = { kind: 'drive#permissionList', permissions: p.items };
  if (p.next) answer.nextPageToken = p.next;
  return json(200, fields.apply(ctx, answer, PERMISSION_LIST_SCHEMA));
}

// A member as the admin calls give it; the address keeps the case it was given in.
function memberOf(email, spec) {
  const m = typeof spec === 'string' ? { role: spec } : spec || {};
  const role = m.role || 'organizer';
  if (!ROLE_CAPS[role]) throw new ApiError(400, 'no such shared-drive role ' + role);
  return { role, capabilities: m.capabilities || {}, deleted: !!m.deleted, emailAddress: email };
}

function grantOf(spec) {
  if (!PERMISSION_TYPES.includes(spec.type) || spec.type === 'user') throw new ApiError(400, 'members hold the user permissions; not ' + spec.type);
  if (!ROLE_CAPS[spec.role]) throw new ApiError(400, 'no such shared-drive role ' + spec.role);
  const grant = { id: spec.id || permissionId(spec.type + ':' + (spec.emailAddress || spec.domain || '')), type: spec.type, role: spec.role };
  if (spec.emailAddress !== undefined) grant.emailAddress = spec.emailAddress;
  if (spec.domain !== undefined) grant.domain = spec.domain;
  if (spec.type === 'anyone') grant.id = spec.id || 'anyoneWithLink';
  return grant;
}

function setMembers(d, set, remove, permissions) {
  for (const [email, spec] of Object.entries(set || {})) d.members.set(email.toLowerCase(), memberOf(email, spec));
  for (const email of remove || []) d.members.delete(String(email).toLowerCase());
  if (permissions) d.grants = permissions.map(grantOf);
}

function adminBody(ctx) {
  return ctx.body && ctx.body.length ? JSON.parse(ctx.body.toString('utf8')) : {};
}

// The drive admin calls listed at the top; undefined for any other admin path.
function driveAdmin(state, ctx) {
  const [, area, id, action] = ctx.path.split('/').filter(Boolean);
  if (area !== 'drives') return undefined;
  const body = adminBody(ctx);
  if (!id && ctx.method === 'POST') {
    const ids = [];
    for (const spec of body.drives || []) {
      const d = state.addSharedDrive({ id: spec.id, name: spec.name });
      if (spec.createdTime !== undefined) d.createdTime = spec.createdTime;
      if (spec.backgroundImageLink !== undefined) d.backgroundImageLink = spec.backgroundImageLink;
      setMembers(d, spec.members, [], spec.permissions || []);
      ids.push(d.id);
    }
    return json(200, { ids });
  }
  const d = id && state.sharedDrives.get(decodeURIComponent(id));
  if (!d) throw new ApiError(404, 'no such shared drive ' + id);
  if (!action && ctx.method === 'PATCH') {
    if (body.name !== undefined) d.name = body.name;
    if (body.backgroundImageLink !== undefined) d.backgroundImageLink = body.backgroundImageLink;
  } else if (action === 'remove' && ctx.method === 'POST') {
    d.removed = true;
  } else if (action === 'restore' && ctx.method === 'POST') {
    d.removed = false;
  } else if (action === 'members' && ctx.method === 'POST') {
    setMembers(d, body.set, body.remove, body.permissions);
  } else {
    throw new ApiError(404, 'unknown admin call ' + ctx.method + ' ' + ctx.path);
  }
  return json(200, { id: d.id });
}

// Serves the drive admin calls before those of lib/admin.js, for this app only.
function installDriveAdmin(app, state) {
  const next = admin.handle;
  admin.handle = (target, ctx) => (target === app && (driveAdmin(state, ctx) || driveFilesAdmin.handle(state, ctx))) || next(target, ctx);
}

function driveResource(d, email) {
  const res = { kind: 'drive#drive', id: d.id, createdTime: d.createdTime, hidden: d.hidden };
  if (d.name !== undefined) res.name = d.name;
  if (d.backgroundImageLink !== undefined) res.backgroundImageLink = d.backgroundImageLink;
  const member = d.members.get(email);
  res.capabilities = member ? driveCaps(member) : { canListChildren: false, canDownload: false, canAddChildren: false, canEdit: false };
  return res;
}

module.exports = { register, FILE_SCHEMA };
