#include "state/state_journal.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "state/state_store.h"
#include "text/json_text.h"

namespace cairn_lite {
namespace {

class Journal : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cairn-lite-journal-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/s.json";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static Json Item(const std::string& id) {
    return Json{{"id", id}, {"attributes", {{"name", id}}}};
  }
  std::string ReadJournal() const {
    std::ifstream in(JournalPath(path_), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void WriteJournal(const std::string& text) const {
    std::ofstream(JournalPath(path_), std::ios::binary | std::ios::trunc) << text;
  }
  // A run that saved the state once, recorded a, b and a create of c, then
  // died before folding: the journal it leaves.
  std::string KilledRun() const {
    StateStore store(path_, State{});
    EXPECT_TRUE(store.Save().ok());
    EXPECT_TRUE(store.Record("toy_item.a", "toy_item", "a", Item("1"), {}).ok());
    EXPECT_TRUE(store.Record("toy_item.b", "toy_item", "b", Item("2"), {"toy_item.a"}).ok());
    EXPECT_TRUE(store.BeginCreate("toy_item.c", "toy_item", "c").ok());
    return ReadJournal();
  }

  std::string dir_, path_;
};

TEST_F(Journal, RecordsAreTheDocumentedLines) {
  const std::string line = JournalLine(RemoveRecord("toy_item.a"));
  const std::string payload = R"({"remove":"toy_item.a"})";
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", Crc32(payload));
  EXPECT_EQ(line, std::to_string(payload.size()) + " " + crc + " " + payload + "\n");
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);  // the IEEE check value
}

// A killed run's journal is invisible to readers until the next lock holder
// folds it; a torn last record is dropped, everything before it kept.
TEST_F(Journal, AKilledRunsJournalIsFoldedAndATornLastRecordDropped) {
  const std::string good = KilledRun();
  ASSERT_FALSE(good.empty());
  EXPECT_EQ(LoadState(path_)->resources.size(), 0u);  // readers ignore the journal

  StateResource d;
  d.address = "toy_item.d";
  d.type = "toy_item";
  d.name = "d";
  d.id = "4";
  const std::string line = JournalLine(PutRecord(d));
  std::string flipped = line;
  flipped[flipped.size() - 3] ^= 0x01;
  struct Case {
    const char* what;
    std::string tail;
  } cases[] = {
      {"nothing torn", ""},
      {"cut inside the payload", line.substr(0, line.size() / 2)},
      {"cut inside the length", line.substr(0, 1)},
      {"cut before the line feed", line.substr(0, line.size() - 1)},
      {"checksum fails", flipped},
  };
  const std::string file = *ReadWholeFile(path_);  // serial 1
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFileAtomically(path_, file).ok());
    WriteJournal(good + c.tail);
    const JournalContents parsed = ParseJournal(good + c.tail);
    EXPECT_EQ(parsed.torn, !c.tail.empty());
    EXPECT_EQ(parsed.records.size(), 3u);

    ASSERT_TRUE(FoldLeftoverJournal(path_).ok());
    EXPECT_FALSE(std::filesystem::exists(JournalPath(path_)));
    auto state = LoadState(path_);
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(state->serial, 2);
    EXPECT_EQ(state->resources.size(), 2u);
    EXPECT_EQ(state->resources.at("toy_item.b").depends_on, std::vector<std::string>{"toy_item.a"});
    EXPECT_EQ(state->creates_in_flight.count("toy_item.c"), 1u);
    EXPECT_EQ(state->resources.count("toy_item.d"), 0u);
  }
}

TEST_F(Journal, AJournalOfAnotherSerialIsNeverReplayedOverTheState) {
  const std::string good = KilledRun();
  // The run wrote the file and died before removing the journal: the file
  // already holds it.
  State later;
  later.serial = 5;
  ASSERT_TRUE(WriteFileAtomically(path_, later.ToJson().dump()).ok());
  ASSERT_TRUE(FoldLeftoverJournal(path_).ok());
  EXPECT_FALSE(std::filesystem::exists(JournalPath(path_)));
  EXPECT_EQ(LoadState(path_)->resources.size(), 0u);

  // A state file older than the journal was put there by hand: both stay.
  WriteJournal(good);
  State older;
  ASSERT_TRUE(WriteFileAtomically(path_, older.ToJson().dump()).ok());
  auto refused = FoldLeftoverJournal(path_);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.message().find("continues serial 1"), std::string::npos) << refused.message();
  EXPECT_EQ(ReadJournal(), good);
}

// The journal stays bounded: once it outgrows the file (and a floor), the
// run folds it without waiting for its end.
TEST_F(Journal, AGrowingJournalIsFoldedBeforeTheRunEnds) {
  StateStore store(path_, State{});
  const std::string big(20000, 'x');
  for (int i = 0; i < 120; ++i) {
    const std::string name = "r" + std::to_string(i);
    Json state{{"id", name}, {"attributes", {{"script", big}}}};
    ASSERT_TRUE(store.Record("toy_item." + name, "toy_item", name, state, {}).ok());
    EXPECT_LE(ReadJournal().size(), (size_t{1} << 20) + 2 * big.size()) << i;
  }
  auto on_disk = LoadState(path_);
  ASSERT_TRUE(on_disk.ok());
  EXPECT_GE(on_disk->resources.size(), 40u);
  EXPECT_EQ(LoadStateWithJournal(path_)->resources.size(), 120u);
  ASSERT_TRUE(store.Save().ok());
  EXPECT_EQ(LoadState(path_)->resources.size(), 120u);
  // Each resource went to the journal once and into a few whole files.
  EXPECT_LE(store.bytes_written(), 6 * static_cast<long long>(ReadWholeFile(path_)->size()));
}

}  // namespace
}  // namespace cairn_lite
