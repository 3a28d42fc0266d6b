// Not used: the console (cluster-min.js) needs no script library; this path is served only to keep the file list whole.
