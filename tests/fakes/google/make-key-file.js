// Writes a service-account key file in Google's format around a PEM private key, and the
// fixture that registers the account with the fake: node make-key-file.js PRIVATE_PEM PUBLIC_PEM
// TOKEN_URI EMAIL CLIENT_ID KEY_FILE FIXTURE_FILE [SCOPE...]. Test keys only.
'use strict';
const fs = require('fs');
const crypto = require('crypto');

const [privatePem, publicPem, tokenUri, email, clientId, keyFile, fixtureFile, ...scopes] = process.argv.slice(2);
const keyId = crypto.randomBytes(20).toString('hex');
const project = email.split('@')[1].split('.')[0];
const key = {
  type: 'service_account',
  project_id: project,
  private_key_id: keyId,
  private_key: fs.readFileSync(privatePem, 'utf8'),
  client_email: email,
  client_id: clientId,
  auth_uri: 'https://accounts.google.com/o/oauth2/auth',
  token_uri: tokenUri,
  auth_provider_x509_cert_url: 'https://www.googleapis.com/oauth2/v1/certs',
  client_x509_cert_url: 'https://www.googleapis.com/robot/v1/metadata/x509/' + encodeURIComponent(email),
  universe_domain: 'googleapis.com',
};
fs.writeFileSync(keyFile, JSON.stringify(key, null, 2));
fs.writeFileSync(fixtureFile, JSON.stringify({
  serviceAccounts: [{ client_email: email, client_id: clientId, private_key_id: keyId, publicKeyPem: fs.readFileSync(publicPem, 'utf8'), delegatedScopes: scopes }],
}));
