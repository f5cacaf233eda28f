/*
 * Compiles a JSON Schema into a graph of nodes that hold keyword checks, then runs values through
 * that graph. Validator::compile creates a Program and lets Compiler index identifiers, build
 * nodes and resolve references, so a validation run only reads the Program. Each run has its own
 * Ctx with the first error, the nesting depth and an abort flag that no keyword may turn into
 * success. Schema problems are thrown as Failure and caught in compile; value problems travel back
 * as false from eval and check. References are looked up only among loaded resources, built-in
 * meta-schemas and the caller's registry.
 */
#include "common/schema/schema.hpp"

// Must come before pcre2.h is included: it maps the unsuffixed names to the 8-bit library, whose
// code units are bytes, as UTF-8 text needs.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/url.hpp>
#include <fmt/format.h>

#include "common/encoding/percent.hpp"
#include "common/schema/metaschemas.hpp"
#include "common/text/utf8.hpp"

namespace tovelo_common::schema {

using nlohmann::json;

namespace {

// Vocabularies, as bits. Drafts 4 to 7 have no vocabularies: every keyword of the draft applies.
enum : std::uint8_t {
  // Each bit can be tested on its own, and VAll is their sum, 1+2+4+8+16+32+64 = 127. A new bit
  // has to be added to VAll as well, or the dialects that start from VAll would leave it switched
  // off.
  VCore = 1,
  VApplicator = 2,
  VUnevaluated = 4,
  VValidation = 8,
  VMeta = 16,
  VFormat = 32,
  VContent = 64,
  VAll = 127,
};

// 2019-09 has no vocabulary of its own for the unevaluated keywords, so its set is 127 without 4,
// which is 123. In that dialect those keywords follow VApplicator instead, both when indexing and
// when building.
constexpr std::uint8_t dialect_vocabularies(Dialect d) {
  return d == Dialect::Draft2019_09 ? (VAll & ~VUnevaluated) : VAll;
}

// Compares enumerator values, so Dialect must list its drafts from oldest to newest.
bool at_least(Dialect d, Dialect min) { return static_cast<int>(d) >= static_cast<int>(min); }

// Removes one trailing '#' only: "a#" becomes "a", while "a#/b" is left as it is. Registry keys
// and dialect names both go through here, so the two spellings of an identifier meet.
std::string_view strip_empty_fragment(std::string_view uri) {
  if (!uri.empty() && uri.back() == '#') uri.remove_suffix(1);
  return uri;
}

// Thrown from anywhere in the compile stage and turned into a CompileError by Validator::compile.
// It does not derive from std::exception, so it needs its own catch clause there.
struct Failure {
  std::string message;
};

// Lets the JSON writer do the quoting, so a name that holds quotes or control characters stays
// readable and on one line in a message.
std::string quote_json(std::string_view s) { return json(std::string(s)).dump(); }

// Where in a schema something sits, for compile messages.
std::string where(const std::string& pointer) { return pointer.empty() ? "at the top level" : "at " + pointer; }

// Escapes an object key for use in a JSON Pointer: a/b~c becomes a~1b~0c. Working character by
// character keeps the '~' of an inserted "~1" from being escaped again. Locations are looked up by
// pointer text, so whatever builds a pointer must escape in this way.
std::string escape_token(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (char ch : key) {
    if (ch == '~') out += "~0";
    else if (ch == '/') out += "~1";
    else out += ch;
  }
  return out;
}


// The value at a JSON Pointer inside `root`, or nothing.
const json* at_pointer(const json& root, std::string_view pointer) {
  const json* cur = &root;
  if (pointer.empty()) return cur;
  // A pointer is either empty, meaning the root, or begins with '/'; other text leads nowhere.
  if (pointer[0] != '/') return nullptr;
  std::size_t pos = 1;
  while (true) {
    std::size_t end = pointer.find('/', pos);
    std::string_view raw = pointer.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    std::string token;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // Both escapes are undone in a single pass, so "~01" gives "~1" and not "/". A '~' that is
      // not followed by 0 or 1 is kept as it stands.
      if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
        token += raw[i + 1] == '0' ? '~' : '/';
        ++i;
      } else {
        token += raw[i];
      }
    }
    if (cur->is_object()) {
      auto it = cur->find(token);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else if (cur->is_array()) {
      // At most nine digits are accepted, which keeps std::stoul within range even where unsigned
      // long has 32 bits. An empty token and "-" are no index and end the search.
      if (token.empty() || token.size() > 9 || !std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return nullptr;
      std::size_t index = std::stoul(token);
      if (index >= cur->size()) return nullptr;
      cur = &(*cur)[index];
    } else {
      return nullptr;
    }
    if (end == std::string_view::npos) return cur;
    // After a trailing '/', `pos` equals the length, and the next turn looks up the empty key:
    // "/a/" names the member "" of a.
    pos = end + 1;
  }
}

struct ResolvedUri {
  std::string uri;       // absolute, without fragment
  std::string fragment;  // percent-decoded
};

// Splits a reference into the document or resource it names and the place inside it. Against any
// base, "#/$defs/a" keeps the URI of the base and gives the fragment "/$defs/a". Throws Failure
// when either text cannot be parsed or the two cannot be combined.
ResolvedUri resolve_uri(const std::string& base, std::string_view ref) {
  auto b = boost::urls::parse_uri(base);
  if (!b) throw Failure{fmt::format("the base URI {} is not valid", quote_json(base))};
  auto r = boost::urls::parse_uri_reference(ref);
  if (!r) throw Failure{fmt::format("{} is not a valid URI reference", quote_json(ref))};
  boost::urls::url out;
  auto rv = boost::urls::resolve(*b, *r, out);
  if (rv.has_error()) throw Failure{fmt::format("{} cannot be resolved against {}", quote_json(ref), quote_json(base))};
  ResolvedUri res;
  // The fragment has to be read before it is removed from `out`. It is decoded because it is later
  // compared with anchor names and walked as a JSON Pointer.
  if (out.has_fragment()) res.fragment = encoding::percent_decode(out.encoded_fragment());
  out.remove_fragment();
  res.uri = std::string(out.buffer());
  return res;
}

// ECMA-262 regular expressions in PCRE2 terms: the few constructs whose meaning differs.
constexpr const char* kEcmaSpace =
    "\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}";

// ECMA-262 names Unicode properties by their long names too; PCRE2 knows the general categories only
// by their short ones, and scripts without the "Script=" prefix.
std::string property_name(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> categories[] = {
      {"Letter", "L"}, {"Cased_Letter", "L&"}, {"Uppercase_Letter", "Lu"}, {"Lowercase_Letter", "Ll"},
      {"Titlecase_Letter", "Lt"}, {"Modifier_Letter", "Lm"}, {"Other_Letter", "Lo"}, {"Mark", "M"},
      {"Combining_Mark", "M"}, {"Nonspacing_Mark", "Mn"}, {"Spacing_Mark", "Mc"}, {"Enclosing_Mark", "Me"},
      {"Number", "N"}, {"Decimal_Number", "Nd"}, {"digit", "Nd"}, {"Letter_Number", "Nl"}, {"Other_Number", "No"},
      {"Punctuation", "P"}, {"punct", "P"}, {"Connector_Punctuation", "Pc"}, {"Dash_Punctuation", "Pd"},
      {"Open_Punctuation", "Ps"}, {"Close_Punctuation", "Pe"}, {"Initial_Punctuation", "Pi"},
      {"Final_Punctuation", "Pf"}, {"Other_Punctuation", "Po"}, {"Symbol", "S"}, {"Math_Symbol", "Sm"},
      {"Currency_Symbol", "Sc"}, {"Modifier_Symbol", "Sk"}, {"Other_Symbol", "So"}, {"Separator", "Z"},
      {"Space_Separator", "Zs"}, {"Line_Separator", "Zl"}, {"Paragraph_Separator", "Zp"}, {"Other", "C"},
      {"Control", "Cc"}, {"cntrl", "Cc"}, {"Format", "Cf"}, {"Surrogate", "Cs"}, {"Private_Use", "Co"},
      {"Unassigned", "Cn"},
  };
  // Only strips the prefix and goes on, so "gc=Letter" still reaches the table and gives "L". The
  // script forms below return at once: "Script=Greek" gives "Greek" and "scx=Greek" gives
  // "scx:Greek".
  for (std::string_view prefix : {"General_Category=", "gc="})
    if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
  for (std::string_view prefix : {"Script=", "sc="})
    if (name.starts_with(prefix)) return std::string(name.substr(prefix.size()));
  for (std::string_view prefix : {"Script_Extensions=", "scx="})
    if (name.starts_with(prefix)) return "scx:" + std::string(name.substr(prefix.size()));
  for (const auto& [long_name, short_name] : categories)
    if (long_name == name) return std::string(short_name);
  // A name the table lacks is passed on unchanged, and PCRE2 decides at compile time whether it
  // knows it.
  return std::string(name);
}

// Walks the pattern once, remembering only whether it is inside a character class, and copies
// whatever needs no change. The output is meant for the options used in Compiler::regex; the
// Failure thrown for an impossible escape ends the compile.
std::string translate_pattern(std::string_view src) {
  std::string out;
  out.reserve(src.size() + 16);
  bool in_class = false;
  // Reads exactly `count` hex digits and returns false when the text ends early or a character is
  // no digit. `value` is meaningful only after true.
  auto hex_value = [&](std::size_t from, std::size_t count, std::uint32_t& value) {
    if (from + count > src.size()) return false;
    value = 0;
    for (std::size_t k = from; k < from + count; ++k) {
      char c = src[k];
      int d = encoding::hex_digit(c);
      if (d < 0) return false;
      value = value * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
  };
  for (std::size_t i = 0; i < src.size(); ++i) {
    char c = src[i];
    // A backslash that is the last character fails this test and is copied by itself, leaving
    // PCRE2 to reject the pattern.
    if (c == '\\' && i + 1 < src.size()) {
      char d = src[i + 1];
      if (d == 's') {
        // Inside a class the list is inserted bare, since the brackets are already there: [\sx]
        // becomes one class with the spaces and x. Outside it needs brackets of its own.
        out += in_class ? std::string(kEcmaSpace) : fmt::format("[{}]", kEcmaSpace);
      } else if (d == 'S' && !in_class) {
        out += fmt::format("[^{}]", kEcmaSpace);
      } else if (d == 'u') {
        std::uint32_t cp = 0;
        std::size_t used = 0;
        if (i + 2 < src.size() && src[i + 2] == '{') {
          std::size_t close = src.find('}', i + 3);
          // Between one and six digits are allowed, so `cp` cannot overflow before the range test
          // further down.
          if (close == std::string_view::npos || close - (i + 3) > 6 || close == i + 3 || !hex_value(i + 3, close - (i + 3), cp))
            throw Failure{"a \\u{...} escape in a pattern is not valid"};
          used = close + 1 - i;
        } else if (hex_value(i + 2, 4, cp)) {
          used = 6;
          std::uint32_t low = 0;
          if (cp >= 0xD800 && cp <= 0xDBFF && i + 7 < src.size() && src[i + 6] == '\\' && src[i + 7] == 'u' &&
              hex_value(i + 8, 4, low) && low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            used = 12;
          }
        } else {
          out += "u";
          ++i;
          continue;
        }
        // A surrogate that is still here had no partner. PCRE2 in UTF mode has no way to match
        // one, so the pattern is refused with a clear message.
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) throw Failure{"a pattern names a code point that UTF-8 text cannot hold"};
        out += fmt::format("\\x{{{:X}}}", cp);
        // One less than was used, because the loop adds the last step itself.
        i += used - 1;
        continue;
      } else if ((d == 'p' || d == 'P') && i + 2 < src.size() && src[i + 2] == '{') {
        std::size_t close = src.find('}', i + 3);
        if (close == std::string_view::npos) throw Failure{"a \\p{...} escape in a pattern is not closed"};
        out += '\\';
        out += d;
        out += '{';
        out += property_name(src.substr(i + 3, close - (i + 3)));
        out += '}';
        // Stands on the closing brace, and the loop steps past it.
        i = close;
        continue;
      } else if (d == '/') {
        out += '/';
      } else {
        // Copies the backslash and its character together, so an escaped bracket such as \[ or \]
        // is never seen by the class tracking below.
        out += c;
        out += d;
      }
      ++i;
      continue;
    }
    if (c == '[' && !in_class) {
      in_class = true;
      out += c;
      // "[]" and "[^]" keep their ECMA-262 meaning through PCRE2_ALLOW_EMPTY_CLASS.
      if (i + 1 < src.size() && src[i + 1] == '^') {
        out += '^';
        ++i;
      }
      if (i + 1 < src.size() && src[i + 1] == ']') {
        out += ']';
        ++i;
        // The class is already complete, so the text after it must be treated as outside again.
        in_class = false;
      }
      continue;
    }
    if (c == ']' && in_class) {
      in_class = false;
      out += c;
      continue;
    }
    if (c == '.' && !in_class) {
      // In ECMA-262 a dot excludes four line terminators, more than PCRE2's own dot does by
      // default. Inside a class a dot is an ordinary character and is copied.
      out += "[^\\n\\r\\x{2028}\\x{2029}]";
      continue;
    }
    out += c;
  }
  return out;
}

// Yes and No are answers; the other two mean that there is none. Limit covers an exceeded match
// limit and also any other matching error, while BadText is kept for text that is not valid UTF-8.
enum class MatchResult { Yes, No, Limit, BadText };

}  // namespace

namespace detail {

// Owns the compiled pattern, so copying is ruled out to keep it from being freed twice; keywords
// and the cache share it through shared_ptr. `source` is the pattern as the schema wrote it, not
// the translated form, because messages quote it.
struct Regex {
  pcre2_code* code = nullptr;
  std::string source;
  Regex() = default;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  ~Regex() {
    if (code) pcre2_code_free(code);
  }
};

struct Node;
struct Document;

// A schema with a URI of its own: the root of a document or a place inside one that carries an
// identifier. `doc` and `pointer` say where it starts, and fragments of references to it are taken
// from there. The anchor maps hold pointers from the root of the document, not from the resource.
struct Resource {
  std::string uri;
  Document* doc = nullptr;
  std::string pointer;
  std::map<std::string, std::string, std::less<>> anchors;
  // Names entered here also go into `anchors`, so a plain reference can reach them.
  std::map<std::string, std::string, std::less<>> dynamic_anchors;
  bool recursive_anchor = false;
  // Compiled forms of `dynamic_anchors`, filled in by compile_root once it knows that a dynamic
  // reference exists. Validation reads only this map.
  std::map<std::string, const Node*, std::less<>> dynamic_nodes;
  // Set only for a resource with `recursive_anchor`, and only when the schema uses dynamic or
  // recursive references.
  const Node* root_node = nullptr;
};

// What holds at one place in a schema. A child takes over its parent's values until an identifier
// or an embedded "$schema" changes them, which is why build can look at a place without walking
// down from the root.
struct Location {
  std::string base;
  Dialect dialect = Dialect::Draft2020_12;
  std::uint8_t vocab = VAll;
  Resource* resource = nullptr;
};

// A private copy of a schema with the locations known in it, keyed by JSON Pointer. Program keeps
// documents in a deque, so the pointers that resources hold to them survive later loads.
struct Document {
  json value;
  std::unordered_map<std::string, Location> locations;
};

// What the schemas evaluated in place have looked at, for unevaluatedProperties/unevaluatedItems.
struct Annotations {
  bool all_props = false;
  // Views of keys in the value being validated, valid because that value does not change during a
  // run.
  std::vector<std::string_view> props;
  bool all_items = false;
  // The number of leading items looked at: 2 means items 0 and 1. Single matches further on are
  // listed in `items`.
  std::size_t prefix = 0;
  std::vector<std::size_t> items;

  // Forms the union of both records. The larger prefix is enough because both start at item 0, and
  // repeated entries do no harm since the lists are only searched.
  void merge(const Annotations& o) {
    all_props = all_props || o.all_props;
    props.insert(props.end(), o.props.begin(), o.props.end());
    all_items = all_items || o.all_items;
    prefix = std::max(prefix, o.prefix);
    items.insert(items.end(), o.items.begin(), o.items.end());
  }
  bool has_prop(std::string_view k) const { return all_props || std::find(props.begin(), props.end(), k) != props.end(); }
  bool has_item(std::size_t i) const {
    return all_items || i < prefix || std::find(items.begin(), items.end(), i) != items.end();
  }
};

// One step on the way to the current value, linked to its parent and kept on the stack of the
// check that descends. Text is made from it only when an error is recorded, so going down costs no
// allocation. A Path must not outlive the call that made it.
struct Path {
  const Path* parent;
  const std::string* key;  // nullptr for an array index
  std::size_t index;
};

// The chain of resources entered so far, innermost first. Dynamic and recursive references walk it
// to find the outermost resource that offers their anchor.
struct Scope {
  const Scope* parent;
  const Resource* resource;
};

struct Program;

// The state of one validation run, never shared between runs. `error` holds an ordinary mismatch
// and may be suppressed by `want_error`; `abort_error` reports that no answer could be reached and
// is recorded regardless.
struct Ctx {
  explicit Ctx(const Program& p) : program(p) {}
  const Program& program;
  bool want_error = true;
  std::optional<ValidationError> error;
  bool aborted = false;
  std::optional<ValidationError> abort_error;
  // Counts the eval calls that are open at the moment; eval takes back each step it adds, also
  // when it aborts.
  std::uint32_t depth = 0;
};

// The links run from the innermost step outwards, so they are collected first and written in
// reverse. Item 2 of the member "a/b" gives "/a~1b/2"; a null path, the whole value, gives an
// empty string.
std::string pointer_of(const Path* p) {
  std::vector<const Path*> chain;
  for (; p; p = p->parent) chain.push_back(p);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    out += '/';
    if ((*it)->key) out += escape_token(*(*it)->key);
    else out += std::to_string((*it)->index);
  }
  return out;
}

// Takes a callable and not a finished text, so the sentence is composed only if it will be kept,
// which spares the work in alternatives tried under Quiet. The first error of a run stays. The
// result is false in each case, so that a check can end with `return fail(...)`.
template <class F>
bool fail(Ctx& c, const Path* p, F&& sentence) {
  if (c.want_error && !c.error) c.error = ValidationError{pointer_of(p), std::string(sentence())};
  return false;
}

// A failure that no schema keyword may turn into success (a limit was hit).
bool abort_with(Ctx& c, const Path* p, std::string sentence) {
  // Ignores `want_error`, because even inside a quiet alternative an aborted check must surface.
  // The first cause is kept.
  if (!c.aborted) {
    c.aborted = true;
    c.abort_error = ValidationError{pointer_of(p), std::move(sentence)};
  }
  return false;
}

// Suppresses error texts while alternatives are tried. It puts back the earlier setting and not
// simply true, so an inner Quiet that ends leaves an outer one in force.
struct Quiet {
  Ctx& c;
  bool saved;
  explicit Quiet(Ctx& ctx) : c(ctx), saved(ctx.want_error) { c.want_error = false; }
  ~Quiet() { c.want_error = saved; }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;
};

// One compiled check. True means that the value passes or that the keyword does not concern values
// of its kind; false means that fail or abort_with has been called on the way. `ann` is null when
// no enclosing schema asks what was evaluated, so implementations test it before writing, apart
// from the unevaluated ones, which are sure to get one.
struct Keyword {
  virtual ~Keyword() = default;
  virtual bool check(Ctx& c, const json& v, const Path* p, const Scope* s, Annotations* ann) const = 0;
};

// A compiled schema. For a boolean schema only `value` counts. Otherwise the keywords run in the
// order build added them, which decides the error that gets reported and gives the unevaluated
// keywords their place at the end.
struct Node {
  bool is_bool = false;
  bool value = true;
  bool own_annotations = false;  // holds unevaluatedProperties/unevaluatedItems
  const Resource* resource = nullptr;
  std::vector<std::unique_ptr<Keyword>> keywords;
};

// Everything a validator needs at run time, shared through shared_ptr and left unchanged once
// compiled. Documents, resources and nodes sit in deques because raw pointers to them are kept all
// over the graph, and emplace_back on a deque does not move existing elements.
struct Program {
  std::deque<Document> documents;
  std::deque<Resource> resource_store;
  // More than one URI can lead to the same resource, for example when the root schema declares its
  // own identifier.
  std::unordered_map<std::string, Resource*> resources;
  std::deque<Node> nodes;
  // One node for each document and pointer. Reusing it is what lets a recursive schema become a
  // finite graph with cycles.
  std::map<std::pair<const Document*, std::string>, Node*> node_at;
  std::map<std::string, std::shared_ptr<Regex>, std::less<>> regexes;
  const Node* root = nullptr;
  Limits limits;
  // Created and given its limits by Validator::compile. It carries the match limits and the
  // callback that hands out the JIT stack.
  pcre2_match_context* match_context = nullptr;

  Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (match_context) pcre2_match_context_free(match_context);
  }
};

namespace {

// Machine-code matching keeps its backtracking points on a stack of its own; PCRE2's default of
// 32 KiB ends a linear pattern such as ^(?:a|b)*$ after about a thousand characters. One stack
// per thread (a stack serves one match at a time), reserved up front and filled only as deep as
// a match goes.
constexpr std::size_t jit_stack_start = 32 * 1024;
constexpr std::size_t jit_stack_max = 64 * 1024 * 1024;

struct JitStack {
  pcre2_jit_stack* stack = pcre2_jit_stack_create(jit_stack_start, jit_stack_max, nullptr);
  JitStack() = default;
  JitStack(const JitStack&) = delete;
  JitStack& operator=(const JitStack&) = delete;
  ~JitStack() {
    if (stack) pcre2_jit_stack_free(stack);
  }
};

// PCRE2 asks for the stack at each match; without one (no memory) it falls back to its small
// default, and a deep match ends at the limit.
pcre2_jit_stack* thread_jit_stack(void*) {
  // Created at the first match on each thread and freed when that thread ends. Threads that
  // validate with the same Program therefore do not share a stack.
  thread_local JitStack js;
  return js.stack;
}

struct MatchData {
  // Room for one offset pair is enough, since the callers ask only whether there is a match and
  // not where.
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  MatchData() = default;
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  ~MatchData() { pcre2_match_data_free(data); }
};

MatchResult run_regex(const Program& prog, const Regex& re, std::string_view subject) {
  thread_local MatchData md;
  if (!md.data) return MatchResult::Limit;
  // The search starts at the beginning but is not anchored, so a pattern may match anywhere in the
  // text, as JSON Schema wants: "b" matches "abc".
  int rc = pcre2_match(re.code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, md.data,
                       prog.match_context);
  // Zero also means a match: PCRE2 returns it when the pattern has more groups than the single
  // offset pair can hold.
  if (rc >= 0) return MatchResult::Yes;
  if (rc == PCRE2_ERROR_NOMATCH) return MatchResult::No;
  // The UTF-8 error codes are negative and run downwards from ERR1 to ERR21, so ERR1 is the upper
  // end of this range.
  if (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21) return MatchResult::BadText;
  return MatchResult::Limit;
}

// Checks a text against a pattern; false when it does not match or could not be checked.
bool pattern_check(Ctx& c, const Regex& re, std::string_view text, const Path* p, bool& matched) {
  switch (run_regex(c.program, re, text)) {
    case MatchResult::Yes:
      matched = true;
      return true;
    case MatchResult::No:
      matched = false;
      return true;
    case MatchResult::BadText:
      // Aborts and does not merely fail: under "not", a plain false would turn a text that was
      // never checked into a valid one.
      return abort_with(c, p, "is not valid UTF-8 text, so it cannot be checked against a pattern");
    case MatchResult::Limit:
      break;
  }
  return abort_with(c, p,
                    fmt::format("could not be checked against the pattern {}: matching it takes more work than allowed",
                                quote_json(re.source)));
}

// The single way into a compiled schema, used for the root, for references and for subschemas
// alike. It keeps the scope chain and the depth count, then runs the keywords up to the first that
// fails.
bool eval(const Node& n, Ctx& c, const json& v, const Path* p, const Scope* s, Annotations* ann) {
  if (n.is_bool) {
    if (n.value) return true;
    return fail(c, p, [] { return "is not allowed"; });
  }
  Scope here{s, n.resource};
  // A link is added only when evaluation enters a different resource, so the chain grows with
  // resource changes and not with nesting. `here` lives in this frame, which outlasts the checks
  // that use it.
  if (!s || s->resource != n.resource) s = &here;
  // Counts references as well as real nesting, so a schema that refers to itself without moving on
  // in the value ends here and not in a stack overflow. The step is taken back before the abort to
  // keep the count balanced.
  if (++c.depth > c.program.limits.max_depth) {
    --c.depth;
    return abort_with(c, p, "could not be checked: the schema refers to itself too deeply");
  }
  bool ok = true;
  if (n.own_annotations) {
    // A schema with an unevaluated keyword collects in a record of its own, so that keyword sees
    // what this schema and those applied in place looked at, but not what neighbouring schemas
    // did. The outer record receives it only after success.
    Annotations own;
    for (const auto& kw : n.keywords) {
      if (!kw->check(c, v, p, s, &own)) {
        ok = false;
        break;
      }
    }
    if (ok && ann) ann->merge(own);
  } else {
    for (const auto& kw : n.keywords) {
      // Writes straight into the caller's record, and a failing schema may leave entries behind.
      // Callers that carry on after a failure, such as anyOf, oneOf and if, therefore pass a
      // temporary record and merge it only on a match.
      if (!kw->check(c, v, p, s, ann)) {
        ok = false;
        break;
      }
    }
  }
  --c.depth;
  return ok;
}

// ---- value helpers ----

bool is_integral(const json& v) {
  if (v.is_number_integer()) return true;
  if (v.is_number_float()) {
    double d = v.get<double>();
    return std::isfinite(d) && d == std::floor(d);
  }
  return false;
}

long double as_long_double(const json& v) {
  // Unsigned has to be tested first: nlohmann answers true to is_number_integer for unsigned
  // values too, and one above the signed 64-bit range would be changed by the int64 conversion.
  if (v.is_number_unsigned()) return static_cast<long double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<long double>(v.get<std::int64_t>());
  return static_cast<long double>(v.get<double>());
}


std::string described_type(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::object: return "an object";
    case json::value_t::array: return "an array";
    case json::value_t::string: return "a string";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "an integer";
    case json::value_t::number_float: return is_integral(v) ? "an integer" : "a number";
    default: return "a value";
  }
}

std::string number_text(const json& v) { return v.dump(); }

// ---- keywords ----

enum TypeBit : std::uint8_t { TNull = 1, TBool = 2, TObject = 4, TArray = 8, TNumber = 16, TString = 32, TInteger = 64 };

// Whole numbers set both the TNumber and the TInteger bit, so 3 and 3.0 satisfy "number" as well
// as "integer", while 2.5 satisfies only "number". One common bit between value and mask is
// enough. `names` keeps the schema's order for the message.
struct TypeKw final : Keyword {
  std::uint8_t mask = 0;
  std::vector<std::string> names;
  bool check(Ctx& c, const json& v, const Path* p, const Scope*, Annotations*) const override {
    std::uint8_t bits = 0;
    switch (v.type()) {
      case json::value_t::null: bits = TNull; break;
      case json::value_t::boolean: bits = TBool; break;
      case json::value_t::object: bits = TObject; break;
      case json::value_t::array: bits = TArray; break;
      case json::value_t::string: bits = TString; break;
      case json::value_t::number_integer:
      case json::value_t::number_unsigned: bits = TNumber | TInteger; break;
      case json::value_t::number_float: bits = is_integral(v) ? (TNumber | TInteger) : TNumber; break;
      default: break;
    }
    if (bits & mask) return true;
    return fail(c, p, [&] {
      std::string expected;
      for (std::size_t i = 0; i < names.size(); ++i) {
        // Joins the names as prose: three of them read "a string, an array or null".
        if (i > 0) expected += i + 1 == names.size() ? " or " : ", ";
        expected += names[i];
      }
      return fmt::format("is {}, not {}", described_type(v), expected);
    });
  }
};

// Uses nlohmann's equality, which compares numbers by value, so 1.0 matches an allowed 1. An empty
// list accepts nothing.
struct EnumKw final : Keyword {
  json values;
  bool check(Ctx& c, const json& v, const Path* p, const Scope*, Annotations*) const override {
    for (const auto& e : values)
      if (e == v) return true;
    return fail(c, p, [] { return "is not one of the values the schema allows"; });
  }
};

// Compares in the same way as EnumKw; the constant may be of any kind, null included.
struct ConstKw final : Keyword {
  json value;
  bool check(Ctx& c, const json& v, const Path* p, const Scope*, Annotations*) const override {
    if (v == value) return true;
    return fail(c, p, [] { return "is not the value the schema requires"; });
  }
};

// One class serves both minimum and maximum in their plain and exclusive forms. With the limit 10,
// upper and exclusive, 9.5 passes and 10 fails as "is not less than 10". Values that are no
// numbers pass, as "type" is the keyword to refuse them.
struct BoundKw final : Keyword {
  json limit;
  bool upper = false;
  bool exclusive = false;
  bool check(Ctx& c, const json& v, const Path* p, const Scope*, Annotations*) const override {
    if (!v.is_number()) return true;
    long double x = as_long_double(v), l = as_long_double(limit);
    bool ok = upper ? (exclusive ? x < l : x <= l) : (exclusive ? x > l : x >= l);
    if (ok) return true;
    return fail(c, p, [&] {
      const char* what = upper ? (exclusive ? "is not less than" : "is greater than")
                               : (exclusive ? "is not greater than" : "is less than");
      return fmt::format("{} {}", what, number_text(limit));
    });
  }
};

struct MultipleOfKw final : Keyword {
  json divisor;
  bool check(Ctx& c, const json& v, const Path* p, const Scope*, Annotations*) const override {
    if (!v.is_number()) return true;
    bool ok;
    if ((v.is_number_integer()) && divisor.is_number_integer()) {
      auto magnitude = [](const json& n) -> std::uint64_t {
        if (n.is_number_unsigned()) return n.get<std::uint64_t>();
        std::int64_t i = n.get<std::int64_t>();
        // Negating the smallest int64 directly would overflow. Adding 1 first gives -(-2^63 + 1) =
        // 2^63 - 1, and the last 1 is added after the change to unsigned.
        return i < 0 ? static_cast<std::uint64_t>(-(i + 1)) + 1 : static_cast<std::uint64_t>(i);
      };
      std::uint64_t x = magnitude(v), d = magnitude(divisor);
      ok = d != 0 && x % d == 0;
    } else {
      double x = v.get<double>(), d = divisor.get<double>();
      double q = x / d;
      // A quotient too large for a double says nothing about divisibility, so the value is
      // refused.
      if (!std::isfinite(q)) {
        ok = false;
      } else {
        double r = std::round(q);
        // For 0.3 and 0.1 the quotient is 2.9999999999999996, about 4e-16 from 3 and well inside
        // the allowance of about 1e-12. For 0.35 it is about 3.5, half a unit from a whole number,
        // and fails. The first term grows with the quotient, as rounding errors do.
        ok = std::fabs(q - r) <= std::fabs(q) * 4 * std::numeric_limits<double>::epsilon() + 1e-12;
      }
    }
    if (ok) return true;
    return fail(c, p, [&] { return fmt::format("is not a multiple of {}", number_text(divisor)); });
  }
};

// The length comes from text::char_count and not from the string's size in bytes, because the
// schema's limit is meant in characters. The limit itself is allowed in both directions.
struct LengthKw final : Keyword {
  std::uint64_t limit = 0;
  bool upper = false;
  bool check(Ctx& c, const json& v, const Path* p, const Scope*, Annotations*) const override {
    if (!v.is_string()) return true;
    std::size_t n = text::char_count(v.get_ref<const std::string&>());
    if (upper ? n <= limit : n >= limit) return true;
    return fail(c, p, [&] {
      return fmt::format("is {} than {} character{}", upper ? "longer" : "shorter", limit, limit == 1 ? "" : "s");
    });
  }
};

// Two results have to be kept apart: a false from pattern_check means that the run was aborted and
// the cause is recorded, while `matched` tells whether the text fits.
struct PatternKw final : Keyword {
  std::shared_ptr<Regex> re;
  bool check(Ctx& c, const json& v, const Path* p, const Scope*, Annotations*) const override {
    if (!v.is_string()) return true;
    bool matched = false;
    if (!pattern_check(c, *re, v.get_ref<const std::string&>(), p, matched)) return false;
    if (matched) return true;
    return fail(c, p, [&] { return fmt::format("does not match the pattern {}", quote_json(re->source)); });
  }
};

// Serves the item limits of arrays and the member limits of objects; `objects` selects the kind,
// and a value of another kind passes. An array of 3 with the upper limit 2 "has more than 2
// items".
struct CountKw final : Keyword {
  std::uint64_t limit = 0;
  bool upper = false;
  bool objects = false;  // members of an object, else items of an array
  bool check(Ctx& c, const json& v, const Path* p, const Scope*, Annotations*) const override {
    if (objects ? !v.is_object() : !v.is_array()) return true;
    std::size_t n = v.size();
    if (upper ? n <= limit : n >= limit) return true;
    return fail(c, p, [&] {
      const char* unit = objects ? (limit == 1 ? "member" : "members") : (limit == 1 ? "item" : "items");
      return fmt::format("has {} than {} {}", upper ? "more" : "fewer", limit, unit);
    });
  }
};

// Compares each pair until two are equal and names their positions. [1, 2, 1.0] fails with 0 and
// 2, since numbers are compared by value.
struct UniqueKw final : Keyword {
  bool check(Ctx& c, const json& v, const Path* p, const Scope*, Annotations*) const override {
    if (!v.is_array()) return true;
    for (std::size_t i = 0; i < v.size(); ++i)
      for (std::size_t j = i + 1; j < v.size(); ++j)
        if (v[i] == v[j])
          return fail(c, p, [&] { return fmt::format("holds the same item twice (at {} and {})", i, j); });
    return true;
  }
};

// Only presence counts, so a member that is null satisfies it. The first missing name in the
// schema's order is the one reported.
struct RequiredKw final : Keyword {
  std::vector<std::string> names;
  bool check(Ctx& c, const json& v, const Path* p, const Scope*, Annotations*) const override {
    if (!v.is_object()) return true;
    for (const auto& n : names)
      if (!v.contains(n)) return fail(c, p, [&] { return fmt::format("lacks the required member {}", quote_json(n)); });
    return true;
  }
};

// Used for "dependentRequired" and for the array form of the older "dependencies". A rule applies
// only when its key is present in the object.
struct DependentRequiredKw final : Keyword {
  std::vector<std::pair<std::string, std::vector<std::string>>> rules;
  bool check(Ctx& c, const json& v, const Path* p, const Scope*, Annotations*) const override {
    if (!v.is_object()) return true;
    for (const auto& [key, needs] : rules) {
      if (!v.contains(key)) continue;
      for (const auto& n : needs)
        if (!v.contains(n))
          return fail(c, p, [&] {
            return fmt::format("has the member {} but lacks {}, which must come with it", quote_json(key), quote_json(n));
          });
    }
    return true;
  }
};

// When the key is present, its schema is applied to the whole object and not to the member. That
// is why path and annotations are passed on unchanged.
struct DependentSchemasKw final : Keyword {
  std::vector<std::pair<std::string, const Node*>> rules;
  bool check(Ctx& c, const json& v, const Path* p, const Scope* s, Annotations* ann) const override {
    if (!v.is_object()) return true;
    for (const auto& [key, node] : rules)
      if (v.contains(key) && !eval(*node, c, v, p, s, ann)) return false;
    return true;
  }
};

// Stops at the first schema that fails, so its own detailed error is the one reported. The schemas
// can write into one shared record because all of them must pass.
struct AllOfKw final : Keyword {
  std::vector<const Node*> nodes;
  bool check(Ctx& c, const json& v, const Path* p, const Scope* s, Annotations* ann) const override {
    for (const Node* n : nodes)
      if (!eval(*n, c, v, p, s, ann)) return false;
    return true;
  }
};

// Without annotations the first match settles the result. With them the remaining alternatives
// must run too, since each one that matches may mark further members or items as evaluated.
struct AnyOfKw final : Keyword {
  std::vector<const Node*> nodes;
  bool check(Ctx& c, const json& v, const Path* p, const Scope* s, Annotations* ann) const override {
    bool any = false;
    {
      // Errors of single alternatives would mislead, so they are suppressed and replaced by one
      // sentence about the whole. The braces end the silence before fail is called; inside them
      // nothing would be recorded.
      Quiet q(c);
      for (const Node* n : nodes) {
        if (ann) {
          Annotations a;
          if (eval(*n, c, v, p, s, &a)) {
            any = true;
            ann->merge(a);
          }
        } else if (eval(*n, c, v, p, s, nullptr)) {
          any = true;
          break;
        }
        // An aborted alternative also returns false. Carrying on could let another alternative
        // hide that a limit was hit.
        if (c.aborted) return false;
      }
    }
    if (any) return true;
    return fail(c, p, [] { return "matches none of the alternatives the schema allows"; });
  }
};

// A second match already decides the result, so the loop ends there. The record of a match is held
// in `kept` and handed on only when it remained the sole one.
struct OneOfKw final : Keyword {
  std::vector<const Node*> nodes;
  bool check(Ctx& c, const json& v, const Path* p, const Scope* s, Annotations* ann) const override {
    std::size_t matches = 0;
    Annotations kept;
    {
      Quiet q(c);
      for (const Node* n : nodes) {
        Annotations a;
        if (eval(*n, c, v, p, s, ann ? &a : nullptr)) {
          ++matches;
          if (ann) kept = std::move(a);
          if (matches > 1) break;
        }
        if (c.aborted) return false;
      }
    }
    if (matches == 1) {
      if (ann) ann->merge(kept);
      return true;
    }
    if (matches == 0) return fail(c, p, [] { return "matches none of the alternatives the schema allows"; });
    return fail(c, p, [] { return "matches more than one of the alternatives where exactly one is allowed"; });
  }
};

// Passes no record on, because a schema that must not match cannot mark anything as evaluated.
struct NotKw final : Keyword {
  const Node* node = nullptr;
  bool check(Ctx& c, const json& v, const Path* p, const Scope* s, Annotations*) const override {
    bool matched;
    {
      Quiet q(c);
      matched = eval(*node, c, v, p, s, nullptr);
      // Has to come before `matched` is used: an aborted check returns false, which would
      // otherwise read as "does not match" and let the value pass.
      if (c.aborted) return false;
    }
    if (!matched) return true;
    return fail(c, p, [] { return "matches a schema that it must not match"; });
  }
};

// A false condition is no failure; it only selects the other branch, and a missing branch accepts
// the value. What the condition evaluated counts only if it held, so its record is temporary.
struct IfKw final : Keyword {
  const Node* if_ = nullptr;
  const Node* then_ = nullptr;
  const Node* else_ = nullptr;
  bool check(Ctx& c, const json& v, const Path* p, const Scope* s, Annotations* ann) const override {
    Annotations a;
    bool cond;
    {
      Quiet q(c);
      cond = eval(*if_, c, v, p, s, ann ? &a : nullptr);
      if (c.aborted) return false;
    }
    if (cond) {
      if (ann) ann->merge(a);
      return then_ ? eval(*then_, c, v, p, s, ann) : true;
    }
    return else_ ? eval(*else_, c, v, p, s, ann) : true;
  }
};

// Applies the target to the same value, with the same path and record, as though it stood here.
// `target` is null until Compiler::drain has filled it in.
struct RefKw final : Keyword {
  const Node* target = nullptr;
  bool check(Ctx& c, const json& v, const Path* p, const Scope* s, Annotations* ann) const override {
    return eval(*target, c, v, p, s, ann);
  }
};

// Like RefKw unless `dynamic` is set. Then the anchor is looked up in the resources entered on the
// way here, so that an extending schema can put its own definition in place of the one named.
struct DynamicRefKw final : Keyword {
  const Node* target = nullptr;
  std::string anchor;
  bool dynamic = false;  // the static target carries the $dynamicAnchor of that name
  bool check(Ctx& c, const json& v, const Path* p, const Scope* s, Annotations* ann) const override {
    const Node* t = target;
    if (dynamic) {
      // The walk goes outwards and does not stop at a hit: a later hit overwrites an earlier one,
      // so the outermost resource with the anchor wins. If none has it, the static target stays.
      for (const Scope* sc = s; sc; sc = sc->parent) {
        auto it = sc->resource->dynamic_nodes.find(anchor);
        if (it != sc->resource->dynamic_nodes.end()) t = it->second;
      }
    }
    return eval(*t, c, v, p, s, ann);
  }
};

// The 2019-09 counterpart of DynamicRefKw, with a flag in place of a name. Only if the resource it
// names carries the recursive anchor does it look outwards, and there too the outermost resource
// with the flag wins.
struct RecursiveRefKw final : Keyword {
  const Node* target = nullptr;
  const Resource* home = nullptr;  // the resource whose root the reference names
  bool check(Ctx& c, const json& v, const Path* p, const Scope* s, Annotations* ann) const override {
    const Node* t = target;
    if (home && home->recursive_anchor) {
      for (const Scope* sc = s; sc; sc = sc->parent)
        if (sc->resource->recursive_anchor && sc->resource->root_node) t = sc->resource->root_node;
    }
    return eval(*t, c, v, p, s, ann);
  }
};

// Three keywords in one, because "additionalProperties" covers just the members that the other two
// leave over. With "a" in properties, the pattern ^x and additional set to false,
// {"a":1,"x1":2,"b":3} fails at "/b" with "is not allowed".
struct PropertiesKw final : Keyword {
  std::map<std::string, const Node*, std::less<>> props;
  std::vector<std::pair<std::shared_ptr<Regex>, const Node*>> patterns;
  const Node* additional = nullptr;
  bool check(Ctx& c, const json& v, const Path* p, const Scope* s, Annotations* ann) const override {
    if (!v.is_object()) return true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string& key = it.key();
      Path cp{p, &key, 0};
      bool evaluated = false;
      if (!props.empty()) {
        auto f = props.find(key);
        if (f != props.end()) {
          evaluated = true;
          if (!eval(*f->second, c, *it, &cp, s, nullptr)) return false;
        }
      }
      // The patterns run even for a member found in `props`, and several may match; each schema
      // that applies has to accept the member.
      for (const auto& [re, node] : patterns) {
        bool matched = false;
        if (!pattern_check(c, *re, key, &cp, matched)) return false;
        if (matched) {
          evaluated = true;
          if (!eval(*node, c, *it, &cp, s, nullptr)) return false;
        }
      }
      if (!evaluated && additional) {
        evaluated = true;
        if (!eval(*additional, c, *it, &cp, s, nullptr)) return false;
      }
      // The record lists members of this object only. The children were evaluated with a null
      // record, since what was looked at inside them says nothing about this level.
      if (evaluated && ann) ann->props.push_back(key);
    }
    return true;
  }
};

// Treats each member name as a JSON string and validates that. The inner error is suppressed,
// because a name has no pointer of its own; the message is given for the object and quotes the
// name.
struct PropertyNamesKw final : Keyword {
  const Node* node = nullptr;
  bool check(Ctx& c, const json& v, const Path* p, const Scope* s, Annotations*) const override {
    if (!v.is_object()) return true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      json name = it.key();
      bool ok;
      {
        Quiet q(c);
        ok = eval(*node, c, name, p, s, nullptr);
        if (c.aborted) return false;
      }
      if (!ok) return fail(c, p, [&] { return fmt::format("has a member whose name is not allowed ({})", quote_json(it.key())); });
    }
    return true;
  }
};

// `prefix` holds schemas for the leading positions and `rest` the schema for what follows.
// Compiler::build fills both from the spelling of the dialect in use, so this check does not need
// to know it.
struct ItemsKw final : Keyword {
  std::vector<const Node*> prefix;
  const Node* rest = nullptr;
  bool check(Ctx& c, const json& v, const Path* p, const Scope* s, Annotations* ann) const override {
    if (!v.is_array()) return true;
    std::size_t n = v.size();
    // An array shorter than the prefix is fine: with 3 prefix schemas and 2 items only two are
    // applied.
    std::size_t k = std::min(prefix.size(), n);
    for (std::size_t i = 0; i < k; ++i) {
      Path cp{p, nullptr, i};
      if (!eval(*prefix[i], c, v[i], &cp, s, nullptr)) return false;
    }
    if (rest) {
      for (std::size_t i = k; i < n; ++i) {
        Path cp{p, nullptr, i};
        if (!eval(*rest, c, v[i], &cp, s, nullptr)) return false;
      }
    }
    if (ann) {
      // With 2 prefix schemas, no `rest` and 5 items, items 0 and 1 count as evaluated and items 2
      // to 4 are left for "unevaluatedItems".
      ann->prefix = std::max(ann->prefix, k);
      if (rest) ann->all_items = true;
    }
    return true;
  }
};

// Counts the items that match and compares the count with both limits. With `min` 0 the lower
// limit always holds, so an array without a match passes.
struct ContainsKw final : Keyword {
  const Node* node = nullptr;
  std::uint64_t min = 1;
  std::optional<std::uint64_t> max;
  bool annotates = false;  // matched items count as evaluated (2020-12)
  bool check(Ctx& c, const json& v, const Path* p, const Scope* s, Annotations* ann) const override {
    if (!v.is_array()) return true;
    // Counting may stop at `min` only if nothing else needs the rest: an upper limit needs the
    // full count, and annotations need each matching index.
    bool all = max.has_value() || (ann && annotates);
    std::uint64_t count = 0;
    {
      Quiet q(c);
      for (std::size_t i = 0; i < v.size(); ++i) {
        Path cp{p, nullptr, i};
        bool ok = eval(*node, c, v[i], &cp, s, nullptr);
        if (c.aborted) return false;
        if (ok) {
          ++count;
          if (ann && annotates) ann->items.push_back(i);
          if (!all && count >= min) break;
        }
      }
    }
    if (count < min) {
      return fail(c, p, [&] {
        if (min == 1) return std::string("holds no item of the kind the schema requires");
        return fmt::format("holds fewer than {} items of the kind the schema requires", min);
      });
    }
    if (max && count > *max)
      return fail(c, p, [&] { return fmt::format("holds more than {} items of the kind the schema names", *max); });
    return true;
  }
};

// Needs a non-null `ann`, which eval guarantees because build sets `own_annotations` on the node
// together with this keyword. It must also run last, after the keywords whose records it reads.
struct UnevaluatedPropsKw final : Keyword {
  const Node* node = nullptr;
  bool check(Ctx& c, const json& v, const Path* p, const Scope* s, Annotations* ann) const override {
    if (!v.is_object()) return true;
    if (!ann->all_props) {
      for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string& key = it.key();
        if (ann->has_prop(key)) continue;
        Path cp{p, &key, 0};
        if (!eval(*node, c, *it, &cp, s, nullptr)) return false;
      }
    }
    // What was left over has now been checked here, so for an enclosing schema no member of this
    // object remains unevaluated.
    ann->all_props = true;
    return true;
  }
};

// The counterpart for arrays, with the same two conditions. Items covered by the prefix or
// recorded singly by "contains" are skipped.
struct UnevaluatedItemsKw final : Keyword {
  const Node* node = nullptr;
  bool check(Ctx& c, const json& v, const Path* p, const Scope* s, Annotations* ann) const override {
    if (!v.is_array()) return true;
    if (!ann->all_items) {
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (ann->has_item(i)) continue;
        Path cp{p, nullptr, i};
        if (!eval(*node, c, v[i], &cp, s, nullptr)) return false;
      }
    }
    ann->all_items = true;
    return true;
  }
};

// ---- compiling ----

const std::vector<std::pair<std::string, json>>& parsed_meta_schemas() {
  // Parsed once, at the first lookup, and shared by later compiles; C++ guarantees that the
  // initialisation of a local static runs only once even with several threads.
  static const std::vector<std::pair<std::string, json>> all = [] {
    std::vector<std::pair<std::string, json>> out;
    for (const auto& m : detail::meta_schemas()) out.emplace_back(std::string(m.uri), json::parse(m.text));
    return out;
  }();
  return all;
}

// A reference whose target is not compiled yet. `slot` is the address of the target field in the
// keyword that waits for it; the keyword is on the heap, so the address holds when its unique_ptr
// moves. `dynamic` is set only where drain must also decide whether the reference is dynamic.
struct Pending {
  const Node** slot;
  ResolvedUri target;
  Dialect dialect;
  DynamicRefKw* dynamic = nullptr;
};

// Works in two passes over a document: index records identifiers, anchors and settings, then
// node_for and build turn locations into nodes. References are queued and not followed during
// building; drain resolves them, which may load and index further documents. It writes into the
// Program and is needed only while compiling.
class Compiler {
 public:
  Compiler(Program& program, const Options& options) : P(program), opt(options) {}

  void compile_root(const json& schema) {
    Document& d = P.documents.emplace_back();
    // A copy, so the Program does not depend on the caller's object living on.
    d.value = schema;
    // Gives a schema without an identifier a base URI, so that its relative references can be
    // resolved. If the root declares an identifier, index renames this resource and keeps this URI
    // as a second name.
    Resource* r = new_resource("tovelo://schema/root.json", &d, "");
    Dialect dia = opt.default_dialect;
    std::uint8_t vocab = dialect_vocabularies(dia);
    if (schema.is_object()) {
      auto s = schema.find("$schema");
      if (s != schema.end()) {
        if (!s->is_string()) throw Failure{"\"$schema\" must be a string"};
        std::tie(dia, vocab) = dialect_info(s->get<std::string>(), 0);
      }
    }
    // Has to precede node_for, so that identifiers further down are known before a reference asks
    // for them.
    index(d, d.value, "", r->uri, dia, vocab, r, 0);
    P.root = node_for(d, "");
    drain();
    // Every dynamic anchor that a dynamic reference might pick must be compiled beforehand.
    bool changed = true;
    // Repeats until a pass finds nothing new, because compiling an anchor can queue references
    // whose documents bring more resources and anchors. Schemas without dynamic or recursive
    // references skip the loop.
    while (changed && uses_dynamic_) {
      changed = false;
      // Goes by index because the store may grow inside the loop. That would invalidate iterators
      // of a deque, while the reference `res` stays good.
      for (std::size_t i = 0; i < P.resource_store.size(); ++i) {
        Resource& res = P.resource_store[i];
        for (const auto& [name, ptr] : res.dynamic_anchors) {
          if (res.dynamic_nodes.count(name)) continue;
          res.dynamic_nodes.emplace(name, node_for(*res.doc, ptr));
          changed = true;
        }
        if (res.recursive_anchor && !res.root_node) {
          res.root_node = node_for(*res.doc, res.pointer);
          changed = true;
        }
      }
      drain();
    }
  }

 private:
  Program& P;
  const Options& opt;
  std::vector<Pending> pending_;
  bool uses_dynamic_ = false;

  Resource* new_resource(const std::string& uri, Document* d, const std::string& ptr) {
    Resource& r = P.resource_store.emplace_back();
    r.uri = uri;
    r.doc = d;
    r.pointer = ptr;
    // emplace leaves an existing entry alone, so the first resource registered under a URI keeps
    // it. The new resource is returned either way.
    P.resources.emplace(uri, &r);
    return &r;
  }

  // The built-in meta-schemas come first, so a registry entry cannot replace one of them. Null
  // means that the URI is unknown, and the callers turn that into an error.
  const json* find_document(std::string_view uri) const {
    for (const auto& [u, j] : parsed_meta_schemas())
      if (u == uri) return &j;
    if (opt.registry) return opt.registry->find(uri);
    return nullptr;
  }

  // Returns nothing for a URI that the dialect does not list and for the drafts without
  // vocabularies. The lists are separate because the same vocabulary has a different URI in each
  // dialect.
  static std::optional<std::uint8_t> vocabulary_bit(Dialect d, std::string_view uri) {
    static const std::pair<std::string_view, std::uint8_t> v2020[] = {
        {"https://json-schema.org/draft/2020-12/vocab/core", VCore},
        {"https://json-schema.org/draft/2020-12/vocab/applicator", VApplicator},
        {"https://json-schema.org/draft/2020-12/vocab/unevaluated", VUnevaluated},
        {"https://json-schema.org/draft/2020-12/vocab/validation", VValidation},
        {"https://json-schema.org/draft/2020-12/vocab/meta-data", VMeta},
        {"https://json-schema.org/draft/2020-12/vocab/format-annotation", VFormat},
        {"https://json-schema.org/draft/2020-12/vocab/content", VContent},
    };
    static const std::pair<std::string_view, std::uint8_t> v2019[] = {
        {"https://json-schema.org/draft/2019-09/vocab/core", VCore},
        {"https://json-schema.org/draft/2019-09/vocab/applicator", VApplicator},
        {"https://json-schema.org/draft/2019-09/vocab/validation", VValidation},
        {"https://json-schema.org/draft/2019-09/vocab/meta-data", VMeta},
        {"https://json-schema.org/draft/2019-09/vocab/format", VFormat},
        {"https://json-schema.org/draft/2019-09/vocab/content", VContent},
    };
    if (d == Dialect::Draft2020_12)
      for (const auto& [u, b] : v2020)
        if (u == uri) return b;
    if (d == Dialect::Draft2019_09)
      for (const auto& [u, b] : v2019)
        if (u == uri) return b;
    return std::nullopt;
  }

  // The dialect and vocabularies that a "$schema" URI names: a known dialect, or a meta-schema among
  // the known documents whose own "$schema" is one and whose "$vocabulary" says what is in use.
  std::pair<Dialect, std::uint8_t> dialect_info(const std::string& uri, int depth) {
    if (auto d = dialect_from_uri(uri)) return {*d, dialect_vocabularies(*d)};
    std::string_view key = strip_empty_fragment(uri);
    // The depth limit ends a chain of meta-schemas that name one another in a circle: from the
    // eighth step on nothing is looked up, and the dialect counts as unknown.
    const json* meta = depth < 8 ? find_document(key) : nullptr;
    if (!meta || !meta->is_object()) throw Failure{fmt::format("the dialect {} is not one this validator knows", quote_json(uri))};
    auto s = meta->find("$schema");
    if (s == meta->end() || !s->is_string() || s->get<std::string>() == uri)
      throw Failure{fmt::format("the dialect {} is not one this validator knows", quote_json(uri))};
    auto [base, vocab] = dialect_info(s->get<std::string>(), depth + 1);
    auto voc = meta->find("$vocabulary");
    if (voc != meta->end() && voc->is_object() && at_least(base, Dialect::Draft2019_09)) {
      // "$vocabulary" replaces the inherited set and does not add to it; core alone is always on.
      // Core and validation give 1 | 8 = 9. A known vocabulary is switched on even if marked
      // false, and an unknown one is an error only if marked true, meaning that it is required.
      vocab = VCore;
      for (auto it = voc->begin(); it != voc->end(); ++it) {
        if (auto b = vocabulary_bit(base, it.key())) {
          vocab |= *b;
        } else if (it->is_boolean() && it->get<bool>()) {
          throw Failure{fmt::format("the dialect {} needs the vocabulary {}, which this validator does not implement",
                                    quote_json(uri), quote_json(it.key()))};
        }
      }
    }
    return {base, vocab};
  }

  // Records identifiers, anchors, base URIs and dialects of every schema location in `j`.
  void index(Document& d, const json& j, const std::string& ptr, std::string base, Dialect dia, std::uint8_t vocab,
             Resource* res, std::uint32_t depth) {
    // Guards this recursion with the same limit that eval applies to its depth.
    if (depth > opt.limits.max_depth) throw Failure{"the schema nests too deeply"};
    // Boolean schemas are recorded too, so node_for finds their settings. They hold no identifiers
    // and no children. A value of some other kind is also recorded here and refused by build if it
    // is used as a schema.
    if (!j.is_object()) {
      d.locations.emplace(ptr, Location{base, dia, vocab, res});
      return;
    }
    bool old = !at_least(dia, Dialect::Draft2019_09);
    if (old) {
      auto r = j.find("$ref");
      if (r != j.end() && r->is_string()) {
        // Drafts up to 7 ignore everything beside "$ref", identifiers included.
        d.locations.emplace(ptr, Location{base, dia, vocab, res});
        return;
      }
    }
    // Looks for both spellings because an embedded "$schema" may change the dialect, and with it
    // the spelling that counts. The identifier itself is read further down, once the dialect is
    // settled.
    bool has_id = j.contains(dia == Dialect::Draft4 ? "id" : "$id") || j.contains("$id") || j.contains("id");
    // The "$schema" of a document's root has already been handled by compile_root or
    // load_document.
    if (!ptr.empty() && has_id) {
      auto s = j.find("$schema");
      if (s != j.end() && s->is_string()) std::tie(dia, vocab) = dialect_info(s->get<std::string>(), 0);
      old = !at_least(dia, Dialect::Draft2019_09);
    }
    auto idit = j.find(dia == Dialect::Draft4 ? "id" : "$id");
    if (idit != j.end() && idit->is_string() && (vocab & VCore)) {
      const std::string& id = idit->get_ref<const std::string&>();
      // In the older drafts an identifier such as "#item" only names this place, as "$anchor" does
      // later. It registers the anchor "item" and leaves the base URI alone.
      if (old && !id.empty() && id[0] == '#') {
        res->anchors.emplace(encoding::percent_decode(id.substr(1)), ptr);
      } else {
        ResolvedUri u = resolve_uri(base, id);
        if (res->doc == &d && res->pointer == ptr) {
          // The document's own root: the identifier names the same resource.
          res->uri = u.uri;
          P.resources.emplace(u.uri, res);
        } else {
          auto existing = P.resources.find(u.uri);
          // A location may be indexed again, from location_of under an ancestor; the resource it
          // already has is then used again.
          if (existing != P.resources.end() && existing->second->doc == &d && existing->second->pointer == ptr) {
            res = existing->second;
          } else {
            res = new_resource(u.uri, &d, ptr);
          }
        }
        // From here down, references and identifiers are resolved against the new URI.
        base = u.uri;
        if (old && !u.fragment.empty()) res->anchors.emplace(u.fragment, ptr);
      }
    }
    if (!old && (vocab & VCore)) {
      auto a = j.find("$anchor");
      if (a != j.end() && a->is_string()) res->anchors.emplace(a->get<std::string>(), ptr);
      if (dia == Dialect::Draft2020_12) {
        auto da = j.find("$dynamicAnchor");
        if (da != j.end() && da->is_string()) {
          res->dynamic_anchors.emplace(da->get<std::string>(), ptr);
          res->anchors.emplace(da->get<std::string>(), ptr);
        }
      } else {
        auto ra = j.find("$recursiveAnchor");
        // The flag counts only at the root of a resource; further down it is ignored.
        if (ra != j.end() && ra->is_boolean() && ra->get<bool>() && res->pointer == ptr) res->recursive_anchor = true;
      }
    }
    // Stored after the identifiers have been read, so the entry carries the new base and resource.
    // An entry that exists already is kept.
    d.locations.emplace(ptr, Location{base, dia, vocab, res});
    for_each_subschema(j, dia, vocab, [&](const json& child, const std::string& suffix) {
      index(d, child, ptr + suffix, base, dia, vocab, res, depth + 1);
    });
  }

  template <class F>
  static void for_each_subschema(const json& j, Dialect dia, std::uint8_t vocab, F&& f) {
    // Names the places where the dialect allows subschemas, and has to agree with the keywords
    // that build compiles. If one is left out here, identifiers and anchors below it are unknown
    // until a location there is asked for directly, so references to them may fail.
    bool d6 = at_least(dia, Dialect::Draft6), d7 = at_least(dia, Dialect::Draft7);
    bool d19 = at_least(dia, Dialect::Draft2019_09), d20 = dia == Dialect::Draft2020_12;
    bool app = vocab & VApplicator;
    // Accepts objects and booleans only. "items" can therefore be tried both as a single schema
    // and as a list, and just one of the two calls will act.
    auto single = [&](const char* k, bool active) {
      if (!active) return;
      auto it = j.find(k);
      if (it != j.end() && (it->is_object() || it->is_boolean())) f(*it, "/" + escape_token(k));
    };
    auto list = [&](const char* k, bool active) {
      if (!active) return;
      auto it = j.find(k);
      if (it != j.end() && it->is_array())
        for (std::size_t i = 0; i < it->size(); ++i) f((*it)[i], fmt::format("/{}/{}", k, i));
    };
    auto members = [&](const char* k, bool active) {
      if (!active) return;
      auto it = j.find(k);
      if (it != j.end() && it->is_object())
        for (auto m = it->begin(); m != it->end(); ++m)
          if (m->is_object() || m->is_boolean()) f(*m, fmt::format("/{}/{}", escape_token(k), escape_token(m.key())));
    };
    single("additionalItems", app && !d20);
    single("additionalProperties", app);
    single("items", app);
    list("items", app && !d20);
    list("prefixItems", app && d20);
    single("not", app);
    single("contains", app && d6);
    single("propertyNames", app && d6);
    single("if", app && d7);
    single("then", app && d7);
    single("else", app && d7);
    // In 2020-12 these depend on their own vocabulary bit, in 2019-09 on the applicator bit.
    single("unevaluatedItems", d20 ? (vocab & VUnevaluated) != 0 : (d19 && app));
    single("unevaluatedProperties", d20 ? (vocab & VUnevaluated) != 0 : (d19 && app));
    single("contentSchema", d19 && (vocab & VContent));
    list("allOf", app);
    list("anyOf", app);
    list("oneOf", app);
    members("properties", app);
    members("patternProperties", app);
    // Walked in each dialect, so identifiers under the older name are still found in a schema that
    // declares a newer draft.
    members("definitions", true);
    members("$defs", d19);
    members("dependentSchemas", app && d19);
    // Members in array form list names and not schemas; the type test in `members` passes over
    // them.
    members("dependencies", !d19);
  }

  // Usually a plain lookup. A reference may also point into a part that is no schema position,
  // such as a member under a made-up keyword, and such a place is indexed on demand.
  const Location& location_of(Document& d, const std::string& ptr) {
    auto it = d.locations.find(ptr);
    if (it != d.locations.end()) return it->second;
    // A location that no keyword of the dialect leads to: index it under its nearest known ancestor.
    std::string up = ptr;
    // Cuts off one step at a time: "/x/y/z", "/x/y", "/x" and at last the empty pointer of the
    // root. The nearest recorded ancestor supplies base, dialect, vocabularies and resource.
    while (!up.empty()) {
      up.resize(up.rfind('/'));
      auto a = d.locations.find(up);
      if (a != d.locations.end()) {
        Location anc = a->second;
        const json* j = at_pointer(d.value, ptr);
        if (!j) throw Failure{fmt::format("nothing is {} in the schema", where(ptr))};
        index(d, *j, ptr, anc.base, anc.dialect, anc.vocab, anc.resource, 0);
        return d.locations.at(ptr);
      }
    }
    throw Failure{fmt::format("nothing is {} in the schema", where(ptr))};
  }

  // Returns the node for a location and builds it the first time it is asked for. Throws Failure
  // if the pointer leads nowhere.
  const Node* node_for(Document& d, const std::string& ptr) {
    auto key = std::make_pair(static_cast<const Document*>(&d), ptr);
    auto found = P.node_at.find(key);
    if (found != P.node_at.end()) return found->second;
    const json* j = at_pointer(d.value, ptr);
    if (!j) throw Failure{fmt::format("nothing is {} in the schema", where(ptr))};
    const Location loc = location_of(d, ptr);
    Node& n = P.nodes.emplace_back();
    // Entered before build runs, so whatever reaches this location again gets the same node, even
    // if it is not finished yet.
    P.node_at.emplace(key, &n);
    n.resource = loc.resource;
    build(n, d, *j, ptr, loc);
    return &n;
  }

  // Resolves pending references one after another, so long chains of references cost no stack.
  void drain() {
    while (!pending_.empty()) {
      // Taken off the queue before node_for is called, because building may push new entries and
      // move the vector's storage.
      Pending pe = std::move(pending_.back());
      pending_.pop_back();
      auto [doc, ptr] = target_of(pe.target, pe.dialect);
      *pe.slot = node_for(*doc, ptr);
      if (pe.dynamic) {
        // The reference is dynamic only if its static target itself carries a "$dynamicAnchor" of
        // that name at that very place. Otherwise it acts as a plain reference.
        const Location& loc = doc->locations.at(ptr);
        auto it = loc.resource->dynamic_anchors.find(pe.dynamic->anchor);
        pe.dynamic->dynamic = it != loc.resource->dynamic_anchors.end() && it->second == ptr;
      }
    }
  }

  // Copies a known document into the Program and indexes it. Without a "$schema" of its own it
  // takes the dialect of the schema that refers to it. Returns null for an unknown URI, which
  // target_of reports.
  Resource* load_document(const std::string& uri, Dialect inherited) {
    const json* j = find_document(uri);
    if (!j) return nullptr;
    Document& d = P.documents.emplace_back();
    d.value = *j;
    Resource* r = new_resource(uri, &d, "");
    Dialect dia = inherited;
    std::uint8_t vocab = dialect_vocabularies(dia);
    if (j->is_object()) {
      auto s = j->find("$schema");
      if (s != j->end() && s->is_string()) std::tie(dia, vocab) = dialect_info(s->get<std::string>(), 0);
    }
    index(d, d.value, "", uri, dia, vocab, r, 0);
    return r;
  }

  // Turns a resolved reference into a document and a pointer. An empty fragment means the root of
  // the resource, one that begins with '/' is a pointer, and anything else is an anchor name.
  std::pair<Document*, std::string> target_of(const ResolvedUri& t, Dialect dia) {
    Resource* r = nullptr;
    auto it = P.resources.find(t.uri);
    if (it != P.resources.end()) r = it->second;
    else r = load_document(t.uri, dia);
    if (!r) throw Failure{fmt::format("the reference to {} names no schema this validator holds (nothing is fetched)", quote_json(t.uri))};
    if (t.fragment.empty()) return {r->doc, r->pointer};
    if (t.fragment[0] == '/') {
      // The pointer starts at the resource and not at the document: for a resource at "/$defs/a"
      // the fragment "/items" gives "/$defs/a/items".
      std::string ptr = r->pointer + t.fragment;
      if (!at_pointer(r->doc->value, ptr))
        throw Failure{fmt::format("the reference to {}#{} names nothing in that schema", quote_json(t.uri), t.fragment)};
      return {r->doc, ptr};
    }
    auto a = r->anchors.find(t.fragment);
    if (a == r->anchors.end())
      throw Failure{fmt::format("the reference to {}#{} names an anchor that schema does not have", quote_json(t.uri), t.fragment)};
    return {r->doc, a->second};
  }

  // Patterns are cached by their source text, so equal ones are compiled once and shared by
  // "pattern" and "patternProperties".
  std::shared_ptr<Regex> regex(const std::string& src) {
    auto it = P.regexes.find(src);
    if (it != P.regexes.end()) return it->second;
    std::string translated = translate_pattern(src);
    auto re = std::make_shared<Regex>();
    re->source = src;
    int err = 0;
    PCRE2_SIZE offset = 0;
    // PCRE2_UTF makes matching work on characters and not bytes. DOLLAR_ENDONLY keeps $ from
    // matching before a final newline, as in ECMA-262, and NEVER_BACKSLASH_C forbids \C, which
    // could stop in the middle of a character.
    re->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
                             PCRE2_UTF | PCRE2_DOLLAR_ENDONLY | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_NEVER_BACKSLASH_C, &err,
                             &offset, nullptr);
    if (!re->code) {
      PCRE2_UCHAR buf[256];
      pcre2_get_error_message(err, buf, sizeof buf);
      throw Failure{fmt::format("the pattern {} is not a regular expression this validator can use: {}", quote_json(src),
                                reinterpret_cast<const char*>(buf))};
    }
    // Compiled to machine code where PCRE2 can; the match limit holds for both ways of matching.
    pcre2_jit_compile(re->code, PCRE2_JIT_COMPLETE);
    P.regexes.emplace(src, re);
    return re;
  }

  // Accepts 2 and 2.0 alike; -1, 2.5 and values that are no numbers end the compile with the
  // keyword and its place.
  static std::uint64_t count_value(const json& v, std::string_view kw, const std::string& ptr) {
    if (is_integral(v) && as_long_double(v) >= 0) return static_cast<std::uint64_t>(as_long_double(v));
    throw Failure{fmt::format("\"{}\" {} must be a non-negative integer", kw, where(ptr))};
  }

  // Returns its argument, so a call can be used directly where the checked number is needed.
  static const json& number_value(const json& v, std::string_view kw, const std::string& ptr) {
    if (!v.is_number()) throw Failure{fmt::format("\"{}\" {} must be a number", kw, where(ptr))};
    return v;
  }

  static std::vector<std::string> string_list(const json& v, std::string_view kw, const std::string& ptr) {
    if (!v.is_array()) throw Failure{fmt::format("\"{}\" {} must be an array of strings", kw, where(ptr))};
    std::vector<std::string> out;
    for (const auto& e : v) {
      if (!e.is_string()) throw Failure{fmt::format("\"{}\" {} must be an array of strings", kw, where(ptr))};
      out.push_back(e.get<std::string>());
    }
    return out;
  }

  // Pointers built here must match those of for_each_subschema character for character, because
  // locations and nodes are found by this text. That is why keyword and key are escaped in both.
  static std::string sub(const std::string& ptr, std::string_view kw) { return ptr + "/" + escape_token(kw); }
  static std::string sub(const std::string& ptr, std::string_view kw, std::string_view key) {
    return ptr + "/" + escape_token(kw) + "/" + escape_token(key);
  }
  static std::string sub(const std::string& ptr, std::string_view kw, std::size_t i) {
    return fmt::format("{}/{}/{}", ptr, escape_token(kw), i);
  }

  void add_ref(Node& n, const std::string& ref, const Location& loc) {
    auto kw = std::make_unique<RefKw>();
    // Takes the address of `target` before the keyword is moved into the node. Only the unique_ptr
    // moves, so the address stays valid until drain writes to it.
    pending_.push_back(Pending{&kw->target, resolve_uri(loc.base, ref), loc.dialect, nullptr});
    n.keywords.push_back(std::move(kw));
  }

  // Translates one schema object into keywords. The order of the blocks is the order of
  // evaluation, so it also settles which error a value with several faults reports. Subschemas are
  // built at once through node_for, while references are only queued.
  void build(Node& n, Document& d, const json& j, const std::string& ptr, const Location& loc) {
    if (j.is_boolean()) {
      n.is_bool = true;
      n.value = j.get<bool>();
      return;
    }
    if (!j.is_object())
      throw Failure{fmt::format("the schema {} is neither an object nor a boolean", where(ptr))};
    const Dialect dia = loc.dialect;
    const std::uint8_t vocab = loc.vocab;
    const bool d6 = at_least(dia, Dialect::Draft6), d7 = at_least(dia, Dialect::Draft7);
    const bool d19 = at_least(dia, Dialect::Draft2019_09), d20 = dia == Dialect::Draft2020_12;
    const bool core = vocab & VCore, app = vocab & VApplicator, val = vocab & VValidation;
    const bool unev = d20 ? (vocab & VUnevaluated) != 0 : (d19 && app);

    // Null means that the keyword is absent or not in force. A keyword whose value is JSON null
    // still gives a pointer, so "const": null is honoured.
    auto get = [&](const char* k, bool active) -> const json* {
      if (!active) return nullptr;
      auto it = j.find(k);
      return it == j.end() ? nullptr : &*it;
    };

    if (!d19) {
      if (const json* r = get("$ref", true); r && r->is_string()) {
        add_ref(n, r->get<std::string>(), loc);
        // In these drafts "$ref" replaces everything beside it, so no further keyword is built.
        return;
      }
    }

    // "type" first, so that a value of the wrong kind is told so before anything else.
    if (const json* t = get("type", val)) {
      auto kw = std::make_unique<TypeKw>();
      auto add = [&](const json& name) {
        if (!name.is_string()) throw Failure{fmt::format("\"type\" {} must name types", where(ptr))};
        const std::string& s = name.get_ref<const std::string&>();
        static const std::pair<std::string_view, std::pair<std::uint8_t, const char*>> types[] = {
            {"null", {TNull, "null"}},          {"boolean", {TBool, "a boolean"}}, {"object", {TObject, "an object"}},
            {"array", {TArray, "an array"}},    {"number", {TNumber, "a number"}}, {"string", {TString, "a string"}},
            {"integer", {TInteger, "an integer"}},
        };
        for (const auto& [word, info] : types) {
          if (word == s) {
            // The bits add up over a list: ["string", "null"] gives 32 | 1 = 33.
            kw->mask |= info.first;
            kw->names.emplace_back(info.second);
            return;
          }
        }
        throw Failure{fmt::format("\"type\" {} names the unknown type {}", where(ptr), quote_json(s))};
      };
      if (t->is_array()) {
        for (const auto& e : *t) add(e);
      } else {
        add(*t);
      }
      n.keywords.push_back(std::move(kw));
    }

    if (d19 && core) {
      if (const json* r = get("$ref", true); r) {
        if (!r->is_string()) throw Failure{fmt::format("\"$ref\" {} must be a string", where(ptr))};
        add_ref(n, r->get<std::string>(), loc);
      }
      if (const json* r = get("$dynamicRef", d20)) {
        if (!r->is_string()) throw Failure{fmt::format("\"$dynamicRef\" {} must be a string", where(ptr))};
        auto kw = std::make_unique<DynamicRefKw>();
        ResolvedUri u = resolve_uri(loc.base, r->get<std::string>());
        // Only a plain name can be a dynamic anchor. With an empty fragment or a pointer `anchor`
        // stays empty, no keyword is handed to drain, and the reference works like "$ref".
        if (!u.fragment.empty() && u.fragment[0] != '/') kw->anchor = u.fragment;
        // Makes compile_root compile the dynamic anchors and recursive roots that validation may
        // jump to.
        uses_dynamic_ = true;
        pending_.push_back(Pending{&kw->target, u, dia, kw->anchor.empty() ? nullptr : kw.get()});
        n.keywords.push_back(std::move(kw));
      }
      if (const json* r = get("$recursiveRef", !d20)) {
        if (!r->is_string()) throw Failure{fmt::format("\"$recursiveRef\" {} must be a string", where(ptr))};
        auto kw = std::make_unique<RecursiveRefKw>();
        ResolvedUri u = resolve_uri(loc.base, r->get<std::string>());
        auto res = P.resources.find(u.uri);
        // Remembered only for a reference to a whole resource. If `home` stays null,
        // RecursiveRefKw simply uses its static target.
        if (u.fragment.empty() && res != P.resources.end()) kw->home = res->second;
        uses_dynamic_ = true;
        pending_.push_back(Pending{&kw->target, u, dia, nullptr});
        n.keywords.push_back(std::move(kw));
      }
    }

    if (const json* e = get("enum", val)) {
      if (!e->is_array()) throw Failure{fmt::format("\"enum\" {} must be an array", where(ptr))};
      auto kw = std::make_unique<EnumKw>();
      kw->values = *e;
      n.keywords.push_back(std::move(kw));
    }
    if (const json* e = get("const", val && d6)) {
      auto kw = std::make_unique<ConstKw>();
      kw->value = *e;
      n.keywords.push_back(std::move(kw));
    }
    auto bound = [&](const json& limit, bool upper, bool exclusive) {
      auto kw = std::make_unique<BoundKw>();
      kw->limit = limit;
      kw->upper = upper;
      kw->exclusive = exclusive;
      n.keywords.push_back(std::move(kw));
    };
    if (val) {
      if (const json* m = get("minimum", true)) {
        bool excl = false;
        if (!d6)
          if (const json* e = get("exclusiveMinimum", true)) excl = e->is_boolean() && e->get<bool>();
        bound(number_value(*m, "minimum", ptr), false, excl);
      }
      if (const json* m = get("maximum", true)) {
        bool excl = false;
        if (!d6)
          if (const json* e = get("exclusiveMaximum", true)) excl = e->is_boolean() && e->get<bool>();
        bound(number_value(*m, "maximum", ptr), true, excl);
      }
      if (d6) {
        if (const json* m = get("exclusiveMinimum", true)) bound(number_value(*m, "exclusiveMinimum", ptr), false, true);
        if (const json* m = get("exclusiveMaximum", true)) bound(number_value(*m, "exclusiveMaximum", ptr), true, true);
      }
      if (const json* m = get("multipleOf", true)) {
        number_value(*m, "multipleOf", ptr);
        // Rules out a zero or negative divisor here, so MultipleOfKw can divide without concern
        // for the sign or for zero.
        if (as_long_double(*m) <= 0) throw Failure{fmt::format("\"multipleOf\" {} must be greater than 0", where(ptr))};
        auto kw = std::make_unique<MultipleOfKw>();
        kw->divisor = *m;
        n.keywords.push_back(std::move(kw));
      }
      for (auto [name, upper] : {std::pair{"minLength", false}, std::pair{"maxLength", true}}) {
        if (const json* m = get(name, true)) {
          auto kw = std::make_unique<LengthKw>();
          kw->limit = count_value(*m, name, ptr);
          kw->upper = upper;
          n.keywords.push_back(std::move(kw));
        }
      }
      if (const json* m = get("pattern", true)) {
        if (!m->is_string()) throw Failure{fmt::format("\"pattern\" {} must be a string", where(ptr))};
        auto kw = std::make_unique<PatternKw>();
        kw->re = regex(m->get<std::string>());
        n.keywords.push_back(std::move(kw));
      }
      for (auto [name, upper, objects] : {std::tuple{"minItems", false, false}, std::tuple{"maxItems", true, false},
                                          std::tuple{"minProperties", false, true}, std::tuple{"maxProperties", true, true}}) {
        if (const json* m = get(name, true)) {
          auto kw = std::make_unique<CountKw>();
          kw->limit = count_value(*m, name, ptr);
          kw->upper = upper;
          kw->objects = objects;
          n.keywords.push_back(std::move(kw));
        }
      }
      if (const json* m = get("uniqueItems", true)) {
        if (!m->is_boolean()) throw Failure{fmt::format("\"uniqueItems\" {} must be a boolean", where(ptr))};
        // False asks for nothing, so no keyword is added.
        if (m->get<bool>()) n.keywords.push_back(std::make_unique<UniqueKw>());
      }
      if (const json* m = get("required", true)) {
        auto kw = std::make_unique<RequiredKw>();
        kw->names = string_list(*m, "required", ptr);
        if (!kw->names.empty()) n.keywords.push_back(std::move(kw));
      }
      if (const json* m = get("dependentRequired", d19)) {
        if (!m->is_object()) throw Failure{fmt::format("\"dependentRequired\" {} must be an object", where(ptr))};
        auto kw = std::make_unique<DependentRequiredKw>();
        for (auto it = m->begin(); it != m->end(); ++it)
          kw->rules.emplace_back(it.key(), string_list(*it, "dependentRequired", ptr));
        n.keywords.push_back(std::move(kw));
      }
    }

    if (const json* m = get("dependencies", !d19)) {
      if (!m->is_object()) throw Failure{fmt::format("\"dependencies\" {} must be an object", where(ptr))};
      // The older keyword mixes two kinds of rule. Arrays of names go to one check and schemas to
      // the other, and a check without rules is not added.
      auto req = std::make_unique<DependentRequiredKw>();
      auto sch = std::make_unique<DependentSchemasKw>();
      for (auto it = m->begin(); it != m->end(); ++it) {
        if (it->is_array()) req->rules.emplace_back(it.key(), string_list(*it, "dependencies", ptr));
        else sch->rules.emplace_back(it.key(), node_for(d, sub(ptr, "dependencies", it.key())));
      }
      if (!req->rules.empty()) n.keywords.push_back(std::move(req));
      if (!sch->rules.empty()) n.keywords.push_back(std::move(sch));
    }

    if (app) {
      // Builds the schemas of a list in order. An absent keyword gives an empty list, and a value
      // that is no array ends the compile.
      auto schema_list = [&](const char* k) {
        const json* m = get(k, true);
        std::vector<const Node*> out;
        if (!m) return out;
        if (!m->is_array()) throw Failure{fmt::format("\"{}\" {} must be an array of schemas", k, where(ptr))};
        for (std::size_t i = 0; i < m->size(); ++i) out.push_back(node_for(d, sub(ptr, k, i)));
        return out;
      };
      if (get("allOf", true)) {
        auto kw = std::make_unique<AllOfKw>();
        kw->nodes = schema_list("allOf");
        n.keywords.push_back(std::move(kw));
      }
      if (get("anyOf", true)) {
        auto kw = std::make_unique<AnyOfKw>();
        kw->nodes = schema_list("anyOf");
        n.keywords.push_back(std::move(kw));
      }
      if (get("oneOf", true)) {
        auto kw = std::make_unique<OneOfKw>();
        kw->nodes = schema_list("oneOf");
        n.keywords.push_back(std::move(kw));
      }
      if (get("not", true)) {
        auto kw = std::make_unique<NotKw>();
        kw->node = node_for(d, sub(ptr, "not"));
        n.keywords.push_back(std::move(kw));
      }
      // "then" and "else" have no effect without "if", so they are compiled only here.
      if (get("if", d7)) {
        auto kw = std::make_unique<IfKw>();
        kw->if_ = node_for(d, sub(ptr, "if"));
        if (get("then", true)) kw->then_ = node_for(d, sub(ptr, "then"));
        if (get("else", true)) kw->else_ = node_for(d, sub(ptr, "else"));
        n.keywords.push_back(std::move(kw));
      }
      if (const json* m = get("dependentSchemas", d19)) {
        if (!m->is_object()) throw Failure{fmt::format("\"dependentSchemas\" {} must be an object", where(ptr))};
        auto kw = std::make_unique<DependentSchemasKw>();
        for (auto it = m->begin(); it != m->end(); ++it)
          kw->rules.emplace_back(it.key(), node_for(d, sub(ptr, "dependentSchemas", it.key())));
        n.keywords.push_back(std::move(kw));
      }
      const json* props = get("properties", true);
      const json* pats = get("patternProperties", true);
      const json* addl = get("additionalProperties", true);
      // One of the three is enough to need the combined check, and they must share one object
      // because "additionalProperties" depends on what the others matched.
      if (props || pats || addl) {
        auto kw = std::make_unique<PropertiesKw>();
        if (props) {
          if (!props->is_object()) throw Failure{fmt::format("\"properties\" {} must be an object", where(ptr))};
          for (auto it = props->begin(); it != props->end(); ++it)
            kw->props.emplace(it.key(), node_for(d, sub(ptr, "properties", it.key())));
        }
        if (pats) {
          if (!pats->is_object()) throw Failure{fmt::format("\"patternProperties\" {} must be an object", where(ptr))};
          for (auto it = pats->begin(); it != pats->end(); ++it)
            kw->patterns.emplace_back(regex(it.key()), node_for(d, sub(ptr, "patternProperties", it.key())));
        }
        if (addl) kw->additional = node_for(d, sub(ptr, "additionalProperties"));
        n.keywords.push_back(std::move(kw));
      }
      if (get("propertyNames", d6)) {
        auto kw = std::make_unique<PropertyNamesKw>();
        kw->node = node_for(d, sub(ptr, "propertyNames"));
        n.keywords.push_back(std::move(kw));
      }
      {
        auto kw = std::make_unique<ItemsKw>();
        bool any = false;
        if (d20) {
          if (get("prefixItems", true)) {
            kw->prefix = schema_list("prefixItems");
            any = true;
          }
          if (get("items", true)) {
            // In 2020-12 "items" covers only what follows "prefixItems"; if that is absent the
            // prefix is empty and "items" covers the whole array.
            kw->rest = node_for(d, sub(ptr, "items"));
            any = true;
          }
        } else if (const json* items = get("items", true)) {
          any = true;
          if (items->is_array()) {
            kw->prefix = schema_list("items");
            // Before 2020-12 "additionalItems" counts only beside a list of item schemas. With a
            // single schema in "items" there is nothing left over, and it is ignored.
            if (get("additionalItems", true)) kw->rest = node_for(d, sub(ptr, "additionalItems"));
          } else {
            kw->rest = node_for(d, sub(ptr, "items"));
          }
        }
        if (any) n.keywords.push_back(std::move(kw));
      }
      if (get("contains", d6)) {
        auto kw = std::make_unique<ContainsKw>();
        kw->node = node_for(d, sub(ptr, "contains"));
        kw->annotates = d20;
        // The count limits belong to the validation vocabulary, although "contains" is an
        // applicator. Without them `min` stays 1 and there is no upper limit.
        if (d19 && val) {
          if (const json* m = get("minContains", true)) kw->min = count_value(*m, "minContains", ptr);
          if (const json* m = get("maxContains", true)) kw->max = count_value(*m, "maxContains", ptr);
        }
        n.keywords.push_back(std::move(kw));
      }
    }
    // Only once everything else in this schema has been looked at can "unevaluated" be told.
    if (unev) {
      if (get("unevaluatedProperties", true)) {
        auto kw = std::make_unique<UnevaluatedPropsKw>();
        kw->node = node_for(d, sub(ptr, "unevaluatedProperties"));
        n.keywords.push_back(std::move(kw));
        // Has to go together with the keyword: UnevaluatedPropsKw uses its record without a null
        // test, and only this flag makes eval supply one.
        n.own_annotations = true;
      }
      if (get("unevaluatedItems", true)) {
        auto kw = std::make_unique<UnevaluatedItemsKw>();
        kw->node = node_for(d, sub(ptr, "unevaluatedItems"));
        n.keywords.push_back(std::move(kw));
        n.own_annotations = true;
      }
    }
  }
};

}  // namespace
}  // namespace detail

// Compares the exact text after dropping an empty fragment. A URI that differs in any other way,
// even just in its scheme, is not recognised here and is then looked up as a custom meta-schema.
std::optional<Dialect> dialect_from_uri(std::string_view uri) {
  uri = strip_empty_fragment(uri);
  if (uri == "http://json-schema.org/draft-04/schema") return Dialect::Draft4;
  if (uri == "http://json-schema.org/draft-06/schema") return Dialect::Draft6;
  if (uri == "http://json-schema.org/draft-07/schema") return Dialect::Draft7;
  if (uri == "https://json-schema.org/draft/2019-09/schema") return Dialect::Draft2019_09;
  if (uri == "https://json-schema.org/draft/2020-12/schema") return Dialect::Draft2020_12;
  return std::nullopt;
}

// Uses the same key form as find, so a document added with an empty fragment is found without it
// and the other way round. Adding a URI again replaces the earlier document.
void Registry::add(std::string uri, nlohmann::json document) {
  std::string key(strip_empty_fragment(uri));
  documents_.insert_or_assign(std::move(key), std::move(document));
}

const nlohmann::json* Registry::find(std::string_view uri) const {
  auto it = documents_.find(strip_empty_fragment(uri));
  return it == documents_.end() ? nullptr : &it->second;
}

Validator::~Validator() = default;

std::expected<Validator, CompileError> Validator::compile(const nlohmann::json& schema, const Options& options) {
  try {
    auto program = std::make_shared<detail::Program>();
    program->limits = options.limits;
    program->match_context = pcre2_match_context_create(nullptr);
    if (!program->match_context) return std::unexpected(CompileError{"out of memory"});
    // Patterns come from schemas, and some need work that grows steeply with the text. These
    // limits end such a match with an error, which run_regex reports as Limit.
    pcre2_set_match_limit(program->match_context, options.limits.pattern_match_limit);
    pcre2_set_depth_limit(program->match_context, options.limits.pattern_depth_limit);
    pcre2_set_heap_limit(program->match_context, options.limits.pattern_heap_limit_kib);
    // Registers a function and not a stack, so each match gets the stack of its own thread
    // although the context is shared.
    pcre2_jit_stack_assign(program->match_context, &detail::thread_jit_stack, nullptr);
    detail::Compiler compiler(*program, options);
    compiler.compile_root(schema);
    return Validator(std::move(program));
  } catch (const Failure& f) {
    return std::unexpected(CompileError{f.message});
  } catch (const std::exception& e) {
    // Receives what the libraries throw, such as a JSON parse error or a failed allocation, so
    // those too come back as a CompileError.
    return std::unexpected(CompileError{e.what()});
  }
}

std::optional<ValidationError> Validator::validate(const nlohmann::json& value) const {
  detail::Ctx c(*program_);
  bool ok = detail::eval(*program_->root, c, value, nullptr, nullptr, nullptr);
  // Tested before the result, because an aborted run has no answer: its cause is reported in
  // preference to any mismatch found earlier.
  if (c.aborted) return c.abort_error;
  if (ok) return std::nullopt;
  if (c.error) return c.error;
  // Covers a false result for which no sentence was recorded, so the caller still receives an
  // error and never a success.
  return ValidationError{"", "does not match the schema"};
}

bool Validator::is_valid(const nlohmann::json& value) const {
  detail::Ctx c(*program_);
  // Spares building an error text that nobody reads. Aborts are recorded all the same, and a value
  // that could not be fully checked counts as not valid.
  c.want_error = false;
  bool ok = detail::eval(*program_->root, c, value, nullptr, nullptr, nullptr);
  return ok && !c.aborted;
}

}  // namespace tovelo_common::schema
