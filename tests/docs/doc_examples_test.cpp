// Every JSON example in the resource and data-source pages is, on its own, a
// configuration that `cairn-lite validate` accepts, and the README lists
// exactly the types and data sources the plug-in serves.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/expressions/evaluator.h"
#include "config/expressions/functions.h"
#include "config/expressions/parser.h"

// Extracts fenced `json` and `expr` examples from the Markdown pages and tries them out: JSON
// configurations go to the command-line program, started as a child process, and expressions go to
// the evaluator linked into this test. Each child run writes its output to files in a scratch
// directory, which the caller creates first and removes afterwards. The schema the child prints
// supplies the set of served types, which is compared with the README's table rows and with the
// data sources the examples use.
extern char** environ;

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an exception, so a missing page shows up
// later as no examples or no table rows.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Result {
  // Stays -1 when the child could not be started, so a check for 0 fails in that case too.
  int code = -1;
  std::string out;
  std::string err;
};

// Runs cairn-lite with the real plug-in; validate never contacts a tenant,
// so the settings only have to be present.
Result CairnLite(const fs::path& dir, std::vector<std::string> args) {
  // The program goes first because posix_spawn below takes the executable from argv[0]; the
  // plug-in option goes last. {"schema"} thus becomes: program, schema, --plugin, plug-in.
  args.insert(args.begin(), CAIRN_LITE_BIN);
  args.insert(args.end(), {"--plugin", PROVIDER_BIN});
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.insert(env.end(), {"OSSEL_DOMAIN=tenant.example.invalid", "OSSEL_CLIENT_ID=docs-check",
                         "OSSEL_CLIENT_SECRET=docs-check-secret", "TWILIO_TOKEN=docs-check"});
  // posix_spawn wants arrays of char* that end in a null pointer. The pointers lead into the
  // strings of args and env, so both vectors must be complete by now and outlive the spawn.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string out = dir / "out.txt", err = dir / "err.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // O_CREAT makes the file but not its directory, so dir must exist before the call. O_TRUNC keeps
  // the tail of a longer earlier output from surviving when dir is reused. Files, unlike pipes,
  // need no reader while the child runs, so waiting for it cannot block on a full pipe.
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Result r;
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal is reported as shells do it: signal 9 gives 128 + 9 = 137.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&fa);
  r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
}

struct Example {
  std::string page;
  int line = 0;
  std::string text;
};

// The pointer open is the state: null outside a block, otherwise the example being filled. Fence
// lines must match exactly, so an indented fence or one with trailing text is not recognised. A
// block that is never closed runs to the end of the page.
std::vector<Example> JsonExamples(const fs::path& page) {
  std::vector<Example> examples;
  std::istringstream in(Slurp(page));
  std::string line;
  int number = 0;
  Example* open = nullptr;
  while (std::getline(in, line)) {
    ++number;
    if (open == nullptr && line == "```json") {
      examples.push_back({page.filename().string(), number + 1, ""});
      // Points into the vector. That holds because nothing is pushed while a block is open, and
      // the closing fence clears the pointer before the next push_back can move the elements.
      open = &examples.back();
    } else if (open != nullptr && line == "```") {
      open = nullptr;
    } else if (open != nullptr) {
      open->text += line + "\n";
    }
  }
  return examples;
}

fs::path ResourcePages() { return fs::path(REPO_DIR) / "docs" / "resources"; }

TEST(DocExamples, EveryResourceExampleValidates) {
  const fs::path dir = fs::temp_directory_path() / ("doc-examples-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(ResourcePages())) {
    if (entry.path().extension() != ".md") continue;
    for (const auto& example : JsonExamples(entry.path())) {
      const std::string where = example.page + ":" + std::to_string(example.line);
      // With exceptions turned off, bad JSON comes back as a discarded value, and the assertion
      // can name the page and line.
      Json config = Json::parse(example.text, nullptr, false);
      ASSERT_FALSE(config.is_discarded()) << where << ": not JSON\n" << example.text;
      // Each example alone: whatever it refers to it declares itself, so a
      // reader can copy it as it is.
      if (!config.is_object() || !config.contains("resource")) continue;  // a fragment
      // The temporary stream ends with this statement, which flushes and closes the file before
      // the child reads it. Each example overwrites the one before.
      std::ofstream(dir / "main.cairn.json") << config.dump(2);
      Result r = CairnLite(dir, {"validate", "--config", (dir / "main.cairn.json").string()});
      EXPECT_EQ(r.code, 0) << where << ":\n" << r.err << "\n" << config.dump(2);
      ++checked;
    }
  }
  fs::remove_all(dir);
  // Without this, an emptied directory or a changed fence style would pass with nothing validated.
  EXPECT_GT(checked, 0) << "no examples found under " << ResourcePages();
}

TEST(DocExamples, ReadmeListsTheTypesThePluginServes) {
  const fs::path dir = fs::temp_directory_path() / ("doc-schema-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  Result r = CairnLite(dir, {"schema"});
  fs::remove_all(dir);
  ASSERT_EQ(r.code, 0) << r.err;
  std::set<std::string> served;
  const Json schema = Json::parse(r.out);
  for (const auto& [type, _] : schema["resources"].items()) served.insert(type);

  std::set<std::string> listed;
  // Group 1 is the type, group 2 the page's file name: a line starting | `ossel_rule` |
  // `docs/resources/rule.md` | gives ossel_rule and rule.md. Digits are not matched, so a type
  // with one in its name would count as served but unlisted.
  const std::regex row(R"(^\| `(ossel_[a-z_]+)` \| `docs/resources/([a-z_]+\.md)` \|)");
  std::istringstream readme(Slurp(fs::path(REPO_DIR) / "README.md"));
  for (std::string line; std::getline(readme, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    listed.insert(m[1]);
    EXPECT_TRUE(fs::exists(ResourcePages() / m[2].str()))
        << "README links a missing page: " << m[2];
  }
  EXPECT_EQ(listed, served);
}

// Data-source pages: each example's `data` blocks name a served data source
// and give only its arguments, every required one, each of its kind; and the
// example alone is a configuration `cairn-lite validate` accepts.
fs::path DataSourcePages() { return fs::path(REPO_DIR) / "docs" / "data-sources"; }

// ASSERT macros need a void function, so a failed run is recorded with EXPECT and the parsed
// output is returned all the same; text that is not JSON becomes a discarded value.
Json ServedSchema() {
  const fs::path dir = fs::temp_directory_path() / ("doc-ds-schema-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  Result r = CairnLite(dir, {"schema"});
  fs::remove_all(dir);
  EXPECT_EQ(r.code, 0) << r.err;
  return Json::parse(r.out, nullptr, false);
}

// A string holding "${" passes for every type, because its result is not known here: "${var.n}"
// fits an int, while "5" does not. An integer also fits float, and a type not named below is taken
// to be a list.
bool FitsKind(const Json& attribute, const Json& value) {
  const std::string type = attribute.value("type", "");
  if (value.is_string() && value.get<std::string>().find("${") != std::string::npos) return true;
  if (type == "string") return value.is_string();
  if (type == "bool") return value.is_boolean();
  if (type == "int") return value.is_number_integer();
  if (type == "float") return value.is_number();
  if (type == "map") return value.is_object();
  return value.is_array();
}

TEST(DocExamples, EveryDataSourceExampleMatchesTheServedSchema) {
  const Json sources = ServedSchema()["data_sources"];
  ASSERT_TRUE(sources.is_object()) << "the plug-in serves no data_sources";
  const fs::path dir =
      fs::temp_directory_path() / ("doc-ds-examples-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::set<std::string> shown;
  for (const auto& entry : fs::directory_iterator(DataSourcePages())) {
    if (entry.path().extension() != ".md") continue;
    for (const auto& example : JsonExamples(entry.path())) {
      const std::string where = example.page + ":" + std::to_string(example.line);
      Json config = Json::parse(example.text, nullptr, false);
      ASSERT_FALSE(config.is_discarded()) << where << ": not JSON\n" << example.text;
      if (!config.is_object() || !config.contains("data")) continue;  // a fragment
      std::ofstream(dir / "main.cairn.json") << config.dump(2);
      Result r = CairnLite(dir, {"validate", "--config", (dir / "main.cairn.json").string()});
      EXPECT_EQ(r.code, 0) << where << ":\n" << r.err << "\n" << config.dump(2);
      for (const auto& [type, blocks] : config["data"].items()) {
        ASSERT_TRUE(sources.contains(type)) << where << ": no data source " << type;
        shown.insert(type);
        const Json& attributes = sources[type]["attributes"];
        for (const auto& [name, arguments] : blocks.items()) {
          ASSERT_TRUE(arguments.is_object()) << where << ": " << type << "." << name;
          for (const auto& [key, value] : arguments.items()) {
            ASSERT_TRUE(attributes.contains(key)) << where << ": " << type << " has no " << key;
            const Json& a = attributes[key];
            EXPECT_TRUE(a["required"] == true || a["optional"] == true)
                << where << ": " << type << "." << key << " is computed only";
            EXPECT_TRUE(FitsKind(a, value)) << where << ": " << type << "." << key;
          }
          // The loop above starts from what the example gives and cannot notice an argument left
          // out; this one starts from the schema.
          for (const auto& [key, a] : attributes.items()) {
            if (a["required"] == true) {
              EXPECT_TRUE(arguments.contains(key)) << where << ": " << type << " needs " << key;
            }
          }
        }
      }
    }
  }
  fs::remove_all(dir);
  // Every data source has a page whose example uses it.
  std::set<std::string> served;
  for (const auto& [type, _] : sources.items()) served.insert(type);
  // Each shown type was already found in the schema, so a difference here means a data source
  // without an example.
  EXPECT_EQ(shown, served);
}

TEST(DocExamples, ReadmeListsTheDataSourcesThePluginServes) {
  const Json schema = ServedSchema();
  std::set<std::string> served;
  for (const auto& [type, _] : schema["data_sources"].items()) served.insert(type);
  // Two empty sets would compare equal at the end, so an empty schema has to fail here.
  ASSERT_FALSE(served.empty());
  std::set<std::string> listed;
  const std::regex row(R"(^\| `(ossel_[a-z_]+)` \| `docs/data-sources/([a-z_]+\.md)` \|)");
  std::istringstream readme(Slurp(fs::path(REPO_DIR) / "README.md"));
  for (std::string line; std::getline(readme, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    listed.insert(m[1]);
    EXPECT_TRUE(fs::exists(DataSourcePages() / m[2].str()))
        << "README links a missing page: " << m[2];
  }
  EXPECT_EQ(listed, served);
}

}  // namespace

namespace {

// Every ```expr block of the expressions page: an expression, then
// "=> VALUE" with the JSON it evaluates to.
TEST(DocExamples, EveryExpressionExampleEvaluatesAsShown) {
  const fs::path page = fs::path(REPO_DIR) / "docs" / "expressions.md";
  std::istringstream in(Slurp(page));
  std::string line, expression;
  bool inside = false;
  int examples = 0;
  cairn_lite::expr::Scope scope;
  scope.module_dir = (fs::path(REPO_DIR) / "docs").string();
  scope.root_dir = scope.module_dir;
  std::set<std::string> functions_shown;
  while (std::getline(in, line)) {
    if (!inside) {
      inside = line == "```expr";
      // Cleared only outside a block, so one block holds one expression, which may span several
      // lines.
      expression.clear();
      continue;
    }
    if (line == "```") {
      inside = false;
      continue;
    }
    // rfind at position 0 tests the start of the line only; a "=> " further along still belongs to
    // the expression.
    if (line.rfind("=> ", 0) != 0) {
      expression += (expression.empty() ? "" : "\n") + line;
      continue;
    }
    ++examples;
    auto parsed = cairn_lite::expr::ParseExpression(expression);
    ASSERT_FALSE(parsed.error) << expression << ": " << parsed.error->message;
    auto out = cairn_lite::expr::Evaluate(*parsed.root, scope);
    ASSERT_FALSE(out.error) << expression << ": " << out.error->message;
    nlohmann::json unknown = nlohmann::json::array();
    const nlohmann::json got =
        cairn_lite::expr::ToJson(out.value, nlohmann::json::array(), unknown);
    EXPECT_EQ(got, nlohmann::json::parse(line.substr(3))) << expression;
    std::smatch call;
    // Only a call that opens the expression counts as an example of its function: upper(trim(x))
    // shows upper, not trim.
    if (std::regex_search(expression, call, std::regex(R"(^([a-z0-9]+)\()"))) {
      functions_shown.insert(call[1]);
    }
  }
  EXPECT_GT(examples, 60);
  // Every function of the library has its example.
  for (const std::string& name : cairn_lite::expr::FunctionNames()) {
    EXPECT_TRUE(functions_shown.count(name)) << name << " has no example in " << page;
  }
}

}  // namespace
