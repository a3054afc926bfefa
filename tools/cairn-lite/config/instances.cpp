/*
 * Replaces blocks that have count or for_each by one block per instance and answers later
 * questions about such groups. ExpandInstances runs Expand over data sources, then resources;
 * Expand gets the keys and values from InstancesOfBlock, builds the instance blocks and records
 * each group in `config.instanced`. InstancesOf and InstancedValue work from those records, so
 * they need the expansion done first. In a group, `keys` and `addresses` run in parallel: the same
 * position means the same instance.
 */
#include "config/instances.h"

#include <algorithm>
#include <cmath>

#include "config/resolve.h"
#include "text/address.h"
#include "text/display_text.h"

namespace cairn_lite {

namespace {

using common::Status;

Status Invalid(const std::string& text) {
  return Status::Error(text, common::ErrorKind::kInvalidArgument);
}

// Text made up of blanks alone gives an empty string, as `b` is npos then.
std::string Trimmed(const std::string& text) {
  const size_t b = text.find_first_not_of(" \t\n");
  const size_t e = text.find_last_not_of(" \t\n");
  return b == std::string::npos ? "" : text.substr(b, e - b + 1);
}

// Sets have no value of their own: a list counts as one when written
// through toset() or a variable declared as a set.
bool WrittenAsSet(const Configuration& config, const Json& written) {
  if (!written.is_string()) return false;
  const std::string text = Trimmed(written.get<std::string>());
  // Looks at the text as written, because after evaluation a set and a list are both JSON arrays.
  if (text.rfind("${toset(", 0) == 0) return true;
  if (text.rfind("${var.", 0) != 0 || text.back() != '}') return false;
  // Drops the 6 characters of "${var." and the closing brace: "${var.zones}" has 12 characters, so
  // 5 are kept, "zones". A longer expression such as "${var.zones[0]}" gives a name that is not
  // found, hence no set.
  const std::string name = Trimmed(text.substr(6, text.size() - 7));
  auto v = config.variables.find(name);
  return v != config.variables.end() && v->second.type.rfind("set(", 0) == 0;
}

struct Instance {
  Json key;
  Json value;  // each.value
};

common::StatusOr<std::vector<Instance>> InstancesOfBlock(const Configuration& config,
                                                         const ResourceConfig& block,
                                                         const std::string& where) {
  // Count wins when both are present, since for_each is read only when count is null.
  const bool by_count = !block.count.is_null();
  const char* meta = by_count ? "count" : "for_each";
  const Json& written = by_count ? block.count : block.for_each;
  // Resources and data sources read as unknown here: they are not known
  // until the plan.
  const ResourceLookup unknown = [](const std::string&) -> const KnownResource* { return nullptr; };
  // The expression is wrapped in a one-entry object under its meta name, and the result is read
  // back under the same name.
  auto resolved =
      ResolveReferences(Json{{meta, written}}, WithConfigValues(config, unknown), &config.site);
  if (!resolved.ok()) return Invalid(where + ": " + resolved.status().message());
  const Json& value = resolved->config[meta];
  // Must come before the shape checks below, which would otherwise judge a value that is not
  // settled. One unknown part is enough to refuse the block.
  if (!resolved->unknown.empty()) {
    return Invalid(where + ": " + meta +
                   (by_count ? ": the count must be known at plan time"
                             : ": the keys of for_each must be known at plan time") +
                   "; use a variable or local, not a value known only after apply");
  }
  std::vector<Instance> out;
  if (by_count) {
    // 3 and 3.0 pass; 1.5, -1 and the text "3" are refused. Zero is valid and gives no instances.
    if (!value.is_number() || std::floor(value.get<double>()) != value.get<double>() ||
        value.get<double>() < 0) {
      return Invalid(where + ": count must be a whole number of 0 or more, not " +
                     Printable(value.dump()));
    }
    const long long n = static_cast<long long>(value.get<double>());
    // The keys are the integers from 0 to n - 1, and each.value stays null.
    for (long long i = 0; i < n; ++i) out.push_back({Json(i), Json()});
    return out;
  }
  if (value.is_object()) {
    for (const auto& [k, v] : value.items()) out.push_back({Json(k), v});
    return out;
  }
  if (value.is_array() && WrittenAsSet(config, written)) {
    for (const auto& v : value) {
      if (!v.is_string()) {
        return Invalid(where + ": for_each over a set takes texts, and it holds " +
                       Printable(v.dump()));
      }
      // A repeated text would give two blocks the same address, so the first is kept. In a set the
      // key is also each.value: ["b", "a", "b"] gives a and b.
      if (std::none_of(out.begin(), out.end(), [&](const Instance& i) { return i.key == v; }))
        out.push_back({v, v});
    }
    std::sort(out.begin(), out.end(),
              [](const Instance& a, const Instance& b) { return a.key < b.key; });
    return out;
  }
  if (value.is_array()) {
    return Invalid(where +
                   ": for_each takes a map or a set of texts, and this is a list; write "
                   "toset(...) around it to make one instance per text");
  }
  return Invalid(where + ": for_each takes a map or a set of texts, not " +
                 Printable(value.dump()));
}

Status Expand(Configuration& config, std::vector<ResourceConfig>& blocks, bool data) {
  // Without count or for_each the blocks are their own instances, already
  // in order: nothing is copied.
  if (std::none_of(blocks.begin(), blocks.end(),
                   [](const ResourceConfig& b) { return b.HasInstances(); })) {
    return Status();
  }
  std::vector<ResourceConfig> out;
  out.reserve(blocks.size());
  std::string faults;
  for (ResourceConfig& block : blocks) {
    if (!block.HasInstances()) {
      out.push_back(std::move(block));
      continue;
    }
    const std::string where = (data ? "" : "resource.") + Printable(block.address);
    auto instances = InstancesOfBlock(config, block, where);
    if (!instances.ok()) {
      // Faults are gathered, one per line, so that a single run reports the bad blocks of this
      // list together.
      faults += (faults.empty() ? "" : "\n") + instances.status().message();
      continue;
    }
    // Created even when there are no instances: with count = 0 the group stays empty, which lets
    // InstancesOf tell such a block from one without count.
    InstanceGroup& group = config.instanced[block.address];
    group.by_count = !block.count.is_null();
    for (const Instance& i : *instances) {
      ResourceConfig one = block;
      // The result is used without a check, so a block's address must already be in valid form
      // here.
      Address a = *Address::Parse(block.address);
      // for_each keys are texts and count keys integers; the type decides between ["key"] and [0]
      // in the address.
      if (i.key.is_string()) {
        a.key = i.key.get<std::string>();
      } else {
        a.key = i.key.get<long long>();
      }
      one.base_address = block.address;
      one.address = a.Text();
      one.instance_key = i.key;
      one.each_value = i.value;
      group.keys.push_back(i.key);
      group.addresses.push_back(one.address);
      out.push_back(std::move(one));
    }
  }
  // `blocks` is not replaced on a fault, but its plain blocks have been moved out by now, so the
  // configuration must not be used after an error.
  if (!faults.empty()) return Invalid(faults);
  // Orders by address text, so with count = 11 the instance [10] comes before [2]. The group's own
  // lists keep key order.
  std::sort(out.begin(), out.end(),
            [](const ResourceConfig& a, const ResourceConfig& b) { return a.address < b.address; });
  blocks = std::move(out);
  return Status();
}

}  // namespace

Status ExpandInstances(Configuration& config) {
  // A fault among the data sources ends the expansion before the resources are touched.
  if (Status s = Expand(config, config.data_sources, true); !s.ok()) return s;
  return Expand(config, config.resources, false);
}

std::vector<std::string> InstancesOf(const Configuration& config, const std::string& address) {
  auto it = config.instanced.find(address);
  // A block with count = 0 is found and gives an empty list; an address that was not expanded
  // stands for itself.
  if (it == config.instanced.end()) return {address};
  return it->second.addresses;
}

KnownResource InstancedValue(const InstanceGroup& group, const ResourceLookup& known) {
  KnownResource whole{Json{{"attributes", group.by_count ? Json::array() : Json::object()}}};
  Json& all = whole.state["attributes"];
  for (size_t i = 0; i < group.addresses.size(); ++i) {
    const Json key = group.keys[i];
    // `at` is the instance's place in the whole, a position for count and a key for for_each, and
    // it goes into the unknown paths below.
    const Json at = group.by_count ? Json(i) : key;
    const KnownResource* one = known ? known(group.addresses[i]) : nullptr;
    Json object = Json::object();
    if (one) {
      object = one->state.value("attributes", Json::object());
      if (!object.is_object()) object = Json::object();
      // Set after the attributes are copied, so the state's own id replaces an attribute of that
      // name.
      if (one->state.contains("id")) object["id"] = one->state["id"];
      // One sensitive instance makes the whole sensitive.
      whole.sensitive = whole.sensitive || one->sensitive;
      for (const auto& u : one->unknown) {
        // For instance 0, ["id"] becomes ["attributes", 0, "id"] and ["attributes", "tags", "a"]
        // becomes ["attributes", 0, "tags", "a"].
        Json path = Json::array({"attributes", at});
        // ["id"] and ["attributes", ...] of the instance both sit in its object.
        for (size_t k = u.size() > 0 && u[0] == "attributes" ? 1 : 0; k < u.size(); ++k)
          path.push_back(u[k]);
        whole.unknown.push_back(std::move(path));
      }
    } else {
      // Nothing is known of this instance, so its entire entry is marked unknown.
      whole.unknown.push_back(Json::array({"attributes", at}));
    }
    if (group.by_count) {
      // An unknown instance still adds its empty object; skipping it would shift the later ones
      // away from their count index.
      all.push_back(std::move(object));
    } else {
      all[key.get<std::string>()] = std::move(object);
    }
  }
  return whole;
}

}  // namespace cairn_lite
