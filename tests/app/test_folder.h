// A fresh folder for one test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <cstdlib>

#include <unistd.h>

namespace zunta::app {

class TestFolder {
 public:
  explicit TestFolder(const std::string& suffix = "") {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("zunta-app-test-" + std::to_string(random()) + std::to_string(random()) + suffix);
    std::filesystem::create_directories(path_);
  }
  ~TestFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string readWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file or folder that cannot be changed while this lives: read-only rights, and for the
// superuser (whom rights do not bind) the immutable flag as well.
class Unwritable {
 public:
  explicit Unwritable(std::filesystem::path path) : path_(std::move(path)) {
    using std::filesystem::perms;
    std::filesystem::permissions(path_, perms::owner_read | perms::owner_exec | perms::group_read | perms::others_read);
    if (geteuid() == 0) immutable_ = std::system(("chattr +i '" + path_.string() + "' 2>/dev/null").c_str()) == 0;
  }
  ~Unwritable() {
    if (immutable_) (void)std::system(("chattr -i '" + path_.string() + "'").c_str());
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
  }
  Unwritable(const Unwritable&) = delete;
  Unwritable& operator=(const Unwritable&) = delete;

  // False when the superuser could not set the flag (a file system without it).
  bool holds() const { return geteuid() != 0 || immutable_; }

 private:
  std::filesystem::path path_;
  bool immutable_ = false;
};

}  // namespace zunta::app
