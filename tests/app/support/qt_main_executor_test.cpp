/*
 * Checks that work handed over from another thread runs on the thread of Qt's event loop, and that
 * an exception in such work does not stop the loop. Each test queues work, enters exec() and
 * depends on a piece of that work calling quit(); without it the test would not return.
 */
#include <algorithm>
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
  // Qt refers to argc and argv for as long as the application lives, so they are static like the
  // application itself, which both tests share.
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
  int finished = 0;
  // Quits only once the delayed work and the last post have both run, since either may come last
  // and both refer to locals of this test.
  const auto finish = [&] {
    if (++finished == 2) QCoreApplication::quit();
  };
  std::thread worker([&] {
    EXPECT_FALSE(main.isMainThread());
    main.postAfter(1ms, [&] {
      allOnMain = allOnMain && main.isMainThread();
      ran.push_back("delayed");
      finish();
    });
    for (int i = 0; i < 3; ++i) {
      main.post([&, i] {
        allOnMain = allOnMain && main.isMainThread();
        ran.push_back("posted " + std::to_string(i));
      });
    }
    // Blocks the worker until the loop has run the call, so the answer is posted only afterwards;
    // 42 comes back only if the call ran on the main thread.
    const int answer = syncOnMain(main, [&] { return main.isMainThread() ? 42 : 0; });
    main.post([&, answer] {
      ran.push_back("answer " + std::to_string(answer));
      finish();
    });
  });
  QCoreApplication::exec();
  worker.join();

  EXPECT_TRUE(allOnMain);
  // Plain posts run in order; the delayed work runs once, wherever its deadline falls.
  std::vector<std::string> plain;
  for (const auto& r : ran) {
    if (r != "delayed") plain.push_back(r);
  }
  EXPECT_EQ(plain, (std::vector<std::string>{"posted 0", "posted 1", "posted 2", "answer 42"}));
  EXPECT_EQ(std::count(ran.begin(), ran.end(), "delayed"), 1);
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
