#pragma once
// The dialects' own meta-schemas, built into the validator (nothing is ever fetched).

#include <span>
#include <string_view>

namespace tovelo_common::schema::detail {

struct MetaSchema {
  std::string_view uri;   // the document's identifier, without a fragment
  std::string_view text;  // the JSON document
};

std::span<const MetaSchema> meta_schemas();

}  // namespace tovelo_common::schema::detail
