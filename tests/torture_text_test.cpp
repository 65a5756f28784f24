// Parameter texts as a strict host uses them: the text shown for any value, typed back in through
// request 27, shows the same text again; every default shows its table value; and texts no user
// should type leave every value a number within 0..1.
#include "tests/torture_support.h"

#include <limits>

namespace {

using namespace torture;

TEST(ParameterText, DisplayedTextParsesBackToTheSameText) {
    const uint32_t seedValue = testSeed(0x7E47u, "text round trip");
    Random random(seedValue);
    auto plugin = testing_support::newInstance();
    ASSERT_TRUE(plugin);
    const int32_t valuesPerParameter = scaled(400, 50);
    for (int32_t index = 0; index < plugin->numParams(); ++index) {
        SCOPED_TRACE("parameter " + std::to_string(index) + " " + plugin->paramName(index));
        for (int32_t k = 0; k < valuesPerParameter + 3; ++k) {
            // Both ends and the middle, then random values.
            const float value = k == 0 ? 0.0f : k == 1 ? 1.0f : k == 2 ? 0.5f : random.unit();
            plugin->setParameter(index, value);
            ASSERT_EQ(plugin->getParameter(index), value);
            const std::string shown = plugin->paramDisplay(index);
            ASSERT_FALSE(shown.empty());
            ASSERT_TRUE(plugin->setParamText(index, shown)) << "'" << shown << "' was refused";
            ASSERT_EQ(plugin->paramDisplay(index), shown)
                << "after typing '" << shown << "' (from normalised " << value << ")";
        }
    }
}

TEST(ParameterText, EveryDefaultShowsItsTableValue) {
    auto plugin = testing_support::newInstance();
    ASSERT_TRUE(plugin);
    ASSERT_EQ(plugin->numParams(), param::Count);
    for (int32_t index = 0; index < param::Count; ++index)
        EXPECT_EQ(plugin->paramDisplay(index), testing_support::kDefaultTexts[index])
            << "parameter " << index;
}

// Texts that are not values, or values far outside every range: each is refused or stored as
// the nearest end of the range, and never leaves a value that is not a number within 0..1.
TEST(ParameterText, HostileTextsKeepEveryValueInRange) {
    const std::string kTexts[] = {"",
                                  " ",
                                  "nan",
                                  "NaN",
                                  "-nan",
                                  "inf",
                                  "-inf",
                                  "infinity",
                                  "1e999",
                                  "-1e999",
                                  "1e-999",
                                  "0x1p+200",
                                  "0x",
                                  "--1",
                                  "+-3",
                                  "1e",
                                  ".",
                                  "\xff\xfe",
                                  "\t\n 5",
                                  std::string(10000, '9'),
                                  std::string(4000, ' ') + "1",
                                  "On",
                                  "on",
                                  "ON",
                                  "Off",
                                  "Sync",
                                  "Hall",
                                  "+12 st",
                                  "2/1",
                                  "1+2+3",
                                  "Default",
                                  std::string("1\0"
                                              "2",
                                              3)};
    auto plugin = testing_support::newInstance();
    ASSERT_TRUE(plugin);
    for (int32_t index = 0; index < plugin->numParams(); ++index)
        for (const std::string& text : kTexts) {
            const float before = plugin->getParameter(index);
            const bool stored = plugin->setParamText(index, text);
            const float after = plugin->getParameter(index);
            ASSERT_TRUE(after >= 0.0f && after <= 1.0f)
                << "parameter " << index << " holds " << after << " after '" << text << "'";
            if (!stored) {
                ASSERT_EQ(after, before) << "a refused text changed parameter " << index;
            }
        }
    // Out-of-range indices and a null text are refused.
    EXPECT_EQ(plugin->dispatch(kTextToParam, -1, 0, const_cast<char*>("1")), 0);
    EXPECT_EQ(plugin->dispatch(kTextToParam, param::Count, 0, const_cast<char*>("1")), 0);
    EXPECT_EQ(plugin->dispatch(kTextToParam, std::numeric_limits<int32_t>::min(), 0,
                               const_cast<char*>("1")),
              0);
    EXPECT_EQ(plugin->dispatch(kTextToParam, 0, 0, nullptr), 0);
}

// Values set through the host's set-parameter function: within 0..1 they read back exactly;
// beyond it they are clamped; a NaN is refused and the value stays.
TEST(ParameterText, HostValuesReadBackExactlyOrClamped) {
    auto plugin = testing_support::newInstance();
    ASSERT_TRUE(plugin);
    struct Case {
        float sent;
        float expected; // NaN: the previous value stays
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case kCases[] = {{0.25f, 0.25f},
                           {1e-40f, 1e-40f},
                           {1.5f, 1.0f},
                           {-0.2f, 0.0f},
                           {std::numeric_limits<float>::infinity(), 1.0f},
                           {-std::numeric_limits<float>::infinity(), 0.0f},
                           {nan, nan},
                           {0.75f, 0.75f}};
    for (int32_t index = 0; index < plugin->numParams(); ++index) {
        float previous = plugin->getParameter(index);
        for (const Case& c : kCases) {
            plugin->setParameter(index, c.sent);
            const float expected = std::isnan(c.expected) ? previous : c.expected;
            ASSERT_EQ(plugin->getParameter(index), expected)
                << "parameter " << index << " sent " << c.sent;
            previous = expected;
        }
    }
    EXPECT_EQ(plugin->getParameter(-1), 0.0f);
    EXPECT_EQ(plugin->getParameter(param::Count), 0.0f);
    plugin->setParameter(param::Count, 0.5f); // ignored, nothing to check beyond surviving it
}

} // namespace
