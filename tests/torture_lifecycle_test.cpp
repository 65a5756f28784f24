// Lifecycle abuse: many create/close cycles, resume and suspend between blocks, sample-rate
// changes between blocks without a suspend, eight instances processing in eight threads at once,
// long mixed MIDI lists, and every request with hostile arguments and no buffer.
#include "product/programs.h"
#include "tests/torture_support.h"

#include <cstddef>
#include <limits>
#include <thread>

namespace {

using namespace torture;

Stereo shortBurst(int32_t frames, uint32_t seedValue) {
    return noiseThenSilence(frames / 2, frames, seedValue);
}

TEST(Lifecycle, HundredCreateCloseCycles) {
    const Stereo input = shortBurst(1024, 3u);
    for (int32_t cycle = 0; cycle < 100; ++cycle) {
        auto plugin = testing_support::newInstance();
        ASSERT_TRUE(plugin) << "cycle " << cycle;
        // Some cycles close untouched, some after a full session.
        if (cycle % 2 == 1) {
            plugin->setSampleRate(cycle % 4 == 1 ? 44100.0 : 96000.0);
            plugin->dispatch(kSetProgram, 0, cycle % numPrograms());
            plugin->resume();
            const Stereo out = render(*plugin, input, constantBlocks(256), Placement::Separate);
            ASSERT_TRUE(soundFault(out).empty()) << soundFault(out);
            plugin->suspend();
        }
        plugin->close();
    }
}

TEST(Lifecycle, ResumeSuspendAndRateChangesBetweenBlocks) {
    const uint32_t seedValue = testSeed(0x11FEu, "lifecycle");
    Random random(seedValue);
    auto plugin = testing_support::newInstance();
    ASSERT_TRUE(plugin);
    plugin->dispatch(kSetProgram, 0, program("Everything"));
    const double kRates[] = {44100.0, 48000.0, 8000.0, 96000.0, 192000.0, 22050.0, 1234.5678};
    const int32_t frames = scaled(44100 * 6, 44100);
    const Stereo input = noiseThenSilence(frames, frames, 0x42u, 0.5f);
    const Stereo out = render(
        *plugin, input, [&] { return 64 + random.below(960); }, Placement::Separate,
        [&](int32_t) {
            switch (random.below(6)) {
            case 0:
                plugin->resume();
                break;
            case 1:
                plugin->suspend();
                break;
            case 2:
                plugin->suspend();
                plugin->resume();
                break;
            case 3:
                // No suspend: the next block prepares at the new rate itself.
                plugin->setSampleRate(kRates[random.below(7)]);
                break;
            case 4:
                plugin->setBlockSize(random.below(3) == 0 ? 0 : 1 + random.below(4096));
                break;
            default:
                break;
            }
        });
    const std::string fault = soundFault(out);
    EXPECT_TRUE(fault.empty()) << fault;
    EXPECT_GT(energy(out.left, out.size() / 2, out.size()), 0.0) << "the instance fell silent";
}

// Eight instances at once, each on its own thread with its own program: each must produce what
// the same instance produces alone, bit for bit, so nothing mutable is shared between them.
TEST(Lifecycle, EightInstancesInEightThreads) {
    constexpr int32_t kThreads = 8;
    const int32_t frames = scaled(44100, 8192);
    const Stereo input = shortBurst(frames, 0x8u);
    const char* const kPrograms[kThreads] = {"Everything",     "Shimmer",       "Reverse Swell",
                                             "Space Echo All", "Ping Pong 1/8", "Cathedral",
                                             "Runaway Echo",   "Dub Chamber"};
    auto renderProgram = [&](const char* name, double rate) {
        auto plugin = testing_support::newInstance();
        plugin->setSampleRate(rate);
        plugin->dispatch(kSetProgram, 0, program(name));
        plugin->resume();
        return render(*plugin, input, constantBlocks(300), Placement::Separate);
    };
    std::vector<Stereo> alone;
    for (int32_t t = 0; t < kThreads; ++t)
        alone.push_back(renderProgram(kPrograms[t], t % 2 == 0 ? 44100.0 : 48000.0));

    std::vector<Stereo> together(kThreads);
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            together[static_cast<size_t>(t)] =
                renderProgram(kPrograms[t], t % 2 == 0 ? 44100.0 : 48000.0);
        });
    for (std::thread& thread : threads) thread.join();
    for (int32_t t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(std::string("program ") + kPrograms[t]);
        EXPECT_TRUE(soundFault(together[static_cast<size_t>(t)]).empty());
        EXPECT_TRUE(bitIdentical(together[static_cast<size_t>(t)].left,
                                 alone[static_cast<size_t>(t)].left));
        EXPECT_TRUE(bitIdentical(together[static_cast<size_t>(t)].right,
                                 alone[static_cast<size_t>(t)].right));
    }
}

// A host event list with room for any number of entries, as hosts allocate it: the count and
// the reserved word, then the pointers.
struct EventList {
    static_assert(offsetof(rad::HostEventList, events) == 2 * sizeof(rad::HostEvent*));
    std::vector<rad::HostMidiEvent> midi;
    std::vector<rad::HostEvent> other;
    std::vector<rad::HostEvent*> words;
    rad::HostEventList* list = nullptr;

    explicit EventList(size_t entries) : words(2 + entries, nullptr) {
        list = reinterpret_cast<rad::HostEventList*>(words.data());
    }
    rad::HostEvent** entries() { return words.data() + 2; }
};

EventList mixedEvents(Random& random, int32_t count) {
    EventList events(static_cast<size_t>(count));
    events.midi.resize(static_cast<size_t>(count));
    events.other.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        rad::HostEvent* entry = nullptr;
        switch (random.below(5)) {
        case 0:
            entry = nullptr; // a hole in the list
            break;
        case 1: {
            // A non-MIDI event (system exclusive and others): only its type may be read.
            rad::HostEvent& e = events.other[static_cast<size_t>(i)];
            e = {};
            e.type = 2 + random.below(6);
            e.byteSize = static_cast<int32_t>(sizeof e);
            e.deltaFrames = static_cast<int32_t>(random.next());
            entry = &e;
            break;
        }
        default: {
            rad::HostMidiEvent& e = events.midi[static_cast<size_t>(i)];
            e = {};
            e.type = rad::kMidiEventType;
            e.byteSize = static_cast<int32_t>(sizeof e);
            // Offsets inside, beyond and before the block.
            e.deltaFrames =
                random.below(3) == 0 ? static_cast<int32_t>(random.next()) : random.below(600);
            for (uint8_t& byte : e.midiData) byte = static_cast<uint8_t>(random.next());
            entry = reinterpret_cast<rad::HostEvent*>(&e);
            break;
        }
        }
        events.entries()[i] = entry;
    }
    events.list->numEvents = count;
    return events;
}

// Tarnwel takes no MIDI: long lists of every kind are accepted, overflow the queue harmlessly
// and change nothing in the sound.
TEST(Lifecycle, MidiListsOfTwoThousandMixedEvents) {
    const uint32_t seedValue = testSeed(0x3D1u, "MIDI");
    Random random(seedValue);
    const Stereo input = shortBurst(16384, 0x6u);
    auto quiet = testing_support::newInstance();
    auto busy = testing_support::newInstance();
    ASSERT_TRUE(quiet && busy);
    for (auto* p : {quiet.get(), busy.get()}) {
        p->dispatch(kSetProgram, 0, program("Everything"));
        p->resume();
    }
    const Stereo expected = render(*quiet, input, constantBlocks(512), Placement::Separate);
    const Stereo out =
        render(*busy, input, constantBlocks(512), Placement::Separate, [&](int32_t block) {
            // One or two deliveries of 2000 events before each block.
            for (int32_t d = 0; d < 1 + block % 2; ++d) {
                EventList events = mixedEvents(random, 2000);
                ASSERT_EQ(busy->dispatch(kDeliverEvents, 0, 0, events.list), 1);
            }
            // Empty, negative and missing lists as well.
            EventList none(1);
            none.list->numEvents = block % 3 == 0 ? 0 : -5;
            EXPECT_EQ(busy->dispatch(kDeliverEvents, 0, 0, none.list), 1);
            EXPECT_EQ(busy->dispatch(kDeliverEvents, 0, 0, nullptr), 1);
        });
    EXPECT_TRUE(bitIdentical(out.left, expected.left));
    EXPECT_TRUE(bitIdentical(out.right, expected.right));
    EXPECT_TRUE(busy->state().midiReceived.empty());
}

// Every request code, with indices and values at their extremes and no buffer: nothing crashes,
// and the instance still answers and processes afterwards. Close (1) is left to the end.
TEST(Lifecycle, EveryRequestWithHostileArgumentsAndNoBuffer) {
    auto plugin = testing_support::newInstance();
    ASSERT_TRUE(plugin);
    const int32_t kIndices[] = {0,
                                1,
                                tarnwel::param::Count - 1,
                                tarnwel::param::Count,
                                -1,
                                std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<int32_t>::max(),
                                rad::kVendorMpe,
                                rad::kVendorDescriptor};
    const intptr_t kValues[] = {0,
                                1,
                                2,
                                3,
                                -1,
                                tarnwel::kNumFactoryPrograms,
                                std::numeric_limits<intptr_t>::min(),
                                std::numeric_limits<intptr_t>::max(),
                                static_cast<intptr_t>(0x100000001LL & INTPTR_MAX)};
    const float kOptions[] = {0.0f, 44100.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()};
    for (int32_t request = -2; request <= 130; ++request) {
        if (request == kClose) continue; // the end of the instance, not a question
        for (const int32_t index : kIndices)
            for (const intptr_t value : kValues)
                for (const float option : kOptions)
                    plugin->dispatch(request, index, value, nullptr, option);
    }
    EXPECT_EQ(plugin->dispatch(kGetInterfaceVersion), 2400);
    EXPECT_EQ(plugin->paramName(param::EchoOn), "Echo On");
    EXPECT_TRUE(cellFault(*plugin).empty());
    plugin->setSampleRate(44100.0);
    plugin->resume();
    const Stereo out =
        render(*plugin, shortBurst(4096, 0x5u), constantBlocks(512), Placement::Separate);
    EXPECT_TRUE(soundFault(out).empty()) << soundFault(out);
}

} // namespace
