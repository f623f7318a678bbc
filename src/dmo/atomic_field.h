// Atomic access to plain fields of the object that another thread may touch (see the note on
// threads in video_fx_dmo.h).
#pragma once

#include <atomic>

namespace fx::dmo {

template <class T>
T LoadShared(const T& field) noexcept {
  return std::atomic_ref<T>(const_cast<T&>(field)).load();
}

template <class T>
void StoreShared(T& field, T value) noexcept {
  std::atomic_ref<T>(field).store(value);
}

}  // namespace fx::dmo
