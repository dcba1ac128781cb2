// One reader for every sysfs attribute: what the kernel writes, and what cannot be read.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/linux/SysfsAttribute.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

// Blanks, tabs and carriage returns are cut at both ends only, so a padded model name keeps the
// blanks between its words.
TEST(SysfsAttribute, ValueIsTheFirstLineWithoutTheBlanksAround) {
  struct Case {
    const char* name;
    std::string content;
    std::string expected;
  };
  const Case cases[] = {
      {"number", "1\n", "1"},
      {"device numbers", "8:17\n", "8:17"},
      {"padded SCSI vendor", "VALDREN \n", "VALDREN"},
      {"padded SCSI model keeps inner blanks", "Orlet Portable  \n", "Orlet Portable"},
      {"leading blanks", "  0x3a7c\n", "0x3a7c"},
      {"carriage return and tab", "Mains\t\r\n", "Mains"},
      {"no line feed", "Battery", "Battery"},
      {"only the first line", "first\nsecond\n", "first"},
      {"empty", "", ""},
      {"only a line feed", "\n", ""},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file, so the reader has to fetch the content anew on every
    // call.
    const std::string path = dir.Write("attribute", c.content);
    // Comparing with a filled optional keeps an empty attribute apart from an unreadable one: the
    // empty file must give an empty string, not nullopt.
    EXPECT_EQ(ReadSysfsAttribute(path), std::optional<std::string>(c.expected));
  }
}

TEST(SysfsAttribute, UnreadableIsNone) {
  test::TempDir dir;
  EXPECT_EQ(ReadSysfsAttribute(dir / "missing"), std::nullopt);
  // On Linux a directory can be opened for reading although reading from it fails, so a successful
  // open alone does not prove there is a value.
  std::filesystem::create_directory(dir / "folder");
  EXPECT_EQ(ReadSysfsAttribute(dir / "folder"), std::nullopt);
}

}  // namespace
}  // namespace cobaltix
