// Admin SDK Directory: users list, organisational units, user photos and domains, answered
// only to tokens that impersonate an administrator, and only about that administrator's own
// customer ("my_customer").
'use strict';
const { ApiError, json, page } = require('../lib/util');
const fields = require('../lib/fields');
const { SCOPE } = require('../lib/oauth');

const D = SCOPE + 'admin.directory.';
const USERS = [D + 'user', D + 'user.readonly'];
const ORGS = [D + 'orgunit', D + 'orgunit.readonly'];
const DOMAINS = [D + 'domain', D + 'domain.readonly'];

const USER_SCHEMA = {};
for (const n of ('kind id etag primaryEmail name isAdmin isDelegatedAdmin lastLoginTime creationTime agreedToTerms suspended ' +
  'suspensionReason archived changePasswordAtNextLogin ipWhitelisted emails aliases customerId orgUnitPath isMailboxSetup ' +
  'isEnrolledIn2Sv isEnforcedIn2Sv includeInGlobalAddressList thumbnailPhotoUrl thumbnailPhotoEtag').split(' ')) USER_SCHEMA[n] = true;
USER_SCHEMA.name = { givenName: true, familyName: true, fullName: true, displayName: true };

function requireAdmin(state, ctx) {
  const user = ctx.token.sub && state.user(ctx.token.sub);
  if (!user || !user.isAdmin) throw new ApiError(403, 'Not Authorized to access this resource/api', 'forbidden');
  return user;
}

// The customer a call names: the administrator's own, by its id or as "my_customer".
function customerOf(admin, id) {
  if (id !== 'my_customer' && id !== admin.customer.id) throw new ApiError(400, 'Bad Request', 'badRequest');
  return admin.customer;
}

function webSafe(buf, padding) {
  let text = buf.toString('base64').replace(/\+/g, '-').replace(/\//g, '_');
  return text.replace(/=/g, padding);
}

function userResource(u) {
  const res = {
    kind: 'admin#directory#user', id: u.id, etag: '"' + u.id.slice(-6) + '"', primaryEmail: u.primaryEmail, name: u.name,
    isAdmin: u.isAdmin, isDelegatedAdmin: false, creationTime: '2020-01-01T00:00:00.000Z', agreedToTerms: true,
    suspended: u.suspended, archived: false, changePasswordAtNextLogin: false, ipWhitelisted: false,
    emails: [{ address: u.primaryEmail, primary: true }], customerId: u.customer.id, isMailboxSetup: true,
    includeInGlobalAddressList: true,
  };
  if (u.lastLoginTime) res.lastLoginTime = u.lastLoginTime;
  if (u.orgUnitPath !== null) res.orgUnitPath = u.orgUnitPath || '/';
  if (u.thumbnailPhotoUrl) res.thumbnailPhotoUrl = u.thumbnailPhotoUrl;
  if (u.suspended) res.suspensionReason = 'ADMIN';
  return res;
}

function register(app, state) {
  app.route('GET', /^\/admin\/directory\/v1\/users$/, USERS, (ctx) => {
    const admin = requireAdmin(state, ctx);
    const customerId = ctx.query.get('customer');
    const domain = ctx.query.get('domain');
    if (!customerId && !domain) throw new ApiError(400, 'Bad Request', 'badRequest');
    const customer = customerId ? customerOf(admin, customerId) : admin.customer;
    let users = [...state.users.values()].filter((u) => u.customer === customer);
    if (domain) users = users.filter((u) => u.primaryEmail.toLowerCase().endsWith('@' + domain.toLowerCase()));
    users.sort((a, b) => (a.primaryEmail.toLowerCase() < b.primaryEmail.toLowerCase() ? -1 : 1));
    const p = page(users, ctx.query, 'maxResults', 100, 500, ctx);
    const answer = { kind: 'admin#directory#users', etag: '"users"' };
    if (p.items.length) answer.users = p.items.map((u) => userResource(u));
    if (p.next) answer.nextPageToken = p.next;
    return json(200, fields.apply(ctx, answer, { kind: true, etag: true, nextPageToken: true, trigger_event: true, users: USER_SCHEMA }));
  });

  app.route('GET', /^\/admin\/directory\/v1\/customer\/([^/]+)\/orgunits$/, ORGS, (ctx, m) => {
    const customer = customerOf(requireAdmin(state, ctx), decodeURIComponent(m[1]));
    const type = ctx.query.get('type') || 'children';
    const base = ctx.query.get('orgUnitPath') || '/';
    const units = customer.orgUnits.filter((u) => (type === 'children' ? u.parentOrgUnitPath === base : u.orgUnitPath.startsWith(base === '/' ? '/' : base + '/')));
    const answer = { kind: 'admin#directory#orgUnits', etag: '"orgunits"' };
    if (units.length) answer.organizationUnits = units;
    return json(200, fields.apply(ctx, answer));
  });

  app.route('GET', /^\/admin\/directory\/v1\/users\/([^/]+)\/photos\/thumbnail$/, USERS, (ctx, m) => {
    const admin = requireAdmin(state, ctx);
    const key = decodeURIComponent(m[1]);
    const user = state.user(key) || state.usersById.get(key);
    if (!user || user.customer !== admin.customer) throw new ApiError(404, 'Resource Not Found: userKey', 'notFound');
    if (!user.photo) throw new ApiError(404, 'Resource Not Found: photo', 'resourceNotFound');
    return json(200, fields.apply(ctx, {
      kind: 'admin#directory#user#photo', id: user.id, etag: '"photo"', primaryEmail: user.primaryEmail,
      mimeType: user.photo.mimeType, width: 96, height: 96, photoData: webSafe(user.photo.data, user.photo.padding || '*'),
    }));
  });

  app.route('GET', /^\/admin\/directory\/v1\/customer\/([^/]+)\/domains\/([^/]+)$/, DOMAINS, (ctx, m) => {
    const customer = customerOf(requireAdmin(state, ctx), decodeURIComponent(m[1]));
    const name = decodeURIComponent(m[2]).toLowerCase();
    if (!customer.domains.has(name)) throw new ApiError(404, 'Domain not found.', 'notFound');
    return json(200, fields.apply(ctx, { kind: 'admin#directory#domain', domainName: name, isPrimary: true, verified: true, creationTime: '1577836800000' }));
  });
}

module.exports = { register };
