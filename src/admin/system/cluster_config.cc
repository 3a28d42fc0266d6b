// The `cluster_config` system table.
#include "admin/system/cluster_config.hpp"

#include <utility>

#include "admin/datum_adapter/datum_adapter.hpp"
#include "auth/datum_fields.hpp"
#include "base/errors.hpp"
#include "datum/datum_builder.hpp"
#include "runtime/threading.hpp"

namespace {

constexpr const char *timeout_field = "heartbeat_timeout_secs";

// 2^64, the first count of milliseconds that the stored timeout cannot hold.
constexpr double first_unstorable_timeout_ms = 18446744073709551616.0;

void set_error(admin_err_t *error_out, std::string message) {
  *error_out = admin_err_t{std::move(message), query_state_t::FAILED};
}

}  // namespace

cluster_config_artificial_table_backend_t::cluster_config_artificial_table_backend_t(
    std::shared_ptr<semilattice_readwrite_view_t<heartbeat_semilattice_metadata_t>> heartbeat_sl_view)
    : heartbeat_doc_(std::move(heartbeat_sl_view)) {
  docs_["heartbeat"] = &heartbeat_doc_;
}

cluster_config_artificial_table_backend_t::~cluster_config_artificial_table_backend_t() { begin_destruction(); }

void cluster_config_artificial_table_backend_t::set_notifications(bool on) {
  for (const auto &[name, doc] : docs_) {
    if (!on) {
      doc->set_notification_callback(std::function<void()>());
      continue;
    }
    const ql::datum_t key{datum_string_t(name)};
    doc->set_notification_callback([this, key]() { notify_row(key); });
  }
}

void cluster_config_artificial_table_backend_t::heartbeat_doc_t::set_notification_callback(
    std::function<void()> callback) {
  if (!callback) {
    subscription_.reset();
    return;
  }
  using subscription_t = semilattice_read_view_t<heartbeat_semilattice_metadata_t>::subscription_t;
  subscription_ = std::make_unique<subscription_t>(std::move(callback), sl_view_);
}

bool cluster_config_artificial_table_backend_t::read_all_rows_as_vector(const signal_t *interruptor,
                                                                        std::vector<ql::datum_t> *rows_out,
                                                                        admin_err_t *error_out) {
  rows_out->clear();
  for (const auto &[name, doc] : docs_) {
    ql::datum_t row;
    if (!doc->read(interruptor, &row, error_out)) {
      return false;
    }
    rows_out->push_back(std::move(row));
  }
  return true;
}

bool cluster_config_artificial_table_backend_t::read_row(ql::datum_t primary_key, const signal_t *interruptor,
                                                         ql::datum_t *row_out, admin_err_t *error_out) {
  if (primary_key.get_type() == ql::datum_t::R_STR) {
    auto it = docs_.find(primary_key.as_str().to_std());
    if (it != docs_.end()) {
      return it->second->read(interruptor, row_out, error_out);
    }
  }
  row_out->reset();
  return true;
}

bool cluster_config_artificial_table_backend_t::write_row(ql::datum_t primary_key, bool, ql::datum_t *new_value_inout,
                                                          const signal_t *interruptor, admin_err_t *error_out) {
  if (!new_value_inout->has()) {
    set_error(error_out, "It's illegal to delete rows from the `quillmoor.cluster_config` table.");
    return false;
  }
  if (primary_key.get_type() == ql::datum_t::R_STR) {
    auto it = docs_.find(primary_key.as_str().to_std());
    if (it != docs_.end()) {
      return it->second->write(interruptor, *new_value_inout, error_out);
    }
  }
  set_error(error_out, "It's illegal to insert new rows into the `quillmoor.cluster_config` table.");
  return false;
}

bool cluster_config_artificial_table_backend_t::heartbeat_doc_t::read(const signal_t *, ql::datum_t *row_out,
                                                                      admin_err_t *) {
  on_thread_t thread_switcher(sl_view_->home_thread());
  const uint64_t timeout_ms = sl_view_->get().heartbeat_timeout_ms.get_ref();
  ql::object_builder_t builder;
  builder.overwrite("id", ql::datum_t(datum_string_t("heartbeat")));
  builder.overwrite(timeout_field, ql::datum_t(static_cast<double>(timeout_ms) / 1000.0));
  *row_out = std::move(builder).to_datum();
  return true;
}

bool cluster_config_artificial_table_backend_t::heartbeat_doc_t::write(const signal_t *, const ql::datum_t &new_value,
                                                                       admin_err_t *error_out) {
  datum_object_reader_t reader;
  guarantee(reader.init(new_value, error_out), "artificial_table_t should guarantee input is an object");
  ql::datum_t id;
  guarantee(reader.get("id", &id, error_out), "artificial_table_t should guarantee primary key is present and correct");

  ql::datum_t timeout;
  if (!reader.get(timeout_field, &timeout, error_out)) {
    return false;
  }
  if (timeout.get_type() != ql::datum_t::R_NUM) {
    set_error(error_out, "Expected a number; got " + auth::print_for_message(timeout));
    return false;
  }
  const double timeout_secs = timeout.as_num();
  if (timeout_secs < 2) {
    set_error(error_out, "The heartbeat timeout must be at least two seconds");
    return false;
  }
  const double timeout_ms = timeout_secs * 1000.0;
  if (timeout_ms >= first_unstorable_timeout_ms) {
    set_error(error_out, "The heartbeat timeout must be less than 18446744073709551.616 seconds");
    return false;
  }
  if (!reader.check_no_extra_keys(error_out)) {
    return false;
  }

  on_thread_t thread_switcher(sl_view_->home_thread());
  heartbeat_semilattice_metadata_t metadata = sl_view_->get();
  metadata.heartbeat_timeout_ms.set(static_cast<uint64_t>(timeout_ms));
  sl_view_->join(metadata);
  return true;
}
