/*
 * Parses a path argument into a tree of specs and applies it to documents, to keep the named
 * fields, remove them or test for them. A spec owns one payload, chosen by type_: a field name, a
 * list of specs that apply together, or a map from a field to the spec for its value. parse and
 * init_from create payloads, take_payload hands them over and free_payload deletes them. Functions
 * that descend through a spec run under call_with_enough_stack, because specs nest as deeply as
 * their input.
 */
#include "query/pathspec.hpp"

#include <utility>

#include "base/errors.hpp"
#include "datum/datum_builder.hpp"
#include "datum/quql_version.hpp"
#include "datum/stack_guard.hpp"

namespace ql {

// creator_ is set before parse runs, which raises its errors through it and passes it to the
// nested specs.
pathspec_t::pathspec_t(const datum_t &datum, const rcheckable_t *creator) : creator_(creator) { parse(datum); }

pathspec_t::pathspec_t(const datum_string_t &str, const rcheckable_t *creator)
    : type_(STR), str_(new datum_string_t(str)), creator_(creator) {}

pathspec_t::pathspec_t(const std::map<datum_string_t, pathspec_t> &map, const rcheckable_t *creator)
    : type_(MAP), map_(new std::map<datum_string_t, pathspec_t>(map)), creator_(creator) {}

pathspec_t::pathspec_t(std::map<datum_string_t, pathspec_t> &&map, const rcheckable_t *creator)
    : type_(MAP), map_(new std::map<datum_string_t, pathspec_t>(std::move(map))), creator_(creator) {}

pathspec_t::pathspec_t(const pathspec_t &other) : creator_(other.creator_) { init_from(other); }

pathspec_t::pathspec_t(pathspec_t &&other) noexcept : creator_(other.creator_) { take_payload(&other); }

// The copy is made before the old payload is freed, so a copy that throws leaves this spec
// unchanged, and assigning a spec to itself works.
pathspec_t &pathspec_t::operator=(const pathspec_t &other) {
  pathspec_t copy(other);
  free_payload();
  take_payload(&copy);
  creator_ = other.creator_;
  return *this;
}

pathspec_t::~pathspec_t() { free_payload(); }

void pathspec_t::parse(const datum_t &datum) {
  call_with_enough_stack([&] {
    switch (datum.get_type()) {
      case datum_t::R_STR:
        type_ = STR;
        str_ = new datum_string_t(datum.as_str());
        break;
      case datum_t::R_ARRAY: {
        // Items gather in a local vector because an invalid one throws out of the constructor,
        // whose destructor then does not run; the vector frees the items parsed so far.
        std::vector<pathspec_t> items;
        size_t n = datum.arr_size();
        items.reserve(n);
        for (size_t i = 0; i < n; ++i) {
          items.emplace_back(datum.get(i), creator_);
        }
        type_ = VEC;
        vec_ = new std::vector<pathspec_t>(std::move(items));
        break;
      }
      case datum_t::R_OBJECT: {
        // Fields that are true name themselves; every other field holds the path inside it.
        std::vector<pathspec_t> fields;
        std::map<datum_string_t, pathspec_t> nested;
        size_t n = datum.obj_size();
        for (size_t i = 0; i < n; ++i) {
          datum_t::pair_t pair = datum.get_pair(i);
          // {a: true, b: {c: true}} becomes a list of the name `a` and a map from `b` to the name
          // `c`. A field set to false goes to the nested parse, which rejects it as an invalid
          // path.
          if (pair.second.get_type() == datum_t::R_BOOL && pair.second.as_bool()) {
            fields.emplace_back(pair.first, creator_);
          } else {
            nested.emplace(pair.first, pathspec_t(pair.second, creator_));
          }
        }
        // An empty object also ends here, as an empty map that names nothing.
        if (fields.empty()) {
          type_ = MAP;
          map_ = new std::map<datum_string_t, pathspec_t>(std::move(nested));
        } else {
          if (!nested.empty()) {
            fields.emplace_back(std::move(nested), creator_);
          }
          type_ = VEC;
          vec_ = new std::vector<pathspec_t>(std::move(fields));
        }
        break;
      }
      default:
        rfail_target(creator_, base_exc_t::QUERY_LOGIC, "Invalid path argument `%s`.",
                     datum.print(quql_version_t::LATEST).c_str());
    }
    // A list of one is replaced by its item, so {c: true} ends as the plain name `c`. The list
    // pointer is saved first because take_payload overwrites this spec's payload, and the emptied
    // item lets the list be deleted without freeing what was taken. An empty array stays an empty
    // list.
    if (type_ == VEC && vec_->size() == 1) {
      std::vector<pathspec_t> *list = vec_;
      take_payload(&list->front());
      delete list;
    }
  });
}

// Copies the whole tree, as the containers call the copy constructor for their items. The target
// must hold no payload yet, since its pointer is overwritten without being freed.
void pathspec_t::init_from(const pathspec_t &other) {
  call_with_enough_stack([&] {
    switch (other.type_) {
      case STR:
        str_ = new datum_string_t(*other.str_);
        break;
      case VEC:
        vec_ = new std::vector<pathspec_t>(*other.vec_);
        break;
      case MAP:
        map_ = new std::map<datum_string_t, pathspec_t>(*other.map_);
        break;
      default:
        unreachable();
    }
    type_ = other.type_;
  });
}

void pathspec_t::take_payload(pathspec_t *other) noexcept {
  type_ = other->type_;
  switch (type_) {
    case STR:
      str_ = other->str_;
      break;
    case VEC:
      vec_ = other->vec_;
      break;
    case MAP:
      map_ = other->map_;
      break;
    default:
      unreachable();
  }
  // The source becomes a name with a null pointer, which free_payload can delete without effect.
  // It may then be destroyed or assigned to, but not copied or applied, as both would read through
  // the null.
  other->type_ = STR;
  other->str_ = nullptr;
}

// The pointer is left dangling, so a caller must either be destroying the spec or follow with
// take_payload.
void pathspec_t::free_payload() {
  call_with_enough_stack([&] {
    switch (type_) {
      case STR:
        delete str_;
        break;
      case VEC:
        delete vec_;
        break;
      case MAP:
        delete map_;
        break;
      default:
        unreachable();
    }
  });
}

namespace {

// Removes what the spec names from an object being built.
void unproject_fields(object_builder_t *object, const pathspec_t &pathspec, const configured_limits_t &limits) {
  call_with_enough_stack([&] {
    switch (pathspec.type()) {
      case pathspec_t::STR:
        object->delete_field(*pathspec.as_str());
        break;
      case pathspec_t::VEC:
        for (const pathspec_t &item : *pathspec.as_vec()) {
          // The items work in turn on the same builder, so each sees what the earlier ones
          // removed.
          unproject_fields(object, item, limits);
        }
        break;
      case pathspec_t::MAP:
        for (const auto &entry : *pathspec.as_map()) {
          datum_t value = object->try_get(entry.first);
          // An absent field is skipped, so removing something inside it does not create it.
          if (value.has()) {
            object->overwrite(entry.first, unproject(value, entry.second, RECURSE, limits));
          }
        }
        break;
      default:
        unreachable();
    }
  });
}

// Each element of an array of documents, treated alone.
template <class operation_t>
datum_t map_documents(const datum_t &array, const configured_limits_t &limits, const operation_t &operation) {
  array_builder_t result(limits);
  size_t n = array.arr_size();
  for (size_t i = 0; i < n; ++i) {
    result.add(operation(array.get(i)));
  }
  return std::move(result).to_datum();
}

}  // namespace

datum_t project(const datum_t &datum, const pathspec_t &pathspec, recurse_flag_t recurse,
                const configured_limits_t &limits) {
  return call_with_enough_stack([&] {
    // With RECURSE an array is handled element by element: [{a: 1, b: 2}, {a: 3}] projected on `a`
    // gives [{a: 1}, {a: 3}]. The elements get DONT_RECURSE, so an array directly inside an array
    // is not opened in turn.
    if (datum.get_type() == datum_t::R_ARRAY && recurse == RECURSE) {
      return map_documents(datum, limits,
                           [&](const datum_t &item) { return project(item, pathspec, DONT_RECURSE, limits); });
    }
    object_builder_t result;
    switch (pathspec.type()) {
      case pathspec_t::STR: {
        datum_t value = datum.get_field(*pathspec.as_str(), NOTHROW);
        if (value.has()) {
          result.overwrite(*pathspec.as_str(), std::move(value));
        }
        break;
      }
      case pathspec_t::VEC:
        // Later parts replace earlier fields of the same name.
        for (const pathspec_t &item : *pathspec.as_vec()) {
          // An array that should be mapped has already returned above, so each part is an object
          // and its fields can be listed.
          datum_t part = project(datum, item, recurse, limits);
          size_t n = part.obj_size();
          for (size_t i = 0; i < n; ++i) {
            datum_t::pair_t pair = part.get_pair(i);
            result.overwrite(pair.first, std::move(pair.second));
          }
        }
        break;
      case pathspec_t::MAP:
        for (const auto &entry : *pathspec.as_map()) {
          datum_t value = datum.get_field(entry.first, NOTHROW);
          if (value.has()) {
            // RECURSE is given afresh for the field's value, so an array of documents under a
            // field is mapped even when this call came with DONT_RECURSE.
            result.overwrite(entry.first, project(value, entry.second, RECURSE, limits));
          }
        }
        break;
      default:
        unreachable();
    }
    return std::move(result).to_datum();
  });
}

datum_t unproject(const datum_t &datum, const pathspec_t &pathspec, recurse_flag_t recurse,
                  const configured_limits_t &limits) {
  return call_with_enough_stack([&] {
    if (datum.get_type() == datum_t::R_ARRAY && recurse == RECURSE) {
      return map_documents(datum, limits,
                           [&](const datum_t &item) { return unproject(item, pathspec, DONT_RECURSE, limits); });
    }
    // Starts from the whole document and takes away: {a: 1, b: {c: 2, d: 3}} without `a` and `c`
    // under `b` leaves {b: {d: 3}}.
    object_builder_t result(datum);
    unproject_fields(&result, pathspec, limits);
    return std::move(result).to_datum();
  });
}

bool contains(const datum_t &datum, const pathspec_t &pathspec) {
  return call_with_enough_stack([&] {
    switch (pathspec.type()) {
      case pathspec_t::STR: {
        datum_t value = datum.get_field(*pathspec.as_str(), NOTHROW);
        // A field holding null counts as absent, unlike in project, which keeps it.
        return value.has() && value.get_type() != datum_t::R_NULL;
      }
      case pathspec_t::VEC:
        for (const pathspec_t &item : *pathspec.as_vec()) {
          if (!contains(datum, item)) {
            return false;
          }
        }
        // All items must be present, so an empty list is true for any document.
        return true;
      case pathspec_t::MAP:
        // A null under a field is not tested here: the nested test looks up a field of it and fails.
        for (const auto &entry : *pathspec.as_map()) {
          datum_t value = datum.get_field(entry.first, NOTHROW);
          // Each field must exist and its value must pass the nested spec: {a: {b: null}} fails
          // for `b` under `a`, because `b` is null.
          if (!value.has() || !contains(value, entry.second)) {
            return false;
          }
        }
        return true;
      default:
        unreachable();
    }
  });
}

}  // namespace ql
