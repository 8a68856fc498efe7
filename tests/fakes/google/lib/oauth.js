// The OAuth 2.0 token endpoint for service accounts (JWT-bearer grant) and the bearer-token
// check every API call makes. Token errors use OAuth's flat body, not the API envelope.
'use strict';
const crypto = require('crypto');
const { ApiError, json, fromBase64url } = require('./util');

const GRANT = 'urn:ietf:params:oauth:grant-type:jwt-bearer';

function tokenError(status, error, description) {
  return json(status, { error, error_description: description });
}

function decodeSegment(segment) {
  return JSON.parse(fromBase64url(segment).toString('utf8'));
}

// The claims of an assertion, unverified: fault rules match on the subject before the check.
function peekClaims(body) {
  try {
    const form = new URLSearchParams(body.toString('utf8'));
    return decodeSegment(String(form.get('assertion')).split('.')[1]);
  } catch (_) {
    return null;
  }
}

function handleToken(state, ctx) {
  if (ctx.method !== 'POST') return tokenError(405, 'invalid_request', 'Method not allowed.');
  const form = new URLSearchParams(ctx.body.toString('utf8'));
  if (form.get('grant_type') !== GRANT) {
    return tokenError(400, 'unsupported_grant_type', 'Invalid grant_type: ' + (form.get('grant_type') || ''));
  }
  const parts = String(form.get('assertion') || '').split('.');
  if (parts.length !== 3) return tokenError(400, 'invalid_grant', 'Invalid JWT format.');
  let header;
  let claims;
  try {
    header = decodeSegment(parts[0]);
    claims = decodeSegment(parts[1]);
  } catch (_) {
    return tokenError(400, 'invalid_grant', 'Invalid JWT format.');
  }
  if (header.alg !== 'RS256') return tokenError(400, 'invalid_grant', 'Invalid JWT: unsupported algorithm.');
  const sa = state.serviceAccounts.get(claims.iss);
  if (!sa || !sa.publicKey || sa.disabled) return tokenError(400, 'invalid_grant', 'Invalid JWT Signature.');
  if (header.kid !== undefined && sa.keyId !== undefined && header.kid !== sa.keyId) {
    return tokenError(400, 'invalid_grant', 'Invalid JWT Signature.');
  }
  const signed = Buffer.from(parts[0] + '.' + parts[1], 'ascii');
  const signature = fromBase64url(parts[2]);
  if (!crypto.verify('RSA-SHA256', signed, sa.publicKey, signature)) {
    return tokenError(400, 'invalid_grant', 'Invalid JWT Signature.');
  }
  const expectedAud = ctx.origin + ctx.path;
  if (claims.aud !== expectedAud) {
    return tokenError(400, 'invalid_grant', 'Invalid JWT: Failed audience check. The right audience is ' + expectedAud);
  }
  const now = Math.floor(Date.now() / 1000);
  if (typeof claims.iat !== 'number' || typeof claims.exp !== 'number' || claims.exp - claims.iat > 3600 ||
      claims.exp <= claims.iat || claims.iat > now + 300 || claims.exp < now - 300) {
    return tokenError(400, 'invalid_grant',
      'Invalid JWT: Token must be a short-lived token (60 minutes) and in a reasonable timeframe. Check your iat and exp values in the JWT claim.');
  }
  const asked = String(claims.scope || '').split(' ').filter(Boolean);
  if (asked.length === 0) return tokenError(400, 'invalid_scope', 'Invalid OAuth scope or ID token audience provided.');
  let granted = asked;
  if (claims.sub !== undefined) {
    const user = state.user(claims.sub);
    if (!user) return tokenError(400, 'invalid_grant', 'Invalid email or User ID');
    const allowed = asked.filter((s) => sa.delegatedScopes.has(s) || sa.delegatedScopes.has('*'));
    if (allowed.length === 0 || (sa.grantMode !== 'subset' && allowed.length !== asked.length)) {
      return tokenError(401, 'unauthorized_client',
        'Client is unauthorized to retrieve access tokens using this method, or client not authorized for any of the scopes requested.');
    }
    granted = allowed;
  }
  const token = 'ya29.fake-' + crypto.randomBytes(18).toString('base64url');
  const lifetime = state.settings.tokenLifetime;
  state.tokens.set(token, {
    sub: claims.sub ? state.user(claims.sub).primaryEmail : undefined,
    serviceAccount: sa.client_email,
    scopes: new Set(granted),
    expires: Date.now() + lifetime * 1000,
  });
  const answer = { access_token: token, expires_in: lifetime, token_type: 'Bearer' };
  if (sa.echoScope || sa.grantMode === 'subset') answer.scope = granted.join(' ');
  return json(200, answer);
}

// The token record of a call; throws the API's 401 or 403 when the call may not proceed.
// anyOf: the scopes of which the token must hold at least one.
function authorize(state, ctx, anyOf) {
  const header = ctx.headers.authorization || '';
  const m = /^Bearer (.+)$/i.exec(header);
  if (!m) {
    throw new ApiError(401, 'Request is missing required authentication credential. Expected OAuth 2 access token, login cookie or other valid authentication credential.',
      'required', { location: 'Authorization' });
  }
  const token = state.tokens.get(m[1]);
  if (!token || token.expires <= Date.now()) {
    if (token) state.tokens.delete(m[1]);
    throw new ApiError(401, 'Invalid Credentials', 'authError', { location: 'Authorization' });
  }
  if (anyOf && !anyOf.some((s) => token.scopes.has(s))) {
    throw new ApiError(403, 'Request had insufficient authentication scopes.', 'insufficientPermissions');
  }
  ctx.token = token;
  return token;
}

// The user a call acts for ("me" is the impersonated subject).
function actingUser(state, ctx, userId, api) {
  const token = ctx.token;
  if (userId === 'me' || userId === '@me' || userId === undefined) {
    if (!token.sub) {
      if (api === 'gmail') throw new ApiError(400, 'Precondition check failed.', 'failedPrecondition', { status: 'FAILED_PRECONDITION' });
      throw new ApiError(403, 'The caller does not have permission', 'forbidden');
    }
    return state.user(token.sub);
  }
  const user = state.user(userId);
  if (!user || !token.sub || user !== state.user(token.sub)) {
    throw new ApiError(403, 'Delegation denied for ' + (token.sub || token.serviceAccount), 'forbidden');
  }
  return user;
}

const SCOPE = 'https://www.googleapis.com/auth/';

module.exports = { handleToken, authorize, actingUser, peekClaims, SCOPE };
