#pragma once
// Owns one file descriptor and closes it exactly once: when it goes out of scope, on Reset,
// or not at all once Release has handed it on (to fdopen, to a caller).
namespace cobaltix {

class CUniqueFd {
 public:
  CUniqueFd() = default;
  explicit CUniqueFd(int fd) : m_fd(fd) {}
  ~CUniqueFd();
  CUniqueFd(CUniqueFd&& other) noexcept;
  CUniqueFd& operator=(CUniqueFd&& other) noexcept;
  CUniqueFd(const CUniqueFd&) = delete;
  CUniqueFd& operator=(const CUniqueFd&) = delete;

  bool Valid() const { return m_fd >= 0; }
  int Get() const { return m_fd; }
  // Gives the descriptor up without closing it.
  int Release();
  // Closes now and says whether close() succeeded (errno says why not): after writing a
  // file, a failed close can mean lost data, which a destructor could not report.
  bool Close();
  // Closes the descriptor held, if any, and takes fd.
  void Reset(int fd = -1);

 private:
  int m_fd = -1;
};

}  // namespace cobaltix
