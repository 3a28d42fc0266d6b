#pragma once
// Issues: the problems of the cluster as rows of the current_issues table. An issue is an immutable value with an
// id derived from its type and what it is about, so that the same problem has the same id on every server and at
// every reading; trackers compute the issues that exist now each time they are asked and keep none.
//
// A row: {"id": the id's text, "type": the type's name, "critical": a boolean, "info": what the type shows of it,
// "description": a text for people}.

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "admin/datum_adapter/datum_adapter.hpp"
#include "auth/metadata.hpp"
#include "core/uuid.hpp"
#include "datum/datum.hpp"

class server_config_client_t;
class signal_t;
class table_meta_client_t;

class issue_t {
 public:
  explicit issue_t(const uuid_u &id) : issue_id(id) {}
  virtual ~issue_t() {}

  virtual bool is_critical() const = 0;
  // The type's name, the row's "type".
  virtual const datum_string_t &get_name() const = 0;
  // Fills the row's "info" and "description"; false when the issue's subject is gone and it gives no row.
  virtual bool build_info_and_description(const cluster_semilattice_metadata_t &metadata,
                                          server_config_client_t *server_config_client,
                                          table_meta_client_t *table_meta_client, admin_identifier_format_t format,
                                          ql::datum_t *info_out, datum_string_t *description_out) const = 0;

  // The issue's row; false, with the row untouched, when it gives none.
  bool to_datum(const cluster_semilattice_metadata_t &metadata, server_config_client_t *server_config_client,
                table_meta_client_t *table_meta_client, admin_identifier_format_t format,
                ql::datum_t *row_out) const;

  // A component of an issue's id: a text or a uuid.
  typedef std::variant<std::string, uuid_u> component_t;
  // The name-based uuid in the namespace of the type's uuid, whose name is each component encoded by its kind ('S',
  // the text's bytes and a zero; 'U', the uuid's 16 bytes and a zero) and that encoded once more as a text.
  static uuid_u from_hash(const uuid_u &type, const std::vector<component_t> &components);

  uuid_u issue_id;
};

class issue_tracker_t {
 public:
  virtual ~issue_tracker_t() {}
  // The issues that exist now. Throws interrupted_exc_t when the interruptor is pulsed.
  virtual std::vector<std::unique_ptr<issue_t>> get_issues(const signal_t *interruptor) const = 0;
};

// The fixed uuids of the issue types.
namespace issue_types {
const uuid_u &log_write_error();
const uuid_u &memory_error();
const uuid_u &db_name_collision();
const uuid_u &server_name_collision();
const uuid_u &table_name_collision();
const uuid_u &non_transitive_error();
const uuid_u &outdated_index();
const uuid_u &table_availability();
}  // namespace issue_types
