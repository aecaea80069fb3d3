// Owner tear-down of one member: release what it refers to, then drop it.
#pragma once

#include <memory>

namespace kl {

template <class T>
void ReleaseMember(std::shared_ptr<T>& member) {
  if (!member) return;
  member->Release();
  member.reset();
}

}  // namespace kl
