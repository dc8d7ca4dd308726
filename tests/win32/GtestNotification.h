// googletest's Notification without std::mutex, which the win32 thread model
// of MinGW's libstdc++ lacks. googletest uses it only to start threads of
// its own; these tests start none, so a spin on an atomic flag is enough.
#pragma once

#include <atomic>

namespace testing::internal {

class Notification {
 public:
  void Notify() { Notified.store(true); }
  void WaitForNotification() {
    while (!Notified.load()) {
    }
  }

 private:
  std::atomic<bool> Notified{false};
};

}  // namespace testing::internal
