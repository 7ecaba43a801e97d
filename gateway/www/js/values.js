// Reading the agent tree's values (the client library's JSON form): every value carries a
// status, and only an "ok" value has a value to show. Anything else is shown as what went
// wrong, never as a blank. The code tables turn the agent's numbers into the words
// administrators know from hmkcon.

import { h } from './dom.js';
import { fcRateText } from './format.js';
// The tables kavgate and the other clients share, written by kavgate (not a file of its own).
import { CODES, SPEED_BYTES, LINK_UP, BLOCKED_YES } from './codes.js';

export { LINK_UP, BLOCKED_YES };
export const PORT_STATES = CODES['3.5.1.5'];
export const PORT_TOPOLOGIES = CODES['3.7.1.1'];
export const LINK_STATES = CODES['3.6.1.3'];
export const BLOCKED = CODES['4.9.1.3'];
// Port speed codes and their rate in bytes per second (1 is 12.5 MB/s, doubling per step).
export const PORT_SPEEDS = SPEED_BYTES;

export function isOk(v) {
  return Boolean(v) && v.status === 'ok';
}

export function number(v) {
  return isOk(v) && typeof v.value === 'number' ? v.value : null;
}

export function text(v) {
  return isOk(v) ? String(v.value) : null;
}

// What to show for a value that is not "ok".
export function problem(v) {
  if (!v) return 'not reported';
  const why = v.error || '';
  switch (v.status) {
    case 'ok': return null;
    case 'error': return `Error: ${why}`;
    case 'unsupported': return 'not supported by the agent';
    case 'invalid': return `unreadable reply${v.raw !== undefined ? ` "${v.raw}"` : ''}${why ? ` (${why})` : ''}`;
    case 'failed': return `no reply: ${why}`;
    case 'skipped': return `not asked: ${why}`;
    default: return `${v.status}${why ? `: ${why}` : ''}`;
  }
}

// The text of a value through a formatter, or its problem.
export function show(v, format = (x) => String(x)) {
  if (!isOk(v)) return problem(v);
  const t = format(v.value);
  return t === '' ? '(empty)' : t;
}

// A value as an element: the formatted value, or the problem marked as an error (with the
// agent's raw reply as its title when there was one).
export function cell(v, format, tag = 'span') {
  if (isOk(v)) {
    const t = format ? format(v.value) : String(v.value);
    return h(tag, { class: t === '' ? 'empty' : null, title: t === '' ? 'empty value' : null }, t === '' ? '(empty)' : t);
  }
  return h(tag, { class: ['value-error', v && v.status], title: v && v.raw !== undefined ? `reply: ${v.raw}` : null },
    problem(v));
}

// A code through its table, the code itself kept beside an unknown one.
export function decode(table) {
  return (code) => (code in table ? table[code] : `unknown (${code})`);
}

// A port speed code as its link rate and the agent's own words: "4 Gbit/s (400 MB/s)".
export function speedText(code) {
  if (!(code in PORT_SPEEDS)) return decode(CODES['3.5.1.3'])(code);
  const words = CODES['3.5.1.3'][code];
  return words ? `${fcRateText(PORT_SPEEDS[code])} (${words})` : fcRateText(PORT_SPEEDS[code]);
}

// A class-of-service bit set (hex digits, bit n for class n) as the classes' names.
export function classesText(hex) {
  const bits = parseInt(hex, 16);
  if (!Number.isFinite(bits)) return String(hex);
  const classes = [];
  for (let n = 0; n < 32; n++) if (bits & (1 << n)) classes.push(`Class ${n}`);
  return classes.length ? classes.join(', ') : 'none';
}

// A Fibre Channel address as its six hex digits.
export function fcAddressText(hex) {
  return String(hex).toUpperCase().padStart(6, '0');
}

export function wwnText(wwn) {
  return String(wwn).toUpperCase();
}
