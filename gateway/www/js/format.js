// Numbers, rates, times and durations as the console shows them.

// Bytes with binary prefixes, as the operating system counts memory and files: 80.0 KiB.
const UNITS = ['B', 'KiB', 'MiB', 'GiB', 'TiB', 'PiB'];
const KIBI = 1024;

export function bytesText(n) {
  if (!Number.isFinite(n)) return '–';
  let i = 0;
  let v = Math.abs(n);
  while (v >= KIBI && i < UNITS.length - 1) {
    v /= KIBI;
    i++;
  }
  const digits = v >= 100 || i === 0 ? 0 : 1;
  return `${(n < 0 ? -v : v).toFixed(digits)} ${UNITS[i]}`;
}

export function rateText(bytesPerSecond) {
  return Number.isFinite(bytesPerSecond) ? `${bytesText(bytesPerSecond)}/s` : '–';
}

// A small rate: whole numbers from 10 up, two decimals below.
export function amountText(n) {
  if (!Number.isFinite(n)) return '–';
  return n >= 10 || n === 0 ? n.toFixed(0) : n.toFixed(2);
}

export function perSecondText(n) {
  return Number.isFinite(n) ? `${amountText(n)}/s` : '–';
}

// Milliseconds as "3 d 4 h", "4 h 12 min", "12 min 5 s", "5 s".
export function durationText(ms) {
  if (!Number.isFinite(ms) || ms < 0) return String(ms);
  const s = Math.floor(ms / 1000);
  const d = Math.floor(s / 86400);
  const hr = Math.floor((s % 86400) / 3600);
  const min = Math.floor((s % 3600) / 60);
  const sec = s % 60;
  if (d) return `${d} d ${hr} h`;
  if (hr) return `${hr} h ${min} min`;
  if (min) return `${min} min ${sec} s`;
  return `${sec} s`;
}

// A time as the reader's local clock time; the full date and zone in the title.
export function clockText(date) {
  return date.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false });
}

// "2027-01-03 14:05:09 UTC+1": date, time and the reader's zone, in one unambiguous form.
export function fullTimeText(date) {
  if (!(date instanceof Date) || !Number.isFinite(date.getTime())) return '';
  const pad = (n) => String(n).padStart(2, '0');
  const offset = -date.getTimezoneOffset();
  const zone = offset === 0 ? 'UTC'
    : `UTC${offset > 0 ? '+' : '−'}${Math.floor(Math.abs(offset) / 60)}${Math.abs(offset) % 60 ? `:${pad(Math.abs(offset) % 60)}` : ''}`;
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ` +
    `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())} ${zone}`;
}

// How long ago: "just now", "12 s ago", "4 min ago", "3 h ago", "2 d ago".
export function ageText(date, now = Date.now()) {
  const ms = now - date.getTime();
  if (!Number.isFinite(ms)) return '';
  if (ms < 1000) return 'just now';
  const s = Math.floor(ms / 1000);
  if (s < 60) return `${s} s ago`;
  if (s < 3600) return `${Math.floor(s / 60)} min ago`;
  if (s < 86400) return `${Math.floor(s / 3600)} h ago`;
  return `${Math.floor(s / 86400)} d ago`;
}

// A tick of a time axis: the clock time, with the day where the span covers days.
export function axisTimeText(date, spanMs) {
  const pad = (n) => String(n).padStart(2, '0');
  const clock = `${pad(date.getHours())}:${pad(date.getMinutes())}`;
  if (spanMs <= 86400000) return clock;
  return `${date.toLocaleDateString([], { month: 'short', day: 'numeric' })} ${clock}`;
}

// The link rate of a Fibre Channel speed, named as the industry names it (100 MB/s is 1 Gbit/s
// Fibre Channel): "4 Gbit/s", "500 Mbit/s".
export function fcRateText(bytesPerSecond) {
  if (!Number.isFinite(bytesPerSecond)) return '–';
  const gbit = bytesPerSecond / 1e8;
  return gbit >= 1 ? `${Number(gbit.toFixed(2))} Gbit/s` : `${Number((gbit * 1000).toFixed(0))} Mbit/s`;
}
