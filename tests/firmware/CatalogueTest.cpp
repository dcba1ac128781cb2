// The catalogue lookup on real files in a temporary firmware folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "firmware/FirmwareCatalogue.h"
#include "tests/firmware/DeviceRecord.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

using test::MakeDeviceRecord;
using test::TempDir;

// Model comparison is exact, so a row that expects a match has to spell this string in its
// catalogue down to case and inner blanks: Valdren Orlet-2T or a second blank after VALDREN
// already misses.
const char kModel[] = "VALDREN ORLET-2T";
// Marker texts that take the place of a catalogue in a row. They are compared by content with the
// row's std::string and never written to disk: this one leaves out the folder together with its
// images, the next one leaves out just Orlet.ini.
const char kNoFolder[] = "<no folder>";
const char kNoFile[] = "<no catalogue>";
// Sits exactly on the length limit of the model field. With XYZ appended the value has 43
// characters and would equal this one if it were cut to 40, which is the false match the over-long
// rows rule out.
const std::string k40 = "VALDREN ORLET-2T 0123456789 ABCDEFGHIJKL";  // exactly 40 characters

// A catalogue whose first 10,000 entries name other models, so the device is at 10000.
std::string FiveDigitCatalogue() {
  // Numbering must run without a gap, because the search ends at the first missing entry and would
  // then never reach 10000.
  std::string text = "[Firmware]\n";
  for (int n = 0; n < 10000; ++n) {
    char line[64];
    // The width of 4 is a minimum: 7 gives 0007model=OTHER 7, while the entry added after the loop
    // has five digits. The longest line, for 9999, takes 21 characters and fits the buffer easily.
    std::snprintf(line, sizeof line, "%04dmodel=OTHER %d\n", n, n);
    text += line;
  }
  // The filler entries have just a model; this last one alone carries the newest revision, the
  // updatable revision 0102 and the image, so a find proves that the search got past 9999.
  return text + "10000model=VALDREN ORLET-2T\n10000rev=0105\n10000rev0000=0102\n10000=five.bin\n";
}

// Rows fill this aggregate by position, so a new field belongs at the end, or every row has to
// change with it.
struct CatalogueCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores; googletest rejects other names.
  const char* name;
  std::string catalogue;            // Orlet.ini, or kNoFolder / kNoFile
  std::vector<std::string> images;  // files placed in the firmware folder (or "../x" beside it)
  std::string model;
  std::string revision;
  // FWCAT_UNSUPPORTED stands for a model that is not found or has no newest revision, FWCAT_LATEST
  // for a device already at the newest one, and FWCAT_NO_PATH for a known model without a usable
  // image for the device's revision.
  int expected;
  std::string expectedImage;  // relative to the firmware folder, for FWCAT_FOUND
};

// Newest revision 0105, with updates offered from 0101 and 0102. A device at 0100 therefore gets
// FWCAT_NO_PATH, not FWCAT_UNSUPPORTED: its model is known, its revision is not listed.
const std::string kBasic =
    "[Firmware]\n0000model=VALDREN ORLET-2T\n0000rev=0105\n0000rev0000=0101\n0000rev0001=0102\n0000=orlet.bin\n";

// Refusal rows mostly put the image in place, so a missing file cannot be the reason for the
// result. The name of 250 characters stays under the Linux limit of 255 for a file name and can
// really be created. In the duplicate row entry 0000 lists 0101 alone, so a device at 0102 gets
// FWCAT_NO_PATH although entry 0001 would serve it. The NUL row gives its string an explicit
// length of 5, since a plain literal would end at the NUL.
std::vector<CatalogueCase> Cases() {
  return {
      {"found", kBasic, {"orlet.bin"}, kModel, "0102", FWCAT_FOUND, "orlet.bin"},
      {"found_first_of_list", kBasic, {"orlet.bin"}, kModel, "0101", FWCAT_FOUND, "orlet.bin"},
      {"no_folder", kNoFolder, {}, kModel, "0102", FWCAT_UNSUPPORTED, ""},
      {"no_catalogue_file", kNoFile, {"orlet.bin"}, kModel, "0102", FWCAT_UNSUPPORTED, ""},
      {"model_not_listed", kBasic, {"orlet.bin"}, "VALDREN ORLET-4T", "0102", FWCAT_UNSUPPORTED, ""},
      {"gap_in_entries_stops_search",
       "[Firmware]\n0000model=A\n0000rev=1\n0001model=B\n0001rev=1\n"
       "0003model=VALDREN ORLET-2T\n0003rev=0105\n0003rev0000=0102\n0003=orlet.bin\n",
       {"orlet.bin"},
       kModel,
       "0102",
       FWCAT_UNSUPPORTED,
       ""},
      {"empty_model_ends_list",
       "[Firmware]\n0000model=\n0001model=VALDREN ORLET-2T\n0001rev=0105\n0001rev0000=0102\n0001=orlet.bin\n",
       {"orlet.bin"},
       kModel,
       "0102",
       FWCAT_UNSUPPORTED,
       ""},
      {"duplicate_model_first_decides",
       "[Firmware]\n0000model=VALDREN ORLET-2T\n0000rev=0105\n0000rev0000=0101\n0000=old.bin\n"
       "0001model=VALDREN ORLET-2T\n0001rev=0105\n0001rev0000=0102\n0001=orlet.bin\n",
       {"old.bin", "orlet.bin"},
       kModel,
       "0102",
       FWCAT_NO_PATH,
       ""},
      {"later_entry_for_other_model",
       "[Firmware]\n0000model=OTHER\n0000rev=9\n0001model=VALDREN ORLET-2T\n0001rev=0105\n0001rev0000=0102\n"
       "0001=orlet.bin\n",
       {"orlet.bin"},
       kModel,
       "0102",
       FWCAT_FOUND,
       "orlet.bin"},
      {"latest_also_listed_as_updatable",
       "[Firmware]\n0000model=VALDREN ORLET-2T\n0000rev=0105\n0000rev0000=0105\n0000=orlet.bin\n",
       {"orlet.bin"},
       kModel,
       "0105",
       FWCAT_LATEST,
       ""},
      {"revision_not_in_list", kBasic, {"orlet.bin"}, kModel, "0100", FWCAT_NO_PATH, ""},
      {"no_revision_list",
       "[Firmware]\n0000model=VALDREN ORLET-2T\n0000rev=0105\n0000=orlet.bin\n",
       {"orlet.bin"},
       kModel,
       "0102",
       FWCAT_NO_PATH,
       ""},
      {"gap_in_revision_list",
       "[Firmware]\n0000model=VALDREN ORLET-2T\n0000rev=0105\n0000rev0000=0101\n0000rev0002=0102\n0000=orlet.bin\n",
       {"orlet.bin"},
       kModel,
       "0102",
       FWCAT_NO_PATH,
       ""},
      {"newest_revision_absent",
       "[Firmware]\n0000model=VALDREN ORLET-2T\n0000rev0000=0102\n0000=orlet.bin\n",
       {"orlet.bin"},
       kModel,
       "0102",
       FWCAT_UNSUPPORTED,
       ""},
      {"newest_revision_empty",
       "[Firmware]\n0000model=VALDREN ORLET-2T\n0000rev=\n0000rev0000=0102\n0000=orlet.bin\n",
       {"orlet.bin"},
       kModel,
       "0102",
       FWCAT_UNSUPPORTED,
       ""},
      {"image_key_absent",
       "[Firmware]\n0000model=VALDREN ORLET-2T\n0000rev=0105\n0000rev0000=0102\n",
       {"orlet.bin"},
       kModel,
       "0102",
       FWCAT_NO_PATH,
       ""},
      {"image_key_empty",
       "[Firmware]\n0000model=VALDREN ORLET-2T\n0000rev=0105\n0000rev0000=0102\n0000=\n",
       {"orlet.bin"},
       kModel,
       "0102",
       FWCAT_NO_PATH,
       ""},
      {"image_file_missing", kBasic, {}, kModel, "0102", FWCAT_NO_PATH, ""},
      {"keys_in_other_case",
       "[FIRMWARE]\n0000MODEL=VALDREN ORLET-2T\n0000Rev=0105\n0000REV0000=0102\n0000=orlet.bin\n",
       {"orlet.bin"},
       kModel,
       "0102",
       FWCAT_FOUND,
       "orlet.bin"},
      {"model_value_in_other_case",
       "[Firmware]\n0000model=Valdren Orlet-2T\n0000rev=0105\n0000rev0000=0102\n0000=orlet.bin\n",
       {"orlet.bin"},
       kModel,
       "0102",
       FWCAT_UNSUPPORTED,
       ""},
      {"revision_value_in_other_case",
       "[Firmware]\n0000model=VALDREN ORLET-2T\n0000rev=0105a\n0000rev0000=0102A\n0000=orlet.bin\n",
       {"orlet.bin"},
       kModel,
       "0102a",
       FWCAT_NO_PATH,
       ""},
      {"blanks_around_values",
       "[Firmware]\n0000model =  VALDREN ORLET-2T  \n0000rev=\t0105 \n0000rev0000=  0102\n0000 =  orlet.bin \n",
       {"orlet.bin"},
       kModel,
       "0102",
       FWCAT_FOUND,
       "orlet.bin"},
      {"inner_blank_must_match",
       "[Firmware]\n0000model=VALDREN ORLET-2T\n0000rev=0105\n0000rev0000=0102\n0000=orlet.bin\n",
       {"orlet.bin"},
       "VALDREN  ORLET-2T",
       "0102",
       FWCAT_UNSUPPORTED,
       ""},
      // A value longer than its field would match by its first characters once cut.
      {"over_long_model_never_matches",
       "[Firmware]\n0000model=" + k40 + "XYZ\n0000rev=0105\n0000rev0000=0102\n0000=orlet.bin\n",
       {"orlet.bin"},
       k40,
       "0102",
       FWCAT_UNSUPPORTED,
       ""},
      {"over_long_revisions_never_match",
       "[Firmware]\n0000model=" + k40 + "\n0000rev=01050000EXTRA\n0000rev0000=01020000EXTRA\n0000=orlet.bin\n",
       {"orlet.bin"},
       k40,
       "01020000",
       FWCAT_NO_PATH,
       ""},
      {"over_long_newest_revision_is_not_latest",
       "[Firmware]\n0000model=" + k40 + "\n0000rev=0105000099\n0000=orlet.bin\n",
       {"orlet.bin"},
       k40,
       "01050000",
       FWCAT_NO_PATH,
       ""},
      {"values_of_exactly_their_field_match",
       "[Firmware]\n0000model=" + k40 + "\n0000rev=01050000\n0000rev0000=01020000\n0000=orlet.bin\n",
       {"orlet.bin"},
       k40,
       "01020000",
       FWCAT_FOUND,
       "orlet.bin"},
      {"control_character_in_model_never_matches",
       "[Firmware]\n0000model=VALDREN\x01ORLET-2T\n0000rev=0105\n0000rev0000=0102\n0000=orlet.bin\n",
       {"orlet.bin"},
       "VALDREN\x01ORLET-2T",
       "0102",
       FWCAT_UNSUPPORTED,
       ""},
      // The name would report orlet.bin<NUL>.txt and open orlet.bin.
      {"nul_in_image_name_never_names_a_file",
       "[Firmware]\n0000model=VALDREN ORLET-2T\n0000rev=0105\n0000rev0000=0102\n0000=orlet.bin" +
           std::string("\0.txt", 5) + "\n",
       {"orlet.bin"},
       kModel,
       "0102",
       FWCAT_NO_PATH,
       ""},
      {"control_character_in_image_name_never_names_a_file",
       "[Firmware]\n0000model=VALDREN ORLET-2T\n0000rev=0105\n0000rev0000=0102\n0000=orlet\x1b.bin\n",
       {"orlet\x1b.bin"},
       kModel,
       "0102",
       FWCAT_NO_PATH,
       ""},
      {"five_digit_entry_numbers", FiveDigitCatalogue(), {"five.bin"}, kModel, "0102", FWCAT_FOUND, "five.bin"},
      {"image_in_subfolder",
       "[Firmware]\n0000model=VALDREN ORLET-2T\n0000rev=0105\n0000rev0000=0102\n0000=orlet/2t.bin\n",
       {"orlet/2t.bin"},
       kModel,
       "0102",
       FWCAT_FOUND,
       "orlet/2t.bin"},
      // Image names that would reach outside the firmware folder are refused even when the file exists.
      {"image_outside_folder_refused",
       "[Firmware]\n0000model=VALDREN ORLET-2T\n0000rev=0105\n0000rev0000=0102\n0000=../outside.bin\n",
       {"../outside.bin"},
       kModel,
       "0102",
       FWCAT_NO_PATH,
       ""},
      {"image_dotdot_inside_refused",
       "[Firmware]\n0000model=VALDREN ORLET-2T\n0000rev=0105\n0000rev0000=0102\n0000=sub/../orlet.bin\n",
       {"orlet.bin", "sub/x"},
       kModel,
       "0102",
       FWCAT_NO_PATH,
       ""},
      {"absolute_image_refused",
       "[Firmware]\n0000model=VALDREN ORLET-2T\n0000rev=0105\n0000rev0000=0102\n0000=/etc/hostname\n",
       {},
       kModel,
       "0102",
       FWCAT_NO_PATH,
       ""},
      {"image_path_over_capacity",
       "[Firmware]\n0000model=VALDREN ORLET-2T\n0000rev=0105\n0000rev0000=0102\n0000=" + std::string(250, 'i') + "\n",
       {std::string(250, 'i')},
       kModel,
       "0102",
       FWCAT_NO_PATH,
       ""},
  };
}

// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// CatalogueCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const CatalogueCase& c, std::ostream* os) { *os << c.name; }

class CatalogueTable : public ::testing::TestWithParam<CatalogueCase> {};

TEST_P(CatalogueTable, Lookup) {
  const CatalogueCase& c = GetParam();
  TempDir dir;
  // Two levels below the temporary root, so that ../outside.bin lands in install and is still
  // removed with the test's own folder.
  const std::filesystem::path folder = dir.Path() / "install" / "Firmware";
  // Made for every row, so in the no_folder row just the last level of the path is missing.
  std::filesystem::create_directories(dir.Path() / "install");
  if (c.catalogue != kNoFolder) {
    // Has to come before the images are written: a path through Firmware/.. resolves only once
    // Firmware exists.
    std::filesystem::create_directories(folder);
    if (c.catalogue != kNoFile) dir.Write("install/Firmware/Orlet.ini", c.catalogue);
    // All images get the same 512 bytes, because the rows check which file is chosen and not what
    // it holds.
    for (const std::string& image : c.images) dir.Write("install/Firmware/" + image, std::string(512, '\x5a'));
  }

  // Starts non-empty so that the check for an empty path proves the lookup clears it, rather than
  // leaving the caller's value alone.
  std::string imagePath = "stale";
  const int outcome = LookupFirmware(folder.string(), MakeDeviceRecord(c.model, c.revision), imagePath);
  EXPECT_EQ(outcome, c.expected);
  if (c.expected == FWCAT_FOUND) {
    EXPECT_EQ(imagePath, (folder / c.expectedImage).string());
  } else {
    // On any outcome but FWCAT_FOUND the caller is left with no path, so an image from an earlier
    // lookup cannot be mistaken for this one's.
    EXPECT_EQ(imagePath, "");
  }
}

// The lambda names each test after its row, as in Cases/CatalogueTable.Lookup/found, so a single
// row can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Cases, CatalogueTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<CatalogueCase>& info) { return info.param.name; });

TEST(Catalogue, FolderWithTrailingSlashJoinsWithOneSlash) {
  TempDir dir;
  // Nothing creates Firmware beforehand, so the test relies on Write to make the missing folder.
  dir.Write("Firmware/Orlet.ini", kBasic);
  dir.Write("Firmware/orlet.bin", std::string(512, 0));
  std::string imagePath;
  // Stops here on failure, as the path has no meaning unless an image was found.
  ASSERT_EQ(LookupFirmware(dir / "Firmware/", MakeDeviceRecord(kModel, "0102"), imagePath), FWCAT_FOUND);
  // Compared as text on purpose: a doubled slash would open the same file, so opening it would not
  // show the difference.
  EXPECT_EQ(imagePath, dir / "Firmware/orlet.bin");
}

// The rule works on whole path parts: a part that is exactly two dots is refused wherever it
// stands, even when the path would resolve inside the folder.
TEST(Catalogue, SafeImageNames) {
  EXPECT_TRUE(IsSafeImageName("a.bin"));
  EXPECT_TRUE(IsSafeImageName("sub/a.bin"));
  // Two leading dots are harmless when more characters follow in the same part; a plain prefix
  // test would wrongly refuse this name.
  EXPECT_TRUE(IsSafeImageName("..a.bin"));
  EXPECT_FALSE(IsSafeImageName(""));
  EXPECT_FALSE(IsSafeImageName("/a.bin"));
  EXPECT_FALSE(IsSafeImageName(".."));
  EXPECT_FALSE(IsSafeImageName("../a.bin"));
  // One step down and two up ends above the folder, so looking at the first part alone is not
  // enough.
  EXPECT_FALSE(IsSafeImageName("sub/../../a.bin"));
  // The dots end the name with no slash after them, so the last part needs the same check as those
  // before it.
  EXPECT_FALSE(IsSafeImageName("sub/.."));
}

}  // namespace
}  // namespace cobaltix
