// A file-size limit for this process, standing for a disk that takes only so many bytes: a
// write past it comes back short (SIGXFSZ is ignored meanwhile). The limit and the signal are
// as they were when the object goes.
#pragma once
#include <signal.h>
#include <sys/resource.h>

namespace fixture {

class file_size_limit {
  public:
    explicit file_size_limit(rlim_t most) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = most;
        set_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~file_size_limit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, SIG_DFL);
    }
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;

    // Whether the limit took.
    bool set() const { return set_; }

  private:
    rlimit saved_{};
    bool set_ = false;
};

}  // namespace fixture
