#include "app/support/qt_main_executor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <exception>

#include "kit/support/log.h"

namespace kestrova::app {

namespace {

// Work runs inside the Qt event loop, which must not see an exception.
void runGuarded(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    Log::app().error("unhandled error on the main thread: {}", e.what());
  } catch (...) {
    Log::app().error("unhandled error on the main thread");
  }
}

}  // namespace

QtMainExecutor::QtMainExecutor() : context_(std::make_unique<QObject>()) {}

QtMainExecutor::~QtMainExecutor() = default;

void QtMainExecutor::post(std::function<void()> work) {
  if (!work) return;
  QMetaObject::invokeMethod(context_.get(), [work = std::move(work)] { runGuarded(work); }, Qt::QueuedConnection);
}

void QtMainExecutor::postAfter(Duration delay, std::function<void()> work) {
  if (!work) return;
  if (delay < Duration::zero()) delay = Duration::zero();
  // Timers belong to the thread that starts them: start this one on the main thread.
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(delay);
  QObject* context = context_.get();
  post([context, milliseconds, work = std::move(work)] {
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, context, [work] { runGuarded(work); });
  });
}

bool QtMainExecutor::isMainThread() const { return QThread::currentThread() == context_->thread(); }

}  // namespace kestrova::app
