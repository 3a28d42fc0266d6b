#pragma once
// The help of the run without a subcommand and of `create`, `serve` and `proxy`: an introduction and the
// subcommand's help groups, on standard output.

void help_porcelain();
void help_create();
void help_serve();
void help_proxy();
