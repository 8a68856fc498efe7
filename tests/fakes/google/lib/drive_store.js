// Drive files of a container (a user's My Drive or a shared drive) as the fake holds them: the
// resource Google lists, the content (held or made from a seed, see blob.js), the exports of a
// Google type, and every earlier version with its bytes, so that a check can tell which version
// a backup restored.
//
// A seed file spec takes the resource's own members plus: content | contentBase64 | contentSize
// (+ contentSeed) | contentSunk (what the upload sink kept, lib/upload_store.js), exports {MIME: text | size} (default: every format Google exports the type
// in, exportSize bytes each), abusive, sharedWith [EMAIL], shortcutTo ID (the details follow
// from the target when it is in the same container), listWithoutShortcutDetails (files.list
// leaves the details out, files.get gives them), noOwnership (no owners, no ownedByMe).
'use strict';
const { newId, isoNow } = require('./util');
const blob = require('./blob');

const FOLDER = 'application/vnd.google-apps.folder';
const NATIVE = 'application/vnd.google-apps';
const SHORTCUT = 'application/vnd.google-apps.shortcut';

// What Google exports each of its types in (about.exportFormats). Sites, maps and the other
// Google types have no export links.
const EXPORT_FORMATS = {
  [NATIVE + '.document']: ['application/rtf', 'application/vnd.oasis.opendocument.text', 'text/html', 'application/pdf',
    'text/x-markdown', 'text/markdown', 'application/epub+zip', 'application/zip',
    'application/vnd.openxmlformats-officedocument.wordprocessingml.document', 'text/plain'],
  [NATIVE + '.spreadsheet']: ['application/x-vnd.oasis.opendocument.spreadsheet', 'text/tab-separated-values', 'application/pdf',
    'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', 'text/csv', 'application/zip',
    'application/vnd.oasis.opendocument.spreadsheet'],
  [NATIVE + '.presentation']: ['application/vnd.oasis.opendocument.presentation', 'application/pdf',
    'application/vnd.openxmlformats-officedocument.presentationml.presentation', 'text/plain'],
  [NATIVE + '.drawing']: ['image/svg+xml', 'image/png', 'application/pdf', 'image/jpeg'],
  [NATIVE + '.form']: ['application/zip'],
  [NATIVE + '.jam']: ['application/pdf'],
  [NATIVE + '.script']: ['application/vnd.google-apps.script+json'],
};

const SPEC_ONLY = ['version', 'content', 'contentBase64', 'contentSunk', 'contentSize', 'contentSeed', 'exports', 'exportSize', 'abusive', 'sharedWith', 'id',
  'shortcutTo', 'listWithoutShortcutDetails', 'noOwnership', 'targetMimeType'];

function isNative(mimeType) {
  return mimeType.startsWith(NATIVE);
}

function contentOf(f, id) {
  if (f.contentSunk !== undefined) return f.contentSunk;
  if (f.content !== undefined) return blob.held(Buffer.from(f.content, 'utf8'));
  if (f.contentBase64 !== undefined) return blob.held(Buffer.from(f.contentBase64, 'base64'));
  if (f.contentSize !== undefined) return blob.seeded(f.contentSize, f.contentSeed !== undefined ? f.contentSeed : id);
  return null;
}

// The exports of a Google type; seed names this version's content.
function exportsOf(f, mimeType, seed) {
  const out = {};
  if (f.exports) {
    for (const [mime, v] of Object.entries(f.exports)) {
      out[mime] = typeof v === 'number' ? blob.seeded(v, seed + mime) : blob.held(Buffer.from(v, 'utf8'));
    }
    return out;
  }
  const size = f.exportSize !== undefined ? Number(f.exportSize) : 2048;
  for (const mime of EXPORT_FORMATS[mimeType] || []) out[mime] = blob.seeded(size, seed + '|' + mime);
  return out;
}

// Size and checksum of a blob file's content; Google types carry neither.
function describeContent(res, content) {
  delete res.size;
  delete res.md5Checksum;
  if (content && !isNative(res.mimeType)) {
    res.size = String(content.length);
    res.md5Checksum = content.md5Hex();
  }
}

function setExtension(res) {
  if (isNative(res.mimeType)) return;
  const dot = res.name.lastIndexOf('.');
  if (dot > 0) res.fileExtension = res.name.slice(dot + 1);
  else delete res.fileExtension;
}

function newFile(state, container, f, owner, sharedDrive) {
  const now = isoNow();
  const id = f.id || newId('1', 10);
  const mimeType = f.mimeType || (f.shortcutTo !== undefined ? SHORTCUT : 'application/octet-stream');
  const res = {
    kind: 'drive#file',
    id,
    name: f.name || id,
    mimeType,
    parents: f.parents || [sharedDrive ? sharedDrive.id : container.rootId],
    createdTime: f.createdTime || now,
    modifiedTime: f.modifiedTime || now,
    version: String(f.version || 1),
    trashed: !!f.trashed,
    starred: !!f.starred,
    spaces: ['drive'],
  };
  if (owner && !sharedDrive && !f.noOwnership) {
    const me = { kind: 'drive#user', displayName: owner.name ? owner.name.fullName : owner.primaryEmail, emailAddress: owner.primaryEmail, permissionId: owner.id };
    res.owners = [me];
    res.lastModifyingUser = me;
    res.modifiedByMeTime = res.modifiedTime;
  }
  if (sharedDrive) {
    res.driveId = sharedDrive.id;
    res.lastModifyingUser = f.lastModifyingUser || { kind: 'drive#user', displayName: 'Someone', emailAddress: 'someone@' + [...state.customer.domains][0] };
  }
  for (const [k, v] of Object.entries(f)) if (!SPEC_ONLY.includes(k)) res[k] = v;
  if (f.shortcutTo !== undefined && !f.shortcutDetails) {
    const target = container.files.get(f.shortcutTo);
    res.shortcutDetails = { targetId: f.shortcutTo, targetMimeType: target ? target.resource.mimeType : f.targetMimeType || 'application/octet-stream' };
  }
  const content = contentOf(f, id);
  describeContent(res, content);
  if (content && !isNative(mimeType) && res.fileExtension === undefined) setExtension(res);
  const contentSeed = f.contentSeed !== undefined ? String(f.contentSeed) : id;
  const file = {
    resource: res,
    content,
    exports: isNative(mimeType) && mimeType !== FOLDER && mimeType !== SHORTCUT ? exportsOf(f, mimeType, contentSeed) : {},
    abusive: !!f.abusive,
    sharedWith: new Set((f.sharedWith || []).map((e) => e.toLowerCase())),
    listWithoutShortcutDetails: !!f.listWithoutShortcutDetails,
    noOwnership: !!f.noOwnership,
    versions: [],
  };
  container.files.set(id, file);
  return file;
}

function snapshot(file) {
  const r = file.resource;
  return {
    version: r.version, name: r.name, parents: r.parents ? [...r.parents] : undefined, trashed: r.trashed, modifiedTime: r.modifiedTime,
    mimeType: r.mimeType, size: r.size, md5Checksum: r.md5Checksum, content: file.content, exports: file.exports,
  };
}

function laterThan(previous) {
  const now = Date.now();
  const before = Date.parse(previous) || 0;
  return new Date(Math.max(now, before + 1)).toISOString();
}

// One change of a file as Drive makes it: the earlier version is kept, the version number
// grows, modifiedTime moves on. change: {name, parents, trashed, content | contentBase64 |
// contentSize + contentSeed, newContent (fresh bytes of the same size), exportSize, abusive}.
function changeFile(file, c) {
  file.versions.push(snapshot(file));
  const res = file.resource;
  res.version = String(Number(res.version) + 1 + Number(c.versionStep || 0));
  res.modifiedTime = c.modifiedTime || laterThan(res.modifiedTime);
  if (res.modifiedByMeTime !== undefined) res.modifiedByMeTime = res.modifiedTime;
  if (c.name !== undefined) {
    res.name = c.name;
    setExtension(res);
  }
  if (c.parents !== undefined) res.parents = [...c.parents];
  if (c.trashed !== undefined) {
    res.trashed = !!c.trashed;
    if (c.trashed) res.explicitlyTrashed = true;
    else delete res.explicitlyTrashed;
  }
  if (c.abusive !== undefined) file.abusive = !!c.abusive;
  const fresh = c.content !== undefined || c.contentBase64 !== undefined || c.contentSize !== undefined || c.newContent;
  if (fresh) {
    const seed = c.contentSeed !== undefined ? String(c.contentSeed) : res.id + '@' + res.version;
    if (isNative(res.mimeType)) {
      const size = c.exportSize !== undefined ? c.exportSize : Object.values(file.exports)[0] ? Object.values(file.exports)[0].length : 2048;
      file.exports = exportsOf({ exportSize: size }, res.mimeType, seed);
    } else {
      const spec = { content: c.content, contentBase64: c.contentBase64, contentSeed: seed,
        contentSize: c.contentSize !== undefined ? c.contentSize : file.content ? file.content.length : 0 };
      file.content = contentOf(spec, res.id);
      describeContent(res, file.content);
    }
  }
  return file;
}

// Removes a file for good; its versions stay readable through the admin calls.
function deleteFile(container, id) {
  const file = container.files.get(id);
  if (!file) return false;
  container.files.delete(id);
  if (!container.deleted) container.deleted = new Map();
  container.deleted.set(id, file);
  return true;
}

// Every version of a file, the current one last.
function versions(file) {
  return [...file.versions, snapshot(file)];
}

module.exports = { EXPORT_FORMATS, FOLDER, NATIVE, SHORTCUT, newFile, changeFile, deleteFile, versions, isNative };
