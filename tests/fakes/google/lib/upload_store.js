// Where a resumable upload keeps its bytes: held in memory, or, with the upload sink on, only
// their size, md5 and sha256, taken while they arrive, so that a restore of gigabytes costs the
// fake no memory. A file made from sunk content cannot be downloaded.
'use strict';
const crypto = require('crypto');

class HeldStore {
  constructor() {
    this.chunks = [];
  }

  append(buf) {
    this.chunks.push(buf);
  }

  content(total) {
    return Buffer.concat(this.chunks).subarray(0, total);
  }
}

// What is left of sunk bytes; stands in for a file's content (blob.js's calls but chunks).
class SunkContent {
  constructor(length, md5, sha256) {
    this.sunk = true;
    this.length = length;
    this.md5 = md5;
    this.sha256 = sha256;
  }

  md5Hex() {
    return this.md5;
  }
}

class SinkStore {
  constructor() {
    this.length = 0;
    this.md5 = crypto.createHash('md5');
    this.sha256 = crypto.createHash('sha256');
  }

  append(buf) {
    this.length += buf.length;
    this.md5.update(buf);
    this.sha256.update(buf);
  }

  content() {
    return new SunkContent(this.length, this.md5.digest('hex'), this.sha256.digest('hex'));
  }
}

// Content of a whole upload that came in one request.
function sink(buf) {
  const store = new SinkStore();
  store.append(buf);
  return store.content();
}

module.exports = { HeldStore, SinkStore, SunkContent, sink };
