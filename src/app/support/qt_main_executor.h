#pragma once
// The main thread of a Qt application as the program's MainExecutor: work posted from
// any thread runs on the thread of the Qt event loop, in posting order.
#include <functional>
#include <memory>

#include "kit/support/main_executor.h"

class QObject;

namespace kestrova::app {

class QtMainExecutor final : public MainExecutor {
 public:
  // Make and destroy it on the main thread, after the QCoreApplication exists. Work
  // still waiting when it is destroyed is dropped.
  QtMainExecutor();
  ~QtMainExecutor() override;
  QtMainExecutor(const QtMainExecutor&) = delete;
  QtMainExecutor& operator=(const QtMainExecutor&) = delete;

  void post(std::function<void()> work) override;
  void postAfter(Duration delay, std::function<void()> work) override;
  bool isMainThread() const override;

 private:
  std::unique_ptr<QObject> context_;
};

}  // namespace kestrova::app
