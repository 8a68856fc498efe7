// The instant of a message's Date header (RFC 5322, with the obsolete forms of RFC 5322 4.3:
// two-digit years, named zones), as Gmail's internalDateSource=dateHeader takes it; undefined
// when the header is missing or unreadable.
'use strict';

const MONTHS = ['jan', 'feb', 'mar', 'apr', 'may', 'jun', 'jul', 'aug', 'sep', 'oct', 'nov', 'dec'];
const ZONES = { ut: 0, gmt: 0, z: 0, edt: -4, est: -5, cdt: -5, cst: -6, mdt: -6, mst: -7, pdt: -7, pst: -8 };
const DATE = /^(?:[a-z]{3},?\s*)?(\d{1,2})\s+([a-z]{3})\s+(\d{2,4})\s+(\d{1,2}):(\d{2})(?::(\d{2}))?\s*([+-]\d{4}|[a-z]{1,5})?$/i;

// The header block's Date value, unfolded.
function dateHeader(raw) {
  const text = raw.subarray(0, 64 * 1024).toString('latin1');
  const end = text.search(/\r?\n\r?\n/);
  const head = (end < 0 ? text : text.slice(0, end)).replace(/\r?\n[ \t]+/g, ' ');
  const m = /^date:[ \t]*(.*)$/im.exec(head);
  return m ? m[1] : undefined;
}

function zoneMinutes(zone) {
  if (!zone) return 0;
  if (/^[+-]\d{4}$/.test(zone)) {
    const sign = zone[0] === '-' ? -1 : 1;
    return sign * (Number(zone.slice(1, 3)) * 60 + Number(zone.slice(3, 5)));
  }
  const named = ZONES[zone.toLowerCase()];
  return named === undefined ? 0 : named * 60; // military zones count as -0000
}

// Milliseconds since the epoch.
function messageDate(raw) {
  const value = dateHeader(raw);
  if (value === undefined) return undefined;
  const m = DATE.exec(value.replace(/\([^)]*\)/g, ' ').replace(/\s+/g, ' ').trim());
  if (!m) return undefined;
  const month = MONTHS.indexOf(m[2].toLowerCase());
  let year = Number(m[3]);
  if (m[3].length === 2) year += year < 50 ? 2000 : 1900;
  else if (m[3].length === 3) year += 1900;
  const [day, hour, minute, second] = [Number(m[1]), Number(m[4]), Number(m[5]), Number(m[6] || 0)];
  if (month < 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return undefined;
  return Date.UTC(year, month, day, hour, minute, second) - zoneMinutes(m[7]) * 60000;
}

module.exports = { messageDate };
