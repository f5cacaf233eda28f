// The keychain item on a real Secret Service. Runs only inside the throwaway keyring that
// scripts/keyring-test starts (it sets TOVELO_KEYRING_TEST=1), so it never touches the keyring
// of the person running the tests; elsewhere it skips. Inside it, a keyring that cannot be
// reached is a failure: that keyring was started for this test.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/core/auth/auth.hpp"
#include "app/core/auth/secret_store.hpp"
#include "app/core/auth/stored.hpp"
#include "testing/memory_secret_store.hpp"

namespace {

using namespace core::auth;

class NoTransport final : public Transport {
 public:
  std::expected<Answer, AuthError> send(const Request&) override {
    return std::unexpected(AuthError::network("no connection"));
  }
};

TEST(AuthKeychainIntegrationTest, ItemRoundTripsThroughTheSecretService) {
  const char* marker = std::getenv("TOVELO_KEYRING_TEST");
  if (!marker || std::string(marker) != "1") GTEST_SKIP() << "run through scripts/keyring-test";
  KeychainStore store;
  auto cleared = store.clear();
  ASSERT_TRUE(cleared) << "the test's own Secret Service is not reachable: " << cleared.error().user_text();

  auto none = store.read();
  ASSERT_TRUE(none) << none.error().user_text();
  EXPECT_FALSE(*none);
  ASSERT_TRUE(store.clear());  // a missing item clears fine

  const std::string text = write_item(StoredAuth{"d", "k", Session{"\xC3\xA9@example.com", "t", "x"}});
  auto written = store.write(text);
  ASSERT_TRUE(written) << written.error().user_text();
  ASSERT_TRUE(store.write(text + " "));  // replaces, does not add a second item
  auto read = store.read();
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, text + " ");

  // The sign-in state over the real keychain keeps its identity across a restart.
  ASSERT_TRUE(store.clear());
  std::string device_id;
  {
    Auth auth(std::make_unique<KeychainStore>(), std::make_unique<NoTransport>());
    auto id = auth.identity();
    ASSERT_TRUE(id) << id.error().user_text();
    device_id = id->device_id;
  }
  Auth restarted(std::make_unique<KeychainStore>(), std::make_unique<NoTransport>());
  auto loaded = restarted.load();
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->device_id, device_id);
  ASSERT_TRUE(store.clear());
  EXPECT_FALSE(*store.read());
}

}  // namespace
