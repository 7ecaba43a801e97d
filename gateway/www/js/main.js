// The console's entry: shows the view that the address names and swaps it when the
// address changes (the back button and bookmarks work as on any page).

import { parseRoute } from './route.js';
import { FleetView } from './fleet.js';
import { ServerView } from './server.js';

const main = document.getElementById('main');
let view = null;

function show(moveFocus) {
  if (view) view.destroy();
  const route = parseRoute(location.hash);
  if (route.view === 'target') {
    view = new ServerView(main, route.ref);
  } else {
    view = new FleetView(main, route);
    document.title = 'Fleet · kavgate';
  }
  view.start();
  // After a link was followed, the reader continues at the new view's heading.
  if (moveFocus) main.querySelector('h1')?.focus();
}

window.addEventListener('hashchange', () => show(true));
// The skip link moves the focus without changing the address (which names the view).
document.querySelector('.skip').addEventListener('click', (e) => {
  e.preventDefault();
  main.focus();
});
show(false);
