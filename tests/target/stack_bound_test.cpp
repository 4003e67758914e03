// The stack analysis on small hand-made compiler outputs: sums along the deepest chain and
// refuses what it cannot bound.
#include <gtest/gtest.h>

#include "image_stack.h"
#include "stack_bound.h"

using morvane::image::CallGraph;

namespace {

// Feeds hand-written stack-usage and call-graph text to CallGraph and checks the total, path and
// errors that worst_case gives back. The builders write one record each, and a test joins them
// into the two texts for add_unit; a function gets the same name and line in both, so the records
// describe one function. The last test needs no graph and passes a list of linker names straight
// to chain.
std::string node(const std::string& name, int line, int bytes, const std::string& qual = "static")
{
    // The doubled backslashes leave a backslash and an n inside the label; only the final newline
    // ends the record.
    return "node: { title: \"" + name + "\" label: \"void " + name + "()\\nf.cpp:" + std::to_string(line) + ":1\\n" +
           std::to_string(bytes) + " bytes (" + qual + ")\" }\n";
}
std::string edge(const std::string& from, const std::string& to)
{
    return "edge: { sourcename: \"" + from + "\" targetname: \"" + to + "\" label: \"f.cpp:1:1\" }\n";
}
std::string su(const std::string& name, int line, int bytes, const std::string& qual = "static")
{
    return "f.cpp:" + std::to_string(line) + ":1:void " + name + "()\t" + std::to_string(bytes) + "\t" + qual + "\n";
}

TEST(StackBound, TakesTheDeepestChainAndTheStackUsageFigures)
{
    CallGraph g;
    // The .su figures win over the .ci labels (here deliberately different).
    g.add_unit(su("a", 1, 16) + su("b", 2, 24) + su("c", 3, 8) + su("d", 4, 40),
               "graph: { title: \"f.cpp\"\n" + node("a", 1, 1) + node("b", 2, 1) + node("c", 3, 1) + node("d", 4, 1) +
                   edge("a", "b") + edge("b", "c") + edge("a", "d") + edge("b", "d") + "}\n");
    // Three chains leave a: a-b-c is 16 + 24 + 8 = 48, a-d is 16 + 40 = 56 and a-b-d is 80. Taking
    // the .ci labels instead would give 3.
    auto b = g.worst_case("a");
    EXPECT_TRUE(b.errors.empty());
    EXPECT_EQ(b.bytes, 16u + 24u + 40u);
    EXPECT_EQ(b.path, (std::vector<std::string>{"a", "b", "d"}));
}

TEST(StackBound, InlineFunctionsSeenInTwoUnitsKeepTheLargerFrame)
{
    CallGraph g;
    g.add_unit(su("f", 1, 8), node("f", 1, 8));
    g.add_unit(su("f", 1, 32), node("f", 1, 32));
    // Adding the two frames would give 40, keeping the first 8.
    EXPECT_EQ(g.worst_case("f").bytes, 32u);
}

TEST(StackBound, LibraryFunctionsComeFromTheFallback)
{
    CallGraph g;
    // The library node's label has no size and the .su text has no line for it, so its 24 bytes
    // can come only from the fallback: 16 + 24 = 40.
    g.add_unit(su("a", 1, 16), node("a", 1, 16) + "node: { title: \"__aeabi_ldivmod\" label: \"x\" shape : ellipse }\n" +
                                   edge("a", "__aeabi_ldivmod"));
    morvane::image::Frame lib;
    lib.bytes = 24;
    lib.origin = "code";
    g.set_fallback([&](const std::string& n) -> std::optional<morvane::image::Frame> {
        if (n == "__aeabi_ldivmod") {
            return lib;
        }
        return std::nullopt;
    });
    auto b = g.worst_case("a");
    EXPECT_TRUE(b.errors.empty());
    EXPECT_EQ(b.bytes, 40u);
}

struct Refusal {
    const char* what;
    std::string su_text;
    std::string ci_text;
    const char* error;
};

TEST(StackBound, RefusesWhatItCannotBound)
{
    const Refusal cases[] = {
        {"direct recursion", su("a", 1, 8), node("a", 1, 8) + edge("a", "a"), "recursion: a -> a"},
        {"mutual recursion", su("a", 1, 8) + su("b", 2, 8),
         node("a", 1, 8) + node("b", 2, 8) + edge("a", "b") + edge("b", "a"), "recursion: a -> b -> a"},
        {"dynamic frame", su("a", 1, 8, "dynamic"), node("a", 1, 8, "dynamic"), "unbounded frame: a"},
        {"indirect call", su("a", 1, 8), node("a", 1, 8) + edge("a", "__indirect_call"), "indirect call in a"},
        {"unknown callee", su("a", 1, 8), node("a", 1, 8) + edge("a", "mystery"), "unknown frame: mystery"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CallGraph g;
        g.add_unit(c.su_text, c.ci_text);
        auto b = g.worst_case("a");
        // One cause must give one error, and the assertion also guards the index below.
        ASSERT_EQ(b.errors.size(), 1u);
        EXPECT_NE(b.errors[0].find(c.error), std::string::npos) << b.errors[0];
    }
}

TEST(StackBound, BoundedDynamicFrameCountsItsBound)
{
    CallGraph g;
    // Differs from the refused dynamic frame by the word bounded, which makes the 48 a limit that
    // can be summed.
    g.add_unit(su("a", 1, 48, "dynamic,bounded"), node("a", 1, 48, "dynamic,bounded"));
    auto b = g.worst_case("a");
    EXPECT_TRUE(b.errors.empty());
    EXPECT_EQ(b.bytes, 48u);
}

} // namespace

// The report's call chains read as the source: C++ names demangled (clones keep their note), C
// and library names as they are.
TEST(StackBound, ChainsShowSourceNames)
{
    // Only names in the _Z form are demangled; __aeabi_lmul also starts with underscores and must
    // come through unchanged.
    EXPECT_EQ(morvane::image::chain({"main", "_Z15GUI_changeCheckP16DRV8323_InstanceP17Halltrap_Instance.constprop.0",
                                     "_ZN12_GLOBAL__N_17accStepEP17Halltrap_Instance", "__aeabi_lmul"}),
              "main -> GUI_changeCheck(DRV8323_Instance*, Halltrap_Instance*) [clone .constprop.0] -> "
              "(anonymous namespace)::accStep(Halltrap_Instance*) -> __aeabi_lmul");
}
