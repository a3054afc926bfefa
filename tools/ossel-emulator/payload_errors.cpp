/*
 * Builds the 400 answers for bad write bodies, with each specific error adding its wording and
 * passing through PayloadError for the shared prefix.
 */
#include "payload_errors.h"

#include <string>

namespace ossel_emulator {
namespace {

// Does not escape quotes inside `text`. Three callers pass a whole sentence, so the key sits
// inside its quotes; the last two quote the key alone.
std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

}  // namespace

ApiResponse PayloadError(std::string_view detail) {
  return ErrorResponse(400, "Payload validation error: " + std::string(detail));
}

ApiResponse AdditionalPropertyError(std::string_view key) {
  return PayloadError(Quoted("Additional properties not allowed: " + std::string(key)) + ".");
}

ApiResponse InvalidTypeError(std::string_view key) {
  return PayloadError(Quoted("Invalid type for " + std::string(key)) + ".");
}

ApiResponse MissingPropertyError(std::string_view key) {
  return PayloadError(Quoted("Missing required property: " + std::string(key)) + ".");
}

ApiResponse EmptyPropertyError(std::string_view key) {
  return PayloadError(Quoted(key) + " must not be empty.");
}

ApiResponse FixedPropertyError(std::string_view key) {
  return PayloadError(Quoted(key) + " cannot be changed.");
}

}  // namespace ossel_emulator
