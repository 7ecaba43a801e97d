// The gateway's JSON API, relative to the page, so the console works wherever kavgate is
// mounted. Every call resolves (never rejects) to {ok, status, data, error}: status 0 means
// the gateway itself did not answer.

// Longer than the gateway's own per-target time-out, so the gateway's answer is seen.
const REQUEST_TIMEOUT_MS = 60000;

async function getJson(path) {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), REQUEST_TIMEOUT_MS);
  try {
    const res = await fetch(path, { signal: abort.signal, cache: 'no-store', headers: { Accept: 'application/json' } });
    const body = await res.text();
    let data = null;
    try {
      data = body ? JSON.parse(body) : null;
    } catch {
      data = null;
    }
    if (res.ok && data !== null) return { ok: true, status: res.status, data, error: null };
    const why = (data && typeof data.error === 'string' && data.error) || body.trim() ||
      `${res.status} ${res.statusText}`;
    return { ok: false, status: res.status, data, error: res.ok ? `unreadable answer: ${why}` : why };
  } catch (e) {
    const why = e.name === 'AbortError' ? `no answer within ${REQUEST_TIMEOUT_MS / 1000} s` : 'connection failed';
    return { ok: false, status: 0, data: null, error: `kavgate cannot be reached (${why})` };
  } finally {
    clearTimeout(timer);
  }
}

const targetPath = (target) => `api/v1/targets/${encodeURIComponent(target)}`;

export const api = {
  // refresh: the gateway also scans again, in the background, the targets whose summary is old.
  targets: ({ refresh = false } = {}) => getJson(`api/v1/targets${refresh ? '?refresh=1' : ''}`),
  tree: (target) => getJson(targetPath(target)),
  events: (target, since) => getJson(`${targetPath(target)}/events?since=${encodeURIComponent(since)}`),
  // From the Prometheus server kavgate is given (the targets list says whether there is one):
  // one series of a target over a range, and every target's traffic and error rate now.
  history: (target, series, range) =>
    getJson(`${targetPath(target)}/history?series=${encodeURIComponent(series)}&range=${encodeURIComponent(range)}`),
  fleetRates: () => getJson('api/v1/fleet/rates'),
};
