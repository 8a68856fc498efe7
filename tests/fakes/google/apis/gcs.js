// Cloud Storage JSON API: objects insert (media, multipart, resumable), get (metadata with
// projection, alt=media with Range), update/patch with predefined ACLs, delete, list, and
// bucket get; uniform bucket-level access refuses ACLs.
'use strict';
const { ApiError, json, page, parseJsonBody, mediaResponse, md5Base64, crc32cBase64, isoNow } = require('../lib/util');
const fields = require('../lib/fields');
const resumable = require('../lib/resumable');
const written = require('../lib/written');
const { SCOPE } = require('../lib/oauth');
const { splitMultipart, boundaryOf } = require('../lib/batch');

const READ = [SCOPE + 'devstorage.read_only', SCOPE + 'devstorage.read_write', SCOPE + 'devstorage.full_control',
  SCOPE + 'cloud-platform', SCOPE + 'cloud-platform.read-only'];
const WRITE = [SCOPE + 'devstorage.read_write', SCOPE + 'devstorage.full_control', SCOPE + 'cloud-platform'];
const ACLS = ['authenticatedRead', 'bucketOwnerFullControl', 'bucketOwnerRead', 'private', 'projectPrivate', 'publicRead'];

let generationSeq = 0;
function nextGeneration() {
  generationSeq = (generationSeq + 1) % 1000;
  return String(Date.now() * 1000 + generationSeq);
}

function bucketOf(state, name) {
  const bucket = state.buckets.get(name);
  if (!bucket) throw new ApiError(404, 'The specified bucket does not exist.', 'notFound');
  return bucket;
}

function objectOf(bucket, name) {
  const obj = bucket.objects.get(name);
  if (!obj) throw new ApiError(404, `No such object: ${bucket.name}/${name}`, 'notFound');
  return obj;
}

function checkPreconditions(ctx, obj) {
  const q = ctx.query;
  const gen = obj ? obj.generation : '0';
  const fail = () => new ApiError(412, 'At least one of the pre-conditions you specified did not hold.', 'conditionNotMet', { location: 'If-Match', status: 'FAILED_PRECONDITION' });
  if (q.get('ifGenerationMatch') !== null && q.get('ifGenerationMatch') !== gen) throw fail();
  if (q.get('ifGenerationNotMatch') !== null && q.get('ifGenerationNotMatch') === gen) throw fail();
  if (obj && q.get('ifMetagenerationMatch') !== null && q.get('ifMetagenerationMatch') !== String(obj.metageneration)) throw fail();
}

function checkAcl(bucket, acl) {
  if (!acl) return;
  if (!ACLS.includes(acl)) throw new ApiError(400, `Invalid argument: predefinedAcl ${acl}`, 'invalid', { location: 'predefinedAcl' });
  if (bucket.uniform) {
    throw new ApiError(400, 'Cannot insert legacy ACL for an object when uniform bucket-level access is enabled. Read more at https://cloud.google.com/storage/docs/uniform-bucket-level-access',
      'invalid');
  }
}

function aclEntries(bucket, obj) {
  if (bucket.uniform) return undefined;
  const acl = [{ kind: 'storage#objectAccessControl', entity: 'project-owners-123456789012', role: 'OWNER' }];
  if (obj.acl === 'publicRead') acl.push({ kind: 'storage#objectAccessControl', entity: 'allUsers', role: 'READER' });
  if (obj.acl === 'authenticatedRead') acl.push({ kind: 'storage#objectAccessControl', entity: 'allAuthenticatedUsers', role: 'READER' });
  return acl;
}

function resource(ctx, bucket, obj) {
  const enc = encodeURIComponent(obj.name);
  const res = {
    kind: 'storage#object',
    id: `${bucket.name}/${obj.name}/${obj.generation}`,
    selfLink: `${ctx.origin}/storage/v1/b/${bucket.name}/o/${enc}`,
    mediaLink: `${ctx.origin}/download/storage/v1/b/${bucket.name}/o/${enc}?generation=${obj.generation}&alt=media`,
    name: obj.name,
    bucket: bucket.name,
    generation: obj.generation,
    metageneration: String(obj.metageneration),
    contentType: obj.contentType,
    storageClass: 'STANDARD',
    size: String(obj.data.length),
    md5Hash: obj.md5Hash,
    crc32c: obj.crc32c,
    etag: Buffer.from(obj.generation + ':' + obj.metageneration).toString('base64'),
    timeCreated: obj.created,
    updated: obj.updated,
    timeStorageClassUpdated: obj.created,
  };
  if (obj.contentDisposition) res.contentDisposition = obj.contentDisposition;
  if (obj.metadata && Object.keys(obj.metadata).length) res.metadata = obj.metadata;
  if (ctx.query.get('projection') === 'full') {
    const acl = aclEntries(bucket, obj);
    if (acl) res.acl = acl;
  }
  return res;
}

function store(ctx, bucket, name, data, meta) {
  if (!name) throw new ApiError(400, 'Required', 'required', { location: 'name' });
  const existing = bucket.objects.get(name);
  checkPreconditions(ctx, existing);
  const acl = ctx.query.get('predefinedAcl');
  checkAcl(bucket, acl);
  if (meta.md5Hash && meta.md5Hash !== md5Base64(data)) {
    throw new ApiError(400, 'Provided MD5 hash "' + meta.md5Hash + '" doesn\'t match calculated MD5 hash "' + md5Base64(data) + '".', 'invalid');
  }
  const now = isoNow();
  const obj = {
    name,
    data,
    contentType: meta.contentType || 'application/octet-stream',
    contentDisposition: meta.contentDisposition,
    metadata: meta.metadata || {},
    generation: nextGeneration(),
    metageneration: 1,
    md5Hash: md5Base64(data),
    crc32c: crc32cBase64(data),
    created: now,
    updated: now,
    acl: acl || 'private',
  };
  bucket.objects.set(name, obj);
  return json(200, fields.apply(ctx, resource(ctx, bucket, obj)));
}

function register(app, state) {
  app.route('POST', /^\/upload\/storage\/v1\/b\/([^/]+)\/o$/, WRITE, (ctx, m) => {
    const bucket = bucketOf(state, decodeURIComponent(m[1]));
    const type = ctx.query.get('uploadType');
    if (type === 'media') {
      return store(ctx, bucket, ctx.query.get('name'), ctx.body, { contentType: ctx.headers['content-type'] });
    }
    if (type === 'multipart') {
      const parts = splitMultipart(ctx.body, boundaryOf(ctx.headers['content-type']));
      if (!parts || parts.length !== 2) throw new ApiError(400, 'Malformed multipart body.', 'badContent');
      const meta = JSON.parse(parts[0].body.toString('utf8'));
      if (!meta.contentType) meta.contentType = parts[1].headers['content-type'];
      return store(ctx, bucket, meta.name || ctx.query.get('name'), parts[1].body, meta);
    }
    if (type === 'resumable') {
      const meta = parseJsonBody(ctx);
      const name = meta.name || ctx.query.get('name');
      if (!name) throw new ApiError(400, 'Required', 'required', { location: 'name' });
      checkPreconditions(ctx, bucket.objects.get(name));
      checkAcl(bucket, ctx.query.get('predefinedAcl'));
      const total = ctx.headers['x-upload-content-length'];
      const session = resumable.open(state, {
        api: 'gcs',
        bucket: bucket.name,
        name,
        meta: { ...meta, contentType: meta.contentType || ctx.headers['x-upload-content-type'] },
        total: total !== undefined ? Number(total) : undefined,
        query: new URLSearchParams(ctx.query),
      });
      const location = `${ctx.origin}/upload/storage/v1/b/${bucket.name}/o?uploadType=resumable&name=${encodeURIComponent(name)}&upload_id=${session.id}`;
      return { status: 200, headers: { Location: location, 'X-GUploader-UploadID': session.id, 'Content-Length': '0' }, body: '' };
    }
    throw new ApiError(400, 'Invalid upload type.', 'invalid', { location: 'uploadType' });
  });

  // Session URIs carry their own authority: no bearer token needed.
  function chunk(ctx) {
    const session = state.uploads.get(ctx.query.get('upload_id'));
    if (!session || session.api !== 'gcs' || session.expired) {
      return { status: 404, headers: { 'Content-Type': 'text/plain' }, body: 'Not Found' };
    }
    if (ctx.method === 'DELETE') {
      state.uploads.delete(session.id);
      return { status: 499, headers: {}, body: '' };
    }
    return resumable.put(state, ctx, session, (s, bytes) => {
      const bucket = bucketOf(state, s.bucket);
      ctx.written = { query: s.query, body: s.meta, media: written.media(bytes) };
      return store({ ...ctx, query: s.query }, bucket, s.name, bytes, s.meta);
    }, ctx.fault);
  }
  app.route('PUT', /^\/upload\/storage\/v1\/b\/([^/]+)\/o$/, null, chunk);
  app.route('DELETE', /^\/upload\/storage\/v1\/b\/([^/]+)\/o$/, null, chunk);

  const media = (ctx, bucket, obj) => mediaResponse(obj.data, obj.contentType, ctx.headers.range, {
    'x-goog-hash': `crc32c=${obj.crc32c},md5=${obj.md5Hash}`,
    'x-goog-generation': obj.generation,
    'x-goog-metageneration': String(obj.metageneration),
    'x-goog-stored-content-length': String(obj.data.length),
    'x-goog-stored-content-encoding': 'identity',
    ...(obj.contentDisposition ? { 'Content-Disposition': obj.contentDisposition } : {}),
  });

  const getObject = (ctx, m) => {
    const bucket = bucketOf(state, decodeURIComponent(m[1]));
    const obj = objectOf(bucket, decodeURIComponent(m[2]));
    checkPreconditions(ctx, obj);
    if (ctx.query.get('generation') && ctx.query.get('generation') !== obj.generation) {
      throw new ApiError(404, `No such object: ${bucket.name}/${obj.name}`, 'notFound');
    }
    if (ctx.query.get('alt') === 'media') return media(ctx, bucket, obj);
    return json(200, fields.apply(ctx, resource(ctx, bucket, obj)));
  };
  app.route('GET', /^\/storage\/v1\/b\/([^/]+)\/o\/(.+)$/, READ, getObject);
  app.route('GET', /^\/download\/storage\/v1\/b\/([^/]+)\/o\/(.+)$/, READ, getObject);

  app.route('DELETE', /^\/storage\/v1\/b\/([^/]+)\/o\/(.+)$/, WRITE, (ctx, m) => {
    const bucket = bucketOf(state, decodeURIComponent(m[1]));
    const obj = objectOf(bucket, decodeURIComponent(m[2]));
    checkPreconditions(ctx, obj);
    bucket.objects.delete(obj.name);
    return { status: 204, headers: {}, body: '' };
  });

  const update = (replace) => (ctx, m) => {
    const bucket = bucketOf(state, decodeURIComponent(m[1]));
    const obj = objectOf(bucket, decodeURIComponent(m[2]));
    checkPreconditions(ctx, obj);
    const body = parseJsonBody(ctx);
    const acl = ctx.query.get('predefinedAcl');
    checkAcl(bucket, acl);
    if (replace) {
      obj.contentType = body.contentType || 'application/octet-stream';
      obj.contentDisposition = body.contentDisposition;
      obj.metadata = body.metadata || {};
    } else {
      if (body.contentType !== undefined) obj.contentType = body.contentType;
      if (body.contentDisposition !== undefined) obj.contentDisposition = body.contentDisposition;
      if (body.metadata !== undefined) obj.metadata = { ...obj.metadata, ...body.metadata };
    }
    if (acl) obj.acl = acl;
    obj.metageneration++;
    obj.updated = isoNow();
    return json(200, fields.apply(ctx, resource(ctx, bucket, obj)));
  };
  app.route('PUT', /^\/storage\/v1\/b\/([^/]+)\/o\/(.+)$/, WRITE, update(true));
  app.route('PATCH', /^\/storage\/v1\/b\/([^/]+)\/o\/(.+)$/, WRITE, update(false));

  app.route('GET', /^\/storage\/v1\/b\/([^/]+)\/o$/, READ, (ctx, m) => {
    const bucket = bucketOf(state, decodeURIComponent(m[1]));
    const prefix = ctx.query.get('prefix') || '';
    const names = [...bucket.objects.keys()].filter((n) => n.startsWith(prefix)).sort();
    const p = page(names, ctx.query, 'maxResults', 1000, 1000, ctx);
    const answer = { kind: 'storage#objects' };
    if (p.items.length) answer.items = p.items.map((n) => resource(ctx, bucket, bucket.objects.get(n)));
    if (p.next) answer.nextPageToken = p.next;
    return json(200, fields.apply(ctx, answer));
  });

  app.route('GET', /^\/storage\/v1\/b\/([^/]+)$/, READ, (ctx, m) => {
    const bucket = bucketOf(state, decodeURIComponent(m[1]));
    return json(200, fields.apply(ctx, {
      kind: 'storage#bucket', id: bucket.name, name: bucket.name, projectNumber: '123456789012', location: 'EU',
      storageClass: 'STANDARD', timeCreated: bucket.created, updated: bucket.created, metageneration: '1',
      iamConfiguration: { uniformBucketLevelAccess: { enabled: bucket.uniform } },
    }));
  });
}

module.exports = { register };
