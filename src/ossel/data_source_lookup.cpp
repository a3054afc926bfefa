/*
 * Turns a resource into a data source that finds one object by a lookup argument. LookedUp derives
 * the schema and packs the resource's read and the lookups into a LookedUpRead, which becomes the
 * source's read callback. When run, it resolves the given argument to one id, sets that id and
 * calls the resource's read; a lookup matching no object or several ends in an error.
 */
#include "ossel/data_source_lookup.h"

#include <utility>

#include "framework/text_format.h"

namespace ossel {

common::Status NothingFound(const std::string& type, const std::string& argument,
                            const std::string& value) {
  return common::Status::Error(
      "data source " + type + ": no object has " + argument + " " + framework::Quote(value),
      common::ErrorKind::kInvalidArgument);
}

common::Status SeveralFound(const std::string& type, const std::string& argument,
                            const std::string& value, std::size_t count,
                            const std::string& id_argument) {
  return common::Status::Error("data source " + type + ": " + std::to_string(count) +
                                   " objects have " + argument + " " + framework::Quote(value) +
                                   "; use " + id_argument + " to pick one",
                               common::ErrorKind::kInvalidArgument);
}

namespace {

// Owns its strings, callback and lookups, so it stays usable after LookedUp returns.
// Lookup::argument is a bare pointer, though, and its text must live as long as this object.
struct LookedUpRead {
  std::string type;
  framework::Callback read;
  std::string id_argument;
  std::vector<Lookup> lookups;

  common::Status operator()(framework::ResourceData& d, const std::any& meta) const {
    // The first lookup present in table order decides the result; later ones are not tried, even
    // if it finds nothing.
    for (const Lookup& lookup : lookups) {
      if (!d.GetOkExists(lookup.argument).second) continue;
      const std::string value = DescribedText(d, lookup.argument);
      // No object has an empty id or name; an empty segment would read the list.
      if (value.empty()) return NothingFound(type, lookup.argument, value);
      // Without a finder the value itself is the id, and whether it exists is left to the read.
      std::string id = value;
      if (lookup.find != nullptr) {
        auto ids = lookup.find(d, meta);
        if (!ids.ok()) return ids.status();
        if (ids->empty()) return NothingFound(type, lookup.argument, value);
        // Two matches for name "x" give "2 objects have name ..." and point to id_argument,
        // instead of picking one silently.
        if (ids->size() > 1) {
          return SeveralFound(type, lookup.argument, value, ids->size(), id_argument);
        }
        id = ids->front();
      }
      // Must come before read, which gets no id argument and has just d and meta to work from.
      d.SetId(id);
      if (auto status = read(d, meta); !status.ok()) return status;
      // An id left empty by a successful read counts as no object found.
      if (d.Id().empty()) return NothingFound(type, lookup.argument, value);
      d.Set(id_argument, d.Id());
      return {};
    }
    // Validation lets no configuration without a lookup through.
    return common::Status::Error("data source " + type + ": no lookup argument is given",
                                 common::ErrorKind::kInvalidArgument);
  }
};

}  // namespace

framework::DataSource LookedUp(std::string type, framework::Resource resource,
                               std::string id_argument, std::vector<Lookup> lookups,
                               framework::Schema arguments) {
  framework::DataSource source;
  source.schema = framework::ReadOnlySchema(resource.schema, arguments);
  std::vector<std::string> group;
  // Collect the names before lookups is moved into the callback below.
  for (const Lookup& lookup : lookups) group.push_back(lookup.argument);
  // A single lookup gets no group, so whether it must be given rests on its schema entry.
  if (group.size() > 1) source.exactly_one_of.push_back(std::move(group));
  source.read = LookedUpRead{std::move(type), std::move(resource.read), std::move(id_argument),
                             std::move(lookups)};
  return source;
}

}  // namespace ossel
