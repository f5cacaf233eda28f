/*
 * Checks how the app's embedded web files are looked up, decompressed and given their page policy.
 * Most tests compress a few small files into a table and pass it to resolve_in with a request
 * path, so they do not depend on what the build embedded. One test reads the built-in table
 * through resolve instead and recomputes its script hash from the decompressed script. Where the
 * path of the asset build tool is defined, the last test also runs that program on small sites and
 * compares its exit status and output file with what each page deserves.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "app/shell/app_config.hpp"
#include "app/shell/assets.hpp"
#include "common/crypto/crypto.hpp"
#include "common/encoding/base64.hpp"
#include "common/process/process.hpp"
#include "testing/support.hpp"

namespace assets = shell::assets;

namespace {

// The size variable carries the buffer's capacity into the encoder and the compressed length out
// of it. An empty input still gives a stream of at least one byte, so an empty file has non-empty
// packed data.
std::string brotli(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  // Cuts the unused tail, which would otherwise count as part of the compressed data.
  out.resize(size);
  return out;
}

// A table of the shape the build writes, over files given as (path, MIME, content).
class TestTable {
 public:
  TestTable(std::vector<std::tuple<std::string, std::string, std::string>> files, std::string hash)
      : files_(std::move(files)), hash_(std::move(hash)) {
    // All files are packed before the first entry is built. Growing packed_ later could move its
    // strings and leave a view into them dangling.
    for (auto& [path, mime, content] : files_) packed_.push_back(brotli(content));
    for (std::size_t i = 0; i < files_.size(); ++i)
      entries_.push_back({std::get<0>(files_[i]), std::get<1>(files_[i]), packed_[i], std::get<2>(files_[i]).size()});
  }
  // Built from the current members on each call, so a change made through entries() shows in the
  // next table.
  assets::Table table() const { return {entries_, hash_}; }
  // Lets a test damage one entry. Indexes follow the order of the files given to the constructor.
  std::vector<assets::Entry>& entries() { return entries_; }

 private:
  std::vector<std::tuple<std::string, std::string, std::string>> files_;
  std::vector<std::string> packed_;
  std::vector<assets::Entry> entries_;
  std::string hash_;
};

// Has the shape of a real script hash: 8 characters of prefix with the opening quote, 43 letters,
// one "=" and the closing quote make 53.
const std::string hash = "'sha256-" + std::string(43, 'A') + "='";

TestTable site() {
  // The object is constructed directly in the caller's variable, so its strings and entries are
  // not moved after the entries were made.
  return TestTable({{"index.html", "text/html", "<p>home</p>"},
                    {"settings.html", "text/html", "<p>settings</p>"},
                    {"help/index.html", "text/html", "<p>help</p>"},
                    {"assets/app.js", "text/javascript", "console.log(1)"},
                    {"assets/a b.css", "text/css", "p{}"},
                    {"assets/empty.txt", "text/plain", ""}},
                   hash);
}

}  // namespace

TEST(AssetsResolve, LookupOrderAndPercentEscapes) {
  TestTable t = site();
  struct Case {
    std::string_view path;
    std::string_view body;
  };
  // A miss is answered with the home page, so a body of "home" marks a path that matched no other
  // file. The empty file must give an empty body and not that fallback. The path with encoded
  // slashes shows that a leading slash is dropped even when it only appears after decoding.
  const Case cases[] = {
      {"/index.html", "<p>home</p>"},
      {"index.html", "<p>home</p>"},
      {"", "<p>home</p>"},
      {"/", "<p>home</p>"},
      {"///assets/app.js", "console.log(1)"},
      {"/settings", "<p>settings</p>"},            // with ".html"
      {"/help", "<p>help</p>"},                    // followed by "/index.html"
      {"/help/", "<p>help</p>"},
      {"/assets/a%20b.css", "p{}"},                // decoded before the lookup
      {"/assets/%61pp.js", "console.log(1)"},
      {"%2Fassets%2Fapp.js", "console.log(1)"},
      {"/assets/empty.txt", ""},
      {"/assets/missing.js", "<p>home</p>"},       // at last index.html
      {"/assets/app.js%", "<p>home</p>"},
      {"/assets/app.js?x=1", "<p>home</p>"},       // a query is not the resolver's to strip
      {"/ASSETS/APP.JS", "<p>home</p>"},           // paths are compared exactly
  };
  for (const Case& c : cases) {
    auto a = assets::resolve_in(t.table(), c.path);
    // Stops the test before an empty result would be dereferenced.
    ASSERT_TRUE(a) << c.path;
    EXPECT_EQ(a->bytes, c.body) << c.path;
  }
}

TEST(AssetsResolve, MimeAndPolicyOnlyForHtmlPages) {
  TestTable t = site();
  auto page = assets::resolve_in(t.table(), "/help");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime, "text/html");
  // The path has no extension, so the MIME type and the policy must come from the entry found,
  // help/index.html, and not from the request.
  EXPECT_EQ(page->csp, std::string(shell::content_security_policy) + "; script-src 'self' " + hash);
  // The first element names std::pair to give the list its type, which lets the second be a plain
  // braced pair.
  for (auto [path, mime] : {std::pair{"/assets/app.js", "text/javascript"}, {"/assets/a%20b.css", "text/css"}}) {
    auto a = assets::resolve_in(t.table(), path);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->mime, mime);
    EXPECT_FALSE(a->csp) << path;
  }
}

TEST(AssetsResolve, AnEmptyTableFindsNothingAndABrokenEntryIsNotServed) {
  // Even the fallback needs an index.html entry, so an empty table has no answer for any of these
  // paths.
  for (std::string_view path : {"", "/", "/index.html", "/x"}) EXPECT_FALSE(assets::resolve_in({}, path)) << path;

  TestTable t = site();
  // Entry 3 is assets/app.js with 14 bytes of content, so the table now claims 15.
  t.entries()[3].size += 1;  // the stored size no longer matches what decompresses
  // The index page is still intact here, yet it must not stand in: the fallback is for unknown
  // paths, not for a file that is found but broken.
  EXPECT_FALSE(assets::resolve_in(t.table(), "/assets/app.js"));
  t.entries()[4].brotli = "not brotli";
  EXPECT_FALSE(assets::resolve_in(t.table(), "/assets/a%20b.css"));
}

TEST(AssetsResolve, PagePolicyWithAndWithoutAHash) {
  // Without a hash no script-src is added, and scripts then fall under default-src.
  EXPECT_EQ(shell::page_policy(""), shell::content_security_policy);
  // The policy is written out in full, so a change to the shared constant fails here, while the
  // test of /help, which uses that constant, would follow it.
  EXPECT_EQ(shell::page_policy(hash),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
            "connect-src 'self' ipc: http://ipc.localhost; script-src 'self' " + hash);
}

// The table this build embeds: the page with the app's policy, its module script's hash, and
// every file whole.
TEST(AssetsBuiltIn, ThePageItsScriptAndItsHash) {
  const assets::Table& table = assets::built_in();
  if (table.entries.empty()) GTEST_SKIP() << "built without the web UI";
  auto page = assets::resolve("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime, "text/html");
  // The page's own meta tag carries the policy without the script hash; only the policy returned
  // beside the page adds it.
  EXPECT_NE(page->bytes.find(std::string("content=\"") + std::string(shell::content_security_policy) + "\""),
            std::string::npos);
  std::smatch m;
  // The match points into page->bytes, so the page must outlive m. The raw string needs its own
  // delimiter because the pattern itself contains a parenthesis followed by a quote.
  ASSERT_TRUE(std::regex_search(page->bytes, m, std::regex(R"re(<script type="module" crossorigin src="(/assets/index-[^"]+\.js)")re")));
  auto script = assets::resolve(m[1].str());
  ASSERT_TRUE(script);
  EXPECT_EQ(script->mime, "text/javascript");
  EXPECT_FALSE(script->csp);
  auto digest = tovelo_common::crypto::sha256(tovelo_common::crypto::bytes_of(script->bytes));
  // Hashes the decompressed bytes, which are what a browser would hash.
  std::string expected = "'sha256-" + tovelo_common::encoding::base64_encode(digest) + "'";
  EXPECT_EQ(table.script_hash, expected);
  // A SHA-256 digest is 32 bytes, or 44 base64 characters; 8 before and 1 after give 53.
  EXPECT_EQ(table.script_hash.size(), 53u);
  EXPECT_EQ(page->csp, shell::page_policy(expected));
  EXPECT_NE(script->bytes.find("//# sourceMappingURL=index-"), std::string::npos);

  int scripts = 0, styles = 0, maps = 0;
  for (const assets::Entry& e : table.entries) {
    auto a = assets::resolve(e.path);
    ASSERT_TRUE(a) << e.path;
    // A path that fell back to the index page would also resolve, so the size is compared with the
    // entry's own.
    EXPECT_EQ(a->bytes.size(), e.size) << e.path;
    scripts += e.mime == "text/javascript";
    styles += e.mime == "text/css";
    maps += e.path.ends_with(".js.map");
  }
  // The page, one script, one stylesheet and one source map. The map is counted by its path, and a
  // script count of 1 means it does not carry the script MIME type.
  EXPECT_EQ(table.entries.size(), 4u);
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(styles, 1);
  EXPECT_EQ(maps, 1);
}

#ifdef TOVELO_WEB_ASSETS_BIN
// The build tool refuses a page that the policy header would break.
TEST(WebAssetsTool, RefusesPagesThePolicyWouldBlock) {
  const std::string policy(shell::content_security_policy);
  // Puts the given markup after a correct policy tag, so a case built with it differs from the
  // good page only in its scripts.
  auto page = [&](std::string_view head) {
    return "<!doctype html><html><head><meta http-equiv=\"Content-Security-Policy\" content=\"" + policy + "\" />" +
           std::string(head) + "</head><body><div id=\"root\"></div></body></html>";
  };
  const std::string good = R"(<script type="module" crossorigin src="/assets/index-a.js"></script>)";
  struct Case {
    std::string name;
    std::string html;
    bool ok;
  };
  const Case cases[] = {
      {"the built shape", page(good), true},
      {"an inline script", page(good + "<script>alert(1)</script>"), false},
      {"a second script", page(good + R"(<script type="module" crossorigin src="/assets/index-a.js"></script>)"), false},
      {"a missing script", page(R"(<script type="module" crossorigin src="/assets/gone.js"></script>)"), false},
      {"no script", page(""), false},
      {"another policy", "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src *\" />" + good, false},
      {"no policy", good, false},
  };
  // A fresh directory for each case keeps a table written by one from being taken for the output
  // of the next.
  for (const Case& c : cases) {
    tovelo_testing::TempDir dir;
    std::filesystem::create_directories(dir / "web/assets");
    tovelo_testing::write_file(dir / "web/index.html", c.html);
    // Written for every case, so only the page that names gone.js refers to a script that is not
    // there.
    tovelo_testing::write_file(dir / "web/assets/index-a.js", "export {}\n");
    tovelo_common::process::Options o;
    o.program = TOVELO_WEB_ASSETS_BIN;
    o.args = {(dir / "table.cpp").string(), (dir / "web").string()};
    o.time_limit = std::chrono::seconds(60);
    auto r = tovelo_common::process::run(o);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->success(), c.ok) << c.name << ": " << r->err;
    // A refusal must also leave no table behind, or a build could go on with it.
    EXPECT_EQ(std::filesystem::exists(dir / "table.cpp"), c.ok) << c.name;
    if (c.ok) {
      std::string table = tovelo_testing::read_file(dir / "table.cpp");
      // The digest covers the file exactly as written above, with its final newline.
      auto digest = tovelo_common::crypto::sha256(tovelo_common::crypto::bytes_of("export {}\n"));
      EXPECT_NE(table.find("'sha256-" + tovelo_common::encoding::base64_encode(digest) + "'"), std::string::npos);
      EXPECT_NE(table.find("{\"assets/index-a.js\", \"text/javascript\""), std::string::npos);
    }
  }
}
#endif
