// Applying a client's configuration change to a copy of a table's configuration.
#include "table_manager/config_change.hpp"

#include <map>
#include <string>
#include <variant>

namespace {

// Dispatches the variant held by a change to one overload of a visitor, which edits the
// configuration in place and answers whether the change fitted it.
typedef table_config_and_shards_change_t change_t;

struct applier_t {
  table_config_and_shards_t *config;
  std::map<std::string, sindex_definition_t> &sindexes() const { return config->config.sindexes; }

  bool operator()(const change_t::set_table_config_and_shards_t &c) const {
    *config = c.new_config_and_shards;
    return true;
  }
  bool operator()(const change_t::sindex_create_t &c) const { return sindexes().emplace(c.name, c.definition).second; }
  bool operator()(const change_t::sindex_drop_t &c) const { return sindexes().erase(c.name) == 1; }
  bool operator()(const change_t::sindex_rename_t &c) const {
    auto source = sindexes().find(c.name);
    if (source == sindexes().end())
      return false;
    // A rename to the same name has to end here: the next check would find the name taken and
    // refuse it when `overwrite` is false.
    if (c.new_name == c.name)
      return true;
    if (sindexes().count(c.new_name) != 0 && !c.overwrite)
      return false;
    // Copied before the erase, which invalidates `source`; the assignment below then replaces the
    // definition of an index that is overwritten.
    sindex_definition_t definition = source->second;
    sindexes().erase(source);
    sindexes()[c.new_name] = std::move(definition);
    return true;
  }
};

}  // namespace

bool apply_config_change(const table_config_and_shards_change_t &change, table_config_and_shards_t *config) {
  return std::visit(applier_t{config}, change.change);
}
