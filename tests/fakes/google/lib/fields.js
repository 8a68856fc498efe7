// Partial responses: the "fields" parameter ("a,b(c,d/e)", "*") applied to an answer, with the
// selected names checked against what the resource has so that a typo in a client is a 400, as
// Google answers it.
'use strict';
const { ApiError } = require('./util');

// Parses a mask into a tree: { name: subtree | true }.
function parse(mask) {
  let pos = 0;
  const text = mask.replace(/\s+/g, '');
  function list() {
    const node = {};
    while (pos < text.length && text[pos] !== ')') {
      let name = '';
      while (pos < text.length && !',()'.includes(text[pos])) name += text[pos++];
      if (!name) throw bad(mask);
      let sub = true;
      if (text[pos] === '(') {
        pos++;
        sub = list();
        if (text[pos] !== ')') throw bad(mask);
        pos++;
      }
      // a/b/c selects c inside b inside a
      const path = name.split('/');
      let target = node;
      for (let i = 0; i < path.length - 1; i++) {
        if (!path[i]) throw bad(mask);
        if (target[path[i]] === true) break;
        target = target[path[i]] = target[path[i]] || {};
      }
      const last = path[path.length - 1];
      if (!last) throw bad(mask);
      if (target[last] && target[last] !== true && sub !== true) {
        Object.assign(target[last], sub);
      } else {
        target[last] = sub;
      }
      if (text[pos] === ',') pos++;
    }
    return node;
  }
  const tree = list();
  if (pos !== text.length) throw bad(mask);
  return tree;
}

function bad(mask) {
  return new ApiError(400, `Invalid field selection ${mask}`, 'invalidParameter', { location: 'fields' });
}

// schema: { name: true | schema } of the names a resource may have; '*' in a schema accepts
// any name below.
function check(tree, schema, mask) {
  if (!schema || schema === true || schema['*']) return;
  for (const [name, sub] of Object.entries(tree)) {
    if (name === '*') continue;
    if (!(name in schema)) {
      throw new ApiError(400, `Invalid field selection ${name}`, 'invalidParameter', { location: 'fields' });
    }
    if (sub !== true) check(sub, schema[name], mask);
  }
}

function select(value, tree) {
  if (tree === true || value === null || typeof value !== 'object') return value;
  if (Array.isArray(value)) return value.map((v) => select(v, tree));
  if (tree['*']) return value;
  const out = {};
  for (const [name, sub] of Object.entries(tree)) {
    if (value[name] !== undefined) out[name] = select(value[name], sub);
  }
  return out;
}

// Applies the request's mask, if any, to an answer object.
function apply(ctx, answer, schema) {
  const mask = ctx.query.get('fields');
  if (!mask) return answer;
  const tree = parse(mask);
  check(tree, schema, mask);
  return select(answer, tree);
}

module.exports = { parse, apply, select };
