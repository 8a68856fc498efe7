// Seals a form for the server once a session holds its form key: AES-256 in counter mode with
// the key's UTF-8 bytes and a random 16-byte counter block that counts as one big-endian number.
import { ctr } from './vendor/noble/aes.js';

const encoder = new TextEncoder();

function base64(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(text);
}

// Returns the body to post: "iv=<Base64>&data=<Base64>", URL-encoded. Throws when the key is not
// the 32 bytes of a form key (a shorter key would silently select a weaker AES).
export function sealForm(formKey, formText) {
  const key = encoder.encode(formKey);
  if (key.length !== 32) throw new Error('The form key of this session is not valid.');
  const iv = crypto.getRandomValues(new Uint8Array(16));
  const ivText = base64(iv);
  const data = ctr(key, iv).encrypt(encoder.encode(formText));
  return new URLSearchParams({ iv: ivText, data: base64(data) }).toString();
}
