#pragma once
// How deep the arrays and objects of a value that a worker makes into a datum (a JavaScript result, an HTTP body)
// may nest: a worker runs on its one native stack, where converting, sending and freeing a value recurse once per
// level.

constexpr int worker_datum_depth_limit = 500;
