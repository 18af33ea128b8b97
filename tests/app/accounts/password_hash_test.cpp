#include "accounts/password_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace zunta::app {
namespace {

TEST(Pbkdf2HmacSha256, MatchesPublishedVectors) {
  struct Case {
    std::string password, salt;
    std::uint32_t iterations;
    std::size_t length;
    const char* expected;
  };
  const Case cases[] = {
      {"password", "salt", 1, 32, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
      {"password", "salt", 2, 32, "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
      {"password", "salt", 4096, 32, "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
      // Two blocks, and a length that ends inside the second block.
      {"passwd", "salt", 1, 64,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"Password", "NaCl", 80000, 64,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
       "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
      // Zero bytes inside password and salt are data, not terminators.
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16, "89b69d0516f829893c696226650a8687"},
  };
  for (const auto& c : cases) {
    auto key = pbkdf2HmacSha256(c.password, c.salt, c.iterations, c.length);
    EXPECT_EQ(toHex(key.data(), key.size()), c.expected) << c.iterations << " iterations";
  }
}

TEST(PasswordHash, VerifiesOnlyTheRightPasswordAndKeepsItOutOfTheText) {
  const std::string salt = "0123456789abcdef";
  std::string stored = hashPassword("Zunta@510", salt, 1000);
  EXPECT_EQ(stored.rfind("pbkdf2-sha256$1000$", 0), 0u) << stored;
  EXPECT_EQ(stored.find("Zunta@510"), std::string::npos);
  EXPECT_TRUE(verifyPassword("Zunta@510", stored));
  for (const char* wrong : {"", "zunta@510", "Zunta@51", "Zunta@5100", "Zunta@510 "}) {
    EXPECT_FALSE(verifyPassword(wrong, stored)) << '"' << wrong << '"';
  }
  EXPECT_NE(hashPassword("Zunta@510", "another salt....", 1000), stored);
}

TEST(PasswordHash, RefusesStoredTextsOfAnyOtherForm) {
  // Each text differs from a valid one in one place only, so only the form can make it fail.
  std::string good = hashPassword("secret", "salt", 10);
  ASSERT_EQ(good, "pbkdf2-sha256$10$73616c74$" + good.substr(good.rfind('$') + 1));
  ASSERT_TRUE(verifyPassword("secret", good));
  std::string key = good.substr(good.rfind('$') + 1);
  const std::string malformed[] = {
      "",
      "secret",
      "pbkdf2-sha1$10$73616c74$" + key,
      "pbkdf2-sha256$0$73616c74$" + key,
      "pbkdf2-sha256$x10$73616c74$" + key,
      "pbkdf2-sha256$$73616c74$" + key,
      "pbkdf2-sha256$10$73616c7$" + key,    // odd number of salt digits
      "pbkdf2-sha256$10$73616c74$abcd",     // a key too short to mean anything
      "pbkdf2-sha256$10$73616c74",
      "pbkdf2-sha256$10$73616c74$" + key + "$00",
  };
  for (const auto& stored : malformed) EXPECT_FALSE(verifyPassword("secret", stored)) << stored;
}

TEST(PasswordHash, KeepsEarlierHashesAndAsksToUpgradeTheWeakerOnes) {
  // Written by the earlier hand-made implementation for "Zunta@510" (16-byte salt, 310000 rounds).
  const std::string earlier = hashPassword("Zunta@510", "0123456789abcdef", 310000);
  EXPECT_TRUE(verifyPassword("Zunta@510", earlier));
  EXPECT_TRUE(hashNeedsUpgrade(earlier));
  // The published vector, stored in this form, is what any correct PBKDF2 reads back.
  EXPECT_TRUE(verifyPassword("password", "pbkdf2-sha256$4096$73616c74$"
                                         "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"));
  const std::string current = hashNewPassword("Zunta@510");
  EXPECT_EQ(current.rfind("pbkdf2-sha256$" + std::to_string(kPasswordIterations) + "$", 0), 0u) << current;
  EXPECT_TRUE(verifyPassword("Zunta@510", current));
  EXPECT_FALSE(hashNeedsUpgrade(current));
  EXPECT_FALSE(hashNeedsUpgrade("not a hash"));
}

}  // namespace
}  // namespace zunta::app
