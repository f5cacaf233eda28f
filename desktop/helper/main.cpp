// tovelo-helper: the admin helper daemon.

#include "common/build_config.hpp"
#include "helper/server/server.hpp"

#ifdef TOVELO_HELPER_TEST_TEAM
// The integration tests' build: trusts the throwaway keys made for this build tree instead.
#include "helper_test_team.hpp"
#endif

int main(int argc, char** argv) {
#ifdef TOVELO_HELPER_TEST_TEAM
  return tovelo_helper::server::helper_main(argc, argv, tovelo_helper_test::team_id, tovelo_helper_test::team_keyset,
                                            tovelo_helper_test::catalog_keyset);
#else
  return tovelo_helper::server::helper_main(argc, argv, tovelo_common::build_config::team_id,
                                            tovelo_common::build_config::team_keyset,
                                            tovelo_common::build_config::catalog_keyset);
#endif
}
