// File content made from a seed on demand, so that a generated Drive of gigabytes costs no
// memory: block k of a content is a 64 KiB window of one shared pool of random bytes, at an
// offset that follows from the content's seed and k. Any range is a list of slices of the pool
// (sent without copying); the same seed and size always give the same bytes.
'use strict';
const crypto = require('crypto');

const BLOCK = 64 * 1024;
const POOL_SIZE = 8 * 1024 * 1024;
let pool = null;

function thePool() {
  if (!pool) {
    // xorshift32 from a fixed start: the same bytes in every run, made in milliseconds.
    pool = Buffer.alloc(POOL_SIZE);
    const words = new Uint32Array(pool.buffer, pool.byteOffset, POOL_SIZE / 4);
    let x = 2463534242;
    for (let i = 0; i < words.length; i++) {
      x ^= x << 13;
      x ^= x >>> 17;
      x ^= x << 5;
      words[i] = x >>> 0;
    }
  }
  return pool;
}

function hash32(text) {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 16777619) >>> 0;
  return h;
}

class SeededContent {
  constructor(size, seed) {
    this.length = Number(size);
    this.seed = String(seed);
    this.base = hash32(this.seed);
    this.md5 = undefined;
  }

  blockOffset(k) {
    let h = (this.base ^ Math.imul(k + 1, 0x9e3779b1)) >>> 0;
    h = Math.imul(h ^ (h >>> 16), 0x85ebca6b) >>> 0;
    h = Math.imul(h ^ (h >>> 13), 0xc2b2ae35) >>> 0;
    return ((h ^ (h >>> 16)) >>> 0) % (POOL_SIZE - BLOCK);
  }

  // The bytes [start, end) as slices of the pool.
  chunks(start, end) {
    const p = thePool();
    const out = [];
    for (let at = start; at < end;) {
      const k = Math.floor(at / BLOCK);
      const within = at - k * BLOCK;
      const take = Math.min(BLOCK - within, end - at);
      const from = this.blockOffset(k) + within;
      out.push(p.subarray(from, from + take));
      at += take;
    }
    return out;
  }

  md5Hex() {
    if (this.md5 === undefined) {
      const h = crypto.createHash('md5');
      for (let at = 0; at < this.length; at += 4 * 1024 * 1024) {
        for (const c of this.chunks(at, Math.min(this.length, at + 4 * 1024 * 1024))) h.update(c);
      }
      this.md5 = h.digest('hex');
    }
    return this.md5;
  }

  buffer() {
    return Buffer.concat(this.chunks(0, this.length));
  }
}

// Held bytes behind the same calls.
class HeldContent {
  constructor(buf) {
    this.buf = buf;
    this.length = buf.length;
    this.md5 = undefined;
  }

  chunks(start, end) {
    return [this.buf.subarray(start, end)];
  }

  md5Hex() {
    if (this.md5 === undefined) this.md5 = crypto.createHash('md5').update(this.buf).digest('hex');
    return this.md5;
  }

  buffer() {
    return this.buf;
  }
}

function held(buf) {
  return new HeldContent(Buffer.isBuffer(buf) ? buf : Buffer.from(buf));
}

function seeded(size, seed) {
  return new SeededContent(size, seed);
}

module.exports = { seeded, held, SeededContent, HeldContent };
