// The version cairn-lite reports: the project's, set by the build.
#pragma once

namespace cairn_lite {

#ifndef CAIRN_PROJECT_VERSION
#error "the build sets CAIRN_PROJECT_VERSION"
#endif
inline constexpr char kVersion[] = CAIRN_PROJECT_VERSION;

}  // namespace cairn_lite
