// The test server's connection string: CAIRN_TEST_PG, else the file that
// CAIRN_TEST_PG_FILE names (written by the ctest fixture that starts it).
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace cairn_lite_test {

inline std::string TestPgConnStr() {
  if (const char* conn = std::getenv("CAIRN_TEST_PG"); conn != nullptr && *conn != '\0') {
    return conn;
  }
  const char* file = std::getenv("CAIRN_TEST_PG_FILE");
  if (file == nullptr) return "";
  std::ifstream in(file);
  std::string conn;
  std::getline(in, conn);
  return conn;
}

// Where CI runs the suite the server must be there: a missing one fails.
inline bool TestPgRequired() {
  const char* required = std::getenv("CAIRN_TEST_PG_REQUIRED");
  return required != nullptr && std::string(required) == "1";
}

}  // namespace cairn_lite_test

// Skips the test, saying why, when no test server runs; fails instead where
// one is required.
#define CAIRN_REQUIRE_TEST_PG(conn)                                                           \
  do {                                                                                        \
    (conn) = ::cairn_lite_test::TestPgConnStr();                                              \
    if ((conn).empty()) {                                                                     \
      if (::cairn_lite_test::TestPgRequired()) FAIL() << "no PostgreSQL test server";         \
      GTEST_SKIP() << "no PostgreSQL test server: run through ctest (scripts/pg-test-server " \
                      "starts one) or set CAIRN_TEST_PG to a connection string";              \
    }                                                                                         \
  } while (false)
