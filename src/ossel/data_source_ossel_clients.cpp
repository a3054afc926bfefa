// data.ossel_clients: the tenant's applications, every page walked, kept
// when the name holds `name_filter` and the app type is one of `app_types`
// (the service's own app_type filter narrows the pages first).
#include <algorithm>

#include "management/client.h"
#include "ossel/client_meta.h"
#include "ossel/data_sources.h"
#include "ossel/listed_ids.h"
#include "ossel/resource_ossel_client.h"

namespace ossel {
namespace {

using framework::Type;

// Takes the strings out of a JSON list in their order and skips other elements. A value that is
// not an array, null included, gives an empty vector, which ReadClients treats as no filter by
// type.
std::vector<std::string> Texts(const nlohmann::json& list) {
  std::vector<std::string> texts;
  if (!list.is_array()) return texts;
  for (const auto& text : list) {
    if (text.is_string()) texts.push_back(text.get<std::string>());
  }
  return texts;
}

// The comma goes in only once something stands in the output: "spa" and "native" give
// "spa,native". ReadClients uses the result both as the request parameter and in the id.
std::string Joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) out += (out.empty() ? "" : ",") + text;
  return out;
}

common::Status ReadClients(framework::ResourceData& d, const std::any& meta) {
  const std::string name_filter = DescribedText(d, "name_filter");
  const std::vector<std::string> app_types = Texts(d.Get("app_types"));
  const management::ClientManager clients(Api(meta));
  std::vector<management::ListOption> filter;
  if (!app_types.empty()) filter.push_back(management::Parameter("app_type", Joined(app_types)));
  nlohmann::json found = nlohmann::json::array();
  const auto status = management::WalkPages(
      clients.root(),
      [&](int page) {
        std::vector<management::ListOption> options = PageOptions(page);
        // The filter is copied, not moved, because the same options go out again with the next
        // page.
        options.insert(options.end(), filter.begin(), filter.end());
        return clients.List(std::move(options));
      },
      [](const management::ClientList& list) {
        // The page is judged by the records the service sent, not by those kept below, so a page
        // without a match does not end the walk.
        return management::SeeListPage(list, &management::ClientList::Clients,
                                       &management::Client::GetClientID);
      },
      [&](const management::ClientList& list) {
        for (const auto& client : list.Clients) {
          const std::string app_type = client.GetAppType();
          // A case-sensitive substring search: "shop" keeps "my-shop" but not "Shop". An empty
          // name_filter is found at position 0 of any name, so it drops nothing.
          if (client.GetName().find(name_filter) == std::string::npos) continue;
          if (!app_types.empty() &&
              std::find(app_types.begin(), app_types.end(), app_type) == app_types.end()) {
            continue;
          }
          found.push_back({{"client_id", client.GetClientID()},
                           {"name", client.GetName()},
                           {"app_type", app_type}});
        }
        return true;
      });
  // Leaving here, before the id and the list are set, keeps a walk that failed halfway from
  // storing a partial list.
  if (!status.ok()) return status;
  // The id says what was asked, so two differently filtered reads differ.
  d.SetId("clients?name_filter=" + name_filter + "&app_types=" + Joined(app_types));
  d.Set("clients", std::move(found));
  return {};
}

// Each element is checked as an application's own app_type is.
framework::Attribute AppTypesArgument() {
  framework::Attribute app_types = framework::ListOf(Type::kString).Optional();
  // Held in a local because the loop below refers into its schema; a temporary could be destroyed
  // before the first pass.
  const framework::Resource client = newClient();
  for (const auto& check : client.schema.at("app_type").validators()) {
    app_types.ValidateWith(check);
  }
  return app_types;
}

}  // namespace

framework::DataSource ClientsDataSource() {
  framework::DataSource source;
  source.schema = {
      {"name_filter", framework::String().Optional()},
      {"app_types", AppTypesArgument()},
      {"clients", framework::ListOfBlock({{"client_id", framework::String().Computed()},
                                          {"name", framework::String().Computed()},
                                          {"app_type", framework::String().Computed()}})
                      .Computed()},
  };
  source.read = ReadClients;
  return source;
}

}  // namespace ossel
