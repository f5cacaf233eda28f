# Writes the header that the test build of the helper includes: the throwaway key sets.
file(READ ${DIR}/team_keyset.json TEAM_KEYSET)
file(READ ${DIR}/catalog_keyset.json CATALOG_KEYSET)
file(WRITE ${DIR}/helper_test_team.hpp
"#pragma once
namespace tovelo_helper_test {
inline constexpr const char* team_id = \"TESTTEAM01\";
inline constexpr const char* team_keyset = R\"TOVELO_KEYS(${TEAM_KEYSET})TOVELO_KEYS\";
inline constexpr const char* catalog_keyset = R\"TOVELO_KEYS(${CATALOG_KEYSET})TOVELO_KEYS\";
}
")
