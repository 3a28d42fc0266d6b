#pragma once
// The changefeed stamps of a table joined from the stamps of its shards.

#include <vector>

struct changefeed_stamp_response_t;

// *out holds every shard's stamp per changefeed server, or no map at all when a shard had none or two shards named
// the same server.
void merge_server_stamps(const std::vector<const changefeed_stamp_response_t *> &stamps,
                         changefeed_stamp_response_t *out);
