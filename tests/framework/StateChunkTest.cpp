// The saved state: exact bytes, round trips, older versions, and hostile input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "framework/ProbePlugin.h"
#include "support/TestHost.h"

namespace {

// Builds state chunks byte by byte and compares them with what saveState writes and loadState
// accepts, so the layout is spelled out here independently of the framework. A chunk is the four
// bytes ZYKP, a 32-bit version, a 32-bit entry count, the entries, then the length of the extra
// block and its bytes; numbers are stored low byte first. Results are read from the lists that
// ProbePlugin records, and each accepted load gets its own probe because those lists only grow.
// The later tests feed cut, altered and random chunks and check that a refused one leaves the
// parameters, the change list and the reload flag untouched.
void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void putFloat(std::vector<uint8_t>& out, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    putU32(out, bits);
}
std::vector<uint8_t> header(uint32_t version, uint32_t count) {
    std::vector<uint8_t> out = {'Z', 'Y', 'K', 'P'};
    putU32(out, version);
    putU32(out, count);
    return out;
}
// An entry is one length byte, the id without a terminator, the plain value and, from version 2
// on, the normalized value; pass null to leave that out for version 1. The length has a single
// byte, so ids given here must not exceed 255 characters. "gain" with both floats takes 1 + 4 + 8
// = 13 bytes.
void putEntry(std::vector<uint8_t>& out, const std::string& id, float plain, const float* normalized) {
    out.push_back(static_cast<uint8_t>(id.size()));
    out.insert(out.end(), id.begin(), id.end());
    putFloat(out, plain);
    if (normalized != nullptr) putFloat(out, *normalized);
}
// Comparing bit patterns is stricter than comparing floats: it tells 0.0 from -0.0, and a NaN
// equals itself if its bits match.
uint32_t bitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

TEST(StateChunk, FreshChunkBytes) {
    ProbePlugin p;
    const std::vector<uint8_t>& chunk = p.saveState();
    std::vector<uint8_t> expected = header(2, 4);
    const char* ids[] = {"gain", "steps", "power", "shape"};
    for (int i = 0; i < 4; ++i) {
        const float v = p.value(i);
        // The plain value is derived from the normalized one with the parameter's own mapping, so
        // both floats of the entry must match to the last bit.
        putEntry(expected, ids[i], p.params[static_cast<size_t>(i)].denormalize(v), &v);
    }
    putU32(expected, 0);
    EXPECT_EQ(chunk, expected);
    // These are the low bytes of the version and the entry count, then the length byte of the
    // first id, "gain". They pin the byte order without going through putU32.
    EXPECT_EQ(chunk[4], 2);
    EXPECT_EQ(chunk[8], 4);
    EXPECT_EQ(chunk[12], 4);

    // An id longer than 255 bytes is cut to its first 255.
    zyk::ParamDesc long_;
    long_.id = std::string(300, 'k');
    p.addParameter(long_);
    const std::vector<uint8_t>& longer = p.saveState();
    // The new entry starts where the length of the empty extra block stood: 71 bytes were expected
    // before, so it begins at 67. It adds one length byte, 255 id bytes and two floats, which
    // makes 335 bytes in all.
    const size_t at = expected.size() - 4;
    EXPECT_EQ(longer[at], 255);
    EXPECT_EQ(longer.size(), expected.size() + 1 + 255 + 8);
}

TEST(StateChunk, RoundTripIsBitExact) {
    auto a = testhost::hostPlugin<ProbePlugin>();
    auto b = testhost::hostPlugin<ProbePlugin>();
    a->setParameter(0, 0.123456789f);
    a->setParameter(1, 0.77f);
    a->setParameter(2, 0.0f);
    a->setParameter(3, 0.3f);  // between the steps of the choice
    testhost::instance<ProbePlugin>(*a).extraToSave = {1, 2, 3};
    ASSERT_TRUE(b->setChunk(a->getChunk()));
    // Equal bits mean that the normalized value itself survives the trip. For shape, 0.3 lies
    // between the choice positions 0.25 and 0.5 and must not be snapped to either.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bitsOf(b->getParameter(i)), bitsOf(a->getParameter(i))) << i;
    ProbePlugin& pb = testhost::instance<ProbePlugin>(*b);
    EXPECT_EQ(pb.extraLoaded, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(pb.loadedExtraSizes, (std::vector<size_t>{3}));
    EXPECT_TRUE(pb.reloadPending.load());
    EXPECT_EQ(pb.currentProgram, 0);
}

TEST(StateChunk, VersionsToleranceAndUnknownIds) {
    struct Case {
        const char* what;
        std::vector<uint8_t> chunk;
        float expectedGain;
        float expectedShape;
    };
    // For gain, which runs from -24 to 24, a plain 12 is (12 + 24) / 48 = 0.75 normalized, so
    // agreeing fits it. decayLike does not fit -6, which would be 0.375.
    const float decayLike = 0.9f, bogus = 1.5f, agreeing = 0.75f, nan = std::nanf("");
    std::vector<Case> cases;
    {
        std::vector<uint8_t> c = header(1, 2);  // version 1: plain values only
        putEntry(c, "gain", 12.0f, nullptr);
        putEntry(c, "shape", 3.0f, nullptr);
        putU32(c, 0);
        cases.push_back({"version 1", c, 12.0f, 3.0f});
    }
    {
        std::vector<uint8_t> c = header(2, 2);
        putEntry(c, "gain", -6.0f, &decayLike);  // disagrees: the plain value wins
        putEntry(c, "shape", 1.0f, &bogus);      // outside [0, 1]
        putU32(c, 0);
        cases.push_back({"normalized rejected", c, -6.0f, 1.0f});
    }
    {
        // The chunk ends right after its last entry, without an extra length, and must still load.
        // The reader also has to step over the whole entry of the unknown id "alien" to find
        // "gain" behind it.
        std::vector<uint8_t> c = header(7, 3);  // newer versions carry the normalized value too
        putEntry(c, "alien", 5.0f, &agreeing);
        putEntry(c, "gain", 12.0f, &agreeing);
        putEntry(c, "shape", 9.0f, &nan);  // clamped plain value
        cases.push_back({"future version, foreign id, no extra length", c, 12.0f, 4.0f});
    }
    for (const Case& c : cases) {
        ProbePlugin p;
        // The probe's default for power is 1, so storing 0 first shows that a missing entry leaves
        // the current value alone instead of restoring the default.
        p.storeValue(2, 0.0f);
        EXPECT_TRUE(p.loadState(c.chunk.data(), c.chunk.size())) << c.what;
        EXPECT_EQ(p.plainValue(0), c.expectedGain) << c.what;
        EXPECT_EQ(p.plainValue(3), c.expectedShape) << c.what;
        EXPECT_EQ(p.value(2), 0.0f) << c.what;  // no entry: keeps its value
        EXPECT_EQ(p.loadedExtraSizes, (std::vector<size_t>{0})) << c.what;
    }

    // A plain value that is not a number names no value: as from a host, the parameter keeps its own.
    // The rest of the chunk loads.
    {
        std::vector<uint8_t> c = header(2, 3);
        // The normalized 0.75 is valid by itself, yet gain must stay at the stored 0.625: a usable
        // normalized value does not rescue an entry whose plain value is NaN.
        putEntry(c, "gain", nan, &agreeing);
        putEntry(c, "steps", nan, &nan);
        putEntry(c, "shape", 1.0f, &bogus);
        putU32(c, 0);
        ProbePlugin p;
        p.storeValue(0, 0.625f);
        p.storeValue(1, 0.125f);
        ASSERT_TRUE(p.loadState(c.data(), c.size()));
        EXPECT_EQ(p.value(0), 0.625f);
        EXPECT_EQ(p.value(1), 0.125f);
        EXPECT_EQ(p.plainValue(3), 1.0f);
        // Only shape is reported as changed; the two skipped entries must not call
        // parameterChanged.
        ASSERT_EQ(p.changes.size(), 1u);
        EXPECT_EQ(p.changes[0].index, 3);
        EXPECT_TRUE(p.reloadPending.load());
    }

    ProbePlugin empty;
    // Twelve header bytes and nothing else form the smallest chunk that is accepted. It changes no
    // parameter, but stateLoaded still runs with size 0 and the reload is still scheduled.
    const std::vector<uint8_t> minimal = header(2, 0);
    EXPECT_TRUE(empty.loadState(minimal.data(), minimal.size()));
    EXPECT_TRUE(empty.changes.empty());
    EXPECT_EQ(empty.loadedExtraSizes, (std::vector<size_t>{0}));
    EXPECT_TRUE(empty.reloadPending.load());
}

TEST(StateChunk, RefusedAndTruncatedChunks) {
    ProbePlugin source;
    source.storeValue(0, 0.9f);
    source.storeValue(1, 0.4f);
    source.storeValue(2, 0.0f);
    source.storeValue(3, 1.0f);
    source.extraToSave = {9, 9};
    const std::vector<uint8_t> full = source.saveState();

    ProbePlugin p;
    EXPECT_FALSE(p.loadState(nullptr, 100));
    std::vector<uint8_t> wrongMagic = full;
    wrongMagic[0] = 'X';
    EXPECT_FALSE(p.loadState(wrongMagic.data(), wrongMagic.size()));
    EXPECT_TRUE(p.changes.empty());

    // Cut at every length, each in its own heap block so that a read past the end is caught by the
    // address sanitizer build. A chunk is taken whole or not at all: a cut one changes nothing.
    const size_t entryEnds[] = {12 + 13, 12 + 13 + 14, 12 + 13 + 14 + 14, 12 + 13 + 14 + 14 + 14};
    // Each value differs from the one in source at the same index, so even a single entry applied
    // from a refused chunk would show.
    const float before[4] = {0.25f, 0.8f, 1.0f, 0.3f};
    for (size_t length = 0; length < full.size(); ++length) {
        std::unique_ptr<uint8_t[]> cut(new uint8_t[length + 1]);
        std::memcpy(cut.get(), full.data(), length);
        ProbePlugin q;
        for (int32_t i = 0; i < 4; ++i) q.storeValue(i, before[i]);
        const bool accepted = q.loadState(cut.get(), length);
        // The header and four entries take 12 + 13 + 14 + 14 + 14 = 67 bytes, and the full chunk
        // has 73. Lengths 67 to 72 therefore hold every parameter but no complete extra block;
        // they load, with an extra size of 0.
        EXPECT_EQ(accepted, length >= entryEnds[3]) << length;
        EXPECT_EQ(q.changes.size(), accepted ? 4u : 0u) << length;
        for (int32_t i = 0; i < 4; ++i)
            EXPECT_EQ(q.value(i), accepted ? source.value(i) : before[i]) << length << " parameter " << i;
        EXPECT_EQ(q.reloadPending.load(), accepted) << length;
        EXPECT_EQ(q.loadedExtraSizes.empty(), !accepted) << length;
        if (accepted) {
            EXPECT_EQ(q.loadedExtraSizes[0], length == full.size() ? 2u : 0u) << length;
        }
    }

    // A count one too high, or far too high: every entry present is read, then the chunk is refused
    // and nothing of it is applied.
    for (uint32_t count : {5u, 0xFFFFFFFFu}) {
        std::vector<uint8_t> overstated = full;
        // Bytes 8 to 11 hold the entry count. With a count of 5, the extra block 2, 0, 0, 0, 9, 9
        // is read as a fifth entry: id length 2, two id bytes, then only three bytes where two
        // floats need eight, so the chunk is refused.
        for (int i = 0; i < 4; ++i) overstated[8 + i] = static_cast<uint8_t>(count >> (8 * i));
        ProbePlugin q;
        for (int32_t i = 0; i < 4; ++i) q.storeValue(i, before[i]);
        EXPECT_FALSE(q.loadState(overstated.data(), overstated.size())) << count;
        for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(q.value(i), before[i]) << count << " parameter " << i;
        EXPECT_TRUE(q.changes.empty()) << count;
        EXPECT_FALSE(q.reloadPending.load()) << count;
        EXPECT_TRUE(q.loadedExtraSizes.empty()) << count;
        EXPECT_TRUE(q.extraLoaded.empty()) << count;
    }

    // An extra block longer than the rest of the chunk is ignored, whatever it announces.
    for (uint32_t announced : {3u, 0xFFFFFFFFu, 0xFFFFFFFCu}) {
        std::vector<uint8_t> lying = full;
        // The length field sits six bytes before the end, ahead of the two extra bytes. Announcing
        // 3 is just one too many, while 0xFFFFFFFC plus the four bytes of the field wraps to 0 in
        // 32 bits, so a bounds check that adds in that width would let it through.
        for (int i = 0; i < 4; ++i) lying[lying.size() - 6 + i] = static_cast<uint8_t>(announced >> (8 * i));
        ProbePlugin q;
        EXPECT_TRUE(q.loadState(lying.data(), lying.size()));
        EXPECT_EQ(q.loadedExtraSizes, (std::vector<size_t>{0}));
        EXPECT_TRUE(q.extraLoaded.empty());
    }
}

TEST(StateChunk, FuzzedChunksStayInsideTheirBuffers) {
    // The seed is fixed and printed with the round in the failure messages, so that a failing
    // round can be found again.
    const uint32_t seed = 20240611u;
    std::mt19937 random(seed);
    ProbePlugin source;
    source.extraToSave = {1, 2, 3, 4};
    const std::vector<uint8_t> full = source.saveState();
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes;
        switch (round % 3) {
        case 0:  // a valid chunk with a few bytes changed and a random cut
            bytes = full;
            for (int k = 0; k < 3; ++k) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
            // The new size runs from 0 up to and including the current one, so some rounds keep
            // the altered chunk at full length.
            bytes.resize(random() % (bytes.size() + 1));
            break;
        case 1: {  // a valid header followed by noise, with large announced counts and id lengths
            // About half of the rounds announce a count from the full 32-bit range, the others one
            // from 0 to 7, which so little noise is likelier to satisfy. Versions run from 0 to 3.
            bytes = header(random() % 4, random() % 2 ? random() : random() % 8);
            const size_t n = random() % 64;
            for (size_t i = 0; i < n; ++i) bytes.push_back(static_cast<uint8_t>(random()));
            break;
        }
        default: {  // noise
            const size_t n = random() % 40;
            for (size_t i = 0; i < n; ++i) bytes.push_back(static_cast<uint8_t>(random()));
        }
        }
        std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + 1]);
        // An empty vector may return a null data pointer, which memcpy does not accept even for
        // zero bytes.
        if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
        AEffect* effect = zyk::createEffect(new ProbePlugin(), nullptr);
        ProbePlugin& p = *static_cast<ProbePlugin*>(effect->object);
        std::vector<float> before;
        // The snapshot must be taken before the chunk is sent, as it is what a refused chunk is
        // compared with.
        for (int i = 0; i < p.numParams(); ++i) before.push_back(p.value(i));
        const VstIntPtr accepted =
            effect->dispatcher(effect, effSetChunk, 0, static_cast<VstIntPtr>(bytes.size()), exact.get(), 0.0f);
        if (accepted == 0) {
            // Refused: nothing of it is applied, and no reset is scheduled.
            for (int i = 0; i < p.numParams(); ++i)
                ASSERT_EQ(bitsOf(p.value(i)), bitsOf(before[static_cast<size_t>(i)])) << "seed " << seed << " round " << round;
            ASSERT_TRUE(p.changes.empty() && !p.reloadPending.load()) << "seed " << seed << " round " << round;
        }
        // Random text entry and display on every parameter.
        std::string text;
        const size_t length = random() % 12;
        // Characters run from 1 to 255 and never 0, so the text keeps its full length when it is
        // read as a C string.
        for (size_t i = 0; i < length; ++i) text += static_cast<char>(1 + random() % 255);
        // Every fifth round puts a whole number in front, often far outside any parameter's range,
        // so that text entry also meets input that starts as a valid number.
        if (round % 5 == 0) text = std::to_string(static_cast<int32_t>(random())) + text;
        for (int i = 0; i < p.numParams(); ++i) {
            // For an empty string &text[0] points at the terminator, so the plug-in still receives
            // a valid C string.
            effect->dispatcher(effect, effString2Parameter, i, 0, &text[0], 0.0f);
            char display[32];
            effect->dispatcher(effect, effGetParamDisplay, i, 0, display, 0.0f);
            const float v = p.value(i);
            // A NaN fails both comparisons, so this also catches a value that is not a number.
            ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << "seed " << seed << " round " << round << " parameter " << i;
            ASSERT_LT(std::strlen(display), sizeof display) << "seed " << seed << " round " << round;
        }
        // Closing ends the instance under the VST convention, so it comes last in the round and
        // neither effect nor p may be used after it.
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    }
}

}  // namespace
