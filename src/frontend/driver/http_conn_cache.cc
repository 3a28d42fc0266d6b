// The HTTP query endpoint's table of connections: random ids, look-up, closing and the expiry timer.
#include "frontend/driver/http_conn_cache.hpp"

#include <utility>
#include <vector>

#include "auth/user_context.hpp"
#include "base/time.hpp"
#include "core/crypto/base64.hpp"
#include "core/crypto/hash.hpp"
#include "core/crypto/random.hpp"
#include "query/context.hpp"

namespace {

// An idle connection can outlive its time-out by about this much, since the table notices expiry
// only when the timer rings.
constexpr int64_t expiry_check_period_ms = 5000;
constexpr size_t id_size = 16;
constexpr size_t initial_buckets = 8;

}  // namespace

http_conn_t::http_conn_t(query_context_t *qmo_ctx, ip_and_port_t client_addr_port, const auth::username_t &user,
                         uint32_t http_timeout_sec)
    : last_used_(get_secs()),
      http_timeout_sec_(http_timeout_sec),
      user_(user),
      query_cache_(qmo_ctx, std::move(client_addr_port), ql::return_empty_normal_batches_t::YES,
                   auth::user_context_t(user, false)),
      connection_count_(&qmo_ctx->stats.client_connections) {}

void http_conn_t::pulse() { interruptor_.pulse_if_not_already_pulsed(); }

void http_conn_t::touch() { last_used_ = get_secs(); }

bool http_conn_t::is_expired() const {
  // Strictly more, in whole seconds: with a time-out of 300, a connection idle for 300 seconds
  // stays and one idle for 301 has expired. A query still running does not count as use; the time
  // runs from the last touch.
  return static_cast<double>(get_secs() - last_used_) > static_cast<double>(http_timeout_sec_);
}

size_t http_conn_cache_t::id_hash_t::operator()(const std::string &id) const {
  const auto digest = crypto::sha256(reinterpret_cast<const unsigned char *>(id.data()), id.size());
  // Each byte is widened before its shift, so a high fourth byte cannot make a negative int.
  // Digest bytes 1, 2, 0, 0 give 1 + 2 * 256 = 513.
  return static_cast<size_t>(digest[0]) | static_cast<size_t>(digest[1]) << 8 | static_cast<size_t>(digest[2]) << 16 |
         static_cast<size_t>(digest[3]) << 24;
}

http_conn_cache_t::http_conn_cache_t(uint32_t http_timeout_sec)
    : connections_(initial_buckets), http_timeout_sec_(http_timeout_sec), timer_(expiry_check_period_ms, this) {
  connections_.max_load_factor(1.0f);
}

http_conn_cache_t::~http_conn_cache_t() {
  for (auto &entry : connections_) entry.second->pulse();
}

std::string http_conn_cache_t::create(query_context_t *qmo_ctx, const ip_and_port_t &client_addr_port,
                                      const auth::username_t &user) {
  std::string id;
  // Draws again while the id is taken: emplace would then insert nothing, and the caller would get
  // the id of another client's connection.
  do {
    unsigned char bytes[id_size];
    crypto::random_bytes(bytes, id_size);
    id = crypto::base64_encode(std::string(reinterpret_cast<const char *>(bytes), id_size));
  } while (connections_.count(id) != 0);
  connections_.emplace(id, make_counted<http_conn_t>(qmo_ctx, client_addr_port, user, http_timeout_sec_));
  return id;
}

// A look-up does not renew the connection: its idle time runs on until touch is called.
counted_t<http_conn_t> http_conn_cache_t::find(const std::string &id) {
  const auto it = connections_.find(id);
  if (it == connections_.end())
    return counted_t<http_conn_t>();
  return it->second;
}

void http_conn_cache_t::erase(const std::string &id) {
  const auto it = connections_.find(id);
  if (it == connections_.end())
    return;
  // Out of the table before anyone hears of it, so that no waiter finds it half gone.
  counted_t<http_conn_t> conn = std::move(it->second);
  connections_.erase(it);
  conn->pulse();
}

void http_conn_cache_t::on_ring() {
  // Keeps the expired connections alive past their removal, so that they can be pulsed after the
  // loop. A pulse inside the loop could wake code that changes the table and invalidates the
  // iterator.
  std::vector<counted_t<http_conn_t>> expired;
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (is_expired(*it->second)) {
      expired.push_back(std::move(it->second));
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
  for (const counted_t<http_conn_t> &conn : expired) conn->pulse();
}
