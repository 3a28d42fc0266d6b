// The protocol numbers the web console uses: query, response and error types, and the QuQL terms it builds or
// lists in the data explorer's reference. Loaded before cluster-min.js, which reads window.quql_docs.
'use strict';

window.quql_docs = Object.freeze({
  query_types: Object.freeze({START: 1, CONTINUE: 2, STOP: 3, NOREPLY_WAIT: 4, SERVER_INFO: 5}),

  response_types: Object.freeze({
    SUCCESS_ATOM: 1, SUCCESS_SEQUENCE: 2, SUCCESS_PARTIAL: 3, WAIT_COMPLETE: 4, SERVER_INFO: 5,
    CLIENT_ERROR: 16, COMPILE_ERROR: 17, RUNTIME_ERROR: 18,
  }),

  error_types: Object.freeze({
    INTERNAL: 1000000, RESOURCE_LIMIT: 2000000, QUERY_LOGIC: 3000000, NON_EXISTENCE: 3100000,
    OP_FAILED: 4100000, OP_INDETERMINATE: 4200000, USER: 5000000, PERMISSION_ERROR: 6000000,
  }),

  // [name, number, what it takes], in the order the explorer's reference lists them.
  terms: Object.freeze([
    ['MAKE_ARRAY', 2, '[2, [value, ...]]: an array of the values'],
    ['MAKE_OBJ', 3, '{"key": value, ...} or [3, [], {"key": value}]: an object'],
    ['DB', 14, '[14, ["name"]]: a database'],
    ['TABLE', 15, '[15, [db, "name"]]: a table of a database'],
    ['GET', 16, '[16, [table, key]]: the row of a primary key'],
    ['EQ', 17, '[17, [a, b]]: whether the values are equal'],
    ['ADD', 24, '[24, [a, b, ...]]: a sum, or strings and arrays joined'],
    ['SUB', 25, '[25, [a, b, ...]]: a difference'],
    ['MUL', 26, '[26, [a, b, ...]]: a product'],
    ['DIV', 27, '[27, [a, b, ...]]: a quotient'],
    ['GET_FIELD', 31, '[31, [object, "field"]]: a field of an object'],
    ['FILTER', 39, '[39, [sequence, predicate]]: the rows the predicate accepts'],
    ['COUNT', 43, '[43, [sequence]]: the number of rows'],
    ['LIMIT', 71, '[71, [sequence, n]]: the first n rows'],
    ['DB_LIST', 59, '[59, []]: the names of the databases'],
    ['TABLE_LIST', 62, '[62, [db]]: the names of the tables of a database'],
    ['BRANCH', 65, '[65, [test, then, else]]: a choice'],
    ['TYPE_OF', 52, '[52, [value]]: the name of the value\'s type'],
    ['RANGE', 173, '[173, [start, end]]: the integers from start below end'],
  ]),
});
