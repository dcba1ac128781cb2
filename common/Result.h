#pragma once
// A status code with a short detail that says where and why: each layer a failure passes
// through puts its own context in front ("segment 3 of 4 (offset 0x20000, 128 blocks): "
// + "drive reported ERR, error 04h"). The code keeps its designed number and type; the
// detail is for people (the command line, standard error, the system log).
#include <iosfwd>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "common/StatusCodes.h"

namespace cobaltix {

template <StatusCode Code>
class Result {
 public:
  Result(Code code = static_cast<Code>(0)) : m_code(code) {}    // NOLINT: a bare code is a result
  Result(status::AnySuccess) : m_code(static_cast<Code>(0)) {}  // NOLINT
  Result(Code code, std::string detail) : m_code(code), m_detail(std::move(detail)) {}

  Code code() const { return m_code; }
  int value() const { return ToInt(m_code); }
  const std::string& detail() const { return m_detail; }
  bool Succeeded() const { return status::Succeeded(m_code); }
  bool Failed() const { return status::Failed(m_code); }

  // Puts context in front of the detail: "where: detail" (or just "where").
  Result& Within(std::string_view where) {
    if (!where.empty()) m_detail = m_detail.empty() ? std::string(where) : std::string(where) + ": " + m_detail;
    return *this;
  }
  // The same failure's detail under another subsystem's code, for a layer that decides
  // its own code from a lower one's failure.
  template <StatusCode Other>
  Result<Other> As(Other code) const {
    return Result<Other>(code, m_detail);
  }

  friend bool operator==(const Result& result, Code code) { return result.m_code == code; }
  friend bool operator==(const Result& result, status::AnySuccess) { return ToInt(result.m_code) == 0; }
  friend std::ostream& operator<<(std::ostream& out, const Result& result) {
    out << result.m_code;
    if (!result.m_detail.empty()) out << " (" << result.m_detail << ")";
    return out;
  }

 private:
  Code m_code;
  std::string m_detail;
};

namespace status {
template <StatusCode Code>
bool Succeeded(const Result<Code>& result) {
  return result.Succeeded();
}
template <StatusCode Code>
bool Failed(const Result<Code>& result) {
  return result.Failed();
}
}  // namespace status

using DeviceResult = Result<DeviceStatus>;
using RunResult = Result<UpdateStatus>;
using HttpResult = Result<HttpStatus>;
using LibraryResult = Result<LibraryStatus>;
using RecordResult = Result<RecordStatus>;
using StepResult = Result<StepStatus>;

}  // namespace cobaltix
