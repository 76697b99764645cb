#pragma once
// A file or folder as the system holds it, one type on each system so that
// the headers need none of the system's own: a descriptor on POSIX, a HANDLE
// on Windows (which is a pointer).
#include <cstdint>

namespace hm::platform {

#ifdef _WIN32
using NativeHandle = void*;
// INVALID_HANDLE_VALUE.
inline const NativeHandle kNoHandle = reinterpret_cast<NativeHandle>(static_cast<std::intptr_t>(-1));
#else
using NativeHandle = int;
inline constexpr NativeHandle kNoHandle = -1;
#endif

}  // namespace hm::platform
