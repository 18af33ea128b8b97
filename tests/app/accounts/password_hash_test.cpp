#include "accounts/password_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace zunta::app {
namespace {

std::string hexOf(const Sha256Digest& digest) { return toHex(digest.data(), digest.size()); }

struct DigestCase {
  std::string message;
  const char* expected;
};

TEST(Sha256, MatchesKnownDigests) {
  // FIPS 180 examples, plus the lengths around the padding boundary (55, 56 and 64 bytes).
  const DigestCase cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hexOf(sha256(c.message)), c.expected) << "message of " << c.message.size() << " bytes";
  }
}

TEST(HmacSha256, MatchesRfc4231) {
  struct Case {
    std::string key, message;
    const char* expected;
  };
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // A key longer than the block is hashed first.
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) EXPECT_EQ(hexOf(hmacSha256(c.key, c.message)), c.expected) << c.message;
}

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

}  // namespace
}  // namespace zunta::app
