/*
 * Fills a buffer of the requested size from the operating system. On Windows this uses
 * BCryptGenRandom with the system-preferred generator, and getrandom elsewhere.
 */
#include "accounts/secure_random.h"

#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <cerrno>
#include <sys/random.h>
#endif

namespace zunta::app {

std::string secureRandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
#ifdef _WIN32
  NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()),
                                    static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) throw std::runtime_error("the system's random source failed");
#else
  std::size_t filled = 0;
  while (filled < count) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal. The loop
    // therefore retries on EINTR and resumes at the offset already filled.
    ssize_t got = getrandom(bytes.data() + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("the system's random source failed");
    }
    filled += static_cast<std::size_t>(got);
  }
#endif
  return bytes;
}

}  // namespace zunta::app
