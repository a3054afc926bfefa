// Reading a multipart/form-data body as it arrived: every part with its own
// headers, in order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ossel_emulator {

struct FormPart {
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::string name;                                          // from Content-Disposition
  std::optional<std::string> filename;                       // from Content-Disposition
  std::string data;

  // The value of one header (names compare without case).
  std::optional<std::string> Header(std::string_view name) const;
};

// The boundary parameter of a "multipart/form-data; boundary=..." type, if any.
std::optional<std::string> MultipartBoundary(std::string_view content_type);

// The parts of `body`, or nullopt when it is not a well-formed form with that
// boundary (a missing closing delimiter included), or a part lacks a
// form-data Content-Disposition with a name.
std::optional<std::vector<FormPart>> ParseMultipartForm(std::string_view boundary,
                                                        std::string_view body);

}  // namespace ossel_emulator
