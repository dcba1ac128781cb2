#pragma once
// A real temporary folder for a test, removed with everything in it at the end.
#include <filesystem>
#include <string>

namespace cobaltix::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return m_path; }
  std::string operator/(const std::string& name) const { return (m_path / name).string(); }
  // Writes text into a file below the folder (creating folders) and returns its path.
  std::string Write(const std::string& name, const std::string& text) const;

 private:
  std::filesystem::path m_path;
};

// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace cobaltix::test
