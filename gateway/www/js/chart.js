// Small line charts in SVG: a few series over time, scaled to their largest value, with a
// time axis and a value axis in the series' unit, and the newest values in the caption (text
// a screen reader reads too).

import { h, s, replace, setText } from './dom.js';
import { axisTimeText } from './format.js';

const WIDTH = 320;
const HEIGHT = 120;
const PAD = { left: 58, right: 6, top: 8, bottom: 18 };
// Ticks on the time axis, at most; and on the value axis (0, half, the top).
const TIME_TICKS = 3;
const VALUE_TICKS = [0, 0.5, 1];
// Drawn points at most: one per horizontal unit.
const MAX_DRAWN = WIDTH - PAD.left - PAD.right;

function niceMax(v) {
  if (!(v > 0)) return 1;
  const p = 10 ** Math.floor(Math.log10(v));
  for (const m of [1, 2, 2.5, 5, 10]) if (v <= m * p) return m * p;
  return 10 * p;
}

function spanText(ms) {
  const s = Math.round(ms / 1000);
  if (s < 120) return `${s} s`;
  if (s < 7200) return `${Math.round(s / 60)} min`;
  return `${(s / 3600).toFixed(1)} h`;
}

// Averages neighbouring points down to at most MAX_DRAWN.
function thin(points) {
  if (points.length <= MAX_DRAWN) return points;
  const step = points.length / MAX_DRAWN;
  const out = [];
  for (let i = 0; i < MAX_DRAWN; i++) {
    const part = points.slice(Math.floor(i * step), Math.floor((i + 1) * step));
    const values = part[0].values.map((_, k) => {
      const known = part.map((p) => p.values[k]).filter((v) => v !== null);
      return known.length ? known.reduce((a, b) => a + b, 0) / known.length : null;
    });
    out.push({ t: part[part.length - 1].t, values });
  }
  return out;
}

export class LineChart {
  // series: [{name, class}], format(value) for the axis and the caption; options.fixedMax
  // keeps the value axis at that top (a state of 0 or 1).
  constructor(title, series, format, options = {}) {
    this.title = title;
    this.series = series;
    this.format = format;
    this.fixedMax = options.fixedMax;
    this.svg = s('svg', { viewBox: `0 0 ${WIDTH} ${HEIGHT}`, role: 'img', class: 'chart', 'aria-label': title });
    this.legend = series.map((sr) => h('span', { class: ['legend', sr.class] }, `${sr.name} –`));
    this.el = h('figure', { class: 'chart-box' },
      h('figcaption', {}, h('span', { class: 'chart-title' }, title), ' ', this.legend),
      this.svg);
    this.update([]);
  }

  // points [{t (ms), values}]; span {start, end} in ms, the time axis when given (a history
  // range), else the points' own first and last time.
  update(points, span = null) {
    const latest = points.length ? points[points.length - 1].values : [];
    this.series.forEach((sr, k) => {
      const v = latest[k];
      setText(this.legend[k], `${sr.name} ${v === null || v === undefined ? '–' : this.format(v)}`);
    });
    const drawn = thin(points);
    const known = drawn.flatMap((p) => p.values).filter((v) => v !== null);
    const max = this.fixedMax ?? niceMax(Math.max(0, ...known));
    const plotW = WIDTH - PAD.left - PAD.right;
    const plotH = HEIGHT - PAD.top - PAD.bottom;
    const t0 = span ? span.start : (drawn.length ? drawn[0].t : 0);
    const t1 = span ? span.end : (drawn.length ? drawn[drawn.length - 1].t : 1);
    const x = (t) => PAD.left + (t1 > t0 ? ((t - t0) / (t1 - t0)) * plotW : plotW);
    const y = (v) => PAD.top + plotH - (v / max) * plotH;

    const parts = [];
    for (const f of VALUE_TICKS) {
      const ty = PAD.top + plotH - f * plotH;
      parts.push(s('line', { x1: PAD.left, x2: WIDTH - PAD.right, y1: ty, y2: ty, class: f ? 'grid' : 'axis' }));
      parts.push(s('text', { x: PAD.left - 4, y: ty + 3, class: 'tick value-tick', 'text-anchor': 'end' },
        this.format(f * max)));
    }
    parts.push(s('line', { x1: PAD.left, x2: PAD.left, y1: PAD.top, y2: PAD.top + plotH, class: 'axis' }));
    if (span || drawn.length > 1) {
      for (let i = 0; i < TIME_TICKS; i++) {
        const t = t0 + ((t1 - t0) * i) / (TIME_TICKS - 1);
        parts.push(s('text', {
          x: x(t), y: HEIGHT - 4, class: 'tick time-tick',
          'text-anchor': i === 0 ? 'start' : i === TIME_TICKS - 1 ? 'end' : 'middle',
        }, axisTimeText(new Date(t), t1 - t0)));
      }
    } else {
      parts.push(s('text', { x: PAD.left + 2, y: HEIGHT - 4, class: 'tick' }, 'collecting…'));
    }
    this.svg.dataset.points = String(points.length);
    if (span) {
      this.svg.dataset.start = String(span.start);
      this.svg.dataset.end = String(span.end);
    }
    this.svg.setAttribute('aria-label', `${this.title}, ${drawn.length > 1 || span ? `last ${spanText(t1 - t0)}` : 'collecting'}`);
    this.series.forEach((sr, k) => {
      // One polyline per unbroken stretch: a value not read leaves a gap.
      let run = [];
      const flush = () => {
        if (run.length > 1) parts.push(s('polyline', { points: run.join(' '), class: ['line', sr.class] }));
        else if (run.length === 1) {
          const [cx, cy] = run[0].split(',');
          parts.push(s('circle', { cx, cy, r: 1.5, class: ['dot', sr.class] }));
        }
        run = [];
      };
      for (const p of drawn) {
        const v = p.values[k];
        if (v === null) flush();
        else run.push(`${x(p.t).toFixed(1)},${y(v).toFixed(1)}`);
      }
      flush();
    });
    replace(this.svg, parts);
  }
}
