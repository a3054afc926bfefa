#include "state/state_journal.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "state/state_lock.h"
#include "state/state_store.h"
#include "text/json_text.h"

namespace cairn_lite {
namespace {

using common::Status;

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

// Records made together reach the journal before they return, each as a
// record of its own, and settle the creates they finish.
TEST_F(Journal, RecordsMadeTogetherAreInTheJournalAtOnce) {
  {
    StateStore store(path_, State{});
    ASSERT_TRUE(store.Save().ok());
    ASSERT_TRUE(store.Record("toy_item.gone", "toy_item", "gone", Item("9"), {}).ok());
    ASSERT_TRUE(store.BeginCreate("toy_item.c", "toy_item", "c").ok());
    const std::vector<Status> saved = store.RecordAll({
        {"toy_item.a", "toy_item", "a", Item("1"), {}},
        {"toy_item.c", "toy_item", "c", Item("3"), {"toy_item.a"}},
        {"toy_item.gone", "toy_item", "gone", Json(), {}},
    });
    ASSERT_EQ(saved.size(), 3u);
    for (const auto& s : saved) EXPECT_TRUE(s.ok()) << s.message();
    EXPECT_TRUE(store.RecordAll({}).empty());
    EXPECT_EQ(ParseJournal(ReadJournal()).records.size(), 5u);
  }  // dies here without folding
  ASSERT_TRUE(FoldLeftoverJournal(path_).ok());
  auto state = LoadState(path_);
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->resources.size(), 2u);
  EXPECT_EQ(state->resources.at("toy_item.c").depends_on, std::vector<std::string>{"toy_item.a"});
  EXPECT_EQ(state->resources.count("toy_item.gone"), 0u);
  EXPECT_TRUE(state->creates_in_flight.empty());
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

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    const size_t feed = text.find('\n', at);
    out.push_back(text.substr(at, feed + 1 - at));
    at = feed + 1;
  }
  return out;
}

// A put of toy_item.d whose attributes make the record `depth` levels deep.
std::string DeepPut(size_t depth) {
  Json nested = Json::array();
  for (size_t i = 4; i < depth; ++i) nested = Json::array({nested});
  StateResource d{"toy_item.d", "toy_item", "d", "4", {{"x", nested}}, {}};
  return JournalLine(PutRecord(d));
}

// Only the last record may be torn by a kill; any other damage, a journal
// of another state, or a record the state file could not hold stops the
// fold with nothing changed, and recovery folds what can be read.
TEST_F(Journal, DamageBeforeTheLastRecordStopsTheFoldAndRecoveryKeepsTheRest) {
  const std::string good = KilledRun();
  const std::string file = *ReadWholeFile(path_);
  const std::vector<std::string> l = Lines(good);  // header, put a, put b, begin_create c
  ASSERT_EQ(l.size(), 4u);
  const size_t at1 = l[0].size(), at2 = at1 + l[1].size();
  std::string bad_crc = l[1];
  bad_crc[bad_crc.size() - 4] ^= 0x01;
  const std::string huge = "99999999999" + l[2].substr(l[2].find(' '));
  std::string bad_header = l[0];
  bad_header[bad_header.size() - 4] ^= 0x01;
  const std::string lineage = Json::parse(file)["lineage"];
  const std::string foreign = JournalLine(JournalHeader(1, std::string(32, 'f')));
  const std::string unknown = JournalLine(JournalHeader(1, ""));
  struct Case {
    const char* what;
    std::string journal;
    std::string error;                   // empty: folds
    std::vector<size_t> skipped;         // by recovery
    std::vector<std::string> recovered;  // resources after recovery (or the fold)
  } cases[] = {
      {"bad checksum in the middle",
       l[0] + bad_crc + l[2] + l[3],
       "the record at byte " + std::to_string(at1) +
           " cannot be read (its checksum fails), and 2 "
           "records follow it",
       {at1},
       {"toy_item.b"}},
      {"huge length",
       l[0] + l[1] + huge + l[3],
       "the record at byte " + std::to_string(at2) + " cannot be read (its LENGTH 99999999999",
       {at2},
       {"toy_item.a"}},
      {"damaged header",
       bad_header + l[1] + l[2] + l[3],
       "the record at byte 0 cannot be read (its checksum fails), and 3 records follow",
       {0},
       {"toy_item.a", "toy_item.b"}},
      {"garbage line",
       l[0] + l[1] + "garbage\n" + l[2] + l[3],
       "byte " + std::to_string(at2) + " cannot be read (it does not start with LENGTH",
       {at2},
       {"toy_item.a", "toy_item.b"}},
      {"garbage after the last record", good + "garbage\n", "", {}, {"toy_item.a", "toy_item.b"}},
      {"a record of no known kind",
       l[0] + JournalLine(Json{{"frob", 1}}) + l[1] + l[2] + l[3],
       "a record of no known kind",
       {at1},
       {"toy_item.a", "toy_item.b"}},
      {"a record deeper than the file may be, last",
       good + DeepPut(kMaxJsonDepth),
       "byte " + std::to_string(good.size()) + " cannot be read (nested too deep",
       {good.size()},
       {"toy_item.a", "toy_item.b"}},
      {"a record as deep as the file may be",
       good + DeepPut(kMaxJsonDepth - 1),
       "",
       {},
       {"toy_item.a", "toy_item.b", "toy_item.d"}},
      {"a journal of another state",
       foreign + l[1] + l[2] + l[3],
       "belongs to another state",
       {},
       {}},
      {"a journal without lineage",
       unknown + l[1] + l[2] + l[3],
       "",
       {},
       {"toy_item.a", "toy_item.b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(JournalPath(path_) + ".damaged");
    ASSERT_TRUE(WriteFileAtomically(path_, file).ok());
    WriteJournal(c.journal);
    const auto addresses = [&] {
      std::vector<std::string> out;
      const auto state = LoadState(path_);
      for (const auto& [address, r] : state->resources) out.push_back(address);
      return out;
    };
    Status folded = FoldLeftoverJournal(path_);
    if (c.error.empty()) {
      ASSERT_TRUE(folded.ok()) << folded.message();
      EXPECT_EQ(addresses(), c.recovered);
      EXPECT_EQ(LoadState(path_)->lineage, lineage);
      EXPECT_FALSE(std::filesystem::exists(JournalPath(path_)));
      continue;
    }
    ASSERT_FALSE(folded.ok());
    EXPECT_NE(folded.message().find(c.error), std::string::npos) << folded.message();
    EXPECT_EQ(ReadJournal(), c.journal);
    EXPECT_EQ(*ReadWholeFile(path_), file);
    auto read = LoadStateWithJournal(path_);
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.status().message().find(c.error), std::string::npos);

    auto lock = StateLock::Acquire(path_);
    ASSERT_TRUE(lock.ok());
    auto recovered = RecoverFromJournal(path_, **lock);
    if (c.skipped.empty()) {  // refused outright
      ASSERT_FALSE(recovered.ok());
      EXPECT_EQ(ReadJournal(), c.journal);
      continue;
    }
    EXPECT_NE(folded.message().find("Nothing was folded: the journal is kept, with a copy in " +
                                    JournalPath(path_) + ".damaged"),
              std::string::npos)
        << folded.message();
    EXPECT_NE(folded.message().find("cairn-lite state recover --from-journal --state " + path_),
              std::string::npos);
    ASSERT_TRUE(recovered.ok()) << recovered.status().message();
    std::vector<size_t> skipped;
    for (const auto& r : recovered->skipped) skipped.push_back(r.offset);
    EXPECT_EQ(skipped, c.skipped);
    EXPECT_EQ(addresses(), c.recovered);
    EXPECT_EQ(LoadState(path_)->creates_in_flight.count("toy_item.c"), 1u);
    EXPECT_EQ(LoadState(path_)->serial, 2);
    EXPECT_FALSE(std::filesystem::exists(JournalPath(path_)));
    EXPECT_EQ(*ReadWholeFile(JournalPath(path_) + ".damaged"), c.journal);
    EXPECT_EQ(*ReadWholeFile(path_ + ".backup"), file);
  }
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
