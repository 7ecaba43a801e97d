// The fleet view: every target of the gateway's targets file, one row each, from the summary
// of its last scan that the gateway keeps (one request for the whole fleet); refreshed every
// 10 s, problems first unless sorted by another column, filtered by a text, the targets'
// labels as columns, and each target's traffic and error rate when kavgate reads Prometheus.
// Sort and filter live in the address. Each refresh asks the gateway to scan again
// the targets whose summary is old (?refresh=1: the gateway bounds those scans and runs them
// in the background, so the next refresh shows them).

import { api } from './api.js';
import { h, setText, toggleClass, reconcile, replace } from './dom.js';
import { ageText, fullTimeText, rateText, perSecondText } from './format.js';
import { fromScan } from './summary.js';
import { fleetHref, targetHref, targetRef } from './route.js';

const REFRESH_MS = 10000;
// While a target waits for its first scan, the list is read again sooner.
const FIRST_SCAN_MS = 1000;

// What a target's state is, worst first: the fleet sorts by it unless the reader sorts
// otherwise, so the problems stand at the top.
const STATES = [
  { key: 'unreachable', text: 'unreachable', test: (sm) => !sm.reachable || sm.lost },
  { key: 'driver-down', text: 'driver down', test: (sm) => sm.driverUp === false },
  { key: 'links-down', text: 'links down', test: (sm) => sm.ports.total - sm.ports.up - sm.ports.unknown > 0 },
  { key: 'blocked', text: 'remote nodes blocked', test: (sm) => sm.blocked.count > 0 },
  { key: 'incomplete', text: 'not fully read', test: (sm) => sm.outOfTime || sm.fcget === false || sm.ports.unknown > 0 || sm.blocked.unknown > 0 },
  { key: 'healthy', text: 'healthy', test: () => true },
];

function stateOf(sm) {
  if (!sm) return null;
  const i = STATES.findIndex((st) => st.test(sm));
  return { rank: i, ...STATES[i] };
}

// The columns before and after the targets' labels (one column per label name the targets
// file uses), and the rate columns shown when kavgate reads Prometheus.
const LEADING = [
  { key: 'state', label: 'State' },
  { key: 'name', label: 'Name' },
  { key: 'address', label: 'Address' },
];
const TRAILING = [
  { key: 'reachable', label: 'Reachable' },
  { key: 'driver', label: 'Driver' },
  { key: 'ports', label: 'Ports up' },
  { key: 'blocked', label: 'Remote nodes blocked' },
  { key: 'traffic', label: 'Traffic', rates: true },
  { key: 'errors', label: 'Errors', rates: true },
  { key: 'revision', label: 'Revision' },
  { key: 'time', label: 'Last scan' },
];
const LABEL_PREFIX = 'label:';
const DEFAULT_SORT = { sort: 'state', ascending: true };

function columnsFor(labelNames, withRates) {
  const labels = labelNames.map((n) => ({ key: LABEL_PREFIX + n, label: n, labelName: n }));
  return [...LEADING, ...labels, ...TRAILING.filter((c) => withRates || !c.rates)];
}

const cssKey = (key) => key.replace(/[^A-Za-z0-9_-]/g, '_');

const rateOf = (r, key) => (r.rates && Number.isFinite(r.rates[key]) ? r.rates[key] : null);

// Sort keys: unknown values sort after known ones in either direction.
const SORT_VALUE = {
  state: (r) => (r.summary ? stateOf(r.summary).rank : null),
  name: (r) => (r.target.name || r.target.address).toLowerCase(),
  address: (r) => r.target.address.toLowerCase(),
  reachable: (r) => (r.summary ? Number(r.summary.reachable) : null),
  driver: (r) => (r.summary && r.summary.driverUp !== null ? Number(r.summary.driverUp) : null),
  ports: (r) => (r.summary && r.summary.ports.total ? r.summary.ports.up / r.summary.ports.total : null),
  blocked: (r) => (r.summary && r.summary.reachable ? r.summary.blocked.count : null),
  traffic: (r) => rateOf(r, 'bytes_per_second'),
  errors: (r) => rateOf(r, 'errors_per_second'),
  revision: (r) => (r.summary && r.summary.revision !== null ? r.summary.revision.toLowerCase() : null),
  time: (r) => (r.summary ? r.summary.time.getTime() : null),
};

function sortValue(key) {
  if (key.startsWith(LABEL_PREFIX)) {
    const name = key.slice(LABEL_PREFIX.length);
    return (r) => {
      const v = (r.target.labels || {})[name];
      return v === undefined ? null : v.toLowerCase();
    };
  }
  return SORT_VALUE[key] || SORT_VALUE.state;
}

function compare(a, b) {
  if (a === b) return 0;
  if (a === null) return 1;
  if (b === null) return -1;
  return a < b ? -1 : 1;
}

function reachableText(row) {
  if (!row.summary) return row.scanning ? 'scanning…' : 'not scanned yet';
  if (!row.summary.reachable) return `no: ${row.summary.reason}`;
  if (row.summary.lost) return `lost during the scan: ${row.summary.reason}`;
  return row.summary.outOfTime ? 'yes, but the scan ran out of time' : 'yes';
}

function driverText(sm) {
  if (!sm) return '';
  if (!sm.reachable) return 'unknown';
  if (sm.fcget === false) return 'not asked: FCGET disabled';
  if (sm.driverUp === true) return 'up';
  if (sm.driverUp === false) return `down: ${sm.driverReason}`;
  return 'unknown';
}

function portsText(sm) {
  if (!sm || !sm.reachable) return sm ? 'unknown' : '';
  const p = sm.ports;
  if (!p.total) return sm.driverUp === false ? 'unknown' : 'no ports';
  return `${p.up} / ${p.total}${p.unknown ? ` (${p.unknown} unreadable)` : ''}`;
}

function blockedText(sm) {
  if (!sm || !sm.reachable) return sm ? 'unknown' : '';
  const b = sm.blocked;
  if (!b.total) return sm.driverUp === false ? 'unknown' : 'no remote nodes';
  return `${b.count} of ${b.total}${b.unknown ? ` (${b.unknown} unreadable)` : ''}`;
}

function rateCell(row, key, format) {
  if (!row.rates) return row.ratesError ? '–' : '';
  const v = rateOf(row, key);
  return v === null ? 'no data' : format(v);
}

class FleetRow {
  constructor(columns) {
    this.link = h('a', {});
    this.cells = {};
    this.el = h('tr', {});
    for (const c of columns) {
      const td = h(c.key === 'name' ? 'th' : 'td', { scope: c.key === 'name' ? 'row' : null, 'data-label': c.label, class: `col-${cssKey(c.key)}` });
      this.cells[c.key] = td;
      this.el.append(td);
    }
    this.columns = columns;
    this.cells.name.append(this.link);
    this.stateBadge = h('span', { class: 'state' });
    this.cells.state.append(this.stateBadge);
    this.time = h('time', {});
    this.cells.time.append(this.time);
  }

  update(row) {
    const sm = row.summary;
    this.link.href = targetHref(row.ref);
    setText(this.link, row.target.name || row.target.address);
    setText(this.cells.address, row.target.address);
    for (const c of this.columns) {
      if (c.labelName !== undefined) setText(this.cells[c.key], (row.target.labels || {})[c.labelName] ?? '');
    }
    const state = stateOf(sm);
    setText(this.stateBadge, state ? state.text : (row.scanning ? 'scanning…' : 'not scanned yet'));
    this.stateBadge.className = `state state-${state ? state.key : 'unknown'}`;
    setText(this.cells.reachable, reachableText(row));
    setText(this.cells.driver, driverText(sm));
    setText(this.cells.ports, portsText(sm));
    setText(this.cells.blocked, blockedText(sm));
    if (this.cells.traffic) {
      setText(this.cells.traffic, rateCell(row, 'bytes_per_second', rateText));
      setText(this.cells.errors, rateCell(row, 'errors_per_second', perSecondText));
      this.cells.traffic.title = row.ratesError || `over the last ${row.ratesWindow || ''}, from Prometheus`;
      toggleClass(this.cells.errors, 'warn', rateOf(row, 'errors_per_second') > 0);
    }
    setText(this.cells.revision, sm ? (sm.revision ?? 'unknown') : '');
    this.scanTime = sm ? sm.time : null;
    if (sm) {
      this.time.dateTime = sm.time.toISOString();
      this.time.title = fullTimeText(sm.time);
    }
    this.tick();
    toggleClass(this.el, 'unreachable', sm && (!sm.reachable || sm.lost));
    toggleClass(this.cells.reachable, 'warn', sm && sm.reachable && !sm.lost && sm.outOfTime);
    toggleClass(this.el, 'driver-down', sm && sm.reachable && sm.driverUp === false);
    toggleClass(this.cells.ports, 'warn', sm && sm.reachable && sm.ports.up < sm.ports.total);
    toggleClass(this.cells.blocked, 'warn', sm && sm.reachable && sm.blocked.count > 0);
    toggleClass(this.el, 'stale', row.stale);
    this.el.dataset.target = row.target.address;
    this.el.dataset.state = state ? state.key : '';
  }

  // The scan's age, kept current between refreshes.
  tick(now = Date.now()) {
    setText(this.time, this.scanTime ? ageText(this.scanTime, now) : '');
  }
}

export class FleetView {
  // route: the sort and filter the address names (absent: problems first, no filter).
  constructor(main, route = {}) {
    this.main = main;
    this.rows = new Map(); // address -> {target, ref, summary, scanning, stale, rates}
    this.components = new Map();
    this.sort = {
      key: route.sort || DEFAULT_SORT.sort,
      ascending: route.ascending ?? DEFAULT_SORT.ascending,
    };
    this.filterText = route.filter || '';
    this.filter = this.filterText.trim().toLowerCase();
    this.stopped = false;
    this.columns = columnsFor([], false);

    this.heading = h('h1', { tabindex: '-1' }, 'Fleet');
    this.banner = h('div', { class: 'banners', role: 'alert' });
    this.status = h('p', { class: 'status', role: 'status' }, 'Reading the targets…');
    this.filterInput = h('input', {
      type: 'search', id: 'fleet-filter', placeholder: 'name, address, label, reason…',
      autocomplete: 'off', spellcheck: 'false', value: this.filterText,
      oninput: () => {
        this.filterText = this.filterInput.value;
        this.filter = this.filterText.trim().toLowerCase();
        this.keepInAddress();
        this.render();
      },
    });
    this.headRow = h('tr', {});
    this.tbody = h('tbody', {});
    this.empty = h('p', { class: 'empty-note', hidden: true });
    this.table = h('table', { class: 'fleet' },
      h('caption', { class: 'visually-hidden' }, 'Targets of the gateway, one row each, problems first; the column buttons sort.'),
      h('thead', {}, this.headRow), this.tbody);
    replace(main,
      this.heading,
      this.banner,
      h('div', { class: 'toolbar' },
        h('label', { for: 'fleet-filter' }, 'Filter'), this.filterInput, this.status),
      h('div', { class: 'table-wrap' }, this.table),
      this.empty);
    this.buildHead();
  }

  start() {
    this.refresh();
    this.ticker = setInterval(() => {
      const now = Date.now();
      for (const c of this.components.values()) c.tick(now);
    }, 1000);
  }

  destroy() {
    this.stopped = true;
    clearTimeout(this.timer);
    clearInterval(this.ticker);
  }

  // The address names the view's sort and filter, so a reload or a link shows the same; it is
  // replaced, not pushed: the back button leaves the fleet, as it came.
  keepInAddress() {
    const href = fleetHref({ sort: this.sort.key, ascending: this.sort.ascending, filter: this.filterText.trim() }, DEFAULT_SORT);
    if (location.hash !== href && !(href === '#/' && location.hash === '')) history.replaceState(null, '', href);
  }

  // The head for the current columns; the rows are made again for them.
  buildHead() {
    this.headers = this.columns.map((c) => {
      const button = h('button', { type: 'button', class: 'sort', onclick: () => this.sortBy(c.key) }, c.label);
      return h('th', { scope: 'col', class: `col-${cssKey(c.key)}` }, button);
    });
    replace(this.headRow, this.headers);
    for (const c of this.components.values()) c.el.remove();
    this.components = new Map();
    this.updateSortHeaders();
  }

  sortBy(key) {
    if (this.sort.key === key) this.sort.ascending = !this.sort.ascending;
    else this.sort = { key, ascending: true };
    this.updateSortHeaders();
    this.keepInAddress();
    this.render();
  }

  updateSortHeaders() {
    this.columns.forEach((c, i) => {
      const th = this.headers[i];
      const on = this.sort.key === c.key;
      th.setAttribute('aria-sort', on ? (this.sort.ascending ? 'ascending' : 'descending') : 'none');
      th.firstChild.dataset.dir = on ? (this.sort.ascending ? '▲' : '▼') : '';
    });
  }

  async refresh() {
    const [res, rates] = await Promise.all([api.targets({ refresh: true }), this.withRates ? api.fleetRates() : null]);
    if (this.stopped) return;
    const waiting = this.update(res, rates);
    // The first answer tells whether kavgate reads Prometheus: the rates follow at once.
    const ratesNow = this.withRates && !rates;
    this.timer = setTimeout(() => this.refresh(), waiting || ratesNow ? FIRST_SCAN_MS : REFRESH_MS);
  }

  // Takes the gateway's answers; true when a target still waits for its first scan.
  update(res, rates) {
    if (!res.ok) {
      replace(this.banner, h('p', { class: 'banner error' }, `The targets cannot be read: ${res.error}`));
      for (const row of this.rows.values()) row.stale = true;
      this.render();
      return false;
    }
    replace(this.banner);
    const targets = res.data.targets || [];
    this.withRates = Boolean(res.data.history);
    // The name label is the Name column already.
    const labelNames = [...new Set(targets.flatMap((t) => Object.keys(t.labels || {})))].filter((n) => n !== 'name').sort();
    const columns = columnsFor(labelNames, this.withRates);
    if (columns.map((c) => c.key).join('\n') !== this.columns.map((c) => c.key).join('\n')) {
      this.columns = columns;
      this.buildHead();
    }
    const names = new Map();
    for (const t of targets) if (t.name) names.set(t.name, (names.get(t.name) || 0) + 1);
    const next = new Map();
    let waiting = false;
    for (const t of targets) {
      const row = this.rows.get(t.address) || {};
      row.target = t;
      row.ref = targetRef(t, names);
      row.scanning = Boolean(t.scanning);
      row.stale = false;
      try {
        row.summary = t.last_scan ? fromScan(t.last_scan) : null;
      } catch (e) {
        console.error(e); // a summary this page cannot read: shown as such, the others go on
        row.summary = null;
      }
      if (rates) {
        row.rates = rates.ok ? (rates.data.targets || {})[t.address] || null : null;
        row.ratesError = rates.ok ? null : `Rates from Prometheus: ${rates.error}`;
        row.ratesWindow = rates.ok ? rates.data.window : null;
      }
      waiting = waiting || (!row.summary && row.scanning);
      next.set(t.address, row);
    }
    this.rows = next;
    this.render();
    return waiting;
  }

  render() {
    const all = [...this.rows.values()];
    const f = this.filter;
    const shown = all.filter((r) => !f || [r.target.name, r.target.address, reachableText(r),
      driverText(r.summary), r.summary && r.summary.revision, r.summary && stateOf(r.summary).text,
      ...Object.values(r.target.labels || {})]
      .some((t) => t && t.toLowerCase().includes(f)));
    const value = sortValue(this.sort.key);
    const byName = SORT_VALUE.name;
    const dir = this.sort.ascending ? 1 : -1;
    shown.sort((a, b) => {
      const va = value(a);
      const vb = value(b);
      if (va === null || vb === null) return compare(va, vb) || compare(byName(a), byName(b));
      return dir * compare(va, vb) || compare(byName(a), byName(b));
    });
    reconcile(this.tbody, shown, (r) => r.target.address, () => new FleetRow(this.columns), this.components);

    const down = all.filter((r) => r.summary && !r.summary.reachable).length;
    const driverDown = all.filter((r) => r.summary && r.summary.reachable && r.summary.driverUp === false).length;
    const parts = [`${all.length} target${all.length === 1 ? '' : 's'}`];
    if (shown.length !== all.length) parts.push(`${shown.length} shown`);
    if (down) parts.push(`${down} unreachable`);
    if (driverDown) parts.push(`${driverDown} with the driver down`);
    setText(this.status, parts.join(', '));
    this.empty.hidden = shown.length > 0;
    setText(this.empty, all.length ? 'No target matches the filter.' : 'The targets file lists no target.');
  }
}
