#pragma once
// GMime for the readers of raw messages: the library set up once per process, and its objects
// owned by smart pointers that drop their reference. Include only from sources compiled with
// GMime's flags.
#include <gmime/gmime.h>

#include <memory>
#include <mutex>

namespace backup {

inline void InitMimeOnce() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace backup
