#include "app/support/qt_main_executor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace kestrova::app {
namespace {

using namespace std::chrono_literals;

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "test_app_support";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

TEST(QtMainExecutor, WorkFromOtherThreadsRunsOnTheEventLoopInOrder) {
  application();
  QtMainExecutor main;
  EXPECT_TRUE(main.isMainThread());

  std::vector<std::string> ran;  // touched on the main thread only
  bool allOnMain = true;
  std::thread worker([&] {
    EXPECT_FALSE(main.isMainThread());
    // Delayed work is due later than everything posted plainly, whatever the order.
    main.postAfter(1ms, [&] {
      allOnMain = allOnMain && main.isMainThread();
      ran.push_back("delayed");
      QCoreApplication::quit();
    });
    for (int i = 0; i < 3; ++i) {
      main.post([&, i] {
        allOnMain = allOnMain && main.isMainThread();
        ran.push_back("posted " + std::to_string(i));
      });
    }
    const int answer = syncOnMain(main, [&] { return main.isMainThread() ? 42 : 0; });
    main.post([&, answer] { ran.push_back("answer " + std::to_string(answer)); });
  });
  QCoreApplication::exec();
  worker.join();

  EXPECT_TRUE(allOnMain);
  EXPECT_EQ(ran, (std::vector<std::string>{"posted 0", "posted 1", "posted 2", "answer 42", "delayed"}));
}

TEST(QtMainExecutor, AnErrorInWorkIsLoggedAndTheLoopGoesOn) {
  application();
  testing::ScopedLogCapture log;
  QtMainExecutor main;
  bool after = false;
  main.post([] { throw std::runtime_error("boom"); });
  main.post([&] {
    after = true;
    QCoreApplication::quit();
  });
  QCoreApplication::exec();
  EXPECT_TRUE(after);
  EXPECT_TRUE(log->contains("unhandled error on the main thread: boom"));
}

}  // namespace
}  // namespace kestrova::app
