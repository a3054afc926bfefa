// Value canonicalisation shared by planning and the resource data: zero
// values for absent ones, set listing order and set membership.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "framework/schema.h"

namespace framework::values {

// The value with zero values standing in for absent ones (also inside
// blocks), numbers of float attributes as doubles and sets in listing order.
nlohmann::json Normalize(const Attribute& attr, const nlohmann::json& value);
// Normalize for one element of a list or set attribute.
nlohmann::json NormalizeElement(const Attribute& attr, const nlohmann::json& element);
// Blocks compare as absent when every setting of every element is unset.
bool Equal(const Attribute& attr, const nlohmann::json& a, const nlohmann::json& b);
// A list block that compares equal to an absent one (see Equal).
bool BlockUnset(const Attribute& attr, const nlohmann::json& value);
// A block of at most one element written as an empty list: not managed, as
// if it were left out. Collections are emptied by [] instead.
bool NotManaged(const Attribute& attr, const nlohmann::json& value);
// Whether the framework counts a value as not set (GetOk's test, and a prior
// value that planning treats as absent): null and the kind's zero value,
// empty lists and maps included. Not the same rule as ossel::isZero (inside a
// nested block, where an existing list or map counts) nor as
// management::wire::OmitEmptyLeavesOut (what a request body leaves out).
bool CountsAsUnset(const nlohmann::json& value);

// A block of at most one element may be given as that one object, which
// stands for the one-element list; any other value comes back as it is.
// Validation, planning and the provider settings all read blocks through it.
nlohmann::json BlockAsList(const Attribute& attr, const nlohmann::json& value);

// FNV-1a 64 of the canonical encoding (compact JSON, keys sorted) of the
// normalised element.
std::uint64_t ElementHash(const Attribute& attr, const nlohmann::json& element);
// The elements without duplicates, sorted by hash, ties by encoding.
nlohmann::json SortSet(const Attribute& attr, const nlohmann::json& elements);
// The elements of `from` whose hash no element of `minus` has.
std::vector<nlohmann::json> Difference(const Attribute& attr, const nlohmann::json& from,
                                       const nlohmann::json& minus);

// A scalar attribute of the given type, for elements of scalar collections.
const Attribute& ScalarAttribute(Type type);

}  // namespace framework::values
