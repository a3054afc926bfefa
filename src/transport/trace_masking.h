// Hides credentials in the bodies that the trace writes.
#pragma once

#include <string>
#include <string_view>

#include "transport/http_message.h"

namespace transport {

inline constexpr char kMaskText[] = "[REDACTED]";

// The body with every sensitive JSON value replaced by the mask. In token
// exchanges (paths ending in /oauth/token) the tokens are hidden too, and a
// body that is not JSON is masked as a form. Other bodies that are not JSON
// come back unchanged; so does a JSON body with nothing to hide. A JSON body
// nested deeper than the service ever nests is shown only by its size.
std::string MaskBody(std::string_view body, std::string_view url_path);

// A multipart form as the trace shows it, each part with its headers: a plain
// field masked when its name is a secret key, a JSON file masked like a body,
// any other file only by its size. The boundary is curl's, unknown here.
std::string MaskMultipartForm(const MultipartForm& form, std::string_view url_path);

}  // namespace transport
