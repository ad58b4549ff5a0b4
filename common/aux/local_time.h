// The local date and time of a moment, the thread-safe way of each platform.
#pragma once

#include <ctime>

namespace tav {

// False when the moment cannot be shown (Windows' calendar ends with the
// year 3000, Linux's much later).
inline bool toLocalTime(std::time_t seconds, std::tm& local) {
#ifdef _WIN32
    return localtime_s(&local, &seconds) == 0;
#else
    return localtime_r(&seconds, &local) != nullptr;
#endif
}

}  // namespace tav
