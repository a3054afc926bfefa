// The dependency graph's DOT and the plan report page, from values.
#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "output/graph_dot.h"
#include "output/plan_report_html.h"

namespace cairn_lite {
namespace {

// The JSON goes back to text because the parser takes text. A failed parse is recorded without
// stopping, and the test goes on with an empty configuration.
Configuration Parsed(const Json& j) {
  auto config = ParseConfiguration(j.dump(), "test.json");
  EXPECT_TRUE(config.ok()) << config.status().message();
  return config.ok() ? std::move(*config) : Configuration{};
}

// One node of each kind, tied by references in values, plus b, which is tied to a by depends_on
// alone.
const Json kSmall = Json::parse(R"({
  "variable": {"env": {"default": "dev"}},
  "locals": {"prefix": "app-${var.env}"},
  "data": {"toy_lookup": {"seed": {"name": "${local.prefix}"}}},
  "resource": {"toy_item": {
    "a": {"name": "${data.toy_lookup.seed.value}"},
    "b": {"name": "b", "depends_on": ["toy_item.a"]}}},
  "output": {"a_id": {"value": "${toy_item.a.id}"}}
})");

// Both golden tests expect this same beginning, so a change of the graph's general style is made
// here once.
constexpr char kHead[] =
    "digraph \"cairn\" {\n"
    "  graph [rankdir=LR, fontname=\"Helvetica\", fontsize=10, nodesep=0.3, ranksep=0.6];\n"
    "  node [fontname=\"Helvetica\", fontsize=10, style=filled, fillcolor=\"#ffffff\", "
    "color=\"#57606a\"];\n"
    "  edge [color=\"#57606a\", arrowsize=0.7];\n";

TEST(GraphDot, SmallConfigurationGolden) {
  auto graph = BuildConfigGraph(Parsed(kSmall));
  ASSERT_TRUE(graph.ok()) << graph.status().message();
  // The whole text is compared, so order counts too. Nodes come as variable, local, data source,
  // resources and output, while edges are sorted by where they start and then by where they end.
  // The depends_on edge is the dashed one.
  EXPECT_EQ(GraphDot(*graph),
            std::string(kHead) +
                "  \"var.env\" [label=\"var.env\", shape=ellipse];\n"
                "  \"local.prefix\" [label=\"local.prefix\", shape=ellipse, "
                "style=\"filled,dashed\"];\n"
                "  \"data.toy_lookup.seed\" [label=\"data.toy_lookup.seed\", shape=component];\n"
                "  \"toy_item.a\" [label=\"toy_item.a\", shape=box];\n"
                "  \"toy_item.b\" [label=\"toy_item.b\", shape=box];\n"
                "  \"output.a_id\" [label=\"output.a_id\", shape=cds];\n"
                "  \"data.toy_lookup.seed\" -> \"toy_item.a\";\n"
                "  \"local.prefix\" -> \"data.toy_lookup.seed\";\n"
                "  \"toy_item.a\" -> \"output.a_id\";\n"
                "  \"toy_item.a\" -> \"toy_item.b\" [style=dashed];\n"
                "  \"var.env\" -> \"local.prefix\";\n"
                "}\n");
}

// With a plan: colours by action, the forcing attribute named, the
// unchanged dimmed, and what only the plan knows (a delete) drawn too.
TEST(GraphDot, PlanActionsGolden) {
  auto graph = BuildConfigGraph(Parsed(Json::parse(R"({
    "variable": {"env": {"default": "dev"}},
    "resource": {"toy_item": {"a": {"name": "${var.env}"}, "b": {"name": "b"}}}
  })")));
  ASSERT_TRUE(graph.ok()) << graph.status().message();
  const auto change = [](const char* address, const char* action) {
    Change c;
    c.address = address;
    // The result is dereferenced without a check, so the names passed in must be actions that
    // ParseAction knows.
    c.action = *ParseAction(action);
    c.configured = true;
    return c;
  };
  Change replace = change("toy_item.a", "replace");
  // Each entry is a path into the resource, with numbers for list positions. The label joins the
  // steps with dots, so the second one reads settings.0.label.
  replace.requires_replace = Json::parse(R"([["key"], ["settings", 0, "label"]])");
  Change same = change("toy_item.b", "no-op");
  Change gone = change("toy_item.old", "delete");
  // A resource deleted from the configuration has no references there any more, so its edge from
  // toy_item.b comes from the dependencies recorded in the change.
  gone.configured = false;
  gone.depends_on = {"toy_item.b"};
  const GraphPlan plan =
      GraphPlanFrom({replace, same, gone}, {{"toy_item.x", "toy_item.b"}}, Json::object());
  // The variable has no change of its own and is drawn dimmed like an unchanged resource. The
  // legend shows the three actions used in this plan, and its invisible edges keep them in a row.
  EXPECT_EQ(
      GraphDot(*graph, &plan),
      std::string(kHead) +
          "  \"var.env\" [label=\"var.env\\nno change\", shape=ellipse, fillcolor=\"#f6f8fa\", "
          "color=\"#c8ced6\", fontcolor=\"#8c959f\"];\n"
          "  \"toy_item.a\" [label=\"toy_item.a\\nreplace, forced by key, settings.0.label\", "
          "shape=box, fillcolor=\"#ffe1cc\", color=\"#bc4c00\", fontcolor=\"#5c2500\"];\n"
          "  \"toy_item.b\" [label=\"toy_item.b\\nmoved from toy_item.x\\nno change\", shape=box, "
          "fillcolor=\"#f6f8fa\", color=\"#c8ced6\", fontcolor=\"#8c959f\"];\n"
          "  \"toy_item.old\" [label=\"toy_item.old\\ndelete\", shape=box, "
          "fillcolor=\"#ffd8d6\", color=\"#cf222e\", fontcolor=\"#5c0f14\"];\n"
          "  \"toy_item.b\" -> \"toy_item.old\";\n"
          "  \"var.env\" -> \"toy_item.a\";\n"
          "  subgraph \"cluster_legend\" {\n"
          "    label=\"Legend\"; fontsize=10; color=\"#d0d7de\"; style=rounded;\n"
          "    \"legend: replace\" [label=\"replace\", shape=box, fillcolor=\"#ffe1cc\", "
          "color=\"#bc4c00\", fontcolor=\"#5c2500\"];\n"
          "    \"legend: delete\" [label=\"delete\", shape=box, fillcolor=\"#ffd8d6\", "
          "color=\"#cf222e\", fontcolor=\"#5c0f14\"];\n"
          "    \"legend: replace\" -> \"legend: delete\" [style=invis];\n"
          "    \"legend: no-op\" [label=\"no change\", shape=box, fillcolor=\"#f6f8fa\", "
          "color=\"#c8ced6\", fontcolor=\"#8c959f\"];\n"
          "    \"legend: delete\" -> \"legend: no-op\" [style=invis];\n"
          "  }\n"
          "}\n");
}

TEST(GraphDot, NamesAreQuotedForDot) {
  auto graph = BuildConfigGraph(
      Parsed(Json::parse(R"({"resource": {"toy_item": {"q\"x\\y\nz": {"name": "n"}}}})")));
  ASSERT_TRUE(graph.ok()) << graph.status().message();
  // The name is a q, a quote, an x, a backslash, a y, a line break and a z. In DOT the quote and
  // the backslash each get a backslash in front, and the line break becomes a backslash and an n,
  // so the node stays on one line.
  EXPECT_NE(GraphDot(*graph).find("  \"toy_item.q\\\"x\\\\y\\nz\" [label="), std::string::npos)
      << GraphDot(*graph);
}

TEST(GraphDot, AReferenceToWhatIsNotDeclaredNamesThePlace) {
  // Each configuration parses without error, since Parsed would record a failure otherwise. It is
  // building the graph that has to find the missing name.
  const struct {
    const char* config;
    const char* error;
  } cases[] = {
      {R"({"resource": {"toy_item": {"a": {"name": "${var.nope}"}}}})",
       "resource.toy_item.a: reference to undeclared variable \"var.nope\""},
      {R"({"locals": {"l": "${local.nope}"}})",
       "locals.l: reference to undeclared local \"local.nope\""},
      {R"({"output": {"o": {"value": "${toy_item.nope.id}"}}})",
       "output.o: reference to undeclared resource \"toy_item.nope\""},
      {R"({"resource": {"toy_item": {"a": {"name": "${data.toy_lookup.nope.value}"}}}})",
       "reference to undeclared data source \"data.toy_lookup.nope\""},
      {R"({"resource": {"toy_item": {"a": {"name": "a", "depends_on": ["toy_item.nope"]}}}})",
       "resource.toy_item.a.depends_on: reference to undeclared resource \"toy_item.nope\""},
  };
  for (const auto& c : cases) {
    auto graph = BuildConfigGraph(Parsed(Json::parse(c.config)));
    ASSERT_FALSE(graph.ok()) << c.config;
    // The expected text may be a part of the message. The data source case leaves out the place
    // and checks just the name.
    EXPECT_NE(graph.status().message().find(c.error), std::string::npos)
        << graph.status().message();
  }
}

TEST(HtmlEscaped, EscapesWhatEndsATextOrAnAttribute) {
  // The last case shows that text which already looks escaped is escaped again, so the reader sees
  // exactly what the value held. The ampersands that the escaping itself adds must not be escaped
  // a second time, or a less-than sign would come out as &amp;lt;.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "plain"},
      {"</td><script>alert(1)</script>", "&lt;/td&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a & b", "a &amp; b"},
      {R"(" onmouseover='x')", "&quot; onmouseover=&#39;x&#39;"},
      {"&amp;", "&amp;amp;"},
  };
  for (const auto& c : cases) EXPECT_EQ(HtmlEscaped(c.in), c.out) << c.in;
}

constexpr char kRuleText[] = "&lt;/td&gt;&lt;script&gt;alert(1)&lt;/script&gt;";

// Hostile texts from every place the page shows them stay text.
TEST(PlanReport, HostileTextsAreText) {
  const std::string rule = "</td><script>alert(1)</script>";
  const std::string image = "<img src=x onerror=alert(2)>";
  PlanReport r;
  r.plan_file = "p<1>.plan";
  r.lineage = image;
  // A target makes the plan partial, which brings up the notice checked at the end, with the
  // target's text inside it.
  r.targets = {"toy_item." + rule};
  r.graph_note = "dot failed: " + rule;
  // The change leaves out the lists of unknown and sensitive values, so the page also has to cope
  // with their absence.
  Json change = {{"address", "toy_item." + rule}, {"action", "update"}};
  change["before"] = {{"name", "old"}, {"description", "a"}, {"tags", Json::array({"x"})}};
  // The tags keep their first element and gain a hostile one, so text inside a list is covered as
  // well as plain attributes.
  change["after"] = {{"name", rule}, {"description", image}, {"tags", Json::array({"x", image})}};
  r.plan["changes"] = Json::array({change});
  // Here the hostile text is the output's name, a key and not a value, so keys need the same
  // escaping.
  r.plan["output_changes"][rule] = {{"action", "create"}, {"after", image}, {"sensitive", false}};
  r.plan["summary"] = {{"add", 0}, {"change", 1}, {"destroy", 0}};
  Json drifted = {{"address", image}, {"action", "update"}};
  drifted["before"] = {{"name", rule}};
  drifted["after"] = {{"name", image}};
  r.drift = Json::array({drifted});
  const std::string page = RenderPlanReport(r);
  // The page has no script or image of its own, so a single such tag anywhere would have come from
  // the values above.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_NE(page.find(kRuleText), std::string::npos);
  EXPECT_NE(page.find("&lt;img src=x onerror=alert(2)&gt;"), std::string::npos);
  EXPECT_NE(page.find("Content-Security-Policy\" content=\"default-src 'none'; script-src 'none'"),
            std::string::npos);
  EXPECT_NE(page.find("This plan is partial</strong> (--target toy_item." + std::string(kRuleText)),
            std::string::npos);
}

TEST(PlanReport, MarkedAndUnknownValuesAreNeverShown) {
  PlanReport r;
  // The sensitive marks have the shape of the values, with true where a value is to be hidden,
  // down to the token in the first settings block. Unknown values are given as a list of paths
  // instead. The attribute value is unknown and yet carries a v, which must not be shown.
  r.plan = Json::parse(R"({"changes": [{
    "address": "toy_item.a", "action": "update",
    "before": {"secret": "old-s3cret", "settings": [{"token": "t-old"}]},
    "after": {"secret": "new-s3cret", "settings": [{"token": "t-new"}], "value": "v"},
    "after_unknown": [["value"]], "requires_replace": [],
    "before_sensitive": {"secret": true, "settings": [{"token": true}]},
    "after_sensitive": {"secret": true, "settings": [{"token": true}]}}]})");
  const std::string page = RenderPlanReport(r);
  // The v is searched for between angle brackets, as the whole text of an element, because the
  // bare letter occurs all over the page.
  for (const char* hidden : {"old-s3cret", "new-s3cret", "t-old", "t-new", ">v<"}) {
    EXPECT_EQ(page.find(hidden), std::string::npos) << hidden;
  }
  // Hiding is not enough by leaving things out: the reader has to see a placeholder for each of
  // the two reasons.
  EXPECT_NE(page.find("(sensitive)"), std::string::npos);
  EXPECT_NE(page.find("(known after apply)"), std::string::npos);
}

// Graphviz's own comments repeat names; an SVG with anything active is not
// put in the page at all.
TEST(PlanReport, TheGraphIsInlinedWithoutCommentsOrScripts) {
  PlanReport r;
  // The first comment ends at its first closing mark, so stray text is left between it and the svg
  // tag. Everything before that tag has to go, whether it was a comment or not.
  r.graph_svg =
      "<?xml version=\"1.0\"?>\n<!-- a --> x -->\n<svg width=\"1\"><g><!-- n -->"
      "<title>a</title></g></svg>\n";
  std::string page = RenderPlanReport(r);
  // The role and the label are put in front of the attributes the tag already had, and the comment
  // inside the group is gone while its title stays.
  EXPECT_NE(page.find("<svg role=\"img\" aria-label=\"Dependency graph\" width=\"1\"><g>"
                      "<title>a</title></g></svg>"),
            std::string::npos)
      << page;
  // The search covers the whole page, so the template around the graph may not contain comments
  // either.
  EXPECT_EQ(page.find("<!--"), std::string::npos);
  EXPECT_EQ(page.find("<?xml"), std::string::npos);
  // The same report is used again with another graph. The picture is dropped as a whole and not
  // stripped of its script, and a note takes its place.
  r.graph_svg = "<svg><script>alert(1)</script></svg>";
  page = RenderPlanReport(r);
  EXPECT_EQ(page.find("<svg"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("No graph:"), std::string::npos);
}

}  // namespace
}  // namespace cairn_lite
