// HMAC-SHA-256 and the application-specific machine id made from it: the published HMAC
// vectors, systemd's own answer for this machine, and a machine id file that holds no id.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "common/HexText.h"
#include "common/MachineId.h"
#include "common/Sha256.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/CiSkip.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

// 32 hex digits without dashes, the form AppSpecificMachineId takes. The last test passes a
// shorter one and is refused.
constexpr char kAppId[] = "745fa92e35dd49feba61c33f4dc4ba5c";
constexpr char kSystemdId128[] = "/usr/bin/systemd-id128";

// Returns the MAC as capital hex, which is why the expected vectors are written in capitals. A
// failed call is reported here with its reason, and the comparison in the caller still runs.
std::string Mac(const std::vector<uint8_t>& key, const std::string& message) {
  std::array<uint8_t, kHmacSha256Bytes> mac{};
  const LibraryResult made =
      HmacSha256(key, std::span(reinterpret_cast<const uint8_t*>(message.data()), message.size()), mac);
  EXPECT_EQ(made, status::kSuccess) << made;
  return ToHex(mac);
}

// RFC 4231, cases 2 (a key shorter than a block) and 6 (longer: hashed first).
TEST(HmacSha256, PublishedVectors) {
  EXPECT_EQ(Mac({'J', 'e', 'f', 'e'}, "what do ya want for nothing?"),
            "5BDCC146BF60754E6A042426089575C75A003F089D2739839DEC58B964EC3843");
  // 131 bytes is more than the 64-byte block of SHA-256.
  EXPECT_EQ(Mac(std::vector<uint8_t>(131, 0xAA), "Test Using Larger Than Block-Size Key - Hash Key First"),
            "60E431591EE0B67F0D8A26AACBF5B77F8E0BC6213728C5140546040F0EE37F54");
}

TEST(AppSpecificMachineId, DerivedFromTheFile) {
  test::TempDir dir;
  std::string id;
  std::string why;
  // Worked out by hand with HMAC-SHA-256, then the version 4 and variant bits set.
  ASSERT_TRUE(AppSpecificMachineId(kAppId, id, why, dir.Write("machine-id", "0123456789abcdef0123456789abcdef\n")))
      << why;
  // The set bits can be seen in the result: the 13th digit is 4 for the version, and the 17th is
  // a, binary 1010, whose top two bits 10 mark the variant.
  EXPECT_EQ(id, "ab0bf684a643473aa75c9b722a5fa9b4");
  std::string other;
  // This id differs from the first in its last digit only, and the file has no newline at the end,
  // which is accepted too.
  ASSERT_TRUE(AppSpecificMachineId(kAppId, other, why, dir.Write("other-id", "0123456789abcdef0123456789abcdee")));
  EXPECT_NE(other, id) << "another machine, another id";
}

TEST(AppSpecificMachineId, SameAsSystemdOnThisMachine) {
  // Both the id file and the tool are needed, since the expected value comes from running the tool
  // on this very machine.
  if (!std::filesystem::exists(kMachineIdPath) || !std::filesystem::exists(kSystemdId128)) {
    COBALTIX_SKIP_OUTSIDE_CI("needs " << kMachineIdPath << " and " << kSystemdId128);
  }
  test::ChildProcess tool({kSystemdId128, "machine-id", std::string("--app-specific=") + kAppId});
  const test::ProgramResult result = tool.Wait();
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  std::string id;
  std::string why;
  // No path is passed, so the function reads its default file.
  ASSERT_TRUE(AppSpecificMachineId(kAppId, id, why)) << why;
  // The tool ends its output with a newline, which the id itself does not have.
  EXPECT_EQ(id + "\n", result.out);
}

struct NoIdCase {
  const char* name;
  const char* text;  // null: no file
  const char* why;   // the start of the reason
};

class AppSpecificMachineIdWithout : public testing::TestWithParam<NoIdCase> {};

TEST_P(AppSpecificMachineIdWithout, FailsWithWhy) {
  test::TempDir dir;
  // dir / "missing" only forms a path, so in that case there is no file to open.
  const std::string path = GetParam().text == nullptr ? dir / "missing" : dir.Write("machine-id", GetParam().text);
  // Starts with text in it to prove that a failure clears the id, so a caller that overlooks the
  // result is not left with an old one.
  std::string id = "left over";
  std::string why;
  EXPECT_FALSE(AppSpecificMachineId(kAppId, id, why, path));
  EXPECT_EQ(id, "");
  EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
}

// One newline after the id is allowed, a second one is not. The not_hex text has the right length
// and fails on its last character alone. Zeros are well-formed hex and are refused separately,
// with a reason of their own.
INSTANTIATE_TEST_SUITE_P(Cases, AppSpecificMachineIdWithout,
                         testing::Values(NoIdCase{"no_file", nullptr, "cannot be opened"},
                                         NoIdCase{"first_boot", "uninitialized\n", "no machine id in"},
                                         NoIdCase{"short", "0123456789abcdef\n", "no machine id in"},
                                         NoIdCase{"two_lines", "0123456789abcdef0123456789abcdef\n\n",
                                                  "no machine id in"},
                                         NoIdCase{"not_hex", "0123456789abcdef0123456789abcdeg\n", "no machine id in"},
                                         NoIdCase{"all_zeros", "00000000000000000000000000000000\n", "all zeros"}),
                         [](const testing::TestParamInfo<NoIdCase>& info) { return std::string(info.param.name); });

TEST(AppSpecificMachineId, RefusesAnAppIdOfAnotherForm) {
  test::TempDir dir;
  std::string id;
  std::string why;
  // The machine id file is a good one, so the refusal can only come from the app id, which has 8
  // digits instead of 32.
  EXPECT_FALSE(AppSpecificMachineId("745fa92e", id, why, dir.Write("machine-id", "0123456789abcdef0123456789abcdef")));
  EXPECT_FALSE(why.empty());
}

}  // namespace
}  // namespace cobaltix
