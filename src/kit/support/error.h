#pragma once
// Base of every typed error of file, network and model operations. what() is the
// readable English sentence that the user or the log sees.
#include <stdexcept>
#include <string>

namespace kestrova {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kestrova
