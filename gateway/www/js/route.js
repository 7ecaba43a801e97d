// The console's addresses: "#/" the fleet ("#/?sort=KEY&dir=desc&q=TEXT" with its sort and
// filter), "#/target/NAME" one server (NAME being the target's name in the targets file, or
// its address), so every view can be bookmarked and sent as a link.

const TARGET_PREFIX = '#/target/';

// How a target is named in links: its name when that names it alone, else its address.
export function targetRef(target, nameCounts) {
  return target.name && nameCounts.get(target.name) === 1 ? target.name : target.address;
}

export function targetHref(ref) {
  return TARGET_PREFIX + encodeURIComponent(ref);
}

const FLEET_PREFIX = '#/?';

// The fleet's address for a sort and a filter; the defaults are left out.
export function fleetHref({ sort, ascending, filter }, defaults) {
  const q = new URLSearchParams();
  if (sort !== defaults.sort) q.set('sort', sort);
  if (ascending !== defaults.ascending) q.set('dir', ascending ? 'asc' : 'desc');
  if (filter) q.set('q', filter);
  const text = q.toString();
  return text ? FLEET_PREFIX + text : '#/';
}

// {view: 'fleet', sort, ascending, filter} (absent ones undefined) or {view: 'target', ref}.
export function parseRoute(hash) {
  if (hash.startsWith(FLEET_PREFIX)) {
    const q = new URLSearchParams(hash.slice(FLEET_PREFIX.length));
    const dir = q.get('dir');
    return {
      view: 'fleet',
      sort: q.get('sort') ?? undefined,
      ascending: dir === 'asc' ? true : dir === 'desc' ? false : undefined,
      filter: q.get('q') ?? undefined,
    };
  }
  if (hash.startsWith(TARGET_PREFIX) && hash.length > TARGET_PREFIX.length) {
    try {
      return { view: 'target', ref: decodeURIComponent(hash.slice(TARGET_PREFIX.length)) };
    } catch {
      return { view: 'fleet' };
    }
  }
  return { view: 'fleet' };
}
