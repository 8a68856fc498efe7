// The admin calls on Drive files, for tests that set up items one by one and check what a
// backup restored. OWNER is a user's address or a shared drive's id.
//   POST   /__admin/drive/OWNER/files             {files: [spec]} (spec: lib/drive_store.js) -> {ids}
//   GET    /__admin/drive/OWNER/files/ID          {resource, deleted, versions: [{version, name,
//                                                  parents, trashed, modifiedTime, size, md5Checksum,
//                                                  exports}]}, the current version last
//   GET    /__admin/drive/OWNER/files/ID/content  ?version=V&mimeType=M: the bytes of that version
//                                                  (the current one without V; M picks the export of
//                                                  a Google type), deleted files included
//   PATCH  /__admin/drive/OWNER/files/ID          one change (changeFile) -> {id, version, size,
//                                                  md5Checksum}
//   DELETE /__admin/drive/OWNER/files/ID          the file is gone for good -> {deleted}
'use strict';
const { ApiError, json } = require('../lib/util');
const store = require('../lib/drive_store');

function bodyOf(ctx) {
  return ctx.body && ctx.body.length ? JSON.parse(ctx.body.toString('utf8')) : {};
}

// {container, owner, sharedDrive} of an OWNER path segment.
function containerOf(state, key) {
  if (key.includes('@')) {
    const user = state.user(key);
    if (!user) throw new ApiError(404, 'no such user ' + key);
    return { container: user.drive, owner: user, sharedDrive: null };
  }
  const d = state.sharedDrives.get(key);
  if (!d) throw new ApiError(404, 'no such shared drive ' + key);
  return { container: d, owner: null, sharedDrive: d };
}

function fileOf(container, id) {
  const file = container.files.get(id) || (container.deleted && container.deleted.get(id));
  if (!file) throw new ApiError(404, 'no such file ' + id);
  return file;
}

function describeVersion(v) {
  const out = { version: v.version, name: v.name, parents: v.parents, trashed: v.trashed, modifiedTime: v.modifiedTime, mimeType: v.mimeType };
  if (v.size !== undefined) out.size = v.size;
  if (v.md5Checksum !== undefined) out.md5Checksum = v.md5Checksum;
  const exports = Object.entries(v.exports || {});
  if (exports.length) out.exports = Object.fromEntries(exports.map(([mime, b]) => [mime, { size: String(b.length), md5Checksum: b.md5Hex() }]));
  return out;
}

function content(ctx, file) {
  const asked = ctx.query.get('version');
  const all = store.versions(file);
  const v = asked ? all.find((x) => x.version === asked) : all[all.length - 1];
  if (!v) throw new ApiError(404, 'no version ' + asked + ' of ' + file.resource.id);
  const mime = ctx.query.get('mimeType');
  const bytes = mime ? v.exports[mime] : v.content;
  if (!bytes) throw new ApiError(404, 'no content' + (mime ? ' in ' + mime : '') + ' for version ' + v.version);
  if (bytes.sunk) throw new ApiError(409, 'the upload sink kept only the size and checksums of version ' + v.version);
  return { status: 200, headers: { 'Content-Type': 'application/octet-stream' }, body: bytes.chunks(0, bytes.length) };
}

// Undefined for any other admin path.
function handle(state, ctx) {
  const [, area, key, files, id, action] = ctx.path.split('/').filter(Boolean);
  if (area !== 'drive' || files !== 'files' || !key) return undefined;
  const { container, owner, sharedDrive } = containerOf(state, decodeURIComponent(key));
  const m = ctx.method;
  if (!id && m === 'POST') {
    const ids = (bodyOf(ctx).files || []).map((f) => state.addDriveFile(container, f, owner, sharedDrive).resource.id);
    return json(200, { ids });
  }
  const fileId = decodeURIComponent(id || '');
  if (m === 'GET' && action === 'content') return content(ctx, fileOf(container, fileId));
  if (m === 'GET' && !action) {
    const file = fileOf(container, fileId);
    return json(200, { resource: file.resource, deleted: !container.files.has(fileId), versions: store.versions(file).map(describeVersion) });
  }
  if (m === 'PATCH' && !action) {
    const file = container.files.get(fileId);
    if (!file) throw new ApiError(404, 'no such file ' + fileId);
    const r = store.changeFile(file, bodyOf(ctx)).resource;
    return json(200, { id: r.id, version: r.version, size: r.size, md5Checksum: r.md5Checksum });
  }
  if (m === 'DELETE' && !action) return json(200, { deleted: store.deleteFile(container, fileId) });
  throw new ApiError(404, 'unknown admin call ' + m + ' ' + ctx.path);
}

module.exports = { handle };
