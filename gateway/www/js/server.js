// The server view: a summary of what is wrong at the top, one agent's host, adapters with
// their ports (rates charted: the last hour or more from Prometheus when kavgate reads one,
// else live over the page's lifetime), local nodes with their remote nodes and LUNs, and the
// event log followed as it grows. The tree is read every 5 s; the event log from where it was
// left. What a failed refresh could not read again stays shown, dimmed, with its age.

import { api } from './api.js';
import { h, setText, toggleClass, reconcile, replace } from './dom.js';
import { LineChart } from './chart.js';
import { CounterRate, History } from './rates.js';
import { rateText, perSecondText, amountText, durationText, clockText, fullTimeText, ageText } from './format.js';
import { portLinkUp } from './summary.js';
import {
  cell, show, number, text, isOk, decode, speedText, classesText, fcAddressText, wwnText,
  PORT_STATES, PORT_TOPOLOGIES, LINK_STATES, BLOCKED, BLOCKED_YES, PORT_SPEEDS,
} from './values.js';

const POLL_MS = 5000;
// History from Prometheus is read again this often, and when the range changes.
const HISTORY_POLL_MS = 60000;
const HISTORY_SERIES = ['tx_bytes', 'rx_bytes', 'tx_errors', 'rx_errors', 'link_up', 'transitions'];
// Event log rows kept on the page, newest first.
const MAX_EVENT_ROWS = 1000;
// Event log reads in one poll: the gateway answers a bounded piece per call.
const MAX_EVENT_READS = 16;

// A definition list whose values are replaced on every update.
class Facts {
  constructor(labels, cls = 'facts') {
    this.dd = {};
    this.el = h('dl', { class: cls });
    for (const [key, label] of labels) {
      this.dd[key] = h('dd', {});
      this.el.append(h('div', {}, h('dt', {}, label), this.dd[key]));
    }
  }

  set(key, node) {
    const dd = this.dd[key];
    if (typeof node === 'string') node = h('span', {}, node);
    // Unchanged content keeps its nodes.
    if (dd.firstChild && dd.firstChild.isEqualNode(node)) return;
    replace(dd, node);
  }
}

function linkBadge(port) {
  const up = portLinkUp(port);
  const label = up === null ? 'unknown' : up ? 'up' : 'down';
  return h('span', { class: ['badge', `link-${label}`] }, `link ${label}`);
}

// Prometheus' matrix answer for one port as chart points: [{t, values}] over the series
// given, aligned on the steps' times (a step a series lacks is a gap).
function historyPoints(answers, portName, names) {
  const byTime = new Map();
  names.forEach((name, k) => {
    const res = answers[name];
    const series = res && res.ok ? (res.data.result || []).find((r) => (r.metric || {}).port_name === portName) : null;
    for (const [ts, v] of (series ? series.values : [])) {
      const t = Math.round(ts * 1000);
      if (!byTime.has(t)) byTime.set(t, names.map(() => null));
      const x = Number(v);
      byTime.get(t)[k] = Number.isFinite(x) ? x : null;
    }
  });
  return [...byTime.entries()].sort((a, b) => a[0] - b[0]).map(([t, values]) => ({ t, values }));
}

const linkStateText = (v) => (v >= 1 ? 'up' : v <= 0 ? 'down' : `${Math.round(v * 100)} % up`);

class PortCard {
  constructor() {
    this.rates = { tx: new CounterRate(), rx: new CounterRate(), txe: new CounterRate(), rxe: new CounterRate() };
    this.bytes = new History();
    this.errors = new History();
    this.title = h('h4', {});
    this.badge = h('span', {});
    this.facts = new Facts([
      ['wwn', 'WWN'], ['state', 'State'], ['link', 'Link'], ['speed', 'Speed'],
      ['fc_address', 'FC address'], ['transitions', 'Link transitions'], ['topology', 'Topology'],
      ['tx', 'Transmit'], ['rx', 'Receive'],
    ]);
    this.bytesChart = new LineChart('Bytes per second',
      [{ name: 'tx', class: 's-tx' }, { name: 'rx', class: 's-rx' }], rateText);
    this.errorsChart = new LineChart('Errors per second',
      [{ name: 'tx', class: 's-txe' }, { name: 'rx', class: 's-rxe' }], perSecondText);
    // With history only: the link's state and its transitions over the range.
    this.linkChart = new LineChart('Link', [{ name: 'link', class: 's-tx' }], linkStateText, { fixedMax: 1 });
    this.transitionsChart = new LineChart('Link transitions per step',
      [{ name: 'transitions', class: 's-txe' }], amountText);
    this.linkChart.el.hidden = true;
    this.transitionsChart.el.hidden = true;
    this.charts = h('div', { class: 'charts' }, this.bytesChart.el, this.errorsChart.el,
      this.linkChart.el, this.transitionsChart.el);
    this.el = h('article', { class: 'card port', tabindex: '-1' },
      h('header', { class: 'card-head' }, this.title, this.badge),
      this.facts.el,
      this.charts);
    this.history = null;
  }

  // Charts from Prometheus' answers for the range (span {start, end} in ms), or back to the
  // live charts when answers is null.
  showHistory(answers, span) {
    this.history = answers ? { answers, span } : null;
    this.linkChart.el.hidden = !answers;
    this.transitionsChart.el.hidden = !answers;
    for (const c of [this.bytesChart, this.errorsChart, this.linkChart, this.transitionsChart]) {
      c.el.dataset.source = answers ? 'prometheus' : 'live';
    }
    if (!answers) {
      this.bytesChart.update(this.bytes.points);
      this.errorsChart.update(this.errors.points);
      return;
    }
    const name = (this.el.dataset.wwn || '').toLowerCase();
    this.bytesChart.update(historyPoints(answers, name, ['tx_bytes', 'rx_bytes']), span);
    this.errorsChart.update(historyPoints(answers, name, ['tx_errors', 'rx_errors']), span);
    this.linkChart.update(historyPoints(answers, name, ['link_up']), span);
    this.transitionsChart.update(historyPoints(answers, name, ['transitions']), span);
  }

  // What is wrong with the port, for the summary: the link down, or errors counting now.
  get fault() {
    return this.el.classList.contains('down');
  }

  // sample: {t (ms), restarted (the agent started again since the last sample)}
  update({ port, sample, adapterIndex }) {
    setText(this.title, `Port ${port.index}`);
    this.el.id = `port-${adapterIndex}-${port.index}`;
    replace(this.badge, linkBadge(port));
    this.el.dataset.wwn = text(port.wwn) || '';
    const up = portLinkUp(port);
    toggleClass(this.el, 'down', up === false);
    this.facts.set('wwn', cell(port.wwn, wwnText));
    this.facts.set('state', cell(port.state, decode(PORT_STATES)));
    // Link values are the connectors'; without connectors, why there are none.
    const connectors = port.connectors || [];
    const perConnector = (key, format) => (connectors.length
      ? h('span', {}, connectors.map((c, i) => [i ? ', ' : '', cell(c[key], format)]))
      : h('span', { class: 'value-error' },
        isOk(port.connector_count) ? 'no connector' : `connectors unknown: ${show(port.connector_count || port.wwn)}`));
    this.facts.set('link', perConnector('link_state', decode(LINK_STATES)));
    this.facts.set('speed', cell(port.speed, speedText));
    this.facts.set('fc_address', cell(port.fc_address, fcAddressText));
    this.facts.set('transitions', perConnector('link_transitions'));
    this.facts.set('topology', cell(port.topology, decode(PORT_TOPOLOGIES)));

    if (sample.restarted) for (const r of Object.values(this.rates)) r.reset();
    // A drop of a counter is a wrap only when the port's speed allows the increase.
    const max = PORT_SPEEDS[number(port.speed)] ?? 0;
    for (const r of Object.values(this.rates)) r.maxPerSecond = max;
    if (sample.fresh) {
      this.now = {
        tx: this.rates.tx.add(sample.t, number(port.tx_bytes)),
        rx: this.rates.rx.add(sample.t, number(port.rx_bytes)),
        txe: this.rates.txe.add(sample.t, number(port.tx_errors)),
        rxe: this.rates.rxe.add(sample.t, number(port.rx_errors)),
      };
      this.bytes.add(sample.t, [this.now.tx, this.now.rx]);
      this.errors.add(sample.t, [this.now.txe, this.now.rxe]);
      if (!this.history) {
        this.bytesChart.update(this.bytes.points);
        this.errorsChart.update(this.errors.points);
      }
    }
    const { tx, rx, txe, rxe } = this.now || {};
    this.facts.set('tx', this.rateFacts(port.tx_bytes, port.tx_errors, tx, txe));
    this.facts.set('rx', this.rateFacts(port.rx_bytes, port.rx_errors, rx, rxe));
  }

  // The live error rate now (both directions), null until measured.
  get errorRate() {
    const { txe, rxe } = this.now || {};
    if (!Number.isFinite(txe) && !Number.isFinite(rxe)) return null;
    return (Number.isFinite(txe) ? txe : 0) + (Number.isFinite(rxe) ? rxe : 0);
  }

  // "81.9 KiB/s, 0 errors/s", or a counter's error where it could not be read.
  rateFacts(bytes, errors, bytesRate, errorRate) {
    const known = (rate) => rate !== null && rate !== undefined;
    if (isOk(bytes) && isOk(errors) && !known(bytesRate) && !known(errorRate)) return 'measuring…';
    const part = (v, rate, format) => {
      if (!isOk(v)) return cell(v);
      return known(rate) ? format(rate) : 'measuring…';
    };
    return h('span', {}, part(bytes, bytesRate, rateText), ', ',
      part(errors, errorRate, (r) => `${amountText(r)} errors/s`));
  }
}

class AdapterSection {
  constructor() {
    this.title = h('h3', {});
    this.facts = new Facts([['model', 'Model'], ['bus', 'Bus'], ['location', 'Location'], ['ports', 'Ports']], 'facts inline');
    this.portList = h('div', { class: 'cards' });
    this.ports = new Map();
    this.el = h('section', { class: 'adapter' }, this.title, this.facts.el, this.portList);
  }

  update({ adapter, sample }) {
    setText(this.title, isOk(adapter.name) ? `Adapter ${adapter.name.value}` : `Adapter ${adapter.index}`);
    this.el.dataset.adapter = text(adapter.name) || '';
    if (!isOk(adapter.name)) {
      this.facts.set('model', cell(adapter.name));
      for (const k of ['bus', 'location', 'ports']) {
        this.facts.set(k, h('span', { class: 'value-error' }, 'not asked: the adapter name was not read'));
      }
    } else {
      this.facts.set('model', cell(adapter.model));
      this.facts.set('bus', cell(adapter.bus_type));
      this.facts.set('location', cell(adapter.bus_location));
      this.facts.set('ports', cell(adapter.port_count));
    }
    const ports = (adapter.ports || []).map((port) => ({ port, sample, adapterIndex: adapter.index }));
    reconcile(this.portList, ports, ({ port }) => `${port.index}/${text(port.wwn)}`, () => new PortCard(), this.ports);
    toggleClass(this.el, 'has-fault', [...this.ports.values()].some((c) => c.fault));
  }
}

class RemoteNode {
  constructor(key, view) {
    this.key = key;
    this.view = view;
    this.toggle = h('button', {
      type: 'button', class: 'expand', 'aria-expanded': 'false',
      onclick: () => this.setOpen(!this.open),
    });
    this.cells = { fc: h('td', { 'data-label': 'FC address' }), cls: h('td', { 'data-label': 'Class' }),
      blocked: h('td', { 'data-label': 'Blocked' }), luns: h('td', { 'data-label': 'LUNs', class: 'num' }) };
    this.row = h('tr', { class: 'remote' }, h('th', { scope: 'row', 'data-label': 'WWN' }, this.toggle),
      this.cells.fc, this.cells.cls, this.cells.blocked, this.cells.luns);
    this.detail = h('td', { colspan: 5 });
    this.detailRow = h('tr', { class: 'remote-detail', hidden: true }, this.detail);
    this.el = h('tbody', {}, this.row, this.detailRow);
    this.open = view.expanded.has(key);
  }

  setOpen(open) {
    this.open = open;
    if (open) this.view.expanded.add(this.key);
    else this.view.expanded.delete(this.key);
    this.toggle.setAttribute('aria-expanded', String(open));
    this.detailRow.hidden = !open;
  }

  update({ remote }) {
    const id = `luns-${this.key.replace(/[^A-Za-z0-9]/g, '-')}`;
    this.detail.id = id;
    this.row.id = `remote-${this.key.replace(/[^A-Za-z0-9]/g, '-')}`;
    this.toggle.setAttribute('aria-controls', id);
    setText(this.toggle, show(remote.wwn, wwnText));
    this.el.dataset.wwn = text(remote.wwn) || '';
    const ports = remote.ports || [];
    replace(this.cells.fc, ports.length
      ? h('span', {}, ports.map((p, i) => [i ? h('br') : '', cell(p.fc_address, fcAddressText)]))
      : (isOk(remote.port_count) ? 'no ports' : cell(remote.port_count)));
    replace(this.cells.cls, cell(remote.classes, classesText));
    const scsi = remote.scsi || {};
    replace(this.cells.blocked, cell(scsi.blocked, decode(BLOCKED)));
    toggleClass(this.row, 'blocked', number(scsi.blocked) === BLOCKED_YES);
    replace(this.cells.luns, cell(scsi.lun_count));

    const luns = remote.luns || [];
    replace(this.detail,
      h('div', { class: 'detail' },
        h('h5', {}, 'Ports'),
        ports.length
          ? h('ul', { class: 'plain' }, ports.map((p) => h('li', {}, cell(p.wwn, wwnText), ' at ', cell(p.fc_address, fcAddressText))))
          : h('p', {}, 'None reported.'),
        h('p', {}, 'SCSI target id ', cell(scsi.target_id), ', service class ', cell(scsi.service_class),
          ', SCSI type ', cell(scsi.scsi_type)),
        h('h5', {}, 'LUNs'),
        luns.length
          ? h('table', { class: 'luns' },
            h('thead', {}, h('tr', {}, h('th', { scope: 'col' }, 'LUN'), h('th', { scope: 'col' }, 'SCSI address'),
              h('th', { scope: 'col' }, 'Inquiry'))),
            h('tbody', {}, luns.map((l) => h('tr', { class: 'lun' },
              h('td', { 'data-label': 'LUN', class: 'num' }, cell(l.scsi2)),
              h('td', { 'data-label': 'SCSI address' }, cell(l.scsi3, wwnText)),
              h('td', { 'data-label': 'Inquiry', class: 'inquiry' }, cell(l.inquiry))))))
          : h('p', {}, isOk(scsi.lun_count) ? 'No LUNs.' : cell(scsi.lun_count))));
    this.setOpen(this.open);
  }
}

class NodeSection {
  constructor(view) {
    this.view = view;
    this.title = h('h3', {});
    this.facts = new Facts([['adapter', 'Adapter'], ['status', 'FCP status'], ['remotes', 'Remote nodes']], 'facts inline');
    this.remotes = new Map();
    this.table = h('table', { class: 'remotes' },
      h('thead', {}, h('tr', {}, ['WWN', 'FC address', 'Class', 'Blocked', 'LUNs'].map((t) => h('th', { scope: 'col' }, t)))));
    this.none = h('p', { hidden: true });
    this.el = h('section', { class: 'node' }, this.title, this.facts.el,
      h('div', { class: 'table-wrap' }, this.table), this.none);
  }

  update({ node }) {
    const wwn = text(node.wwn);
    setText(this.title, wwn ? `Node ${wwnText(wwn)}` : `Node ${node.index}`);
    this.el.dataset.wwn = wwn || '';
    this.facts.set('adapter', node.adapter
      ? node.adapter
      : h('span', { class: 'value-error' }, `unknown: the name of adapter ${node.index} was not read`));
    this.facts.set('status', node.fcp
      ? cell(node.fcp.status)
      : h('span', { class: 'value-error' }, `unknown: the node's WWN answered ${show(node.wwn)}`));
    this.facts.set('remotes', cell(node.remote_node_count));
    const remotes = (node.remote_nodes || []).map((remote) => ({ remote }));
    // The rows are tbody elements after the thead.
    const body = this.tableBodies();
    reconcile(body, remotes, ({ remote }) => `${wwn}/${remote.index}/${text(remote.wwn)}`,
      ({ remote }) => new RemoteNode(`${wwn}-${remote.index}-${text(remote.wwn)}`, this.view), this.remotes);
    this.table.hidden = remotes.length === 0;
    this.none.hidden = remotes.length > 0;
    replace(this.none, isOk(node.remote_node_count) ? 'No remote nodes.' : cell(node.remote_node_count));
  }

  // A container view of the table that keeps the thead first.
  tableBodies() {
    const table = this.table;
    const head = table.tHead;
    return {
      get firstChild() { return head.nextSibling; },
      insertBefore: (el, ref) => table.insertBefore(el, ref),
    };
  }
}

const SEVERITIES = ['ALARM', 'ERROR', 'WARNG', 'NOTCE', 'DEBUG'];
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// The agent writes "Mar 21 15:57:17 2001" in its own local time, which names no zone: shown
// as "2001-03-21 15:57:17", the column saying whose clock it is.
export function eventTimeText(time) {
  const m = /^([A-Z][a-z]{2}) +(\d{1,2}) (\d\d:\d\d:\d\d) (\d{4})$/.exec(time || '');
  const month = m ? MONTHS.indexOf(m[1]) : -1;
  if (month < 0) return time;
  return `${m[4]}-${String(month + 1).padStart(2, '0')}-${m[2].padStart(2, '0')} ${m[3]}`;
}

class EventLog {
  constructor() {
    this.seen = new Set(); // offsets shown
    this.next = null; // where the log is read on from
    this.status = h('p', { class: 'status', role: 'status' });
    this.tbody = h('tbody', {});
    this.table = h('table', { class: 'events' },
      h('thead', {}, h('tr', {}, ["Time (the agent's clock)", 'Source', 'Severity', 'Text'].map((t) => h('th', { scope: 'col' }, t)))),
      this.tbody);
    this.filters = { severity: '', source: '', text: '' };
    const apply = () => {
      this.filters = { severity: this.severity.value, source: this.source.value, text: this.search.value.trim().toLowerCase() };
      this.applyFilters();
    };
    this.severity = h('select', { id: 'events-severity', onchange: apply },
      h('option', { value: '' }, 'every severity'), SEVERITIES.map((v) => h('option', { value: v }, v)));
    this.source = h('select', { id: 'events-source', onchange: apply }, h('option', { value: '' }, 'every source'));
    this.sources = new Set();
    this.search = h('input', { type: 'search', id: 'events-search', placeholder: 'text…', autocomplete: 'off', oninput: apply });
    this.shownNote = h('span', { class: 'status' });
    this.el = h('section', { class: 'events-section', 'aria-labelledby': 'events-title' },
      h('h2', { id: 'events-title' }, 'Event log'), this.status,
      h('div', { class: 'toolbar' },
        h('label', { for: 'events-severity' }, 'Severity'), this.severity,
        h('label', { for: 'events-source' }, 'Source'), this.source,
        h('label', { for: 'events-search' }, 'Search'), this.search, this.shownNote),
      h('div', { class: 'table-wrap' }, this.table));
    this.count = 0;
    this.dropped = false;
  }

  row(entry, fresh) {
    const sev = SEVERITIES.includes(entry.severity) ? entry.severity : 'OTHER';
    const cells = entry.time
      ? [h('td', { 'data-label': 'Time', class: 'time', title: `as the agent wrote it: ${entry.time}` }, eventTimeText(entry.time)),
        h('td', { 'data-label': 'Source' }, entry.source),
        h('td', { 'data-label': 'Severity' }, h('span', { class: ['sev', `sev-${sev.toLowerCase()}`] }, entry.severity)),
        h('td', { 'data-label': 'Text', class: 'text' }, entry.text,
          entry.error_number !== null && entry.error_number !== undefined ? h('span', { class: 'errno' }, ` error ${entry.error_number}`) : null)]
      : [h('td', { colspan: 4, class: 'text' }, entry.line)];
    if (entry.source && !this.sources.has(entry.source)) {
      this.sources.add(entry.source);
      const options = [...this.sources].sort().map((v) => h('option', { value: v }, v));
      const chosen = this.source.value;
      replace(this.source, h('option', { value: '' }, 'every source'), options);
      this.source.value = chosen;
    }
    const tr = h('tr', { class: ['event', fresh && 'new'], dataset: { offset: String(entry.offset) } }, cells);
    tr.dataset.severity = entry.severity || '';
    tr.dataset.source = entry.source || '';
    tr.dataset.search = (entry.time ? `${eventTimeText(entry.time)} ${entry.source} ${entry.severity} ${entry.text} ${entry.error_number ?? ''}` : entry.line).toLowerCase();
    this.filterRow(tr);
    return tr;
  }

  filterRow(tr) {
    if (!tr.classList.contains('event') || tr.classList.contains('restart')) return true;
    const f = this.filters;
    const shown = (!f.severity || tr.dataset.severity === f.severity) && (!f.source || tr.dataset.source === f.source) &&
      (!f.text || (tr.dataset.search || '').includes(f.text));
    tr.hidden = !shown;
    return shown;
  }

  applyFilters() {
    let shown = 0;
    let all = 0;
    for (const tr of this.tbody.rows) {
      if (!tr.classList.contains('event') || tr.classList.contains('restart')) continue;
      all++;
      if (this.filterRow(tr)) shown++;
    }
    const f = this.filters;
    setText(this.shownNote, f.severity || f.source || f.text ? `${shown} of ${all} shown` : '');
  }

  // Entries in file order; newest first on the page.
  add(entries, fresh) {
    const rows = [];
    for (const e of entries) {
      if (this.seen.has(e.offset)) continue;
      this.seen.add(e.offset);
      rows.push(this.row(e, fresh));
    }
    this.count += rows.length;
    this.tbody.prepend(...rows.reverse());
    // The page keeps the newest entries; the log itself keeps them all.
    while (this.tbody.rows.length > MAX_EVENT_ROWS) {
      this.tbody.lastElementChild.remove();
      this.dropped = true;
    }
    if (rows.length) this.applyFilters();
    return rows.length;
  }

  // The first look, from the tree's tail of the log.
  start(events) {
    if (!isOk(events.size)) {
      setText(this.status, `The event log cannot be read: ${show(events.size)}`);
      this.status.classList.add('value-error');
      return false;
    }
    this.add(events.entries || [], false);
    this.next = events.next;
    this.truncated = events.truncated;
    this.describe();
    return true;
  }

  // A later look from `next`: {size, next, rewound, entries}. True when more may follow
  // at once (the gateway answers a bounded piece per call).
  follow(events) {
    if (!isOk(events.size)) {
      this.failed(show(events.size));
      return false;
    }
    if (events.rewound) {
      // The log is shorter than where we were: the agent started a new one, read from 0.
      this.tbody.prepend(h('tr', { class: 'event restart' }, h('td', { colspan: 4 }, 'The event log started again.')));
      this.seen.clear();
    }
    const added = this.add(events.entries || [], true);
    const moved = typeof events.next === 'number' && events.next > this.next;
    if (typeof events.next === 'number') this.next = events.next;
    this.describe(added);
    return moved && this.next < events.size.value;
  }

  failed(why) {
    setText(this.status, `The event log cannot be read: ${why}`);
    this.status.classList.add('value-error');
  }

  describe(added = 0) {
    this.status.classList.remove('value-error');
    const parts = [`${this.count} entr${this.count === 1 ? 'y' : 'ies'}, newest first`];
    if (this.truncated || this.dropped) parts.push('older entries are not shown');
    if (added) parts.push(`${added} new`);
    setText(this.status, parts.join('; '));
  }
}

// The strip at the top: links up, remote nodes blocked, errors per second, the driver; an
// item that shows a fault takes the reader to the first faulty part.
class SummaryStrip {
  constructor() {
    this.items = {};
    this.el = h('ul', { class: 'summary-strip', 'aria-label': 'Summary' });
    for (const [key, label] of [['links', 'Links up'], ['blocked', 'Remote nodes blocked'], ['errors', 'Errors'], ['driver', 'Driver']]) {
      const value = h('span', { class: 'summary-value' });
      const button = h('button', { type: 'button', class: 'summary-go', hidden: true, onclick: () => this.go(key) }, 'show');
      const li = h('li', { class: 'summary-item', dataset: { key } }, h('span', { class: 'summary-label' }, label), value, button);
      this.items[key] = { li, value, button, target: null };
      this.el.append(li);
    }
  }

  set(key, text, fault, target = null) {
    const item = this.items[key];
    setText(item.value, text);
    toggleClass(item.li, 'fault', fault);
    toggleClass(item.li, 'ok', !fault && text !== 'unknown');
    item.target = fault ? target : null;
    item.button.hidden = !item.target;
    if (item.target) item.button.setAttribute('aria-label', `show the ${key === 'links' ? 'port whose link is down' : key === 'blocked' ? 'blocked remote node' : key === 'errors' ? 'port with errors' : 'driver state'}`);
  }

  // The faulty part scrolled to and focused; the address (which names the view) stays.
  go(key) {
    const el = this.items[key].target;
    if (!el) return;
    el.scrollIntoView({ block: 'start' });
    el.focus({ preventScroll: true });
  }
}

export class ServerView {
  constructor(main, ref) {
    this.main = main;
    this.ref = ref;
    this.stopped = false;
    this.expanded = new Set();
    this.adapters = new Map();
    this.nodes = new Map();
    this.lastUptime = null;
    this.lastStarted = null;
    this.lastGood = null; // the last tree read with the driver answering
    this.staleSince = null;
    this.ranges = null; // the history ranges kavgate offers, null without Prometheus
    this.range = null;
    this.historyAnswers = null;

    this.heading = h('h1', { tabindex: '-1' }, ref);
    this.subtitle = h('p', { class: 'subtitle' });
    this.banner = h('div', { class: 'banners', role: 'alert', tabindex: '-1' });
    this.summary = new SummaryStrip();
    this.updated = h('p', { class: 'status' }, 'Reading the agent…');
    this.staleNote = h('p', { class: 'stale-note', hidden: true });
    this.host = new Facts([
      ['name', 'Name'], ['address', 'Address'], ['os', 'System'], ['processor', 'Processor'],
      ['platform', 'Platform'], ['vendor', 'Hardware'], ['revision', 'Agent revision'], ['uptime', 'Uptime'],
    ]);
    this.adapterList = h('div', { class: 'adapters' });
    this.adapterNote = h('p', { hidden: true });
    this.rangeBar = h('div', { class: 'range-bar', role: 'group', 'aria-label': 'Chart range', hidden: true });
    this.historyStatus = h('span', { class: 'status' });
    this.nodeList = h('div', { class: 'nodes' });
    this.nodeNote = h('p', { hidden: true });
    this.events = new EventLog();
    this.hostSection = h('section', { class: 'host-section', 'aria-labelledby': 'host-title' }, h('h2', { id: 'host-title' }, 'Host'), this.host.el);
    this.adapterSection = h('section', { class: 'adapters-section', 'aria-labelledby': 'adapters-title' },
      h('div', { class: 'section-head' }, h('h2', { id: 'adapters-title' }, 'Adapters'), this.rangeBar, this.historyStatus),
      this.adapterNote, this.adapterList);
    this.nodeSection = h('section', { class: 'nodes-section', 'aria-labelledby': 'nodes-title' }, h('h2', { id: 'nodes-title' }, 'Local nodes'),
      this.nodeNote, this.nodeList);
    this.content = h('div', { class: 'server', hidden: true },
      this.hostSection, this.staleNote, this.adapterSection, this.nodeSection, this.events.el);
    replace(main,
      h('nav', { class: 'crumbs', 'aria-label': 'Breadcrumb' }, h('a', { href: '#/' }, 'Fleet'), ' › ', ref),
      this.heading, this.subtitle, this.banner, this.summary.el, this.updated, this.content);
  }

  start() {
    document.title = `${this.ref} · kavgate`;
    api.targets().then((res) => {
      if (this.stopped || !res.ok) return;
      this.target = (res.data.targets || []).find((t) => t.name === this.ref || t.address === this.ref) || null;
      const ranges = res.data.history && res.data.history.ranges;
      if (this.target && Array.isArray(ranges) && ranges.length) this.useHistory(ranges);
      if (this.tree) this.render(this.tree, false);
    });
    this.poll();
    this.ticker = setInterval(() => this.tick(), 1000);
  }

  destroy() {
    this.stopped = true;
    clearTimeout(this.timer);
    clearTimeout(this.historyTimer);
    clearInterval(this.ticker);
  }

  // kavgate reads Prometheus: the charts show a range of its history, 1 h at first.
  useHistory(ranges) {
    this.ranges = ranges;
    this.range = ranges[0];
    replace(this.rangeBar, h('span', { class: 'range-label' }, 'History'), ranges.map((r) => h('button', {
      type: 'button', class: 'range', 'aria-pressed': String(r === this.range), dataset: { range: r },
      onclick: () => this.chooseRange(r),
    }, r)));
    this.rangeBar.hidden = false;
    this.readHistory();
  }

  chooseRange(r) {
    this.range = r;
    for (const b of this.rangeBar.querySelectorAll('button.range')) b.setAttribute('aria-pressed', String(b.dataset.range === r));
    clearTimeout(this.historyTimer);
    this.readHistory();
  }

  async readHistory() {
    const range = this.range;
    setText(this.historyStatus, `reading the last ${range} from Prometheus…`);
    const answers = {};
    await Promise.all(HISTORY_SERIES.map(async (series) => {
      answers[series] = await api.history(this.target.address, series, range);
    }));
    if (this.stopped || range !== this.range) return;
    const failed = Object.values(answers).find((a) => !a.ok);
    const any = Object.values(answers).find((a) => a.ok);
    if (any) {
      this.historyAnswers = answers;
      this.historySpan = { start: any.data.start * 1000, end: any.data.end * 1000 };
      for (const section of this.adapters.values()) {
        for (const card of section.ports.values()) card.showHistory(answers, this.historySpan);
      }
    }
    setText(this.historyStatus, failed ? `History: ${failed.error}` : `the last ${range} from Prometheus, read at ${clockText(new Date())}`);
    toggleClass(this.historyStatus, 'value-error', Boolean(failed));
    this.historyTimer = setTimeout(() => this.readHistory(), HISTORY_POLL_MS);
  }

  // Ages kept current between reads.
  tick() {
    if (this.staleSince) {
      setText(this.staleNote, `Adapters and nodes as the agent answered ${ageText(this.staleSince)} (${fullTimeText(this.staleSince)}): they could not be read again.`);
    }
  }

  async poll() {
    const began = Date.now();
    try {
      await this.readTree();
      if (this.events.next !== null && !this.stopped) await this.readEvents();
    } catch (e) {
      // An answer this page cannot show must not stop the polling.
      this.showBanners([['error', `This page could not show the agent's answer: ${e.message}`]]);
      console.error(e);
    }
    if (this.stopped) return;
    this.timer = setTimeout(() => this.poll(), Math.max(0, POLL_MS - (Date.now() - began)));
  }

  async readTree() {
    const res = await api.tree(this.ref);
    if (this.stopped) return;
    const banners = [];
    if (!res.ok) {
      if (res.status === 404) banners.push(['error', `kavgate does not know the target ${this.ref}: ${res.error}`]);
      else if (res.status === 0) banners.push(['error', res.error]);
      else banners.push(['error', `The agent cannot be reached: ${res.error}`]);
      if (this.tree) {
        const at = new Date(this.tree.started);
        banners.push(['info', `Showing what the agent answered ${ageText(at)} (${fullTimeText(at)}).`]);
      }
      this.showBanners(banners);
      toggleClass(this.content, 'stale', true);
      if (this.tree) this.summary.set('driver', 'unknown', false);
      setText(this.updated, this.tree ? '' : `No answer yet; asking again every ${POLL_MS / 1000} s.`);
      return;
    }
    const tree = res.data;
    const agent = tree.agent || {};
    if (!agent.reachable) banners.push(['error', `The agent cannot be reached: ${agent.error || 'it did not answer'}`]);
    else if (agent.fcget === false) banners.push(['error', 'The agent refuses object requests (FCGET is disabled in its configuration): nothing but its revision can be read.']);
    else if (tree.driver && tree.driver.up === false) {
      banners.push(['error', `The Fibre Channel driver is down: ${tree.driver.reason}${tree.driver.oid ? ` (seen on ${tree.driver.oid})` : ''}. Values that need it are not shown.`]);
    }
    if (agent.reachable && agent.error) {
      banners.push(['error', `The agent stopped answering during the scan: ${agent.error}. Values after that are not shown.`]);
    }
    if (tree.truncated || tree.limited) banners.push(['info', 'Some lists are longer than the gateway reads; they are cut.']);
    this.showBanners(banners);
    toggleClass(this.content, 'stale', false);
    this.render(tree, true);
    if (this.events.next === null && agent.reachable && tree.events) this.events.start(tree.events);
  }

  async readEvents() {
    for (let i = 0; i < MAX_EVENT_READS; i++) {
      const res = await api.events(this.ref, this.events.next);
      if (this.stopped) return;
      if (!res.ok) {
        this.events.failed(res.error);
        return;
      }
      if (!this.events.follow(res.data)) return;
    }
  }

  showBanners(banners) {
    const next = h('div', {}, banners.map(([kind, t]) => h('p', { class: ['banner', kind] }, t)));
    if (!this.banner.firstChild || !this.banner.firstChild.isEqualNode(next)) replace(this.banner, next);
  }

  render(tree, fresh) {
    this.tree = tree;
    this.content.hidden = false;
    const started = new Date(tree.started);
    setText(this.updated, `Read at ${clockText(started)} in ${Math.round(tree.duration_ms)} ms; refreshed every ${POLL_MS / 1000} s.`);
    this.updated.title = fullTimeText(started);

    const host = tree.host || {};
    const name = this.target ? this.target.name || this.target.address : this.ref;
    this.host.set('name', name);
    this.host.set('address', this.target ? this.target.address : tree.target);
    setText(this.subtitle, tree.target);
    this.host.set('os', cell(host.os));
    this.host.set('processor', isOk(host.processors)
      ? h('span', {}, cell(host.processor), `, ${host.processors.value} processor${host.processors.value === 1 ? '' : 's'}`)
      : cell(host.processor));
    this.host.set('platform', cell(host.platform));
    this.host.set('vendor', cell(host.vendor));
    this.host.set('revision', cell(tree.agent && tree.agent.revision));
    this.host.set('uptime', cell(host.uptime_ms, durationText));

    // An agent that started again restarts its counters: the rates start anew.
    const uptime = number(host.uptime_ms);
    const restarted = uptime !== null && this.lastUptime !== null && uptime < this.lastUptime;
    if (fresh && uptime !== null) this.lastUptime = uptime;
    const t = started.getTime();

    // Without the driver (or the agent) the lists come back empty: what was shown stays,
    // dimmed with its age, instead of vanishing.
    const agent = tree.agent || {};
    const lost = !agent.reachable || agent.error || (tree.driver && tree.driver.up === false);
    const shown = lost && this.lastGood ? this.lastGood : tree;
    if (!lost) this.lastGood = tree;
    this.staleSince = lost && this.lastGood ? new Date(this.lastGood.started) : null;
    this.staleNote.hidden = !this.staleSince;
    toggleClass(this.adapterSection, 'stale', Boolean(this.staleSince));
    toggleClass(this.nodeSection, 'stale', Boolean(this.staleSince));
    this.tick();

    const sampleFresh = fresh && !this.staleSince && t !== this.lastStarted;
    const sample = { t, restarted, fresh: sampleFresh };
    if (sampleFresh) this.lastStarted = t;

    const adapters = (shown.adapters || []).map((adapter) => ({ adapter, sample }));
    reconcile(this.adapterList, adapters, ({ adapter }) => `${adapter.index}/${text(adapter.name)}`,
      () => new AdapterSection(), this.adapters);
    this.note(this.adapterNote, adapters.length, shown.adapter_count, 'No adapters.');
    if (this.historyAnswers) {
      for (const section of this.adapters.values()) {
        for (const card of section.ports.values()) if (!card.history) card.showHistory(this.historyAnswers, this.historySpan);
      }
    }

    const nodes = (shown.nodes || []).map((node) => ({ node }));
    reconcile(this.nodeList, nodes, ({ node }) => `${node.index}/${text(node.wwn)}`,
      () => new NodeSection(this), this.nodes);
    this.note(this.nodeNote, nodes.length, shown.node_count, 'No local nodes.');
    this.updateSummary(tree);
  }

  updateSummary(tree) {
    const cards = [...this.adapters.values()].flatMap((a) => [...a.ports.values()]);
    const stale = Boolean(this.staleSince);
    const down = cards.filter((c) => c.fault);
    const up = cards.filter((c) => c.el.querySelector('.badge.link-up')).length;
    this.summary.set('links', stale || !cards.length ? 'unknown' : `${up} of ${cards.length}`,
      !stale && down.length > 0, down[0] ? down[0].el : null);
    const blockedRows = [...this.content.querySelectorAll('tr.remote.blocked')];
    const remotes = this.content.querySelectorAll('tr.remote').length;
    this.summary.set('blocked', stale ? 'unknown' : `${blockedRows.length} of ${remotes}`, !stale && blockedRows.length > 0,
      blockedRows[0] ? blockedRows[0].querySelector('button.expand') : null);
    const rates = cards.map((c) => c.errorRate).filter((r) => r !== null);
    const errorCard = cards.find((c) => c.errorRate > 0);
    const errors = rates.reduce((a, b) => a + b, 0);
    this.summary.set('errors', stale || !rates.length ? 'unknown' : perSecondText(errors), !stale && errors > 0,
      errorCard ? errorCard.el : null);
    const agent = tree.agent || {};
    const driver = !agent.reachable ? 'unknown' : agent.fcget === false ? 'not asked'
      : tree.driver && tree.driver.up === false ? 'down' : tree.driver && tree.driver.up === true ? 'up' : 'unknown';
    this.summary.set('driver', driver, driver === 'down', this.banner);
    toggleClass(this.content, 'has-fault', down.length > 0);
  }

  // Beside an empty list: why it is empty (none, or the count's error).
  note(el, shown, count, none) {
    el.hidden = shown > 0;
    if (!shown) replace(el, isOk(count) ? none : h('span', {}, 'The count cannot be read: ', cell(count)));
  }
}
