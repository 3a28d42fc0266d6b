// The web console in a real browser against the real server: headless chromium, driven through its DevTools
// protocol, opens the console on the server's HTTP port, logs in, looks at every view and runs queries in the data
// explorer. Run by run-console-test, which installs the driver package and passes the server binary:
//   node console_test.mjs QUILLMOOR_BINARY
import {after, before, describe, test} from 'node:test';
import assert from 'node:assert/strict';
import {spawn, spawnSync} from 'node:child_process';
import {mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import net from 'node:net';
import {chromium} from 'playwright-core';

const binary = process.argv[2];
const browser_path = process.env.CHROMIUM || '/usr/bin/chromium';
const password = 'console-test-password';
// A sanitizer build on a busy machine starts slowly; only a hung server ever waits this long.
const start_wait_ms = 120000;
const ui_wait_ms = 30000;

// Free ports for the cluster (29015), driver (28015) and HTTP (8080) ports of an offset, picked at random below the
// ephemeral range. The offsets 3000-3752 share no port with the 1000-1999 that the other end-to-end tests claim.
async function port_is_free(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(false));
    server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
  });
}

async function free_port_offset() {
  for (let attempt = 0; attempt < 200; ++attempt) {
    const offset = 3000 + Math.floor(Math.random() * 753);
    const free = await Promise.all([29015, 28015, 8080].map((p) => port_is_free(p + offset)));
    if (free.every(Boolean)) return offset;
  }
  throw new Error('no free port offset found');
}

// The server process: its output is collected, and lines are waited for with a time-out.
class server_t {
  constructor(args) {
    this.output = '';
    this.waiters = [];
    this.exit = null;
    this.child = spawn(binary, args, {stdio: ['ignore', 'pipe', 'pipe']});
    const take = (chunk) => {
      this.output += chunk.toString();
      this.waiters = this.waiters.filter((w) => !w.check());
    };
    this.child.stdout.on('data', take);
    this.child.stderr.on('data', take);
    // A test run that ends early leaves no server behind.
    const kill_at_exit = () => this.child.kill('SIGKILL');
    process.on('exit', kill_at_exit);
    this.child.on('exit', (code, signal) => {
      process.off('exit', kill_at_exit);
      this.exit = {code, signal};
      for (const w of this.waiters) w.fail(new Error(`the server ended (${code ?? signal}) before printing ${w.pattern}:\n${this.output}`));
      this.waiters = [];
    });
  }

  wait_for(pattern, wait_ms = start_wait_ms) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no ${pattern} within ${wait_ms} ms:\n${this.output}`)), wait_ms);
      const waiter = {
        pattern,
        check: () => {
          const m = this.output.match(pattern);
          if (m) {
            clearTimeout(timer);
            resolve(m);
          }
          return Boolean(m);
        },
        fail: (e) => {
          clearTimeout(timer);
          reject(e);
        },
      };
      if (this.exit) waiter.fail(new Error(`the server has ended:\n${this.output}`));
      else if (!waiter.check()) this.waiters.push(waiter);
    });
  }

  // SIGINT, then SIGKILL when it has not ended in time; the result is how it ended.
  async stop() {
    if (!this.exit) {
      const ended = new Promise((resolve) => this.child.once('exit', resolve));
      this.child.kill('SIGINT');
      const timer = setTimeout(() => this.child.kill('SIGKILL'), start_wait_ms);
      await ended;
      clearTimeout(timer);
    }
    return this.exit;
  }
}

let data_root;
let server;
let base_url;
let browser;

before(async () => {
  assert.ok(binary, 'usage: node console_test.mjs QUILLMOOR_BINARY');
  data_root = mkdtempSync(join(tmpdir(), 'qm-console-'));
  const dir = join(data_root, 'data');
  const created = spawnSync(binary, ['create', '-d', dir, '--initial-password', password], {timeout: start_wait_ms, encoding: 'utf8'});
  assert.equal(created.status, 0, `create failed: ${created.stdout}${created.stderr}${created.error || ''}`);
  const offset = await free_port_offset();
  server = new server_t(['serve', '-d', dir, '--port-offset', String(offset), '--cores', '2']);
  const [, port] = await server.wait_for(/Listening for administrative HTTP connections on port (\d+)/);
  await server.wait_for(/Server ready/);
  base_url = `http://127.0.0.1:${port}`;
  browser = await chromium.launch({
    executablePath: browser_path,
    headless: true,
    timeout: start_wait_ms,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
});

// The server, with the console's connections it served, shuts down cleanly.
after(async () => {
  try {
    if (browser) await browser.close();
    if (server) assert.deepEqual(await server.stop(), {code: 0, signal: null}, server.output);
  } finally {
    if (data_root) rmSync(data_root, {recursive: true, force: true});
  }
});

// A fresh page on the console that records what would show a fault: script errors, requests that leave the server,
// and failed loads.
async function open_console() {
  const context = await browser.newContext();
  const page = await context.newPage();
  page.setDefaultTimeout(ui_wait_ms);
  const faults = [];
  page.on('pageerror', (e) => faults.push(`script error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error' && !/401/.test(m.text())) faults.push(`console error: ${m.text()}`);
  });
  page.on('request', (r) => {
    if (!r.url().startsWith(base_url + '/') && !r.url().startsWith('data:')) faults.push(`request off the server: ${r.url()}`);
  });
  page.on('requestfailed', (r) => faults.push(`failed request: ${r.url()} ${r.failure()?.errorText}`));
  page.on('response', (r) => {
    const url = new URL(r.url());
    if (r.status() >= 400 && !(url.pathname === '/ajax/quql/open-new-connection' && r.status() === 401)) {
      faults.push(`${r.status()} for ${r.url()}`);
    }
  });
  await page.goto(base_url + '/');
  return {page, context, faults};
}

// Fills in the login form and sends it; the result is the endpoint's answer: its status and body.
async function log_in(page, pass = password) {
  await page.fill('#login-user', 'admin');
  await page.fill('#login-password', pass);
  const reply = page.waitForResponse((r) => new URL(r.url()).pathname === '/ajax/quql/open-new-connection');
  await page.click('#login-submit');
  const r = await reply;
  return {status: r.status(), body: r.status() === 200 ? await r.text() : null};
}

// A console page logged in as admin, with the id of its connection.
async function logged_in_console() {
  const c = await open_console();
  const reply = await log_in(c.page);
  assert.equal(reply.status, 200);
  await c.page.waitForSelector('#nav:not([hidden])');
  return {...c, conn_id: reply.body};
}

// Ends a test's page: nothing on it may have shown a fault.
async function close_console({context, faults}) {
  assert.deepEqual(faults, []);
  await context.close();
}

async function run_query(page, text) {
  await page.click('#nav a[data-view="explorer"]');
  await page.fill('#explorer-query', text);
  await page.click('#explorer-run');
  await page.waitForSelector('#explorer-result .summary, #explorer-result .error-box');
}

// Runs a query through the HTTP endpoint directly, as the console does, and returns the response object.
async function endpoint_query(conn_id, token, query) {
  const json = Buffer.from(JSON.stringify(query));
  const body = Buffer.alloc(8 + json.length);
  body.writeBigInt64LE(BigInt(token), 0);
  json.copy(body, 8);
  const reply = await fetch(`${base_url}/ajax/quql?conn_id=${encodeURIComponent(conn_id)}`, {method: 'POST', body});
  assert.equal(reply.status, 200);
  const bytes = Buffer.from(await reply.arrayBuffer());
  assert.equal(bytes.readBigInt64LE(0), BigInt(token));
  assert.equal(bytes.readUInt32LE(8), bytes.length - 12);
  return JSON.parse(bytes.subarray(12).toString('utf8'));
}

describe('web console', () => {
  test('serves the page and logs in only with the right password', async () => {
    const c = await open_console();
    const {page} = c;
    assert.equal(await page.title(), 'Quillmoor console');
    assert.equal((await log_in(page, 'not-the-password')).status, 401);
    await page.waitForSelector('#login-error:not([hidden])');
    assert.equal(await page.textContent('#login-error'), 'Wrong user name or password.');
    assert.ok(await page.isHidden('#nav'));

    const reply = await log_in(page);
    assert.equal(reply.status, 200);
    assert.match(reply.body, /^[A-Za-z0-9+/]{22}==$/);
    await page.waitForSelector('#nav:not([hidden])');
    assert.ok(await page.isHidden('#login-view'));
    assert.equal(await page.textContent('#session-user'), 'admin');
    // The server's name, asked with a SERVER_INFO query.
    await page.waitForFunction(() => document.getElementById('session-server').textContent !== '');
    assert.match(await page.textContent('#session-server'), /^on \S/);
    await close_console(c);
  });

  test('every system view shows the server\'s rows or its error text, never a blank panel', async () => {
    const c = await logged_in_console();
    const {page, conn_id} = c;
    let token = 1000;
    for (const view of ['servers', 'databases', 'tables', 'logs']) {
      const sent = page.waitForRequest((r) => new URL(r.url()).pathname === '/ajax/quql' &&
        r.postDataBuffer().subarray(8).toString().includes('"quillmoor"'));
      await page.click(`#nav a[data-view="${view}"]`);
      const query = JSON.parse((await sent).postDataBuffer().subarray(8).toString());
      const panel = `#${view}-view`;
      await page.waitForSelector(`${panel}:not([hidden]) [data-result] :is(.summary, .error-box)`);
      const shown = await page.$$eval('[data-view-panel]:not([hidden])', (ps) => ps.map((p) => p.id));
      assert.deepEqual(shown, [`${view}-view`]);
      // The same query asked directly: the view shows what the server answers.
      const answer = await endpoint_query(conn_id, ++token, query);
      if (answer.t >= 16) {
        assert.equal(await page.textContent(`${panel} .error-message`), answer.r[0], view);
        assert.notEqual(answer.r[0].trim(), '', `${view}: an error without text`);
      } else {
        const rows = await page.$$(`${panel} table.rows tbody tr`);
        assert.equal(rows.length, answer.t === 1 ? [answer.r[0]].flat().length : answer.r.length, view);
      }
    }
    await close_console(c);
  });

  test('the data explorer runs a query and shows its result as a table and as JSON', async () => {
    const c = await logged_in_console();
    const {page} = c;
    await run_query(page, '[1,[2,[1,2,3]],{}]');
    assert.equal(await page.$('#explorer-result .error-box'), null, await page.textContent('#explorer-result'));
    const cells = await page.$$eval('#explorer-result table.rows tbody tr', (rows) => rows.map((r) => r.lastElementChild.textContent));
    assert.deepEqual(cells, ['1', '2', '3']);
    await page.check('input[name="explorer-mode"][value="json"]');
    assert.equal(await page.textContent('#explorer-result pre.json'), '[1,2,3]');
    assert.match(await page.textContent('body'), /\[1,2,3\]/);

    // An object atom: one row, one column a field.
    await page.check('input[name="explorer-mode"][value="table"]');
    await run_query(page, '[1,{"a":1,"b":"two"},{}]');
    const header = await page.$$eval('#explorer-result table.rows th', (ths) => ths.map((t) => t.textContent));
    assert.deepEqual(header, ['a', 'b']);
    await close_console(c);
  });

  test('the data explorer shows errors of the query and of its text', async () => {
    const c = await logged_in_console();
    const {page} = c;
    const cases = [
      // Text the console refuses before sending.
      {query: '[1,[2,[1,2', error: /^The query is not valid JSON/},
      {query: '[2]', error: /^A query is the whole JSON array/},
      // An error the server reports: markup in it stays text.
      {query: '[1,[12,["<b>no</b> such luck"]],{}]', error: /^<b>no<\/b> such luck$/, kind: /^Runtime error/},
      {query: '[1,[999999,[]],{}]', error: /./, kind: /^(Compile|Client) error/},
    ];
    for (const c of cases) {
      await run_query(page, c.query);
      const message = await page.textContent('#explorer-result .error-message');
      assert.match(message, c.error, c.query);
      if (c.kind) assert.match(await page.textContent('#explorer-result .error-box strong'), c.kind, c.query);
      assert.equal(await page.$('#explorer-result .error-box b'), null, `${c.query}: server text became markup`);
    }
    await close_console(c);
  });

  // Runs a query in the explorer and presses "More results" while there is one; the result is the summary line
  // before each press, and the rows that show at the end (as JSON).
  async function page_through(page, query) {
    await run_query(page, query);
    const summary = () => page.textContent('#explorer-result .summary');
    const seen = [];
    while (await page.$('#explorer-result button.more')) {
      seen.push(await summary());
      await page.click('#explorer-result button.more');
      await page.waitForFunction((before) => document.querySelector('#explorer-result .summary')?.textContent !== before, seen.at(-1));
    }
    assert.equal(await page.$('#explorer-result .error-box'), null, await page.textContent('#explorer-result'));
    seen.push(await summary());
    await page.check('input[name="explorer-mode"][value="json"]');
    return {seen, rows: JSON.parse(await page.textContent('#explorer-result pre.json'))};
  }

  test('the data explorer pages through a partial sequence with CONTINUE on its token', async () => {
    const c = await logged_in_console();
    const {page} = c;
    // The endpoint's answers for this query are made here: batches of 10 of 25 rows, each CONTINUE checked.
    const rows = [...Array(25).keys()];
    let token = null;
    let sent = 0;
    const continues = [];
    await page.route((url) => url.pathname === '/ajax/quql', (route) => {
      const body = route.request().postDataBuffer();
      const query = body.subarray(8).toString();
      const this_token = body.readBigInt64LE(0);
      if (query === '[1,"paged",{}]') token = this_token;
      else if (query === '[2]') continues.push(this_token);
      else return route.continue();
      const batch = rows.slice(sent, sent + 10);
      sent += batch.length;
      const json = Buffer.from(JSON.stringify({t: sent < rows.length ? 3 : 2, r: batch}));
      const length = Buffer.alloc(4);
      length.writeUInt32LE(json.length);
      return route.fulfill({status: 200, contentType: 'application/octet-stream',
        body: Buffer.concat([body.subarray(0, 8), length, json])});
    });
    const {seen, rows: shown} = await page_through(page, '[1,"paged",{}]');
    assert.deepEqual(seen, ['10 rows so far', '20 rows so far', '25 rows']);
    assert.deepEqual(continues, [token, token]);
    assert.deepEqual(shown, rows);
    await close_console(c);
  });

  test('the data explorer pages through a partial sequence of the server', async (t) => {
    const c = await logged_in_console();
    const {page} = c;
    const query = '[1,[173,[0,25]],{"max_batch_rows":10}]';
    await run_query(page, query);
    const refused = await page.$('#explorer-result .error-message');
    if (refused && /^The term `RANGE` is not available on this server yet\.$/.test(await refused.textContent())) {
      t.skip('the server has no RANGE term yet, so no query of it gives a partial sequence');
      await close_console(c);
      return;
    }
    const {seen, rows} = await page_through(page, query);
    assert.ok(seen.length >= 2, `no partial answer: ${seen}`);
    for (const s of seen.slice(0, -1)) assert.match(s, /^\d+ rows so far/);
    assert.match(seen.at(-1), /^25 rows(,|$)/);
    assert.deepEqual(rows, [...Array(25).keys()]);
    await close_console(c);
  });

  test('a query overtaken by a later one is stopped and its answer never shows', async () => {
    const c = await logged_in_console();
    const {page} = c;
    // The first query's answer is held back until the second has shown, then given as a partial sequence.
    let release;
    const held = new Promise((resolve) => {
      release = resolve;
    });
    await page.route((url) => url.pathname === '/ajax/quql', async (route) => {
      const body = route.request().postDataBuffer();
      if (!body.subarray(8).toString().includes('"first"')) return route.continue();
      await held;
      const json = Buffer.from(JSON.stringify({t: 3, r: ['from the first']}));
      const length = Buffer.alloc(4);
      length.writeUInt32LE(json.length);
      return route.fulfill({status: 200, contentType: 'application/octet-stream',
        body: Buffer.concat([body.subarray(0, 8), length, json])});
    });
    await page.click('#nav a[data-view="explorer"]');
    await page.fill('#explorer-query', '[1,"first",{}]');
    await page.click('#explorer-run');
    await page.fill('#explorer-query', '[1,"second",{}]');
    await page.press('#explorer-query', 'Control+Enter');
    await page.waitForSelector('#explorer-result .summary');
    const stop = page.waitForRequest((r) => new URL(r.url()).pathname === '/ajax/quql' &&
      r.postDataBuffer().subarray(8).toString() === '[3]');
    release();
    await stop;
    assert.deepEqual(await page.$$eval('#explorer-result tbody tr', (rows) => rows.map((r) => r.lastElementChild.textContent)),
      ['second']);
    assert.equal(await page.$('#explorer-result button.more'), null);
    await close_console(c);
  });

  test('logging out closes the connection on the server', async () => {
    const c = await logged_in_console();
    const {page, conn_id} = c;
    assert.equal((await endpoint_query(conn_id, 7, [1, [2, [1]], {}])).t, 1);
    const closed = page.waitForResponse((r) => new URL(r.url()).pathname === '/ajax/quql/close-connection');
    await page.click('#logout');
    assert.equal((await closed).status(), 200);
    await page.waitForSelector('#login-view:not([hidden])');
    assert.ok(await page.isHidden('#nav'));
    const after_close = await endpoint_query(conn_id, 8, [1, [2, [1]], {}]);
    assert.equal(after_close.t, 16);
    assert.deepEqual(after_close.r, ['This HTTP connection is not open.']);
    await close_console(c);
  });

  test('a connection that ends on the server sends the console back to the login form', async () => {
    const c = await logged_in_console();
    const {page, conn_id} = c;
    const closed = await fetch(`${base_url}/ajax/quql/close-connection?conn_id=${encodeURIComponent(conn_id)}`, {method: 'POST'});
    assert.equal(closed.status, 200);
    await page.click('#nav a[data-view="explorer"]');
    await page.click('#explorer-run');
    await page.waitForSelector('#login-view:not([hidden])');
    assert.match(await page.textContent('#login-error'), /^The session has ended/);
    assert.ok(await page.isHidden('#nav'));
    assert.deepEqual(await page.$$eval('[data-view-panel]:not([hidden])', (ps) => ps.map((p) => p.id)), []);
    // Logging in again gives a new connection that works.
    const again = await log_in(page);
    assert.notEqual(again.body, conn_id);
    await run_query(page, '[1,[2,[1,2,3]],{}]');
    assert.equal(await page.$('#explorer-result .error-box'), null, await page.textContent('#explorer-result'));
    await close_console(c);
  });
});
