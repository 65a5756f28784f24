// The state block as a host sees it (requests 23 and 24): its exact bytes, restoring values on
// another instance and another build, the rules for choosing between the plain and the
// normalised value, locks, the product bytes, and blocks that arrive damaged.
#include "tests/fixtures/fixture_host.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>

using namespace rad::effectRequest;
using namespace tarnwel::param;
using namespace testing_support;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Writes blocks by hand, little-endian, independent of the plug-in's writer.
struct BlockWriter {
    std::vector<uint8_t> bytes;

    BlockWriter& raw(const std::string& text) {
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    BlockWriter& u8(uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    BlockWriter& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
        return *this;
    }
    BlockWriter& f32(float f) { return u32(floatBits(f)); }
    BlockWriter& header(uint32_t version, uint32_t count) {
        return raw("MPCP").u32(version).u32(count);
    }
    BlockWriter& entry(const std::string& id, float plain) {
        return u8(static_cast<uint8_t>(id.size())).raw(id).f32(plain);
    }
    BlockWriter& entry(const std::string& id, float plain, float normalised) {
        return entry(id, plain).f32(normalised);
    }
};

std::vector<float> normalisedValues(host::Instance& instance) {
    std::vector<float> values;
    for (int32_t i = 0; i < instance.numParams(); ++i) values.push_back(instance.getParameter(i));
    return values;
}

intptr_t applyBlock(host::Instance& instance, const uint8_t* data, size_t size) {
    return instance.dispatch(kSetState, 0, static_cast<intptr_t>(size), const_cast<uint8_t*>(data));
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << "cannot read " << path;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// The normalised values written into the cross-build fixture: odd multiples of 1/64, exact in
// float, so that each one is stored and read back without rounding.
float fixtureValue(int32_t index) {
    return static_cast<float>((index * 11) % 32) / 32.0f + 1.0f / 64.0f;
}

} // namespace

// Tarnwel's block at load, written out from the format: "MPCP", version 2, one entry per parameter
// in index order (length, id, plain, normalised), an extra length of 0. The plain values are what
// the plug-in reads back from its cells, so the log-mapped and fused ones sit one rounding away
// from the nominal default; the check at the top keeps this table honest.
TEST(StateBlock, DefaultBlockMatchesTheFormatByteForByte) {
    struct Row {
        const char* id;
        double min, max, def;
        bool log;
        float plain, normalised;
    };
    const Row rows[] = {
        {"econ", 0, 1, 0, false, 0.0f, 0.0f},
        {"echeads", 0, 6, 3, false, 3.0f, 0.5f},
        {"ecrate", 40, 400, 140, true, 140.0f, 0x1.169016p-1f},
        {"ecint", 0, 110, 40, false, 40.0f, 0x1.745d18p-2f},
        {"eclvl", 0, 100, 50, false, 50.0f, 0.5f},
        {"ecbass", -100, 100, 0, false, 0.0f, 0.5f},
        {"ectreb", -100, 100, 0, false, 0.0f, 0.5f},
        {"ecwow", 0, 100, 25, false, 25.0f, 0.25f},
        {"ecsat", 0, 100, 35, false, 35.0f, 0x1.666666p-2f},
        {"dlon", 0, 1, 0, false, 0.0f, 0.0f},
        {"dlsync", 0, 1, 0, false, 0.0f, 0.0f},
        {"dltime", 10, 2000, 350, true, 0x1.5e0002p+8f, 0x1.5791b2p-1f},
        {"dldiv", 0, 16, 7, false, 7.0f, 0.4375f},
        {"dlfb", 0, 100, 40, false, 40.0f, 0x1.99999ap-2f},
        {"dlping", 0, 1, 1, false, 1.0f, 1.0f},
        {"dllow", 20, 2000, 100, true, 100.0f, 0x1.65df66p-2f},
        {"dlhigh", 500, 18000, 6000, true, 0x1.770002p+12f, 0x1.6308cap-1f},
        {"dlmix", 0, 100, 30, false, 0x1.e00002p+4f, 0x1.333334p-2f},
        {"rvon", 0, 1, 1, false, 1.0f, 1.0f},
        {"rvtype", 0, 5, 2, false, 2.0f, 0x1.99999ap-2f},
        {"rvmix", 0, 100, 30, false, 0x1.e00002p+4f, 0x1.333334p-2f},
        {"rvdec", 0.2, 30, 3, true, 0x1.800002p+1f, 0x1.14b73cp-1f},
        {"rvsize", 0, 100, 60, false, 0x1.e00002p+5f, 0x1.333334p-1f},
        {"rvpre", 0, 250, 20, false, 20.0f, 0x1.47ae14p-4f},
        {"rvdamp", 0, 100, 50, false, 50.0f, 0.5f},
        {"rvlow", 20, 1000, 80, true, 80.0f, 0x1.6adf5ap-2f},
        {"rvmod", 0, 100, 30, false, 0x1.e00002p+4f, 0x1.333334p-2f},
        {"rvdiff", 0, 100, 70, false, 70.0f, 0x1.666666p-1f},
        {"shamt", 0, 100, 50, false, 50.0f, 0.5f},
        {"shpit", 0, 4, 0, false, 0.0f, 0.0f},
        {"shtone", 0, 100, 60, false, 0x1.e00002p+5f, 0x1.333334p-1f},
        {"rvrlen", 150, 2500, 700, true, 0x1.5dfffap+9f, 0x1.1856b2p-1f},
        {"route", 0, 1, 0, false, 0.0f, 0.0f},
        {"out", -24, 12, 0, false, 0x1.8p-21f, 0x1.555556p-1f},
    };
    BlockWriter expected;
    expected.header(2, Count);
    for (const Row& r : rows) {
        const double n = r.log ? std::log(r.def / r.min) / std::log(r.max / r.min)
                               : (r.def - r.min) / (r.max - r.min);
        EXPECT_NEAR(r.normalised, n, 1e-6) << r.id;
        EXPECT_NEAR(r.plain, r.def, 2e-6 * (std::fabs(r.def) + 1.0)) << r.id;
        expected.entry(r.id, r.plain, r.normalised);
    }
    expected.u32(0);

    auto tarnwel = newInstance();
    const std::vector<uint8_t> block = tarnwel->saveState();
    EXPECT_EQ(block, expected.bytes);
    std::printf("default state block: %zu bytes\n", block.size());
    EXPECT_EQ(block.size(), 501u);
}

TEST(StateBlock, RestoresEveryValueBitForBitOnAFreshInstance) {
    auto source = newInstance();
    for (int32_t i = 0; i < source->numParams(); ++i)
        source->setParameter(i, std::fmod(0.137f * static_cast<float>(i + 1), 1.0f));
    const std::vector<uint8_t> block = source->saveState();

    auto target = newInstance();
    ASSERT_EQ(target->loadState(block), true);
    for (int32_t i = 0; i < source->numParams(); ++i)
        EXPECT_EQ(floatBits(target->getParameter(i)), floatBits(source->getParameter(i))) << i;
    EXPECT_EQ(target->saveState(), block);
    // The host's request 23 pointer stays valid until the next request 23.
    void* first = nullptr;
    const intptr_t length = target->dispatch(kGetState, 0, 0, &first);
    EXPECT_EQ(static_cast<size_t>(length), block.size());
    EXPECT_EQ(std::memcmp(first, block.data(), block.size()), 0);
    EXPECT_EQ(target->dispatch(kGetState, 0, 0, nullptr), 0);
}

// The fixture was saved once by the 32-bit ARM build, with every parameter i set to the normalised
// value fixtureValue(i):
//   qemu-arm -L /usr/arm-linux-gnueabihf build/armhf/tools/plugin_dump build/armhf/tarnwel.so
//       state tests/data/tarnwel_state_armhf.bin 0=0.015625 1=0.359375 ... 33=0.359375
// Every build must read the same values from it and write the same bytes back, its log-mapped
// plain values included.
TEST(StateBlock, BlockSavedByTheArmhfBuildLoadsWithTheSameValues) {
    const std::vector<uint8_t> saved = readFile(TARNWEL_TEST_DATA_DIR "/tarnwel_state_armhf.bin");
    ASSERT_EQ(saved.size(), 501u);
    auto tarnwel = newInstance();
    ASSERT_TRUE(tarnwel->loadState(saved));
    for (int32_t i = 0; i < tarnwel->numParams(); ++i)
        EXPECT_EQ(tarnwel->getParameter(i), fixtureValue(i)) << i;
    EXPECT_EQ(tarnwel->paramDisplay(ReverbType), "Cathedral");
    EXPECT_EQ(tarnwel->paramDisplay(DelayDivision), "1/32");
    EXPECT_EQ(tarnwel->paramDisplay(EchoRate), "202");
    EXPECT_EQ(tarnwel->paramDisplay(Output), "-11.1");
    EXPECT_EQ(tarnwel->saveState(), saved);
}

// Which value an entry restores. Each case starts from the defaults and applies one block.
TEST(StateBlock, ChoosesBetweenPlainAndNormalisedValue) {
    struct Case {
        const char* what;
        std::vector<uint8_t> block;
        int32_t index;
        float expected;
        float tolerance;
    };
    const float ecrate300 = static_cast<float>(std::log(7.5) / std::log(10.0));
    const Case cases[] = {
        {"version 1: plain values only", BlockWriter().header(1, 1).entry("rvmix", 75).u32(0).bytes,
         ReverbMix, 0.75f, 0},
        {"version 0: plain values only", BlockWriter().header(0, 1).entry("rvmix", 75).bytes,
         ReverbMix, 0.75f, 0},
        {"version 3 reads as 2",
         BlockWriter().header(3, 1).entry("ecwow", 42.1875f, 0.421875f).bytes, EchoWow, 0.421875f,
         0},
        {"agreeing: the normalised value, exactly",
         BlockWriter().header(2, 1).entry("ecint", 55.004f, 0.5f).bytes, EchoIntensity, 0.5f, 0},
        {"beyond the tolerance: the plain value",
         BlockWriter().header(2, 1).entry("ecint", 55.01f, 0.5f).bytes, EchoIntensity,
         55.01f / 110.0f, 1e-7f},
        {"another range: the plain value under the current one",
         BlockWriter().header(2, 1).entry("ecrate", 300, 0.5f).bytes, EchoRate, ecrate300, 1e-6f},
        {"normalised above 1: the plain value",
         BlockWriter().header(2, 1).entry("eclvl", 100, 1.5f).bytes, EchoVolume, 1.0f, 0},
        {"normalised NaN: the plain value",
         BlockWriter().header(2, 1).entry("eclvl", 25, kNaN).bytes, EchoVolume, 0.25f, 0},
        {"plain NaN: skipped", BlockWriter().header(2, 1).entry("eclvl", kNaN, 0.25f).bytes,
         EchoVolume, 0.5f, 0},
        {"plain NaN on a switch: skipped, not switched off",
         BlockWriter().header(1, 1).entry("rvon", kNaN).bytes, ReverbOn, 1.0f, 0},
        {"plain +inf: the top of the range", BlockWriter().header(1, 1).entry("eclvl", kInf).bytes,
         EchoVolume, 1.0f, 0},
        {"plain -inf: the bottom of the range",
         BlockWriter().header(2, 1).entry("ecbass", -kInf, kNaN).bytes, EchoBass, 0.0f, 0},
        {"plain out of range: clamped", BlockWriter().header(1, 1).entry("dltime", 1e9f).bytes,
         DelayTime, 1.0f, 0},
        {"unknown id skipped, the next entry applied",
         BlockWriter().header(2, 2).entry("nosuch", 1, 1).entry("eclvl", 10, 0.1f).bytes,
         EchoVolume, 0.1f, 0},
        {"a prefix of an id matches nothing", BlockWriter().header(2, 1).entry("ecr", 400, 1).bytes,
         EchoRate, 0x1.169016p-1f, 0},
        {"the later of two entries wins",
         BlockWriter().header(2, 2).entry("eclvl", 10, 0.1f).entry("eclvl", 20, 0.2f).bytes,
         EchoVolume, 0.2f, 0},
    };
    for (const Case& c : cases) {
        auto tarnwel = newInstance();
        EXPECT_EQ(applyBlock(*tarnwel, c.block.data(), c.block.size()), 1) << c.what;
        EXPECT_NEAR(tarnwel->getParameter(c.index), c.expected, c.tolerance) << c.what;
    }
}

// A block must arrive whole to count: refused outright before the entries, false inside them
// (the complete entries before the cut stay applied, no reset follows), accepted once the
// entries are complete, with the product bytes read only when they are all there.
TEST(StateBlock, CutAtEveryOffset) {
    auto source = newFixture();
    for (int32_t i = 0; i < source->numParams(); ++i)
        source->setParameter(i, source->getParameter(i) < 0.5f ? 0.875f : 0.125f);
    const std::vector<uint8_t> block = source->saveState();
    const std::vector<float> sourceValues = normalisedValues(*source);

    // Where each entry ends, and where the entries end.
    std::vector<size_t> entryEnd;
    size_t p = 12;
    for (int32_t i = 0; i < fixture::kNumParams; ++i) entryEnd.push_back(p += 1u + block[p] + 8u);
    const size_t entriesEnd = p;

    const std::vector<float> defaults = normalisedValues(*newFixture());
    for (size_t cut = 0; cut <= block.size(); ++cut) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut << " of " << block.size());
        auto target = newFixture();
        const uint32_t loadsBefore = fixtureReport(*target).loads;
        intptr_t result = -1;
        const uint32_t resets =
            resetsCausedBy(*target, [&] { result = applyBlock(*target, block.data(), cut); });
        const bool accepted = cut >= entriesEnd;
        ASSERT_EQ(result, accepted ? 1 : 0);
        EXPECT_EQ(resets, accepted ? 1u : 0u);
        EXPECT_EQ(fixtureReport(*target).loads - loadsBefore, cut == block.size() ? 1u : 0u);
        const std::vector<float> values = normalisedValues(*target);
        for (int32_t i = 0; i < fixture::kNumParams; ++i) {
            const bool restored =
                cut >= 12 && entryEnd[static_cast<size_t>(i)] <= cut && i != fixture::kLongIdParam;
            ASSERT_EQ(values[static_cast<size_t>(i)], restored
                                                          ? sourceValues[static_cast<size_t>(i)]
                                                          : defaults[static_cast<size_t>(i)])
                << "parameter " << i;
        }
    }
}

TEST(StateBlock, RefusesMalformedBlocks) {
    auto source = newInstance();
    source->setParameter(EchoVolume, 0.3f);
    const std::vector<uint8_t> valid = source->saveState();
    std::vector<uint8_t> wrongMagic = valid;
    wrongMagic[3] = 'Q';
    std::vector<uint8_t> hugeCount = valid;
    hugeCount[8] = hugeCount[9] = hugeCount[10] = hugeCount[11] = 0xFF;
    struct Case {
        const char* what;
        std::vector<uint8_t> block;
        intptr_t result;
        int32_t changed; // parameters whose value differs from the default afterwards
    };
    const Case cases[] = {
        {"wrong magic", wrongMagic, 0, 0},
        {"count 0xFFFFFFFF: the entries present apply, then the data runs out", hugeCount, 0, 1},
        {"count one too high", BlockWriter().header(2, 2).entry("eclvl", 10, 0.1f).u32(0).bytes, 0,
         1},
        {"id length past the end", BlockWriter().header(2, 1).u8(200).raw("eclvl").f32(1).bytes, 0,
         0},
        {"plain value cut", BlockWriter().header(1, 1).u8(5).raw("eclvl").u8(0).u8(0).bytes, 0, 0},
        {"normalised value cut", BlockWriter().header(2, 1).entry("eclvl", 10).u8(0).bytes, 0, 0},
        {"no entries: accepted", BlockWriter().header(2, 0).bytes, 1, 0},
        {"no extra length: accepted", BlockWriter().header(2, 1).entry("eclvl", 10, 0.1f).bytes, 1,
         1},
    };
    const std::vector<float> defaults = normalisedValues(*newInstance());
    for (const Case& c : cases) {
        auto tarnwel = newInstance();
        EXPECT_EQ(applyBlock(*tarnwel, c.block.data(), c.block.size()), c.result) << c.what;
        int32_t changed = 0;
        const std::vector<float> after = normalisedValues(*tarnwel);
        for (size_t i = 0; i < after.size(); ++i) changed += after[i] != defaults[i] ? 1 : 0;
        EXPECT_EQ(changed, c.changed) << c.what;
    }

    auto tarnwel = newInstance();
    EXPECT_EQ(tarnwel->dispatch(kSetState, 0, 100, nullptr), 0);
    EXPECT_EQ(tarnwel->dispatch(kSetState, 0, -1, const_cast<uint8_t*>(valid.data())), 0);
    for (size_t size = 0; size < 12; ++size)
        EXPECT_EQ(applyBlock(*tarnwel, valid.data(), size), 0) << size;
}

TEST(StateBlock, ProductBytesTravelWithTheBlock) {
    struct Case {
        const char* what;
        std::vector<uint8_t> block;
        bool loaded;
    };
    const Case cases[] = {
        {"three bytes", BlockWriter().header(2, 0).u32(3).raw("xyz").bytes, true},
        {"length 0: not loaded", BlockWriter().header(2, 0).u32(0).bytes, false},
        {"length past the end: not loaded", BlockWriter().header(2, 0).u32(4).raw("xyz").bytes,
         false},
        {"length 0xFFFFFFFF: not loaded",
         BlockWriter().header(2, 0).u32(0xFFFFFFFF).raw("xyz").bytes, false},
        {"length cut: not loaded", BlockWriter().header(2, 0).u8(3).u8(0).bytes, false},
    };
    for (const Case& c : cases) {
        auto fixture = newFixture();
        EXPECT_EQ(applyBlock(*fixture, c.block.data(), c.block.size()), 1) << c.what;
        const FixtureReport report = fixtureReport(*fixture);
        EXPECT_EQ(report.loads, c.loaded ? 1u : 0u) << c.what;
        if (c.loaded) {
            EXPECT_EQ(std::string(report.lastLoad.begin(), report.lastLoad.end()), "xyz");
        }
    }

    // Tarnwel writes no product bytes.
    const std::vector<uint8_t> block = newInstance()->saveState();
    EXPECT_EQ(std::vector<uint8_t>(block.end() - 4, block.end()), std::vector<uint8_t>(4, 0));
}

// An id longer than 255 bytes is written with its first 255, which name no parameter.
TEST(StateBlock, IdLongerThanAnEntryHoldsIsNotRestored) {
    auto source = newFixture();
    source->setParameter(fixture::kLongIdParam, 0.875f);
    source->setParameter(fixture::kGain, 0.875f);
    const std::vector<uint8_t> block = source->saveState();
    size_t p = 12;
    for (int32_t i = 0; i < fixture::kLongIdParam; ++i) p += 1u + block[p] + 8u;
    ASSERT_EQ(block[p], 255);
    EXPECT_EQ(std::string(block.begin() + static_cast<ptrdiff_t>(p + 1),
                          block.begin() + static_cast<ptrdiff_t>(p + 256)),
              fixture::longId().substr(0, 255));

    auto target = newFixture();
    ASSERT_TRUE(target->loadState(block));
    EXPECT_EQ(target->getParameter(fixture::kGain), 0.875f);
    EXPECT_EQ(target->getParameter(fixture::kLongIdParam), 0.5f);
}

// The locks in force before the block decide, not the lock values the block carries; without MPE
// binding the lock switches lock nothing.
TEST(StateBlock, LockedGroupsKeepTheirValues) {
    struct Case {
        const char* what;
        bool bare;
        bool lockNow, lockInBlock;
        bool toneRestored;
    };
    const Case cases[] = {
        {"locked now, unlocked in the block", false, true, false, false},
        {"unlocked now, locked in the block", false, false, true, true},
        {"locked, but the product binds no MPE", true, true, true, true},
    };
    for (const Case& c : cases) {
        auto make = [&] { return c.bare ? newBareFixture() : newFixture(); };
        auto source = make();
        source->setParameter(fixture::kLockA, c.lockInBlock ? 1.0f : 0.0f);
        source->setParameter(fixture::kTone, 0.875f);
        source->setParameter(fixture::kMode, 1.0f);
        auto target = make();
        target->setParameter(fixture::kLockA, c.lockNow ? 1.0f : 0.0f);
        ASSERT_TRUE(target->loadState(source->saveState())) << c.what;
        EXPECT_EQ(target->getParameter(fixture::kTone) == 0.875f, c.toneRestored) << c.what;
        EXPECT_EQ(target->getParameter(fixture::kBoth), 0.25f) << c.what;
        EXPECT_EQ(target->getParameter(fixture::kMode), 1.0f) << c.what; // group 2: lock B is off
        EXPECT_EQ(target->getParameter(fixture::kLockA), c.lockInBlock ? 1.0f : 0.0f) << c.what;
    }
}

namespace {

// Holds a block at the very end of a readable page, followed by a page that cannot be read:
// a read past the block's end faults at once, on every build.
class GuardedBuffer {
public:
    GuardedBuffer() : page(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
        void* region =
            mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(region, MAP_FAILED);
        base = static_cast<uint8_t*>(region);
        EXPECT_EQ(mprotect(base + page, page, PROT_NONE), 0);
    }
    ~GuardedBuffer() { munmap(base, 2 * page); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    size_t capacity() const { return page; }
    const uint8_t* place(const std::vector<uint8_t>& block) {
        uint8_t* at = base + page - block.size();
        std::memcpy(at, block.data(), block.size());
        return at;
    }

private:
    size_t page;
    uint8_t* base = nullptr;
};

std::vector<uint8_t> mutate(Random& random, const std::vector<std::vector<uint8_t>>& seeds) {
    const auto pick = [&random](size_t n) { return static_cast<size_t>(random.next()) % n; };
    std::vector<uint8_t> block = seeds[pick(seeds.size())];
    const int rounds = 1 + static_cast<int>(pick(4));
    for (int r = 0; r < rounds && !block.empty(); ++r) {
        switch (pick(6)) {
        case 0: // bit flips
            for (size_t n = 1 + pick(8); n > 0; --n)
                block[pick(block.size())] ^= static_cast<uint8_t>(1u << pick(8));
            break;
        case 1: // truncation
            block.resize(pick(block.size() + 1));
            break;
        case 2: { // splice: the head of this block, the tail of another
            const std::vector<uint8_t>& other = seeds[pick(seeds.size())];
            const size_t head = pick(block.size() + 1);
            const size_t from = pick(other.size() + 1);
            block.resize(head);
            block.insert(block.end(), other.begin() + static_cast<ptrdiff_t>(from), other.end());
            break;
        }
        case 3: { // a float pattern where a value might be
            static const uint32_t patterns[] = {0x7FC00000, 0xFFC00001, 0x7F800000, 0xFF800000,
                                                0x00000001, 0x7F7FFFFF, 0xFF7FFFFF, 0x3F800001,
                                                0xBF800000, 0x80000000};
            if (block.size() < 4) break;
            const uint32_t bits = patterns[pick(std::size(patterns))];
            const size_t at = pick(block.size() - 3);
            for (int i = 0; i < 4; ++i)
                block[at + static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (8 * i));
            break;
        }
        case 4: // a random length or count byte
            block[pick(block.size())] = static_cast<uint8_t>(pick(256));
            break;
        default: // random bytes over a stretch
            for (size_t n = pick(32), at = pick(block.size()); n > 0 && at < block.size();
                 --n, ++at)
                block[at] = static_cast<uint8_t>(pick(256));
            break;
        }
    }
    return block;
}

} // namespace

// Thousands of damaged blocks on one instance each of Tarnwel and the fixture: none may read past
// the data, crash, or leave a cell outside 0..1 or not finite.
TEST(StateBlock, MutatedBlocksKeepEveryValueFiniteWithinRange) {
    const uint32_t seed = testSeed(0x5EEDB10Cu, "state block mutations");
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Random random(seed);
    GuardedBuffer guarded;

    for (const bool useFixture : {false, true}) {
        auto instance = useFixture ? newFixture() : newInstance();
        std::vector<std::vector<uint8_t>> seeds{instance->saveState()};
        for (int32_t i = 0; i < instance->numParams(); ++i) instance->setParameter(i, 0.77f);
        seeds.push_back(instance->saveState());
        seeds.push_back(
            BlockWriter().header(1, 2).entry("eclvl", 10).entry("mpebend", 7).u32(0).bytes);
        if (!useFixture)
            seeds.push_back(readFile(TARNWEL_TEST_DATA_DIR "/tarnwel_state_armhf.bin"));

        int accepted = 0;
        for (int n = 0; n < 10000; ++n) {
            std::vector<uint8_t> block = mutate(random, seeds);
            if (block.size() > guarded.capacity()) block.resize(guarded.capacity());
            accepted += applyBlock(*instance, guarded.place(block), block.size()) == 1 ? 1 : 0;
            for (int32_t i = 0; i < instance->numParams(); ++i) {
                const float v = instance->getParameter(i);
                ASSERT_TRUE(std::isfinite(v) && v >= 0.0f && v <= 1.0f)
                    << "block " << n << ", parameter " << i << ": " << v;
            }
        }
        // Both outcomes must have been exercised for the run to mean anything.
        EXPECT_GT(accepted, 100);
        EXPECT_LT(accepted, 9900);
    }
}
