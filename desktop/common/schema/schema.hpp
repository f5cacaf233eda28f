#pragma once
// A JSON Schema validator for the dialects draft 4, 6, 7, 2019-09 and 2020-12.
//
// A schema is compiled once into a tree of checkers; validating a value walks that tree and stops at
// the first error, reported as the JSON Pointer of the offending value and one sentence about it.
// References resolve only inside the schema document, to the dialects' own meta-schemas, and to the
// documents of a `Registry` that the caller filled: nothing is ever fetched. Patterns are ECMA-262
// regular expressions, run through PCRE2 in UTF mode with match, depth and heap limits; a limit hit
// fails the validation instead of hanging it. `format` is an annotation and is never asserted.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tovelo_common::schema {

enum class Dialect { Draft4, Draft6, Draft7, Draft2019_09, Draft2020_12 };

// The dialect named by a "$schema" URI (an empty fragment is ignored), or nothing.
std::optional<Dialect> dialect_from_uri(std::string_view uri);

struct CompileError {
  std::string message;
};

struct ValidationError {
  std::string pointer;   // JSON Pointer of the offending value inside the validated value; "" for itself
  std::string sentence;  // what is wrong with it, e.g. "is a number, not a string"
  // "<pointer> <sentence>"
  std::string message() const { return pointer + " " + sentence; }
};

// Documents that references may name by absolute URI, held in memory.
class Registry {
 public:
  // `uri` without a fragment (an empty trailing "#" is dropped).
  void add(std::string uri, nlohmann::json document);
  const nlohmann::json* find(std::string_view uri) const;

 private:
  std::map<std::string, nlohmann::json, std::less<>> documents_;
};

struct Limits {
  // PCRE2's limits for one pattern check. A pattern that runs in linear time passes over texts of
  // a MiB (compiled to machine code, whose stack may grow to 64 MiB per thread) or of 64 KiB (the
  // interpreter, within the depth and heap limits); one that backtracks exponentially stops at
  // the match limit within a fraction of a second.
  std::uint32_t pattern_match_limit = 10'000'000;  // backtracking steps
  std::uint32_t pattern_depth_limit = 1'000'000;   // nested backtracking points
  std::uint32_t pattern_heap_limit_kib = 65'536;   // the interpreter's backtracking memory
  std::uint32_t max_depth = 400;                  // nested schema evaluations, and schema nesting
};

struct Options {
  // The dialect of a schema that names none with "$schema".
  Dialect default_dialect = Dialect::Draft2020_12;
  // Further documents for references; borrowed only while compiling.
  const Registry* registry = nullptr;
  Limits limits;
};

namespace detail {
struct Program;
}

class Validator {
 public:
  static std::expected<Validator, CompileError> compile(const nlohmann::json& schema, const Options& options = {});

  // Nothing when the value is valid, else its first error.
  std::optional<ValidationError> validate(const nlohmann::json& value) const;
  bool is_valid(const nlohmann::json& value) const;

  Validator(const Validator&) = default;
  Validator(Validator&&) noexcept = default;
  Validator& operator=(const Validator&) = default;
  Validator& operator=(Validator&&) noexcept = default;
  ~Validator();

 private:
  explicit Validator(std::shared_ptr<const detail::Program> program) : program_(std::move(program)) {}
  std::shared_ptr<const detail::Program> program_;
};

}  // namespace tovelo_common::schema
