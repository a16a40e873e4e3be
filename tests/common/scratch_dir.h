// A private temporary folder, removed with all it holds when the object goes. It sits
// directly under /tmp so that host paths stay short: DOS names have little room.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace fixture {

class scratch_dir {
  public:
    scratch_dir() {
        char tmpl[] = "/tmp/vx-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("cannot make a temporary folder");
        path_ = tmpl;
    }
    ~scratch_dir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

  private:
    std::filesystem::path path_;
};

}  // namespace fixture
