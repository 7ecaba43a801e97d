#!/usr/bin/python3
"""kavgate's browser console in a real browser: headless Chromium driven by selenium against
real ifcsim, kavond and kavgate processes, with two targets, one live and one stopped.

  browser_console_test.py --bin BUILD/bin

Exits 77 (skipped) when Chromium, its driver or selenium is not installed. Every test
fails on any entry of the browser's console log except the network layer's record of
the gateway's 503 for the stopped agent, which is the answer the console is built to show.
"""

import argparse
import os
import re
import sys
import time
import unittest
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser_support as bs  # noqa: E402

SKIP = 77
WAIT_S = 20           # pages built from a fresh scan of the agent
LIVE_UPDATE_S = 15    # a change on the agent reaches the open page within this
FLEET_UPDATE_S = 25   # and the fleet: the refresh after the change scans, the next shows it
PROMETHEUS_S = 60     # a few scrapes at 1 s, on a loaded machine
WIDE = (1280, 800)
NARROW = (400, 800)

BIN = None


def words(text):
    return ' '.join(text.split())


class ConsoleCase(unittest.TestCase):
    """A page of one Stack in one Chromium, the helpers that read it, and the browser log check."""
    stack = None
    driver = None

    def setUp(self):
        bs.set_viewport(self.driver, *WIDE)
        self.driver.get('about:blank')  # each test loads its page anew

    def tearDown(self):
        stopped = (f'/api/v1/targets/127.0.0.1%3A{self.stack.stopped_port} ', '/api/v1/targets/stopped ')
        unexpected = []
        for e in self.driver.get_log('browser'):
            expected_503 = (e['source'] == 'network' and any(s in e['message'] for s in stopped)
                            and ' status of 503 ' in e['message'])
            if not expected_503:
                unexpected.append(e)
        self.assertEqual([], unexpected, 'browser console log')

    # helpers

    def css(self, selector, root=None):
        return (root or self.driver).find_elements('css selector', selector)

    def wait(self, check, what, timeout=WAIT_S):
        """Polls check() (stale elements of a refreshed page count as not yet)."""
        from selenium.common.exceptions import StaleElementReferenceException

        def attempt():
            try:
                return check()
            except StaleElementReferenceException:
                return None
        try:
            return bs.wait_until(attempt, timeout, what)
        except TimeoutError as e:
            self.fail(f'{e}\n--- page text:\n{self.driver.find_element("tag name", "main").text}')

    def fleet_row(self, address):
        rows = self.css(f'table.fleet tr[data-target="{address}"]')
        return rows[0] if rows else None

    def cell(self, row, column):
        return row.find_element('css selector', f'.col-{column}').text

    def no_horizontal_scroll(self):
        width, client = self.driver.execute_script(
            'return [document.documentElement.scrollWidth, document.documentElement.clientWidth]')
        self.assertLessEqual(width, client, 'the page scrolls sideways')

    def port_card(self, wwn):
        cards = self.css(f'article.port[data-wwn="{wwn}"]')
        return cards[0] if cards else None

    def fact(self, card, label):
        for item in card.find_elements('css selector', 'dl > div'):
            if item.find_element('tag name', 'dt').text == label:
                return item.find_element('tag name', 'dd').text
        self.fail(f'no fact {label} in {card.text}')


class BrowserConsoleTest(ConsoleCase):
    @classmethod
    def setUpClass(cls):
        cls.stack = bs.Stack(BIN).start()
        cls.topo = cls.stack.topology()
        cls.driver = bs.chromium(*WIDE)

    @classmethod
    def tearDownClass(cls):
        bs.quit_chromium(cls.driver)
        cls.stack.stop()

    # tests

    def test_fleet_lists_both_targets_and_marks_the_stopped_one(self):
        live = f'127.0.0.1:{self.stack.agent_port}'
        stopped = f'127.0.0.1:{self.stack.stopped_port}'
        self.driver.get(self.stack.url())
        self.wait(lambda: all(self.fleet_row(a) and self.cell(self.fleet_row(a), 'reachable')
                              not in ('', 'scanning…', 'not scanned yet')
                              for a in (live, stopped)), 'both targets scanned')

        remotes = [r for a in self.topo['adapters'] for r in a['node']['remote_nodes']]
        blocked = sum(1 for r in remotes if r['blocked'])
        row = self.fleet_row(live)
        self.assertEqual('live', self.cell(row, 'name'))
        self.assertEqual('yes', self.cell(row, 'reachable'))
        self.assertEqual('up', self.cell(row, 'driver'))
        self.assertEqual(f'{len(self.topo["adapters"])} / {len(self.topo["adapters"])}', self.cell(row, 'ports'))
        self.assertEqual(f'{blocked} of {len(remotes)}', self.cell(row, 'blocked'))
        self.assertEqual('3.3 Build 40', self.cell(row, 'revision'))
        self.assertEqual('remote nodes blocked' if blocked else 'healthy', self.cell(row, 'state'))
        # The scan's age, its full time with the zone in the tooltip.
        self.assertRegex(self.cell(row, 'time'), r'^(just now|\d+ s ago)$')
        self.assertRegex(row.find_element('css selector', '.col-time time').get_attribute('title'),
                         r'^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC')
        # The targets' labels as columns (the name label is the Name column).
        self.assertEqual(['State', 'Name', 'Address', 'dc', 'rack'],
                         [b.text.rstrip('▲▼') for b in self.css('table.fleet thead button.sort')][:5])
        self.assertEqual(['fra1', 'r12'], [self.cell(row, 'label_dc'), self.cell(row, 'label_rack')])
        self.assertNotIn('unreachable', row.get_attribute('class'))

        row = self.fleet_row(stopped)
        self.assertEqual('stopped', self.cell(row, 'name'))
        self.assertEqual('unreachable', self.cell(row, 'state'))
        self.assertEqual(['ams2', ''], [self.cell(row, 'label_dc'), self.cell(row, 'label_rack')])
        self.assertIn('unreachable', row.get_attribute('class'))
        # Problems first, without any sort chosen.
        self.assertEqual([stopped, live], [r.get_attribute('data-target') for r in self.css('table.fleet tbody tr')])
        reason = self.cell(row, 'reachable')
        self.assertRegex(reason, r'^no: .*Connection refused')  # with the gateway's reason
        self.assertNotEqual(row.value_of_css_property('background-color'),
                            self.fleet_row(live).value_of_css_property('background-color'))

        # The controls work from the keyboard: the filter keeps the matching row, a sort
        # button taken with Enter puts the unreachable target first.
        from selenium.webdriver.common.keys import Keys
        box = self.driver.find_element('id', 'fleet-filter')
        box.send_keys('stop')
        self.wait(lambda: [r.get_attribute('data-target') for r in self.css('table.fleet tbody tr')] == [stopped],
                  'filter keeps the stopped target')
        box.send_keys(Keys.CONTROL, 'a', Keys.DELETE)
        sort = [b for b in self.css('button.sort') if b.text.startswith('Name')][0]
        sort.send_keys(Keys.ENTER)
        self.wait(lambda: [r.get_attribute('data-target') for r in self.css('table.fleet tbody tr')] == [live, stopped],
                  'sorted by name')

        # The whole fleet comes from the gateway's summaries: one request per refresh, never
        # an agent's tree.
        api = [u for u in self.driver.execute_script(
            'return performance.getEntriesByType("resource").map((e) => e.name)') if '/api/' in u]
        self.assertTrue(api)
        self.assertEqual([], [u for u in api if not u.endswith('/api/v1/targets?refresh=1')])

        bs.set_viewport(self.driver, *NARROW)
        self.no_horizontal_scroll()

    def test_fleet_keeps_sort_and_filter_in_the_address(self):
        live = f'127.0.0.1:{self.stack.agent_port}'
        stopped = f'127.0.0.1:{self.stack.stopped_port}'
        order = lambda: [r.get_attribute('data-target') for r in self.css('table.fleet tbody tr')]  # noqa: E731
        self.driver.get(self.stack.url())
        self.wait(lambda: order() == [stopped, live], 'problems first')
        [b for b in self.css('button.sort') if b.text.startswith('Reachable')][0].click()
        [b for b in self.css('button.sort') if b.text.startswith('Reachable')][0].click()
        self.wait(lambda: order() == [live, stopped], 'reachable first when sorted the other way')
        self.driver.find_element('id', 'fleet-filter').send_keys('fra')
        self.wait(lambda: order() == [live], 'the filter matches a label')
        self.assertEqual('#/?sort=reachable&dir=desc&q=fra', self.driver.execute_script('return location.hash'))

        # A reload, or the link sent to a colleague, shows the same view.
        self.driver.refresh()
        self.wait(lambda: order() == [live], 'the filter kept across a reload')
        self.assertEqual('fra', self.driver.find_element('id', 'fleet-filter').get_attribute('value'))
        head = [th for th in self.css('table.fleet thead th') if th.text.startswith('Reachable')][0]
        self.assertEqual('descending', head.get_attribute('aria-sort'))
        self.driver.get(self.stack.url('#/?sort=name'))
        self.driver.refresh()
        self.wait(lambda: order() == [live, stopped], 'sorted by name from the address alone')

    def test_fleet_follows_a_link_taken_down_without_reload(self):
        # Nothing but the page's own refreshes scans the agent here (no Prometheus).
        live = f'127.0.0.1:{self.stack.agent_port}'
        ports = len(self.topo['adapters'])
        self.driver.get(self.stack.url())
        self.wait(lambda: self.fleet_row(live) and self.cell(self.fleet_row(live), 'ports') == f'{ports} / {ports}',
                  'all links up')
        self.driver.execute_script('window.kavonNotReloaded = true')
        self.stack.ctl('set', '/adapters/1/port/link_state', '0')
        try:
            self.wait(lambda: self.cell(self.fleet_row(live), 'ports') == f'{ports - 1} / {ports}',
                      'one link down in the fleet', FLEET_UPDATE_S)
            self.assertIn('warn', self.fleet_row(live).find_element('css selector', '.col-ports').get_attribute('class'))
        finally:
            self.stack.ctl('set', '/adapters/1/port/link_state', '1')
        # And back up: the gateway's summary follows (the other tests read it).
        self.wait(lambda: self.cell(self.fleet_row(live), 'ports') == f'{ports} / {ports}',
                  'the link up again in the fleet', FLEET_UPDATE_S)
        self.assertTrue(self.driver.execute_script('return window.kavonNotReloaded === true'), 'the page was reloaded')

    def test_server_view_shows_adapters_ports_remote_nodes_and_luns(self):
        # A bookmark: the address alone opens the server view.
        self.driver.get(self.stack.url('#/target/live'))
        adapters = self.topo['adapters']
        self.wait(lambda: len(self.css('article.port')) == len(adapters), 'port cards')

        shown = [s.get_attribute('data-adapter') for s in self.css('section.adapter')]
        self.assertEqual([a['name'] for a in adapters], shown)
        for a in adapters:
            card = self.port_card(a['port']['wwn'])
            self.assertIsNotNone(card, a['port']['wwn'])
            self.assertEqual(a['port']['wwn'], self.fact(card, 'WWN'))
            self.assertEqual('Up', self.fact(card, 'Link'))
            self.assertRegex(self.fact(card, 'Speed'), r'^\d+(\.\d+)? [GM]bit/s \(.*MB/s\)$')
        # Every link up: the summary says so, with nothing to show.
        links = self.css('.summary-item[data-key="links"]')[0]
        self.assertEqual(f'{len(adapters)} of {len(adapters)}', links.find_element('css selector', '.summary-value').text)
        self.assertIn('ok', links.get_attribute('class'))
        self.assertFalse(links.find_element('css selector', 'button').is_displayed())

        remotes = {r['wwn']: r for a in adapters for r in a['node']['remote_nodes']}
        rows = self.css('tr.remote')
        self.assertEqual(sorted(remotes), sorted(r.find_element('css selector', 'button.expand').text for r in rows))
        for r in rows:
            self.assertRegex(r.find_elements('tag name', 'td')[1].text, r'^(Class \d+(, Class \d+)*|none)$')
        for button in self.css('tr.remote button.expand'):
            remote = remotes[button.text]
            self.assertEqual('false', button.get_attribute('aria-expanded'))
            button.click()
            self.assertEqual('true', button.get_attribute('aria-expanded'))
            detail = self.driver.find_element('id', button.get_attribute('aria-controls'))
            luns = [[words(td.text) for td in tr.find_elements('tag name', 'td')]
                    for tr in detail.find_elements('css selector', 'tr.lun')]
            expected = [[str(l['scsi2']), l['scsi3'], words(l['description'])] for l in remote['luns']]
            self.assertEqual(expected, luns, remote['wwn'])

        self.assertIn('live', self.driver.title)
        bs.set_viewport(self.driver, *NARROW)
        self.no_horizontal_scroll()

    def test_link_down_and_new_event_appear_without_reload(self):
        self.driver.get(self.stack.url('#/target/live'))
        port = self.topo['adapters'][0]['port']['wwn']
        self.wait(lambda: self.port_card(port) and self.fact(self.port_card(port), 'Link') == 'Up', 'link up')
        self.wait(lambda: self.css('table.events tr.event'), 'the event log')
        self.driver.execute_script('window.kavonNotReloaded = true')

        # The driver's link state is zero for down (the agent answers 2), nonzero for up.
        self.stack.ctl('set', '/adapters/0/port/link_state', '0')
        self.addCleanup(self.stack.ctl, 'set', '/adapters/0/port/link_state', '1')
        self.wait(lambda: self.fact(self.port_card(port), 'Link') == 'Down', 'link down shown', LIVE_UPDATE_S)
        self.assertIn('down', self.port_card(port).get_attribute('class'))
        self.assertEqual('link down', self.port_card(port).find_element('css selector', '.badge').text)

        # The summary at the top counts it and takes the reader to the port.
        ports = len(self.topo['adapters'])
        links = self.css('.summary-item[data-key="links"]')[0]
        self.wait(lambda: links.find_element('css selector', '.summary-value').text == f'{ports - 1} of {ports}',
                  'the summary counts the link down')
        self.assertIn('fault', links.get_attribute('class'))
        links.find_element('css selector', 'button').click()
        self.assertEqual(self.port_card(port).get_attribute('id'),
                         self.driver.execute_script('return document.activeElement.id'))
        # At 400 px the faulty port and its adapter come before the healthy ones and the host.
        bs.set_viewport(self.driver, *NARROW)
        y = lambda el: el.rect['y']  # noqa: E731
        healthy = [c for c in self.css('article.port') if 'down' not in c.get_attribute('class')]
        self.assertTrue(healthy)
        self.assertLess(y(self.port_card(port)), min(y(c) for c in healthy))
        self.assertLess(y(self.css('section.adapters-section')[0]), y(self.css('section.host-section')[0]))
        self.no_horizontal_scroll()
        bs.set_viewport(self.driver, *WIDE)

        text = f'Browser console check {uuid.uuid4().hex[:8]}'
        source, severity, errno = 3, 2, 17  # a management station's ERROR
        reply = self.stack.agent(f'FCSET {bs.EVENT_LOG_WRITE} {source} {severity} {text.replace(" ", "+")} {errno}')
        self.assertEqual('ok', reply)

        def newest():
            first = self.css('table.events tbody tr.event')[0]
            return first if text in first.text else None
        row = self.wait(newest, 'the new event on top', LIVE_UPDATE_S)
        cells = [td.text for td in row.find_elements('tag name', 'td')]
        self.assertRegex(cells[0], r'^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$')  # with its date
        self.assertEqual(['HMS', 'ERROR'], cells[1:3])
        self.assertEqual(f'{text} error {errno}', words(cells[3]))
        self.assertIn('sev-error', row.find_element('css selector', '.sev').get_attribute('class'))

        # Filters: by severity, by source, by text; each narrows what is shown, none removes.
        from selenium.webdriver.support.ui import Select
        shown = lambda: [r for r in self.css('table.events tbody tr.event') if r.is_displayed()]  # noqa: E731
        every = len(self.css('table.events tbody tr.event'))
        Select(self.driver.find_element('id', 'events-severity')).select_by_value('ERROR')
        self.assertTrue(shown())
        self.assertEqual({'ERROR'}, {r.get_attribute('data-severity') for r in shown()})
        Select(self.driver.find_element('id', 'events-source')).select_by_value('HMS')
        self.assertEqual({'HMS'}, {r.get_attribute('data-source') for r in shown()})
        self.driver.find_element('id', 'events-search').send_keys(text.split()[-1])
        self.assertEqual([text in r.text for r in shown()], [True])
        Select(self.driver.find_element('id', 'events-severity')).select_by_value('DEBUG')
        self.assertEqual([], shown())
        Select(self.driver.find_element('id', 'events-severity')).select_by_value('')
        Select(self.driver.find_element('id', 'events-source')).select_by_value('')
        self.driver.find_element('id', 'events-search').clear()
        self.driver.find_element('id', 'events-search').send_keys(' ')
        self.wait(lambda: len(shown()) == every, 'every entry shown again')
        self.assertTrue(self.driver.execute_script('return window.kavonNotReloaded === true'), 'the page was reloaded')

    def test_unreachable_agent_and_stopped_driver_show_banners(self):
        self.driver.get(self.stack.url('#/target/stopped'))
        self.wait(lambda: any('cannot be reached' in b.text for b in self.css('.banner.error')), 'unreachable banner')

        self.driver.get(self.stack.url('#/target/live'))
        self.wait(lambda: self.css('article.port'), 'port cards')
        # The driver stops answering: the agent's requests to it time out.
        self.stack.ctl('drop', 'ZUL_GET_ADAPTER_COUNT', 'always')
        self.addCleanup(self.stack.ctl, 'clear')
        self.wait(lambda: any('driver is down: driver timeout' in b.text for b in self.css('.banner.error')),
                  'driver down banner', LIVE_UPDATE_S)
        # What was shown stays, dimmed, with its age: never removed.
        self.wait(lambda: 'stale' in self.css('section.adapters-section')[0].get_attribute('class'),
                  'adapters dimmed', LIVE_UPDATE_S)
        self.assertEqual(len(self.topo['adapters']), len(self.css('article.port')))
        self.assertRegex(self.driver.find_element('css selector', '.stale-note').text,
                         r'as the agent answered (just now|\d+ s ago|\d+ min ago) \(\d{4}-')
        self.assertEqual('down', self.css('.summary-item[data-key="driver"] .summary-value')[0].text)
        for dd in self.css('article.port dd'):
            self.assertNotEqual('', dd.text.strip())
        self.assertNotEqual(self.css('section.adapters-section')[0].value_of_css_property('opacity'), '1')


    def test_counter_rates_wrap_only_when_the_port_speed_allows_it(self):
        # The page's own rate module, run in the browser: readings 5 s apart on a 12.5 MB/s
        # port (at most 62.5 MB between them).
        self.driver.get(self.stack.url())
        top = 2 ** 32
        cases = [  # (what, readings in order, rate after the last one)
            ('first reading', [0], None),
            ('increase', [1000, 6000], 1000),
            ('wrap within the speed', [top - 1000, 4000], 1000),
            ('drop beyond the speed: a reset', [3_000_000_000, 1000], None),
            ('a reset, then counting on', [3_000_000_000, 1000, 11000], 2000),
            ('a reading missing, then counting on', [1000, None, 6000], None),
        ]
        got = self.driver.execute_async_script('''
            const [cases, done] = arguments;
            import('./js/rates.js').then(({ CounterRate }) => done(cases.map(([, readings]) => {
              const r = new CounterRate(12.5e6);
              let rate = null;
              readings.forEach((v, i) => { rate = r.add(i * 5000, v); });
              return rate;
            })));''', cases)
        self.assertEqual([c[2] for c in cases], got, [c[0] for c in cases])

        # Past its limit the history merges neighbours: bounded, the newest point kept, the
        # weighted mean of the merged ones.
        points = self.driver.execute_async_script('''
            const done = arguments[0];
            import('./js/rates.js').then(({ History }) => {
              const h = new History();
              for (let i = 0; i <= 2000; i++) h.add(i, [i % 2 ? 3 : 1, null]);
              done(h.points.map((p) => [p.t, p.values[0], p.values[1], p.weight]));
            });''')
        self.assertLessEqual(len(points), 1001)
        self.assertEqual([2000, 1, None, 1], points[-1])
        self.assertEqual([1, 2, None, 2], points[0])


class HistoryTest(ConsoleCase):
    """The console with a real Prometheus that scrapes the live agent through kavgate."""

    @classmethod
    def setUpClass(cls):
        missing = bs.prometheus_missing()
        if missing:
            raise unittest.SkipTest(missing)
        cls.stack = bs.Stack(BIN, prometheus=True).start()
        cls.topo = cls.stack.topology()
        cls.live = f'127.0.0.1:{cls.stack.agent_port}'
        # A few scrapes: rates need two samples in their window.
        bs.wait_until(lambda: any(float(r['value'][1]) >= 3 for r in cls.stack.prometheus(
            '/api/v1/query', query=f'count_over_time(kavon_fibrechannel_tx_bytes_total{{instance="{cls.live}"}}[1m])')['result']),
            PROMETHEUS_S, 'Prometheus has scraped the live agent')
        cls.driver = bs.chromium(*WIDE)

    @classmethod
    def tearDownClass(cls):
        if cls.driver:
            bs.quit_chromium(cls.driver)
        cls.stack.stop()

    def history_chart(self, wwn, title):
        card = self.port_card(wwn)
        if not card:
            return None
        for fig in card.find_elements('css selector', 'figure.chart-box'):
            if fig.find_element('css selector', '.chart-title').text == title:
                return fig
        return None

    def same_as_prometheus(self, series, range_name):
        """kavgate's history answer is Prometheus' own answer to the same query and times."""
        status, doc = self.stack.gateway_json(f'api/v1/targets/live/history?series={series}&range={range_name}')
        self.assertEqual(200, status, doc)
        own = self.stack.prometheus('/api/v1/query_range', query=doc['query'], start=doc['start'],
                                    end=doc['end'], step=doc['step_seconds'])
        self.assertEqual(own['result'], doc['result'])
        return doc

    def test_charts_show_the_range_from_prometheus(self):
        port = self.topo['adapters'][0]['port']['wwn']
        self.driver.get(self.stack.url('#/target/live'))

        def drawn():
            fig = self.history_chart(port, 'Bytes per second')
            if not fig or fig.get_attribute('data-source') != 'prometheus':
                return None
            svg = fig.find_element('tag name', 'svg')
            return svg if int(svg.get_attribute('data-points')) > 0 else None
        svg = self.wait(drawn, 'the bytes chart from Prometheus', PROMETHEUS_S)
        self.assertEqual('true', self.css('button.range[data-range="1h"]')[0].get_attribute('aria-pressed'))
        # The points drawn are Prometheus' own for the chart's times (tx and rx on one time axis).
        start, end = int(svg.get_attribute('data-start')) // 1000, int(svg.get_attribute('data-end')) // 1000
        self.assertEqual(3600, end - start)
        times = set()
        for series in ('tx_bytes', 'rx_bytes'):
            doc = self.same_as_prometheus(series, '1h')
            own = self.stack.prometheus('/api/v1/query_range', query=doc['query'], start=start, end=end, step=15)
            for r in own['result']:
                if r['metric'].get('port_name') == port.lower():
                    times.update(t for t, _ in r['values'])
        self.assertTrue(times)
        self.assertEqual(len(times), int(svg.get_attribute('data-points')))
        # Both axes are labelled: times below, values with their unit beside.
        ticks = [t.text for t in svg.find_elements('css selector', 'text.time-tick')]
        self.assertTrue(all(re.fullmatch(r'\d\d:\d\d', t) for t in ticks), ticks)
        values = [t.text for t in svg.find_elements('css selector', 'text.value-tick')]
        self.assertTrue(values and all(v.endswith('B/s') for v in values), values)
        self.assertIsNotNone(self.history_chart(port, 'Link'))

        # Another range asks Prometheus for that range.
        self.css('button.range[data-range="6h"]')[0].click()
        self.wait(lambda: int(self.history_chart(port, 'Bytes per second').find_element('tag name', 'svg')
                              .get_attribute('data-end')) - int(self.history_chart(port, 'Bytes per second')
                              .find_element('tag name', 'svg').get_attribute('data-start')) == 6 * 3600 * 1000,
                  'the chart spans 6 h')
        asked = [u for u in self.driver.execute_script(
            'return performance.getEntriesByType("resource").map((e) => e.name)') if '/history?' in u]
        self.assertTrue(any('range=6h' in u and 'series=tx_bytes' in u for u in asked), asked)
        self.same_as_prometheus('tx_errors', '6h')
        self.assertEqual('true', self.css('button.range[data-range="6h"]')[0].get_attribute('aria-pressed'))

    def test_the_proxy_answers_only_listed_targets_series_and_ranges(self):
        cases = [  # (path, status)
            ('api/v1/targets/live/history?series=link_up&range=24h', 200),
            ('api/v1/targets/stopped/history?series=tx_bytes&range=7d', 200),  # listed, no data
            (f'api/v1/targets/127.0.0.1%3A{self.stack.prom_port}/history?series=tx_bytes&range=1h', 403),
            ('api/v1/targets/live/history?series=up&range=1h', 400),
            ('api/v1/targets/live/history?series=tx_bytes&range=1y', 400),
            ('api/v1/targets/live/history?series=tx_bytes', 400),
        ]
        for path, want in cases:
            status, doc = self.stack.gateway_json(path)
            self.assertEqual(want, status, f'{path}: {doc}')
            if want != 200:
                self.assertIn('error', doc)
        status, doc = self.stack.gateway_json('api/v1/targets/stopped/history?series=tx_bytes&range=7d')
        self.assertEqual([], doc['result'])

    def test_fleet_shows_each_targets_traffic_and_errors(self):
        self.driver.get(self.stack.url())
        stopped = f'127.0.0.1:{self.stack.stopped_port}'
        self.wait(lambda: self.fleet_row(self.live) and re.fullmatch(r'[\d.]+ (B|KiB|MiB|GiB)/s',
                                                                     self.cell(self.fleet_row(self.live), 'traffic')),
                  'the live agent\'s traffic', PROMETHEUS_S)
        status, rates = self.stack.gateway_json('api/v1/fleet/rates')
        self.assertEqual(200, status)
        self.assertIsInstance(rates['targets'][self.live]['bytes_per_second'], float)
        self.assertIsNone(rates['targets'][stopped]['bytes_per_second'])
        self.assertRegex(self.cell(self.fleet_row(self.live), 'errors'), r'^[\d.]+/s$')
        self.assertEqual('no data', self.cell(self.fleet_row(stopped), 'traffic'))


def main():
    global BIN
    parser = argparse.ArgumentParser()
    parser.add_argument('--bin', required=True, help='directory of the built programs')
    args, rest = parser.parse_known_args()
    BIN = os.path.abspath(args.bin)
    missing = bs.browser_missing()
    if missing:
        print(f'SKIPPED: {missing}; the browser console is not tested', file=sys.stderr)
        return SKIP
    result = unittest.main(argv=[sys.argv[0], '-v', *rest], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == '__main__':
    sys.exit(main())
