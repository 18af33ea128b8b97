/*
 * Checks createShellShortcut against FakeShellLink, which records each COM-style call and can be
 * set to fail one call by name or to return a null object. A good run initialises COM and creates
 * the link. It sets the path, arguments and working folder, plus the description and icon when
 * given. It then gets the persist-file interface, saves, releases in reverse order and
 * uninitialises. Each failure must return its own text with the failing code in hex, after
 * releasing only what was obtained. The one platform step logged in a good run is making the
 * link's folder.
 */
#include "shortcut_writer.h"

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "fake_shell_link.h"
#include "text.h"

namespace zunta {
namespace {

using Calls = std::vector<std::string>;

constexpr int32_t kFail = static_cast<int32_t>(0x80004005);
constexpr int32_t kRpcChangedMode = static_cast<int32_t>(0x80010106);  // already in an MTA

class ShortcutWriter : public ::testing::Test {
 protected:
  // Target, arguments and working folder are fixed, while icon, description and link path can
  // change per test. A Failure that tests false means success.
  Failure write(const std::string& icon = "C:\\PF\\ZUNTA\\zunta.ico",
                const std::string& description = "ZUNTA Time Attendance",
                const std::string& linkPath = "C:\\Users\\a\\Desktop\\ZUNTA.lnk") {
    return createShellShortcut(platform, api, linkPath, "C:\\PF\\ZUNTA\\ZUNTA.exe", "--open",
                               "C:\\PF\\ZUNTA", icon, description);
  }
  testing::FakePlatform platform;
  testing::FakeShellLink api;
};

TEST_F(ShortcutWriter, SetsEverythingThenSavesAndReleasesInReverseOrder) {
  EXPECT_FALSE(write());
  EXPECT_EQ(api.calls, (Calls{"coInitializeEx(2)", "createShellLink", "setPath", "setArguments",
                              "setWorkingDirectory", "setDescription", "setIconLocation(0)",
                              "queryPersistFile", "save(remember)", "releasePersistFile",
                              "releaseShellLink", "coUninitialize"}));
  EXPECT_EQ(api.texts["setPath"], u"C:\\PF\\ZUNTA\\ZUNTA.exe");
  EXPECT_EQ(api.texts["setArguments"], u"--open");
  EXPECT_EQ(api.texts["setWorkingDirectory"], u"C:\\PF\\ZUNTA");
  EXPECT_EQ(api.texts["setDescription"], u"ZUNTA Time Attendance");
  EXPECT_EQ(api.texts["setIconLocation"], u"C:\\PF\\ZUNTA\\zunta.ico");
  EXPECT_EQ(api.savedPaths, Calls{"C:\\Users\\a\\Desktop\\ZUNTA.lnk"});
  // The link's folder is created before the save.
  EXPECT_EQ(platform.log, Calls{"mkdir C:\\Users\\a\\Desktop"});
}

// An empty description or icon skips its setter rather than setting an empty value.
TEST_F(ShortcutWriter, EmptyDescriptionAndIconMakeNoCalls) {
  EXPECT_FALSE(write("", ""));
  EXPECT_EQ(api.calls, (Calls{"coInitializeEx(2)", "createShellLink", "setPath", "setArguments",
                              "setWorkingDirectory", "queryPersistFile", "save(remember)",
                              "releasePersistFile", "releaseShellLink", "coUninitialize"}));
}

TEST_F(ShortcutWriter, AThreadInAnotherApartmentGoesOnWithoutUninitialising) {
  // A thread already in another apartment gets the changed-mode code. The writer goes on but must
  // not call coUninitialize, since that call initialised nothing.
  api.results["coInitializeEx"] = kRpcChangedMode;
  EXPECT_FALSE(write());
  EXPECT_EQ(api.calls.back(), "releaseShellLink");
  EXPECT_EQ(std::count(api.calls.begin(), api.calls.end(), "coUninitialize"), 0);
  api.calls.clear();
  api.results["coInitializeEx"] = 1;  // S_FALSE: already initialised, still ours to balance
  EXPECT_FALSE(write());
  EXPECT_EQ(api.calls.back(), "coUninitialize");
}

// One failing call per case; only tail, the calls from the failing one to the end, is compared.
struct FailureCase {
  const char* failing;  // call name in FakeShellLink::results
  int32_t hr;
  const char* message;
  Calls tail;  // the calls from the failing one to the end
};

TEST_F(ShortcutWriter, EachFailureGivesItsTextAndReleasesWhatWasObtained) {
  // The code follows a text naming the step, as eight upper-case hex digits: 0x80070057 at setPath
  // gives "shortcut COM call failed: 0x80070057". A failed create releases nothing but still
  // uninitialises, and a failed save releases both interfaces.
  const FailureCase cases[] = {
      {"createShellLink", kFail, "CoCreateInstance failed: 0x80004005",
       {"createShellLink", "coUninitialize"}},
      {"setPath", static_cast<int32_t>(0x80070057), "shortcut COM call failed: 0x80070057",
       {"setPath", "releaseShellLink", "coUninitialize"}},
      {"setArguments", kFail, "shortcut COM call failed: 0x80004005",
       {"setArguments", "releaseShellLink", "coUninitialize"}},
      {"setWorkingDirectory", kFail, "shortcut COM call failed: 0x80004005",
       {"setWorkingDirectory", "releaseShellLink", "coUninitialize"}},
      {"setDescription", kFail, "shortcut COM call failed: 0x80004005",
       {"setDescription", "releaseShellLink", "coUninitialize"}},
      {"setIconLocation", static_cast<int32_t>(0x8007000E), "SetIconLocation failed: 0x8007000E",
       {"setIconLocation(0)", "releaseShellLink", "coUninitialize"}},
      {"queryPersistFile", static_cast<int32_t>(0x80004002), "IPersistFile unavailable: 0x80004002",
       {"queryPersistFile", "releaseShellLink", "coUninitialize"}},
      {"save", static_cast<int32_t>(0x80070003), "shortcut save failed: 0x80070003",
       {"save(remember)", "releasePersistFile", "releaseShellLink", "coUninitialize"}},
  };
  for (const FailureCase& c : cases) {
    // A new fake per case, so a result set for one call does not carry into the next case.
    api = testing::FakeShellLink{};
    api.results[c.failing] = c.hr;
    EXPECT_EQ(write(), c.message) << c.failing;
    ASSERT_GE(api.calls.size(), c.tail.size());
    EXPECT_EQ(Calls(api.calls.end() - c.tail.size(), api.calls.end()), c.tail) << c.failing;
  }
}

// A success code with a null object still fails, reported with that code, here 0x00000000. A null
// persist file is never released, while the link is released once.
TEST_F(ShortcutWriter, NullObjectsWithSuccessCodesAreFailures) {
  api.nullLink = true;
  EXPECT_EQ(write(), "CoCreateInstance failed: 0x00000000");
  EXPECT_EQ(api.calls, (Calls{"coInitializeEx(2)", "createShellLink", "coUninitialize"}));

  api = testing::FakeShellLink{};
  api.nullPersistFile = true;
  EXPECT_EQ(write(), "IPersistFile unavailable: 0x00000000");
  EXPECT_EQ(api.calls.back(), "coUninitialize");
  EXPECT_EQ(std::count(api.calls.begin(), api.calls.end(), "releasePersistFile"), 0);
  EXPECT_EQ(std::count(api.calls.begin(), api.calls.end(), "releaseShellLink"), 1);
}

TEST_F(ShortcutWriter, ATextHoldingNulIsRefusedWithoutACall) {
  // The explicit lengths, 7 and 9, keep the embedded NUL. A NUL in the description fails before
  // setDescription. A NUL in the link path fails after every setter and the persist query, before
  // save. Both cases still release and uninitialise.
  EXPECT_EQ(write("C:\\PF\\ZUNTA\\zunta.ico", std::string("ZUNTA\0x", 7)),
            std::string(kTextHoldsNul));
  EXPECT_EQ(std::count(api.calls.begin(), api.calls.end(), "setDescription"), 0);
  EXPECT_EQ(api.calls.back(), "coUninitialize");

  api = testing::FakeShellLink{};
  EXPECT_EQ(write("C:\\PF\\ZUNTA\\zunta.ico", "d", std::string("C:\\x\0.lnk", 9)),
            std::string(kTextHoldsNul));
  EXPECT_EQ(api.calls, (Calls{"coInitializeEx(2)", "createShellLink", "setPath", "setArguments",
                              "setWorkingDirectory", "setDescription", "setIconLocation(0)",
                              "queryPersistFile", "releasePersistFile", "releaseShellLink",
                              "coUninitialize"}));
}

TEST_F(ShortcutWriter, AFolderThatCannotBeCreatedSurfacesAsTheSaveError) {
  // The folder's mkdir error is not what comes back: the save still runs, and its code, set here,
  // is the reported error.
  platform.failFolder["C:\\Users\\a\\Desktop"] = "mkdir C:\\Users\\a\\Desktop: Access is denied.";
  api.results["save"] = static_cast<int32_t>(0x80070003);
  EXPECT_EQ(write(), "shortcut save failed: 0x80070003");
}

}  // namespace
}  // namespace zunta
