// Issues and their rows.

#include "admin/issues/issue.hpp"

#include <utility>

#include "datum/datum_builder.hpp"

namespace {

// Turns issues into stable ids and table rows. An id is a name-based uuid: the uuid of the issue's
// type is the namespace, and the encoded components are the name, so equal components under one
// type give equal ids. The row is put together from the virtual methods of the concrete issue, and
// the caller sees it only once it is complete.
std::string encoded(const issue_t::component_t &component) {
  std::string bytes;
  if (const std::string *text = std::get_if<std::string>(&component)) {
    bytes.push_back('S');
    bytes += *text;
  } else {
    const uuid_u &id = std::get<uuid_u>(component);
    bytes.push_back('U');
    bytes.append(reinterpret_cast<const char *>(id.data()), uuid_u::static_size);
  }
  bytes.push_back('\0');
  return bytes;
}

}  // namespace

uuid_u issue_t::from_hash(const uuid_u &type, const std::vector<component_t> &components) {
  std::string key;
  // The inner call tags the component by its kind, and the outer one wraps those bytes as a text.
  // The text "ab" first becomes S, a, b, zero, then S, S, a, b, zero, zero. Changing either step
  // changes the ids.
  for (const component_t &component : components) key += encoded(component_t(encoded(component)));
  return uuid_u::from_hash(type, key);
}

bool issue_t::to_datum(const cluster_semilattice_metadata_t &metadata, server_config_client_t *server_config_client,
                       table_meta_client_t *table_meta_client, admin_identifier_format_t format,
                       ql::datum_t *row_out) const {
  ql::object_builder_t row;
  row.overwrite("id", uuid_to_datum(issue_id));
  row.overwrite("type", ql::datum_t(get_name()));
  row.overwrite("critical", ql::datum_t::boolean(is_critical()));
  ql::datum_t info;
  datum_string_t description;
  // A subject that is gone ends the work here, before row_out is assigned, so the caller's datum
  // keeps its old value.
  if (!build_info_and_description(metadata, server_config_client, table_meta_client, format, &info, &description)) {
    return false;
  }
  row.overwrite("info", std::move(info));
  row.overwrite("description", ql::datum_t(std::move(description)));
  *row_out = std::move(row).to_datum();
  return true;
}

namespace issue_types {

// Each parsed once, at its first use.
#define QM_ISSUE_TYPE(name, text)                               \
  const uuid_u &name() {                                        \
    static const uuid_u id = parse_uuid(std::string(text));     \
    return id;                                                  \
  }
// These uuids are namespaces for from_hash, so editing one changes the id of each issue hashed
// under it.
QM_ISSUE_TYPE(log_write_error, "a0c0dc6d-aa7f-4119-a29d-4c717c343445")
QM_ISSUE_TYPE(memory_error, "e013d7af-dd63-4fc0-a021-d9b57591685b")
QM_ISSUE_TYPE(db_name_collision, "a6996d3c-418d-4ab1-85b5-455dcd8721d8")
QM_ISSUE_TYPE(server_name_collision, "a8bf71c6-a178-43ea-b25d-73a13619c8f0")
QM_ISSUE_TYPE(table_name_collision, "d610286a-a374-49e6-8d92-032794ed578f")
QM_ISSUE_TYPE(non_transitive_error, "ab2a4f6d-c623-4c11-9982-8e5cc653737d")
QM_ISSUE_TYPE(outdated_index, "528f5239-096e-47a3-b263-7a06a256ecc3")
QM_ISSUE_TYPE(table_availability, "4ae8c575-b103-3335-a79a-121089e34339")
#undef QM_ISSUE_TYPE

}  // namespace issue_types
