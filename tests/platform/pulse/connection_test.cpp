#include "platform/pulse/connection.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "test_support.h"

namespace kestrova::pulse {
namespace {

// Sets (or, with none, removes) an environment variable for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Started without a runtime folder (a session without XDG_RUNTIME_DIR) and with no server to
// find, the program looks and finds none, and leaves nothing of its own in the temporary
// folder: the client library made an empty pulse-* folder there at every start.
TEST(Connection, WithoutARuntimeFolderNothingIsLeftInTheTemporaryFolder) {
  testing::TempDir temporary;
  testing::TempDir home;
  const ScopedVariable variables[] = {{"TMPDIR", temporary.path().string()},
                                      {"HOME", home.path().string()},
                                      {"XDG_CONFIG_HOME", (home / "config").string()},
                                      {"XDG_RUNTIME_DIR", std::nullopt},
                                      {"PULSE_RUNTIME_PATH", std::nullopt},
                                      {"PULSE_SERVER", std::nullopt}};
  const auto connection = Connection::make({}, std::chrono::milliseconds(500));
  EXPECT_FALSE(connection->run([](Connection::Call&) {})) << "no server runs here";
  for (const auto& entry : std::filesystem::directory_iterator(temporary.path())) {
    ADD_FAILURE() << "left behind: " << entry.path();
  }
}

}  // namespace
}  // namespace kestrova::pulse
