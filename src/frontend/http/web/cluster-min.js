// The web console: logs in through the HTTP query endpoint, runs QuQL queries over it (token and JSON up, token,
// length and JSON back), pages through partial results with CONTINUE, and shows the system tables of the server,
// the data explorer and the logs. Only the DOM and fetch are used; every value from the server goes into the page
// as text, never as markup.
'use strict';

(() => {
  const docs = window.quql_docs;
  const query_type = docs.query_types;
  const response_type = docs.response_types;
  const ENDPOINT = '/ajax/quql';
  const NOT_OPEN = 'This HTTP connection is not open.';

  // ---------------------------------------------------------------------------------------------------------------
  // The wire format of the HTTP query endpoint.

  // A query request body: the token as 8 bytes little-endian, then the query's JSON text in UTF-8.
  function encode_query(token, text) {
    const json = new TextEncoder().encode(text);
    const body = new Uint8Array(8 + json.length);
    new DataView(body.buffer).setBigInt64(0, token, true);
    body.set(json, 8);
    return body;
  }

  // A reply body: the token (8 bytes), the length of the JSON (4 bytes, little-endian), then that JSON.
  function decode_response(buffer) {
    if (buffer.byteLength < 12) {
      throw new Error(`The server's answer is too short (${buffer.byteLength} bytes).`);
    }
    const view = new DataView(buffer);
    const token = view.getBigInt64(0, true);
    const length = view.getUint32(8, true);
    if (length !== buffer.byteLength - 12) {
      throw new Error(`The server's answer announces ${length} bytes of JSON but carries ${buffer.byteLength - 12}.`);
    }
    const text = new TextDecoder('utf-8', {fatal: true}).decode(new Uint8Array(buffer, 12, length));
    const response = JSON.parse(text);
    if (response === null || typeof response !== 'object' || !Number.isInteger(response.t)) {
      throw new Error('The server\'s answer is not a response object.');
    }
    return {token, response};
  }

  function name_of(table, number) {
    for (const [name, value] of Object.entries(table)) {
      if (value === number) return name;
    }
    return String(number);
  }

  // A failure the server reported for a query (a client, compile or runtime error).
  class query_error_t extends Error {
    constructor(response) {
      const message = Array.isArray(response.r) && typeof response.r[0] === 'string' ? response.r[0] : JSON.stringify(response.r);
      super(message);
      this.kind = {
        [response_type.CLIENT_ERROR]: 'Client error',
        [response_type.COMPILE_ERROR]: 'Compile error',
        [response_type.RUNTIME_ERROR]: 'Runtime error',
      }[response.t] || `Error response ${response.t}`;
      this.error_type = response.e === undefined ? null : name_of(docs.error_types, response.e);
      this.backtrace = response.b || [];
    }
  }

  // A failure of the HTTP exchange itself: no answer, or an answer other than 200.
  class transport_error_t extends Error {}

  function basic_authorization(user, password) {
    const bytes = new TextEncoder().encode(`${user}:${password}`);
    let binary = '';
    for (const b of bytes) binary += String.fromCharCode(b);
    return `Basic ${btoa(binary)}`;
  }

  async function post(url, options) {
    let reply;
    try {
      reply = await fetch(url, {method: 'POST', cache: 'no-store', ...options});
    } catch (e) {
      throw new transport_error_t(`Cannot reach the server: ${e.message}`);
    }
    return reply;
  }

  async function failure_text(reply) {
    const text = (await reply.text()).trim();
    return `The server answered ${reply.status}${reply.statusText ? ' ' + reply.statusText : ''}${text ? ': ' + text : '.'}`;
  }

  // ---------------------------------------------------------------------------------------------------------------
  // A logged-in HTTP query connection and the queries run on it.

  class session_t {
    constructor(user, conn_id) {
      this.user = user;
      this.conn_id = conn_id;
      this.next_token = 1n;
    }

    static async open(user, password) {
      const reply = await post(`${ENDPOINT}/open-new-connection`, {
        // No ambient credentials: the browser must not answer a 401 with a login dialog of its own.
        credentials: 'omit',
        headers: {Authorization: basic_authorization(user, password)},
      });
      if (reply.status !== 200 && reply.status !== 401) throw new transport_error_t(await failure_text(reply));
      const text = await reply.text();
      if (reply.status === 401) throw new transport_error_t('Wrong user name or password.');
      const conn_id = text.trim();
      if (conn_id === '') throw new transport_error_t('The server answered without a connection id.');
      return new session_t(user, conn_id);
    }

    url(path) {
      return `${ENDPOINT}${path}?conn_id=${encodeURIComponent(this.conn_id)}`;
    }

    async exchange(token, text) {
      const reply = await post(this.url(''), {
        credentials: 'omit',
        headers: {'Content-Type': 'application/octet-stream'},
        body: encode_query(token, text),
      });
      if (reply.status !== 200) throw new transport_error_t(await failure_text(reply));
      const answer = decode_response(await reply.arrayBuffer());
      if (answer.token !== token) {
        throw new transport_error_t(`The server answered token ${answer.token} to token ${token}.`);
      }
      return answer.response;
    }

    // Starts a query given as the text of its whole JSON array; the result is a cursor over its first answer.
    async start(text) {
      const token = this.next_token++;
      const c = new cursor_t(this, token);
      c.take(await this.exchange(token, text));
      return c;
    }

    // Closes the connection on the server; when the page is going away only a beacon is sure to leave.
    // The server's name and id (a SERVER_INFO query), or null when it does not say.
    async server_info() {
      const c = await this.start(JSON.stringify([query_type.SERVER_INFO]));
      return is_plain_object(c.atom) ? c.atom : null;
    }

    close(leaving_page = false) {
      const url = this.url('/close-connection');
      if (leaving_page && navigator.sendBeacon) {
        navigator.sendBeacon(url, new Uint8Array(0));
        return Promise.resolve();
      }
      return post(url, {credentials: 'omit'}).then((reply) => reply.text()).catch(() => {});
    }
  }

  // The answers to one query: an atom, or the rows of a sequence so far, with CONTINUE for more and STOP to end it.
  class cursor_t {
    constructor(session, token) {
      this.session = session;
      this.token = token;
      this.rows = [];
      this.is_atom = false;
      this.atom = undefined;
      this.done = false;
      this.duration_ms = null;
      this.profile = null;
    }

    take(response) {
      if (response.t >= response_type.CLIENT_ERROR) {
        this.done = true;
        throw new query_error_t(response);
      }
      if (Array.isArray(response.p) && response.p.length === 1 && response.p[0] &&
          typeof response.p[0]['duration(ms)'] === 'number') {
        this.duration_ms = (this.duration_ms || 0) + response.p[0]['duration(ms)'];
      } else if (response.p !== undefined) {
        this.profile = response.p;
      }
      const r = Array.isArray(response.r) ? response.r : [];
      switch (response.t) {
        case response_type.SUCCESS_ATOM:
        case response_type.SERVER_INFO:
          this.is_atom = true;
          this.atom = r[0];
          this.done = true;
          break;
        case response_type.SUCCESS_SEQUENCE:
          this.rows.push(...r);
          this.done = true;
          break;
        case response_type.SUCCESS_PARTIAL:
          this.rows.push(...r);
          break;
        case response_type.WAIT_COMPLETE:
          this.is_atom = true;
          this.atom = null;
          this.done = true;
          break;
        default:
          this.done = true;
          throw new transport_error_t(`The server answered with the unknown response type ${response.t}.`);
      }
    }

    async more() {
      if (this.done) return;
      this.take(await this.session.exchange(this.token, JSON.stringify([query_type.CONTINUE])));
    }

    stop() {
      if (this.done) return;
      this.done = true;
      this.session.exchange(this.token, JSON.stringify([query_type.STOP])).catch(() => {});
    }
  }

  // ---------------------------------------------------------------------------------------------------------------
  // Showing values: a table of rows and a JSON text.

  function el(tag, attributes = {}, ...children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attributes)) {
      if (k === 'class') e.className = v;
      else if (k === 'text') e.textContent = v;
      else e.setAttribute(k, v);
    }
    for (const c of children) e.append(c);
    return e;
  }

  function is_plain_object(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  // JSON with each array or object on one line when it fits in `width` columns, else one member a line.
  function format_json(value, indent = '', width = 100) {
    const flat = JSON.stringify(value);
    if (flat === undefined) return 'undefined';
    if (value === null || typeof value !== 'object' || indent.length + flat.length <= width) return flat;
    const inner = indent + '  ';
    if (Array.isArray(value)) {
      if (value.length === 0) return '[]';
      return `[\n${value.map((v) => inner + format_json(v, inner, width)).join(',\n')}\n${indent}]`;
    }
    const keys = Object.keys(value);
    if (keys.length === 0) return '{}';
    return `{\n${keys.map((k) => `${inner}${JSON.stringify(k)}: ${format_json(value[k], inner, width)}`).join(',\n')}\n${indent}}`;
  }

  function cell_of(value) {
    const td = el('td');
    if (value === null) {
      td.className = 'null';
      td.textContent = 'null';
    } else if (typeof value === 'string') {
      td.textContent = value;
    } else if (typeof value === 'object') {
      td.className = 'nested';
      td.textContent = JSON.stringify(value);
    } else {
      td.className = typeof value;
      td.textContent = String(value);
    }
    return td;
  }

  // Rows that are all objects get one column per field (the preferred ones first); anything else is one column.
  function table_of(rows, preferred_columns = []) {
    const table = el('table', {class: 'rows'});
    if (rows.length > 0 && rows.every(is_plain_object)) {
      const columns = [];
      const seen = new Set();
      for (const c of preferred_columns) {
        if (rows.some((r) => Object.hasOwn(r, c))) {
          columns.push(c);
          seen.add(c);
        }
      }
      for (const r of rows) {
        for (const k of Object.keys(r)) {
          if (!seen.has(k)) {
            seen.add(k);
            columns.push(k);
          }
        }
      }
      table.append(el('thead', {}, el('tr', {}, ...columns.map((c) => el('th', {text: c})))));
      table.append(el('tbody', {}, ...rows.map((r) =>
        el('tr', {}, ...columns.map((c) => (Object.hasOwn(r, c) ? cell_of(r[c]) : el('td', {class: 'absent'})))))));
    } else {
      table.append(el('thead', {}, el('tr', {}, el('th', {text: '#'}), el('th', {text: 'value'}))));
      table.append(el('tbody', {}, ...rows.map((r, i) => el('tr', {}, el('td', {class: 'index', text: String(i)}), cell_of(r)))));
    }
    return table;
  }

  function error_box(error) {
    const box = el('div', {class: 'error-box', role: 'alert'});
    if (error instanceof query_error_t) {
      box.append(el('strong', {text: error.kind + (error.error_type ? ` (${error.error_type})` : '')}));
      box.append(el('p', {class: 'error-message', text: error.message}));
      if (error.backtrace.length > 0) box.append(el('p', {class: 'backtrace', text: `At ${JSON.stringify(error.backtrace)}`}));
    } else {
      box.append(el('p', {class: 'error-message', text: error.message}));
    }
    return box;
  }

  function summary_of(cursor) {
    const parts = [];
    if (cursor.is_atom) parts.push('1 value');
    else parts.push(`${cursor.rows.length} row${cursor.rows.length === 1 ? '' : 's'}${cursor.done ? '' : ' so far'}`);
    if (cursor.duration_ms !== null) parts.push(`ran in ${cursor.duration_ms.toFixed(3)} ms`);
    return parts.join(', ');
  }

  // Shows a cursor in a container, as a table or as JSON, with a button for more rows while the query has them.
  class result_view_t {
    constructor(container, {preferred_columns = [], mode = () => 'table'} = {}) {
      this.container = container;
      this.preferred_columns = preferred_columns;
      this.mode = mode;
      this.cursor = null;
      this.error = null;
      this.generation = 0;  // a query's answer is shown only while no later run or reset came
    }

    busy(text) {
      this.container.replaceChildren(el('p', {class: 'busy'}, el('img', {src: '/images/ajax-loader.gif', alt: '', width: '16', height: '16'}), ` ${text}`));
    }

    // Empties the view and stops its query, if it has one with more to come.
    reset() {
      this.stop();
      this.generation += 1;
      this.cursor = null;
      this.error = null;
      this.container.replaceChildren();
    }

    // Shows what starting a query gives. The answer of a run that a later run or a reset overtook is not shown; its
    // query is stopped instead.
    async run(busy_text, start) {
      this.reset();
      const ticket = this.generation;
      this.busy(busy_text);
      try {
        const cursor = await start();
        if (ticket !== this.generation) {
          cursor.stop();
          return;
        }
        this.cursor = cursor;
      } catch (e) {
        if (ticket !== this.generation || on_session_error(e)) return;
        this.error = e;
      }
      this.render();
    }

    show_error(error) {
      this.reset();
      this.error = error;
      this.render();
    }

    render() {
      const parts = [];
      const c = this.cursor;
      if (c) {
        parts.push(el('p', {class: 'summary', text: summary_of(c)}));
        const values = c.is_atom ? c.atom : c.rows;
        if (this.mode() === 'json') {
          parts.push(el('pre', {class: 'json', text: format_json(values)}));
        } else if (c.is_atom && !Array.isArray(values)) {
          parts.push(table_of([values], this.preferred_columns));
        } else if (values.length === 0) {
          parts.push(el('p', {class: 'empty', text: c.is_atom ? 'An empty array.' : 'No rows.'}));
        } else {
          parts.push(table_of(values, this.preferred_columns));
        }
        if (c.profile !== null) parts.push(el('details', {class: 'profile'}, el('summary', {text: 'Profile'}), el('pre', {class: 'json', text: format_json(c.profile)})));
        if (!c.done) {
          const more = el('button', {type: 'button', class: 'more', text: 'More results'});
          more.addEventListener('click', () => this.continue_cursor(more));
          parts.push(more);
        }
      }
      if (this.error) parts.push(error_box(this.error));
      this.container.replaceChildren(...parts);
    }

    async continue_cursor(button) {
      const ticket = this.generation;
      button.disabled = true;
      try {
        await this.cursor.more();
        this.error = null;
      } catch (e) {
        if (ticket !== this.generation || on_session_error(e)) return;
        this.error = e;
      }
      if (ticket === this.generation) this.render();
    }

    stop() {
      if (this.cursor) this.cursor.stop();
    }
  }

  // ---------------------------------------------------------------------------------------------------------------
  // The page: login, the views, the data explorer.

  const state = {session: null};
  const $ = (id) => document.getElementById(id);

  const system_table = (name) => JSON.stringify([query_type.START, [15, [[14, ['quillmoor']], name]], {}]);

  // The views of system tables, in the order of the page, each with the columns it shows first.
  const table_views = {
    servers: {title: 'Servers', icon: 'server-icon.png', query: system_table('server_config'),
      columns: ['name', 'id', 'tags', 'cache_size_mb']},
    databases: {title: 'Databases', icon: 'db.png', query: system_table('db_config'), columns: ['name', 'id']},
    tables: {title: 'Tables', icon: 'layers-icon.png', query: system_table('table_config'),
      columns: ['db', 'name', 'id', 'primary_key', 'shards']},
    logs: {title: 'Logs', icon: 'book_alt_16x16.png', query: system_table('logs'),
      columns: ['timestamp', 'server', 'level', 'message']},
  };

  const views = {};

  function on_session_error(error) {
    if (error instanceof query_error_t && error.message === NOT_OPEN) {
      end_session('The session has ended (closed or idle too long). Please log in again.');
      return true;
    }
    return false;
  }

  function load_table_view(name) {
    const session = state.session;
    views[name].run('Loading…', () => session.start(table_views[name].query));
  }

  function show_view(name) {
    if (!state.session) return;
    if (!Object.hasOwn(views, name)) name = 'servers';
    for (const panel of document.querySelectorAll('[data-view-panel]')) panel.hidden = panel.id !== `${name}-view`;
    for (const a of $('nav').querySelectorAll('a')) a.classList.toggle('active', a.dataset.view === name);
    if (Object.hasOwn(table_views, name)) load_table_view(name);
    else $('explorer-query').focus();
  }

  function begin_session(session) {
    state.session = session;
    $('login-view').hidden = true;
    $('login-error').hidden = true;
    $('login-password').value = '';
    $('nav').hidden = false;
    $('session').hidden = false;
    $('session-user').textContent = session.user;
    $('session-server').textContent = '';
    session.server_info().then((info) => {
      if (state.session === session && info && typeof info.name === 'string') $('session-server').textContent = `on ${info.name}`;
    }).catch(() => {});
    show_view(location.hash.slice(1));
  }

  function end_session(message) {
    const s = state.session;
    state.session = null;
    for (const v of Object.values(views)) v.reset();
    if (s) s.close();
    for (const panel of document.querySelectorAll('[data-view-panel]')) panel.hidden = true;
    $('nav').hidden = true;
    $('session').hidden = true;
    $('login-view').hidden = false;
    const error = $('login-error');
    error.textContent = message || '';
    error.hidden = !message;
    $('login-password').focus();
  }

  async function log_in(event) {
    event.preventDefault();
    const button = $('login-submit');
    const error = $('login-error');
    button.disabled = true;
    error.hidden = true;
    try {
      begin_session(await session_t.open($('login-user').value, $('login-password').value));
    } catch (e) {
      error.textContent = e.message;
      error.hidden = false;
    } finally {
      button.disabled = false;
    }
  }

  // What the explorer sends must be a whole START query; CONTINUE and STOP are the console's to send.
  function check_query_text(text) {
    let query;
    try {
      query = JSON.parse(text);
    } catch (e) {
      throw new Error(`The query is not valid JSON: ${e.message}`);
    }
    if (!Array.isArray(query) || query.length < 2 || query[0] !== query_type.START) {
      throw new Error('A query is the whole JSON array [1, term, {global options}], e.g. [1,[2,[1,2,3]],{}].');
    }
  }

  async function run_explorer_query() {
    const v = views.explorer;
    const text = $('explorer-query').value;
    try {
      check_query_text(text);
    } catch (e) {
      v.show_error(e);
      return;
    }
    const session = state.session;
    const button = $('explorer-run');
    button.disabled = true;
    try {
      await v.run('Running…', () => session.start(text));
    } finally {
      button.disabled = false;
    }
  }

  function fill_term_reference() {
    const table = $('explorer-terms');
    table.append(el('thead', {}, el('tr', {}, el('th', {text: 'term'}), el('th', {text: 'number'}), el('th', {text: 'form'}))));
    table.append(el('tbody', {}, ...docs.terms.map(([name, number, form]) =>
      el('tr', {}, el('td', {text: name}), el('td', {class: 'number', text: String(number)}), el('td', {text: form})))));
  }

  function set_up() {
    const template = $('table-view-template');
    for (const [name, view] of Object.entries(table_views)) {
      const panel = template.content.firstElementChild.cloneNode(true);
      panel.id = `${name}-view`;
      panel.querySelector('h1 img').src = `/images/${view.icon}`;
      panel.querySelector('[data-title]').textContent = view.title;
      $('table-views').append(panel);
      views[name] = new result_view_t(panel.querySelector('[data-result]'), {preferred_columns: table_views[name].columns});
      panel.querySelector('[data-refresh]').addEventListener('click', () => load_table_view(name));
    }
    const explorer_mode = () => document.querySelector('input[name="explorer-mode"]:checked').value;
    views.explorer = new result_view_t($('explorer-result'), {mode: explorer_mode});
    for (const radio of document.querySelectorAll('input[name="explorer-mode"]')) {
      radio.addEventListener('change', () => views.explorer.render());
    }
    $('explorer-run').addEventListener('click', run_explorer_query);
    $('explorer-query').addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
        event.preventDefault();
        run_explorer_query();
      }
    });
    $('explorer-clear').addEventListener('click', () => {
      views.explorer.reset();
    });
    fill_term_reference();
    $('login-form').addEventListener('submit', log_in);
    $('logout').addEventListener('click', () => end_session('Logged out.'));
    window.addEventListener('hashchange', () => show_view(location.hash.slice(1)));
    window.addEventListener('pagehide', () => {
      if (state.session) state.session.close(true);
    });
    $('login-password').focus();
  }

  set_up();
})();
