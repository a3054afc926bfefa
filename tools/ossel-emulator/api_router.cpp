/*
 * Hands each request to the family registered under its first decoded path segment, or answers 404
 * when none matches. The constructor builds the index once and Route only reads it, so the router
 * itself takes no lock.
 */
#include "api_router.h"

#include "percent_encoding.h"

namespace ossel_emulator {

ApiRouter::ApiRouter(std::vector<std::unique_ptr<Family>> families)
    : families_(std::move(families)) {
  // The index holds plain pointers into families_, which keeps ownership; if two families share a
  // root, emplace keeps the first.
  for (const auto& family : families_) by_root_.emplace(std::string(family->root()), family.get());
}

ApiResponse ApiRouter::Route(std::string method, std::string_view raw_path,
                             std::string_view raw_query, std::string content_type,
                             std::string body) const {
  ApiRequest request;
  request.method = std::move(method);
  request.segments = DecodePathSegments(raw_path);
  // front() needs at least one segment, so DecodePathSegments must not yield an empty list.
  auto it = by_root_.find(request.segments.front());
  if (it == by_root_.end()) return ErrorResponse(404, "Not Found");
  request.query = ParseFormText(raw_query);
  request.content_type = std::move(content_type);
  request.body = std::move(body);
  return it->second->Handle(request);
}

Family* ApiRouter::Find(std::string_view root) const {
  auto it = by_root_.find(root);
  return it == by_root_.end() ? nullptr : it->second;
}

void ApiRouter::Reset() {
  for (const auto& family : families_) family->Reset();
}

void ApiRouter::OnServing(const std::string& domain) {
  for (const auto& family : families_) family->OnServing(domain);
}

}  // namespace ossel_emulator
