// The Drive part of the generated domain and of the changes between runs, for a user's My Drive
// or a shared drive. Everything follows from the random source given (lib/generator.js seeds
// it); content is made from seeds on demand (lib/blob.js), so a Drive of gigabytes costs only
// its listing in memory.
//
// generateDrive options: files (blob files), sizeMin, sizeMax (bytes, log-uniform between),
// totalBytes (sizes scaled to about this sum, kept in the range), documents (documents,
// spreadsheets, presentations and drawings in turn), shortcuts (to files, documents and
// folders), edgeCases (one of each odd item: ids of 1 to 3 characters, an abusive file, a form,
// a form over the export limit, a jam, a site and a map without export links, a file with two
// parents, one whose parent is not listed, an empty file, a trashed one, one without ownership
// information, a copy of another's content, shortcuts to a missing and to a trashed target and
// one listed without its details). Folders: one per 25 items, the first six a chain.
'use strict';
const store = require('./drive_store');

const START = Date.UTC(2024, 0, 1);
const ID_CHARS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';
const KINDS = [
  ['pdf', 'application/pdf'], ['docx', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document'],
  ['xlsx', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet'], ['jpg', 'image/jpeg'], ['png', 'image/png'],
  ['txt', 'text/plain'], ['zip', 'application/zip'], ['csv', 'text/csv'], ['mp4', 'video/mp4'], ['bin', 'application/octet-stream'],
];
const DOCS = ['document', 'spreadsheet', 'presentation', 'drawing'].map((t) => store.NATIVE + '.' + t);
const WORDS = ['budget', 'report', 'plan', 'notes', 'invoice', 'photo', 'contract', 'slides', 'summary', 'draft', 'minutes', 'design'];

function driveId(r) {
  let id = '1';
  for (let i = 0; i < 32; i++) id += ID_CHARS[Math.floor(r.next() * 64)];
  return id;
}

function iso(ms) {
  return new Date(ms).toISOString();
}

// Log-uniform sizes in [min, max], scaled to about total when given.
function sizes(r, count, min, max, total) {
  const out = [];
  for (let i = 0; i < count; i++) out.push(Math.round(min * Math.pow(max / min, r.next())));
  // A few rounds: the sizes the range clamps leave the rest to make up.
  for (let round = 0; total && count && round < 4; round++) {
    const sum = out.reduce((a, b) => a + b, 0);
    const factor = total / sum;
    for (let i = 0; i < count; i++) out[i] = Math.max(min, Math.min(max, Math.round(out[i] * factor)));
  }
  return out;
}

// target: {state, container, owner, sharedDrive}; seed names the contents. Returns the ids made.
function generateDrive(target, r, o, seed) {
  const { state, container, owner, sharedDrive } = target;
  const rootId = sharedDrive ? sharedDrive.id : container.rootId;
  let clock = START;
  const tick = () => iso((clock += 60000 + Math.floor(r.next() * 3600000)));
  const add = (spec) => {
    const t = tick();
    return state.addDriveFile(container, { createdTime: t, modifiedTime: t, version: 1 + Math.floor(r.next() * 40), ...spec }, owner, sharedDrive);
  };
  const files = Number(o.files || 0);
  const documents = Number(o.documents || 0);
  const shortcuts = Number(o.shortcuts || 0);
  const folderCount = Math.max(o.edgeCases ? 2 : 1, Math.round((files + documents + shortcuts) / 25));
  const folders = [];
  for (let i = 0; i < folderCount; i++) {
    const parent = i === 0 ? rootId : i < 6 ? folders[i - 1] : r.chance(0.3) ? rootId : folders[Math.floor(r.next() * folders.length)];
    folders.push(add({ id: driveId(r), name: `Folder ${i + 1} ${r.pick(WORDS)}`, mimeType: store.FOLDER, parents: [parent] }).resource.id);
  }
  const place = () => [folders[Math.floor(r.next() * folders.length)]];
  const made = { files: [], documents: [], shortcuts: [], folders };
  const list = sizes(r, files, Number(o.sizeMin || 1024), Number(o.sizeMax || 8 * 1024 * 1024), Number(o.totalBytes || 0));
  for (let i = 0; i < files; i++) {
    const [ext, mimeType] = KINDS[Math.floor(r.next() * KINDS.length)];
    const f = add({ id: driveId(r), name: `${r.pick(WORDS)}-${i + 1}.${ext}`, mimeType, parents: place(), contentSize: list[i], contentSeed: `${seed}|f${i}` });
    made.files.push(f.resource.id);
  }
  for (let i = 0; i < documents; i++) {
    const f = add({ id: driveId(r), name: `${r.pick(WORDS)} ${i + 1}`, mimeType: DOCS[i % DOCS.length], parents: place(),
      exportSize: 2048 + Math.floor(r.next() * 62 * 1024), contentSeed: `${seed}|d${i}` });
    made.documents.push(f.resource.id);
  }
  const targets = [...made.files, ...made.documents, ...folders.slice(1)];
  for (let i = 0; i < shortcuts && targets.length; i++) {
    const to = container.files.get(targets[Math.floor(r.next() * targets.length)]).resource;
    made.shortcuts.push(add({ id: driveId(r), name: `Shortcut to ${to.name}`, parents: place(), shortcutTo: to.id }).resource.id);
  }
  if (o.edgeCases) made.edge = edgeCases(add, r, place, made, seed, !!sharedDrive, o.shortIds);
  return made;
}

function edgeCases(add, r, place, made, seed, shared, shortIds) {
  const blobFile = (spec) => add({ mimeType: 'application/octet-stream', parents: place(), ...spec }).resource.id;
  const doc = (kind, spec) => add({ id: driveId(r), mimeType: store.NATIVE + '.' + kind, parents: place(), contentSeed: `${seed}|${kind}`, ...spec }).resource.id;
  const edge = {
    // Ids are global on Google: each shared drive's short ids differ from those of My Drive.
    shortIds: (shortIds || ['a', 'bc', 'def']).map((id, i) => blobFile({ id, name: `short-${id}.bin`, contentSize: 100 + i, contentSeed: `${seed}|short${i}` })),
    abusive: blobFile({ id: driveId(r), name: 'flagged.exe', contentSize: 4096, contentSeed: `${seed}|abusive`, abusive: true }),
    form: doc('form', { name: 'Survey', exportSize: 3000 }),
    bigForm: doc('form', { name: 'Big survey', exportSize: 10 * 1024 * 1024 + 1 }),
    jam: doc('jam', { name: 'Whiteboard' }),
    site: doc('site', { name: 'Team site' }),
    map: doc('map', { name: 'Office map' }),
    twoParents: blobFile({ id: driveId(r), name: 'two-parents.txt', mimeType: 'text/plain', parents: [made.folders[0], made.folders[made.folders.length - 1]],
      contentSize: 300, contentSeed: `${seed}|two` }),
    unseenParent: blobFile({ id: driveId(r), name: 'orphan.txt', mimeType: 'text/plain', parents: ['0Bunseen' + r.hex(12)], contentSize: 200, contentSeed: `${seed}|orphan` }),
    empty: blobFile({ id: driveId(r), name: 'empty.txt', mimeType: 'text/plain', contentSize: 0 }),
    trashed: blobFile({ id: driveId(r), name: 'old.bin', contentSize: 700, contentSeed: `${seed}|trashed`, trashed: true, explicitlyTrashed: true }),
    copy: blobFile({ id: driveId(r), name: 'copy-of-short.bin', contentSize: 100, contentSeed: `${seed}|short0` }),
  };
  if (!shared) edge.noOwnership = blobFile({ id: driveId(r), name: 'unowned.bin', contentSize: 500, contentSeed: `${seed}|unowned`, noOwnership: true });
  const shortcut = (name, spec) => add({ id: driveId(r), name, parents: place(), ...spec }).resource.id;
  edge.shortcutToMissing = shortcut('Shortcut to nothing', { shortcutTo: '1missing' + r.hex(16), targetMimeType: 'application/pdf' });
  edge.shortcutToTrashed = shortcut('Shortcut to old.bin', { shortcutTo: edge.trashed });
  edge.shortcutToFolder = shortcut('Shortcut to a folder', { shortcutTo: made.folders[0] });
  edge.shortcutToDocument = shortcut('Shortcut to the form', { shortcutTo: edge.form });
  edge.shortcutToFile = shortcut(`Shortcut to short-${edge.shortIds[0]}.bin`, { shortcutTo: edge.shortIds[0] });
  edge.shortcutWithoutDetails = shortcut('Shortcut listed bare', { shortcutTo: edge.twoParents, listWithoutShortcutDetails: true });
  return edge;
}

const EDITABLE = (f) => f.resource.mimeType !== store.FOLDER && f.resource.mimeType !== store.SHORTCUT;

// The changes of a day in one container: changes {content, rename, move, trash, deletes,
// shortcuts, newFiles}. Returns the ids of each change.
function mutateDrive(target, r, c) {
  const { state, container, owner, sharedDrive } = target;
  const done = { content: [], renamed: [], moved: [], trashed: [], deleted: [], shortcuts: [], newFiles: [] };
  // Each file takes at most one change per call, so that every change shows on its own.
  const touched = new Set();
  const pick = (filter) => {
    const all = [...container.files.values()].filter((f) => !touched.has(f.resource.id) && filter(f));
    const f = all.length ? all[Math.floor(r.next() * all.length)] : null;
    if (f) touched.add(f.resource.id);
    return f;
  };
  const folders = () => [...container.files.values()].filter((f) => f.resource.mimeType === store.FOLDER).map((f) => f.resource.id);
  const n = (k) => Number(c[k] || 0);
  for (let i = 0; i < n('content'); i++) {
    const f = pick((x) => EDITABLE(x) && !x.resource.trashed && (store.isNative(x.resource.mimeType) ? Object.keys(x.exports).length : x.content));
    if (!f) break;
    store.changeFile(f, { newContent: true });
    done.content.push(f.resource.id);
  }
  for (let i = 0; i < n('rename'); i++) {
    const f = pick((x) => !x.resource.trashed);
    if (!f) break;
    const dot = f.resource.name.lastIndexOf('.');
    const name = dot > 0 ? `${f.resource.name.slice(0, dot)} (renamed ${i + 1})${f.resource.name.slice(dot)}` : `${f.resource.name} (renamed ${i + 1})`;
    store.changeFile(f, { name });
    done.renamed.push(f.resource.id);
  }
  for (let i = 0; i < n('move'); i++) {
    const f = pick((x) => EDITABLE(x) && !x.resource.trashed);
    const rootId = sharedDrive ? sharedDrive.id : container.rootId;
    const into = [rootId, ...folders()].filter((id) => !f || !(f.resource.parents || []).includes(id));
    if (!f || !into.length) break;
    store.changeFile(f, { parents: [into[Math.floor(r.next() * into.length)]] });
    done.moved.push(f.resource.id);
  }
  for (let i = 0; i < n('trash'); i++) {
    const f = pick((x) => EDITABLE(x) && !x.resource.trashed);
    if (!f) break;
    store.changeFile(f, { trashed: true });
    done.trashed.push(f.resource.id);
  }
  for (let i = 0; i < n('deletes'); i++) {
    const f = pick(EDITABLE);
    if (!f) break;
    store.deleteFile(container, f.resource.id);
    done.deleted.push(f.resource.id);
  }
  const parentOf = () => {
    const all = folders();
    return [all.length ? all[Math.floor(r.next() * all.length)] : sharedDrive ? sharedDrive.id : container.rootId];
  };
  for (let i = 0; i < n('shortcuts'); i++) {
    const to = pick((x) => x.resource.mimeType !== store.SHORTCUT && !x.resource.trashed);
    if (!to) break;
    const f = state.addDriveFile(container, { id: driveId(r), name: `Shortcut to ${to.resource.name}`, parents: parentOf(), shortcutTo: to.resource.id }, owner, sharedDrive);
    done.shortcuts.push(f.resource.id);
  }
  for (let i = 0; i < n('newFiles'); i++) {
    const id = driveId(r);
    const f = state.addDriveFile(container, { id, name: `new-${i + 1}-${r.pick(WORDS)}.bin`, parents: parentOf(), contentSize: 1024 + Math.floor(r.next() * 64 * 1024), contentSeed: id }, owner, sharedDrive);
    done.newFiles.push(f.resource.id);
  }
  return done;
}

module.exports = { generateDrive, mutateDrive, driveId };
