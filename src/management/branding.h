// The tenant's branding: colours, logo, favicon and font of its login pages.
#pragma once

#include <optional>
#include <string>

#include "common/status.h"
#include "management/wire.h"

namespace management {

// Describes the branding as records built from field lists, and a manager that reads and patches
// them. A row gives a member's type, its name, its JSON key and the rule for leaving it out, and
// the record macro turns the rows into a struct.
class Management;

#define OSSEL_BRANDING_COLORS_FIELDS(X)                         \
  X(std::optional<std::string>, Primary, "primary", kOmitEmpty) \
  X(std::optional<std::string>, PageBackground, "page_background", kOmitEmpty)

struct BrandingColors {
  OSSEL_RECORD_BODY(BrandingColors, OSSEL_BRANDING_COLORS_FIELDS)
};

#define OSSEL_BRANDING_FONT_FIELDS(X) X(std::optional<std::string>, URL, "url", kOmitEmpty)

struct BrandingFont {
  OSSEL_RECORD_BODY(BrandingFont, OSSEL_BRANDING_FONT_FIELDS)
};

// Colors and Font are held by value in std::optional, which needs complete types, so their records
// must be defined before Branding.
#define OSSEL_BRANDING_FIELDS(X)                                       \
  X(std::optional<BrandingColors>, Colors, "colors", kOmitEmpty)       \
  X(std::optional<std::string>, FaviconURL, "favicon_url", kOmitEmpty) \
  X(std::optional<std::string>, LogoURL, "logo_url", kOmitEmpty)       \
  X(std::optional<BrandingFont>, Font, "font", kOmitEmpty)

struct Branding {
  OSSEL_RECORD_BODY(Branding, OSSEL_BRANDING_FIELDS)
};

class BrandingManager {
 public:
  explicit BrandingManager(const Management& management) : management_(management) {}

  common::StatusOr<Branding> Read() const;
  // PATCH; fills branding from the answer.
  common::Status Update(Branding& branding) const;

 private:
  // Held by reference, so the Management must outlive this manager.
  const Management& management_;
};

}  // namespace management
