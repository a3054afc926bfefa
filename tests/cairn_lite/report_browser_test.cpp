// `cairn-lite graph` and `show PLANFILE --html` through the executable
// with the toy plug-in; the page is read by headless Chromium as a
// reviewer's browser reads it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// POSIX leaves it to the program to declare this variable; Spawn copies the inherited environment
// from it.
extern char** environ;

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// The code stays -1 when the process could not be started, is the exit status after a normal end,
// and is 128 plus the signal number when a signal ended it.
struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

// Binary mode keeps the bytes as they are, which the PNG needs. A file that cannot be opened reads
// as empty.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Lower(std::string s) {
  // The parameter is unsigned char because tolower is undefined for negative values, which a plain
  // char above 127 can be.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Runs `argv` with the environment plus `env` (a NAME=VALUE there replaces
// the inherited one), output to files in `dir`; killed after 90 s.
Result Spawn(const std::vector<std::string>& argv_in, const std::vector<std::string>& env_in,
             const std::string& dir) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // Names are compared up to the equals sign, so PATH=/nonexistent replaces the inherited PATH
    // but leaves a variable such as PATHX alone.
    const std::string name = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(env_in.begin(), env_in.end(), [&](const std::string& x) {
      return x.substr(0, x.find('=')) == name;
    });
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), env_in.begin(), env_in.end());
  std::vector<std::string> args = argv_in;
  std::vector<char*> argv, envp;
  // The pointers lead into the strings of args and env, so neither vector may change from here
  // until the process has been spawned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string out = dir + "/out.txt", err = dir + "/err.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // With an empty standard input the child cannot sit waiting for someone to type.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The file names are the same for every run in one folder, so a later run overwrites the earlier
  // output. Two runs at once in one folder would mix theirs.
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  Result r;
  // posix_spawn takes argv[0] as a path and does not search PATH, which is why OnPath returns a
  // folder and a name joined. It reports failure by its return value, and pid is then put back to
  // -1 so that the wait is skipped.
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  if (pid > 0) {
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child still runs, so this polls every 10 ms. The
    // limit is counted in sleeps, 9000 of them making 90000 ms, so the real time can be somewhat
    // longer.
    for (int waited_ms = 0; waitpid(pid, &status, WNOHANG) == 0; waited_ms += 10) {
      if (waited_ms == 90000) {
        ::kill(pid, SIGKILL);
        // The killed child is still waited for, so that no zombie stays behind and status holds
        // the signal. SIGKILL is 9, which makes the code 137.
        waitpid(pid, &status, 0);
        ADD_FAILURE() << argv_in[0] << " hung";
        break;
      }
      ::usleep(10000);
    }
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
}

// An executable file named `name` in a folder of PATH; empty when none.
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  // An unset PATH is treated as an empty one, and the loop then finds no folder to try.
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    // An empty entry in PATH, as between the colons of a::b, stands for the current folder.
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// CAIRN_TEST_CHROMIUM, else chromium on PATH.
std::string FindChromium() {
  const char* set = std::getenv("CAIRN_TEST_CHROMIUM");
  // A variable that is set but empty counts as unset. A path given here is not checked, so a wrong
  // one shows up as code -1 from Spawn.
  if (set && *set) return set;
  return OnPath("chromium");
}

// The pixels of an 8-bit RGB or RGBA PNG, as Chromium writes them, one
// row after another without the filter bytes; empty when it is not one.
struct Image {
  // After a successful decode pixels holds width * height * channels bytes. DecodePng returns this
  // default state, all zeros, for whatever it cannot read.
  unsigned width = 0, height = 0, channels = 0;
  std::vector<unsigned char> pixels;
};

// PNG stores numbers with the highest byte first: 00 00 04 B0 is 4 * 256 + 176 = 1200. Each byte
// goes through unsigned char, since a negative char would spread its sign over the higher bits.
// The caller makes sure that four bytes are there.
unsigned Be32(const std::string& s, std::size_t at) {
  return (unsigned(static_cast<unsigned char>(s[at])) << 24) |
         (unsigned(static_cast<unsigned char>(s[at + 1])) << 16) |
         (unsigned(static_cast<unsigned char>(s[at + 2])) << 8) |
         unsigned(static_cast<unsigned char>(s[at + 3]));
}

Image DecodePng(const std::string& png) {
  Image img;
  if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {};
  std::string idat;
  int colour = -1, depth = -1, interlace = -1;
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, so 12 bytes
  // surround the data. The checksum is stepped over and not compared.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const unsigned length = Be32(png, at);
    const std::string type = png.substr(at + 4, 4);
    // A length that runs past the end of the file means a cut or damaged image, and is refused
    // before the data is copied.
    if (at + 12 + length > png.size()) return {};
    const std::string data = png.substr(at + 8, length);
    // The header's 13 bytes are width, height, depth, colour type, compression, filter method and
    // interlace, which puts the last at index 12.
    if (type == "IHDR" && length >= 13) {
      img.width = Be32(data, 0);
      img.height = Be32(data, 4);
      depth = static_cast<unsigned char>(data[8]);
      colour = static_cast<unsigned char>(data[9]);
      interlace = static_cast<unsigned char>(data[12]);
    } else if (type == "IDAT") {
      // The image data is one zlib stream that may be cut anywhere into several chunks, so the
      // pieces are joined before they are unpacked.
      idat += data;
    } else if (type == "IEND") {
      break;
    }
    at += 12 + length;
  }
  // The three values start at -1, so a file without a header chunk is refused here as well. Colour
  // type 2 is RGB and 6 is RGBA.
  if (depth != 8 || interlace != 0 || (colour != 2 && colour != 6)) return {};
  img.channels = colour == 2 ? 3 : 4;
  const std::size_t stride = std::size_t(img.width) * img.channels;
  // Each row carries one filter byte in front. For 1200 by 1600 pixels in RGB the stride is 3600
  // and the whole is 3601 * 1600 = 5761600 bytes.
  std::vector<unsigned char> raw((stride + 1) * img.height);
  // uncompress reads the room available from size and writes back the bytes produced, so a stream
  // that is too short is caught by the comparison.
  uLongf size = raw.size();
  if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) !=
          Z_OK ||
      size != raw.size()) {
    return {};
  }
  img.pixels.assign(stride * img.height, 0);
  for (unsigned y = 0; y < img.height; ++y) {
    const unsigned char filter = raw[y * (stride + 1)];
    const unsigned char* in = &raw[y * (stride + 1) + 1];
    unsigned char* row = &img.pixels[y * stride];
    // The filters predict from rows already restored, so rows must be worked from top to bottom.
    // The first row has none above it and uses zeros.
    const unsigned char* up = y ? &img.pixels[(y - 1) * stride] : nullptr;
    for (std::size_t x = 0; x < stride; ++x) {
      // Distances are in bytes, so the same channel of the pixel to the left lies channels bytes
      // back. a is left, b above and c above left, each 0 outside the image.
      const int a = x >= img.channels ? row[x - img.channels] : 0;
      const int b = up ? up[x] : 0;
      const int c = up && x >= img.channels ? up[x - img.channels] : 0;
      int predicted = 0;
      switch (filter) {
        case 0:
          predicted = 0;
          break;
        case 1:
          predicted = a;
          break;
        case 2:
          predicted = b;
          break;
        case 3:
          // The sum is taken as int, so 200 and 100 give 150 instead of wrapping at 256 before the
          // division.
          predicted = (a + b) / 2;
          break;
        case 4: {
          // The Paeth filter takes the neighbour closest to a + b - c, and a tie goes to a, then
          // b, then c. With a = 10, b = 20 and c = 12, p is 18 and the distances are 8, 2 and 6,
          // so b is chosen.
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default:
          return {};
      }
      // The cast keeps the low eight bits, as the format wants: a stored 250 with a prediction of
      // 10 gives 260, which is 4.
      row[x] = static_cast<unsigned char>(in[x] + predicted);
    }
  }
  return img;
}

// This one reaches the configuration through a variable marked sensitive, while kToken is written
// as a literal inside a settings block. The page has to hide both.
constexpr char kSecret[] = "hunter2-s3cret-7f3a";
constexpr char kToken[] = "tok-0c4d-never-shown";
constexpr char kRule[] = "</td><script>alert(1)</script>";
constexpr char kImage[] = "<img src=x onerror=alert(2)>";
// The escaped forms of kRule and kImage, as the page's text has to spell them. The slash and the
// equals sign need no escaping.
const std::string kRuleText = "&lt;/td&gt;&lt;script&gt;alert(1)&lt;/script&gt;";
const std::string kImageText = "&lt;img src=x onerror=alert(2)&gt;";
// A resource whose very name is hostile: it reaches the graph's SVG too.
const std::string kHostileName = "x<script>alert(3)<";

// Each test gets a folder of its own that holds the configuration, state, toy store, logs, plans
// and browser profiles, so tests share nothing on disk. Tests write the configuration first and
// then run commands through Lite, which point at the same files from one call to the next.
class Report : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cairn-lite-report-XXXXXX";
    // mkdtemp writes the final name over the X characters, so the template has to be a writable
    // array and not a literal.
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void WriteConfig(const Json& config) {
    std::ofstream(dir_ + "/main.cairn.json") << config.dump(2);
  }

  Result Lite(std::vector<std::string> args, std::vector<std::string> env = {}) {
    // The program goes in front of the subcommand and the shared options go after the caller's
    // own, so a test names just what is special to it.
    args.insert(args.begin(), CAIRN_LITE_BIN);
    for (const std::string& a :
         {std::string("--plugin"), std::string(TEST_PLUGIN_BIN), std::string("--config"),
          dir_ + "/main.cairn.json", std::string("--state"), dir_ + "/cairn.state.json"}) {
      args.push_back(a);
    }
    // The toy plug-in's store lies in the test's folder, so what one command applies is there for
    // the next, and MakeReport can edit it between two runs.
    env.push_back("TOY_STORE=" + dir_ + "/store.json");
    env.push_back("CAIRN_LOG_PATH=" + dir_ + "/plugin.log");
    return Spawn(args, env, dir_);
  }

  // Headless Chromium on `page`, as the machine's policy asks: no network
  // of its own, a fresh profile, and no sandbox only for root.
  Result Chromium(const std::string& browser, std::vector<std::string> args,
                  const std::string& page) {
    // The counter gives each start its own profile folder; create_directory would not empty one
    // that was already there.
    const std::string profile = dir_ + "/profile-" + std::to_string(++profiles_);
    fs::create_directory(profile);
    std::vector<std::string> argv = {browser,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile};
    if (::geteuid() == 0) argv.push_back("--no-sandbox");
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("file://" + page);
    return Spawn(argv, {}, dir_);
  }

  // Applied, then changed in the configuration and behind the host's back,
  // then saved as a plan and written as a report: every action, drift,
  // outputs, secrets and hostile texts in one page. Returns the report's path.
  std::string MakeReport(std::string& show_json) {
    const std::string& dir = dir_;
    const auto lite = [this](std::vector<std::string> a, std::vector<std::string> e) {
      return Lite(std::move(a), std::move(e));
    };
    // The password goes to apply and plan but not to show, so the report has to be made from the
    // saved plan without it.
    const std::vector<std::string> env = {std::string("CAIRN_VAR_pw=") + kSecret};
    // Each item is there for one outcome. rule and kept are updated, old is replaced because its
    // key changes, and gone is deleted; the hostile name added later is the one creation.
    Json config = {{"variable", {{"pw", {{"sensitive", true}}}}},
                   {"resource",
                    {{"toy_item",
                      {{"rule", {{"name", "rule-v1"}, {"secret", "${var.pw}"}}},
                       {"kept",
                        {{"name", "kept"},
                         {"settings", Json::array({Json{{"label", "l1"}, {"token", kToken}}})}}},
                       {"old", {{"name", "old"}, {"key", "k1"}}},
                       {"gone", {{"name", "gone"}}}}}}},
                   {"output", {{"pw", {{"value", "${var.pw}"}, {"sensitive", true}}}}}};
    std::ofstream(dir + "/main.cairn.json") << config.dump(2);
    EXPECT_EQ(lite({"apply"}, env).code, 0);
    // This is a reference into config, so the edits below are part of what the next dump writes.
    auto& items = config["resource"]["toy_item"];
    items["kept"]["settings"][0]["label"] = "l2";
    items["rule"]["name"] = kRule;
    items["old"]["key"] = "k2";
    items.erase("gone");
    items[kHostileName] = {{"name", "new"}, {"tags", Json::array({kImage, "plain"})}};
    std::ofstream(dir + "/main.cairn.json") << config.dump(2);
    // Behind the host's back.
    Json store = Json::parse(Slurp(dir + "/store.json"));
    // The store is keyed by id, so the object is found by its name. The edit has to come after
    // apply, which fills the store, and before plan, which is to notice it as drift.
    for (auto& [id, object] : store.items()) {
      if (object["name"] == "kept") object["value"] = std::string("edited ") + kImage;
    }
    std::ofstream(dir + "/store.json") << store.dump();
    const std::string plan = dir + "/review.plan";
    const Result planned = lite({"plan", "--out", plan}, env);
    EXPECT_EQ(planned.code, 0) << planned.err;
    const std::string report = dir + "/report.html";
    const Result shown = lite({"show", plan, "--html", report}, {});
    EXPECT_EQ(shown.code, 0) << shown.err;
    EXPECT_NE(shown.out.find(report), std::string::npos) << shown.out;
    // The same plan as JSON gives the caller the figures to hold the page against.
    show_json = lite({"show", plan, "--json"}, {}).out;
    return report;
  }

  std::string dir_;
  int profiles_ = 0;
};

Json GraphConfig() {
  // The chain runs from var.env through local.prefix to a, b and c, and an output reads b. c names
  // b in depends_on and not in a value, which is what the dashed edge in the graph stands for.
  return Json::parse(R"({
    "variable": {"env": {"default": "dev"}},
    "locals": {"prefix": "app-${var.env}"},
    "resource": {"toy_item": {
      "a": {"name": "${local.prefix}"},
      "b": {"name": "b", "tags": ["${toy_item.a.id}"]},
      "c": {"name": "c", "depends_on": ["toy_item.b"]}}},
    "output": {"b_name": {"value": "${toy_item.b.name}"}}
  })");
}

TEST_F(Report, GraphIsTheSameBytesEachRunAndRendersAsSvg) {
  WriteConfig(GraphConfig());
  const Result first = Lite({"graph"});
  ASSERT_EQ(first.code, 0) << first.err;
  // Naming the dot format has to give the same bytes as naming none, so this one run checks both
  // the default and the repeatability.
  const Result second = Lite({"graph", "--format", "dot"});
  EXPECT_EQ(first.out, second.out);
  // Arrows run from what is needed to what needs it: b uses the id of a, so the edge goes from a
  // to b.
  for (const char* edge :
       {"\"var.env\" -> \"local.prefix\";", "\"local.prefix\" -> \"toy_item.a\";",
        "\"toy_item.a\" -> \"toy_item.b\";", "\"toy_item.b\" -> \"toy_item.c\" [style=dashed];",
        "\"toy_item.b\" -> \"output.b_name\";"}) {
    EXPECT_NE(first.out.find(edge), std::string::npos) << edge << "\n" << first.out;
  }
  ASSERT_EQ(Lite({"graph", "--out", dir_ + "/g.dot"}).code, 0);
  EXPECT_EQ(Slurp(dir_ + "/g.dot"), first.out);

  // Without Graphviz on PATH, the error names the package to install.
  const Result no_dot = Lite({"graph", "--format", "svg"}, {"PATH=/nonexistent"});
  EXPECT_EQ(no_dot.code, 1);
  EXPECT_NE(no_dot.err.find("Debian package graphviz"), std::string::npos) << no_dot.err;
  EXPECT_EQ(Lite({"graph", "--format", "png"}).code, 1);

  // The skip comes after the checks that do not need dot, so those run on every machine.
  if (OnPath("dot").empty()) GTEST_SKIP() << "Graphviz's dot is not on PATH: no SVG checked";
  const Result svg = Lite({"graph", "--format", "svg"});
  ASSERT_EQ(svg.code, 0) << svg.err;
  EXPECT_NE(svg.out.find("<svg"), std::string::npos) << svg.out;
  EXPECT_NE(svg.out.find("<title>toy_item.a</title>"), std::string::npos) << svg.out;
  // Graphviz writes the arrow in an edge's title with the minus sign and the greater-than sign as
  // entities.
  EXPECT_NE(svg.out.find("<title>toy_item.a&#45;&gt;toy_item.b</title>"), std::string::npos)
      << svg.out;
}

TEST_F(Report, GraphWithAPlanShowsItsActionsForThatConfigurationOnly) {
  WriteConfig(GraphConfig());
  // The first apply gives the plan something to compare with. Without it a, b and c would all be
  // creations and not no change, replace and delete.
  ASSERT_EQ(Lite({"apply"}).code, 0);
  Json config = GraphConfig();
  config["resource"]["toy_item"]["b"]["key"] = "forces";
  config["resource"]["toy_item"].erase("c");
  WriteConfig(config);
  const std::string plan = dir_ + "/p.plan";
  ASSERT_EQ(Lite({"plan", "--out", plan}).code, 0);
  const Result graph = Lite({"graph", "--plan", plan});
  ASSERT_EQ(graph.code, 0) << graph.err;
  EXPECT_NE(graph.out.find("[label=\"toy_item.b\\nreplace, forced by key\""), std::string::npos)
      << graph.out;
  // c is gone from the configuration by now, so its node can come only from the plan.
  EXPECT_NE(graph.out.find("[label=\"toy_item.c\\ndelete\""), std::string::npos) << graph.out;
  EXPECT_NE(graph.out.find("[label=\"toy_item.a\\nno change\""), std::string::npos) << graph.out;
  EXPECT_NE(graph.out.find("\"legend: replace\""), std::string::npos) << graph.out;

  // The plan was saved before this edit, so it no longer belongs to the configuration on disk and
  // graph has to refuse it.
  config["resource"]["toy_item"]["a"]["tags"] = Json::array({"later"});
  WriteConfig(config);
  const Result refused = Lite({"graph", "--plan", plan});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("made from another configuration"), std::string::npos) << refused.err;
}

TEST_F(Report, TheBrowserReadsTheCountsTheChangesAndNoSecret) {
  const std::string browser = FindChromium();
  if (browser.empty()) {
    GTEST_SKIP() << "no browser: install Debian's chromium (./scripts/bootstrap) or set "
                    "CAIRN_TEST_CHROMIUM to one";
  }
  std::string show_json;
  const std::string report = MakeReport(show_json);
  const Json plan = Json::parse(show_json);
  // The dump is the document written out again after parsing, so hostile text that had turned into
  // an element would show up as a tag.
  const Result dom = Chromium(browser, {"--dump-dom"}, report);
  ASSERT_EQ(dom.code, 0) << dom.err;
  ASSERT_NE(dom.out.find("</html>"), std::string::npos) << dom.out;

  // The summary says what the plan says.
  std::map<std::string, int> counts;
  for (const Json& c : plan["changes"]) counts[c["action"].get<std::string>()]++;
  // Indexing the map adds a zero for an action that did not occur, so every key has a number.
  // Moved is 0 because the configuration of MakeReport moves nothing.
  const std::map<std::string, int> expected = {{"create", counts["create"]},
                                               {"update", counts["update"]},
                                               {"replace", counts["replace"]},
                                               {"delete", counts["delete"]},
                                               {"moved", 0},
                                               {"data", static_cast<int>(plan["data"].size())}};
  // These fixed numbers keep the comparison honest: a plan and a page that were both empty would
  // otherwise agree.
  EXPECT_EQ(counts["create"], 1);
  EXPECT_EQ(counts["update"], 2);
  EXPECT_EQ(counts["replace"], 1);
  EXPECT_EQ(counts["delete"], 1);
  for (const auto& [key, count] : expected) {
    const std::regex tile("data-count=\"" + key + "\">(\\d+)<");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(dom.out, m, tile)) << key;
    EXPECT_EQ(std::stoi(m[1]), count) << key;
  }
  const Json& summary = plan["summary"];
  EXPECT_NE(dom.out.find("Plan: " + std::to_string(summary["add"].get<int>()) + " to add, " +
                         std::to_string(summary["change"].get<int>()) + " to change, " +
                         std::to_string(summary["destroy"].get<int>()) + " to destroy"),
            std::string::npos);

  // When and with what it was made, whatever the clock said.
  EXPECT_TRUE(std::regex_search(
      dom.out, std::regex("<dt>Made at</dt><dd>\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ</dd>")))
      << dom.out.substr(0, 3000);
  EXPECT_TRUE(std::regex_search(dom.out, std::regex("<dt>Made with</dt><dd>cairn-lite \\d+\\.")));
  EXPECT_NE(dom.out.find("<dt>State serial</dt><dd>" + std::to_string(plan["serial"].get<int>())),
            std::string::npos);

  // Every changed address, the drift in its own section.
  for (const Json& c : plan["changes"]) {
    if (c["action"] == "no-op") continue;
    std::string address = c["address"].get<std::string>();
    // Of the addresses in MakeReport just the one built from kHostileName holds this character, so
    // its escaped form can be written out.
    if (address.find('<') != std::string::npos) {
      address = "toy_item.x&lt;script&gt;alert(3)&lt;";
    }
    EXPECT_NE(dom.out.find("<code>" + address + "</code>"), std::string::npos) << address;
  }
  const auto drift = dom.out.find("id=\"drift\"");
  const auto changes = dom.out.find("id=\"changes\"");
  ASSERT_NE(drift, std::string::npos);
  // The cut relies on the drift section standing before the changes. It keeps an address listed
  // among the changes from passing as drift.
  const std::string drift_section = dom.out.substr(drift, changes - drift);
  EXPECT_NE(drift_section.find("<code>toy_item.kept</code>"), std::string::npos) << drift_section;
  EXPECT_NE(drift_section.find("edited " + kImageText), std::string::npos) << drift_section;

  // Hostile texts are text; nothing of them became an element.
  EXPECT_NE(dom.out.find(kRuleText), std::string::npos);
  EXPECT_NE(dom.out.find(kImageText), std::string::npos);
  // Tag names in HTML ignore case, so the search runs on a lower-case copy.
  const std::string lower = Lower(dom.out);
  EXPECT_EQ(lower.find("<script"), std::string::npos);
  EXPECT_EQ(lower.find("<img"), std::string::npos);
  EXPECT_NE(dom.out.find("<svg"), std::string::npos) << "the graph is inline where dot is";
  EXPECT_NE(dom.out.find("x&lt;script&gt;alert(3)&lt;"), std::string::npos);

  // No secret anywhere: not in the file, not in what the browser built.
  const std::string file = Slurp(report);
  for (const char* secret : {kSecret, kToken}) {
    EXPECT_EQ(file.find(secret), std::string::npos) << secret;
    EXPECT_EQ(dom.out.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(file.find("http-equiv=\"Content-Security-Policy\""), std::string::npos);
}

TEST_F(Report, TheScreenshotShowsThePage) {
  const std::string browser = FindChromium();
  if (browser.empty()) {
    GTEST_SKIP() << "no browser: install Debian's chromium (./scripts/bootstrap) or set "
                    "CAIRN_TEST_CHROMIUM to one";
  }
  std::string show_json;
  const std::string report = MakeReport(show_json);
  const std::string png = dir_ + "/report.png";
  // The window size fixes the size of the picture, which the width and height checks below rely
  // on.
  const Result shot = Chromium(browser, {"--window-size=1200,1600", "--screenshot=" + png}, report);
  ASSERT_EQ(shot.code, 0) << shot.err;
  const Image img = DecodePng(Slurp(png));
  // A picture that could not be decoded has width 0 and stops the test here, before the division
  // by its channels at the end.
  ASSERT_EQ(img.width, 1200u);
  ASSERT_EQ(img.height, 1600u);
  // Not blank: a good share of pixels differ from the background.
  std::size_t differ = 0;
  for (std::size_t i = 0; i < img.pixels.size(); i += img.channels) {
    // The top left pixel is taken as the background. Three bytes are compared per pixel, so an
    // alpha channel plays no part.
    differ += !std::equal(img.pixels.begin() + i, img.pixels.begin() + i + 3, img.pixels.begin());
  }
  // The limit is one pixel in a hundred: 1200 * 1600 is 1920000, so more than 19200 have to
  // differ.
  EXPECT_GT(differ, img.pixels.size() / img.channels / 100) << "the screenshot is blank";
}

}  // namespace
