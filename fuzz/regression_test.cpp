// Every saved input (the seed corpus and the inputs that once failed) goes
// through its entry function again, without libFuzzer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "forms/application.h"
#include "fuzz/entries.h"

namespace fuzz {
// Test names and failures show the target's name.
void PrintTo(const NamedEntry& e, std::ostream* os) { *os << e.name; }
}  // namespace fuzz

namespace {

namespace fs = std::filesystem;

// The environment variable wins over the folder compiled in, so the tests can run against a source
// tree that lies elsewhere.
fs::path FuzzFolder() {
  const char* source = std::getenv("DESK_SOURCE_DIR");
  return source ? fs::path(source) / "fuzz" : fs::path(DESK_FUZZ_FOLDER);
}

std::vector<fs::path> FilesUnder(const fs::path& dir) {
  std::vector<fs::path> files;
  // A missing folder counts as empty, so a target without regressions needs none.
  if (!fs::is_directory(dir)) return files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path());
  // Directory order is unspecified; sorting makes runs repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SavedInputs : public ::testing::TestWithParam<fuzz::NamedEntry> {};

TEST_P(SavedInputs, PassTheirEntryFunction) {
  const fuzz::NamedEntry& target = GetParam();
  const fs::path corpus = FuzzFolder() / "corpus" / target.name;
  // Unlike the regressions, the corpus is required: without this a wrong path would pass with no
  // input tried.
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus << " is missing";
  std::vector<fs::path> files = FilesUnder(corpus);
  for (const fs::path& p : FilesUnder(FuzzFolder() / "regressions" / target.name)) files.push_back(p);
  for (const fs::path& p : files) {
    SCOPED_TRACE(p.string());
    const std::string bytes = ReadAll(p);
    // Caught per file, so one finding does not stop the rest. FuzzFailure is a std::exception too,
    // and the trace above names the file.
    try {
      target.entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    } catch (const std::exception& e) {
      ADD_FAILURE() << "escaped: " << e.what();
    }
  }
  // A check that throws in FormDefinition skips its own cleanup, so leftover forms are destroyed
  // before the next target runs.
  forms::Application->DestroyForms();
}

std::vector<fuzz::NamedEntry> AllEntries() {
  // The array is declared without a size in the header, so its end comes from kEntryCount.
  return std::vector<fuzz::NamedEntry>(fuzz::kEntries, fuzz::kEntries + fuzz::kEntryCount);
}

// The target's name becomes part of the test name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Fuzz, SavedInputs, ::testing::ValuesIn(AllEntries()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
