#pragma once
// Readable names for the cases of a parameterised test: the case's printed form (each case
// type has a PrintTo) made into a test name, led by its index so that names stay unique.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace cobaltix::test {

struct ReadableCaseName {
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    std::string name = std::to_string(info.index);
    bool gap = true;
    for (char c : testing::PrintToString(info.param)) {
      if (std::isalnum(static_cast<unsigned char>(c))) {
        if (gap) name += '_';
        name += c;
        gap = false;
      } else {
        gap = true;
      }
    }
    return name;
  }
};

}  // namespace cobaltix::test
