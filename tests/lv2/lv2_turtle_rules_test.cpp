// The Turtle generator refuses a product whose LV2 record or tables the platforms would read
// wrongly, and names the fault (the build then stops): the brand's and the label's lengths, port
// groups that miss a control, name an unknown one or share one, banks that do not hold the
// programs, and choice labels of which one starts another.
#include "framework/lv2/turtle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Two parameters, "on" and "mode", and three programs without overrides are what the tables below
// are measured against. A control added here must also join kBoth, or the accepted case fails.
class Tiny final : public rad::Plugin {
public:
    // An empty modeLabels leaves the display texts to serve as labels, and there "1" starts "1+2",
    // which the generator refuses.
    explicit Tiny(std::vector<std::string> modeLabels) {
        name = "Tiny";
        vendor = "Maker";
        rad::ParamInfo on;
        on.kind = rad::ParamKind::Bool;
        on.id = "on";
        on.name = "On";
        addParameter(on);
        rad::ParamInfo mode = rad::makeChoice("mode", "Mode", {"1", "2", "1+2"}, 0);
        mode.choiceLabels = std::move(modeLabels);
        addParameter(mode);
        for (const char* program : {"A", "B", "C"}) addProgram(program, {});
    }
    void process(rad::ProcessBlock&) override {}
};

// The test builds its Tiny itself and hands it to describeBundle, so the accepted case passes with
// a factory that makes nothing.
rad::Plugin* noFactory() { return nullptr; }

// Members are parameter ids in one string, separated by spaces. Each of the three tables after
// this one breaks a single rule: "mode" left out, "gain" unknown, "mode" listed twice.
constexpr rad::lv2::PortGroup kBoth[] = {{"main", "Main", "on mode"}};
constexpr rad::lv2::PortGroup kMissing[] = {{"main", "Main", "on"}};
constexpr rad::lv2::PortGroup kUnknown[] = {{"main", "Main", "on mode gain"}};
constexpr rad::lv2::PortGroup kShared[] = {{"a", "A", "on mode"}, {"b", "B", "mode"}};
// The number is how many programs a bank takes, in program order: 2 + 1 covers A, B and C, while
// kTwo stops after B.
constexpr rad::lv2::PresetBank kThree[] = {{"x", "X", 2}, {"y", "Y", 1}};
constexpr rad::lv2::PresetBank kTwo[] = {{"x", "X", 2}};

// The tables arrive as bare pointers, so each count has to match the length of its array.
rad::lv2::Product product(const char* brand, const char* label, const rad::lv2::PortGroup* groups,
                          int32_t numGroups, const rad::lv2::PresetBank* banks, int32_t numBanks) {
    return {"urn:test:tiny",    "DelayPlugin", noFactory, "http://spdx.org/licenses/MIT",
            "tiny@example.org", brand,         label,     groups,
            numGroups,          banks,         numBanks};
}

TEST(Lv2TurtleRules, RefusesWhatPlatformsWouldReadWrongly) {
    const std::vector<std::string> good = {"Head 1", "Head 2", "Heads 1+2"};
    struct Case {
        const char* what;
        rad::lv2::Product product;
        std::vector<std::string> modeLabels;
        const char* error; // a part of the message; empty: accepted
    };
    // Each refused row departs from the accepted one in a single argument, so the expected message
    // can be put down to that fault.
    const Case cases[] = {
        {"accepted", product("Maker", "Tiny", kBoth, 1, kThree, 2), good, ""},
        {"the display texts as labels",
         product("Maker", "Tiny", kBoth, 1, kThree, 2),
         {},
         "the choice label '1' starts the label '1+2'"},
        {"a brand of 12", product("TwelveLetter", "Tiny", kBoth, 1, kThree, 2), good, "brand"},
        {"a label of 17", product("Maker", "Seventeen Letters", kBoth, 1, kThree, 2), good,
         "label must"},
        {"a control in no group", product("Maker", "Tiny", kMissing, 1, kThree, 2), good,
         "'mode' is in no group"},
        {"an unknown member", product("Maker", "Tiny", kUnknown, 1, kThree, 2), good,
         "names no parameter gain"},
        {"a control in two groups", product("Maker", "Tiny", kShared, 2, kThree, 2), good,
         "'mode' is in two groups"},
        {"banks short of the programs", product("Maker", "Tiny", kBoth, 1, kTwo, 1), good,
         "the banks hold 2 programs of 3"},
        {"labels short of the choices",
         product("Maker", "Tiny", kBoth, 1, kThree, 2),
         {"Head 1", "Head 2"},
         "2 choice labels for 3 choices"},
    };
    const rad::lv2::BundleNames names{"tiny.so", "tiny.ttl", 2, 0};
    for (const Case& c : cases) {
        const Tiny plugin(c.modeLabels);
        std::string error;
        const rad::lv2::BundleText text = rad::lv2::describeBundle(c.product, plugin, names, error);
        // The empty text needs its own branch: find("") succeeds on any string, so the check below
        // would pass whatever the error was.
        if (*c.error == '\0') {
            EXPECT_EQ(error, "") << c.what;
            EXPECT_NE(text.plugin.find("rdfs:label \"Heads 1+2\""), std::string::npos) << c.what;
            // C is the third program, hence "03", and bank x is full after two, so it lands in
            // bank y.
            EXPECT_NE(
                text.presets.find("rdfs:label \"03 C\" ;\n    pset:bank <urn:test:tiny#bank-y>"),
                std::string::npos)
                << c.what;
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
            // A refusal must leave no plugin text behind, not a partly written one.
            EXPECT_TRUE(text.plugin.empty()) << c.what;
        }
    }
}

} // namespace
