#include "studio/security.h"

#include <gtest/gtest.h>

namespace torvex::studio {
namespace {

// --listen warns of every address that is not one of the machine's own.
TEST(IsLoopback, TakesTheLoopbackAddressesAsWrittenAndNoName) {
  const struct {
    const char* address;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.1.2.3", true},
      {"localhost", true},
      {"::1", true},
      {"::ffff:127.0.0.1", true},
      {"0.0.0.0", false},
      {"::", false},
      {"192.168.1.5", false},
      {"::ffff:10.0.0.1", false},
      {"127.example.com", false},
      {"127.0.0.1.nip.io", false},
      {"", false},
      {"128.0.0.1", false},
      {"fe80::1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLoopback(c.address), c.loopback) << c.address;
}

}  // namespace
}  // namespace torvex::studio
