// The default client-authentication provider hands credentials out once.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "enterprise/common/security/client/client_auth.h"
#include "tests/enterprise/common/security/security_test_support.h"

using Security::ClientAuthHandler;

namespace {

// Checks that the default provider's handlers measure a user name and password, hand them out once
// and then refuse. The tests get handlers from Handler, ask for the size, and call GetCredentials
// with a buffer and an in-out size. A null user or password reaches CreateHandler as null, not as
// empty text. The UTF-16 copies die when Handler returns, so a handler that kept the pointers
// would read freed memory.
std::unique_ptr<ClientAuthHandler> Handler(std::int32_t kind, const char* user, const char* password) {
  const Common::UString u = user ? U(user) : Common::UString(), p = password ? U(password) : Common::UString();
  return std::unique_ptr<ClientAuthHandler>(Security::GetDefaultClientAuthProvider().CreateHandler(
      kind, nullptr, user ? u.c_str() : nullptr, password ? p.c_str() : nullptr));
}

}  // namespace

TEST(ClientAuth, LengthsAndSizeRules) {
  EXPECT_EQ(Security::GetDefaultClientAuthProvider().MaxCredentialsSize(), 64u);
  struct Row {
    const char* user;
    const char* password;
    std::uint32_t length;
  };
  // Lengths are in bytes, two per UTF-16 unit, with a zero unit after both texts: user and secret
  // give (4 + 1 + 6 + 1) * 2 = 24, and null counts like empty, 4.
  for (const Row& row : {Row{"u", "p", 8}, Row{"", "", 4}, Row{nullptr, nullptr, 4}, Row{"user", "secret", 24}}) {
    auto handler = Handler(0, row.user, row.password);
    EXPECT_EQ(handler->GetSize(), row.length);
    unsigned char buffer[128];
    std::memset(buffer, 0xEE, sizeof buffer);
    // One byte too few is refused with 2 and leaves the size alone. The refusal must not use up
    // the credentials, as the next call still gets them.
    std::uint32_t size = row.length - 1;
    EXPECT_EQ(handler->GetCredentials(nullptr, nullptr, buffer, &size), 2);
    EXPECT_EQ(size, row.length - 1);
    size = row.length;
    ASSERT_EQ(handler->GetCredentials(nullptr, nullptr, buffer, &size), 0);
    EXPECT_EQ(size, row.length);
    // The user's units and a zero unit, then the password's and a zero unit.
    Common::UString expected = U(row.user ? row.user : "");
    expected.push_back(0);
    expected += U(row.password ? row.password : "");
    expected.push_back(0);
    EXPECT_EQ(std::memcmp(buffer, expected.data(), row.length), 0);
    // A second hand-out finds nothing; the size stays as it was.
    size = sizeof buffer;
    EXPECT_EQ(handler->GetCredentials(nullptr, nullptr, buffer, &size), 2);
    EXPECT_EQ(handler->GetSize(), row.length);
  }
}

TEST(ClientAuth, KindsWithoutCredentials) {
  for (std::int32_t kind : {32, 64}) {
    auto handler = Handler(kind, "u", "p");
    EXPECT_EQ(handler->GetSize(), 0u);
    unsigned char buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::uint32_t size = 3;
    EXPECT_EQ(handler->GetCredentials(nullptr, nullptr, buffer, &size), 0);
    EXPECT_EQ(handler->GetCredentials(nullptr, nullptr, buffer, &size), 0);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(buffer[0], 1);
  }
  // Kind 5 is refused although 64 bytes would hold the 8 that u and p take.
  auto other = Handler(5, "u", "p");
  std::uint32_t size = 64;
  unsigned char buffer[64];
  EXPECT_EQ(other->GetCredentials(nullptr, nullptr, buffer, &size), 2);
}
