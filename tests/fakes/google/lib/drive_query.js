// The part of Drive's query language (files.list q) the clients use: terms joined by "and",
// each one of 'ID' in parents, trashed = true|false, mimeType = 'T' (or !=), name = 'N' (or
// !=); strings in single quotes with \' and \\ escaped. Anything else is Drive's 400.
'use strict';
const { ApiError } = require('./util');

const invalidQuery = () => new ApiError(400, 'Invalid Value', 'invalid', { location: 'q' });

function tokenize(text) {
  const tokens = [];
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (/\s/.test(c)) {
      i++;
    } else if (c === "'") {
      let value = '';
      for (i++; i < text.length && text[i] !== "'"; i++) {
        if (text[i] === '\\') i++;
        if (i >= text.length) throw invalidQuery();
        value += text[i];
      }
      if (text[i] !== "'") throw invalidQuery();
      i++;
      tokens.push({ string: value });
    } else if (c === '!' && text[i + 1] === '=') {
      tokens.push({ word: '!=' });
      i += 2;
    } else if (c === '=') {
      tokens.push({ word: '=' });
      i++;
    } else {
      const m = /^[A-Za-z]+/.exec(text.slice(i));
      if (!m) throw invalidQuery();
      tokens.push({ word: m[0] });
      i += m[0].length;
    }
  }
  return tokens;
}

// { test(resource) -> bool, parents: [ID] } of a query.
function parse(text) {
  const tokens = tokenize(text);
  const tests = [];
  const parents = [];
  let pos = 0;
  const next = () => tokens[pos++] || {};
  for (;;) {
    const a = next();
    const op = next();
    const b = next();
    if (a.string !== undefined && op.word === 'in' && b.word === 'parents') {
      parents.push(a.string);
      tests.push((r) => (r.parents || []).includes(a.string));
    } else if (a.word === 'trashed' && (op.word === '=' || op.word === '!=') && (b.word === 'true' || b.word === 'false')) {
      const want = (b.word === 'true') === (op.word === '=');
      tests.push((r) => !!r.trashed === want);
    } else if ((a.word === 'mimeType' || a.word === 'name') && (op.word === '=' || op.word === '!=') && b.string !== undefined) {
      const equal = op.word === '=';
      tests.push((r) => (r[a.word] === b.string) === equal);
    } else {
      throw invalidQuery();
    }
    if (pos >= tokens.length) break;
    if (next().word !== 'and') throw invalidQuery();
  }
  return { test: (r) => tests.every((t) => t(r)), parents };
}

module.exports = { parse };
