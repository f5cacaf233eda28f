/*
 * Runs a child through `run` and reduces the outcome to its output text or nothing.
 */
#include "common/process/process.hpp"

#include "common/text/utf8.hpp"

namespace tovelo_common::process {

std::optional<std::string> success_text(const Options& options) {
  auto r = run(options);
  if (!r || !r->success()) return std::nullopt;
  return text::lossy_utf8(r->out);
}

}  // namespace tovelo_common::process
