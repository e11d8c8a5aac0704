// The saved state: "ZYKP", a version, every parameter under its id with its plain and normalized value,
// then the plug-in's own bytes. Little-endian whatever the processor, so a project moves between hosts.
#include <cmath>
#include <cstring>
#include <vector>

#include "framework/Plugin.h"

namespace zyk {

namespace {

// Saving and loading mirror each other: saveState appends the header, parameter entries and extra
// bytes to chunkBuffer with the put helpers, and loadState walks the same layout with a moving
// offset and the get helpers. Entries are matched by id, so parameter order may change between
// saving and loading. Each match is stored and announced as it is read. The extra bytes,
// stateLoaded and the reloadPending flag follow once the whole entry list has been read.
constexpr uint8_t kMagic[4] = {'Z', 'Y', 'K', 'P'};
constexpr uint32_t kVersion = 2;
// Below this version an entry ends after the plain value; from it on, four more bytes follow.
constexpr uint32_t kFirstVersionWithNormalized = 2;
constexpr size_t kHeaderSize = 12;

void putU32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 24));
}

void putFloat(std::vector<uint8_t>& out, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    putU32(out, bits);
}

uint32_t getU32(const uint8_t* p) {
    // Each byte is widened before shifting, since a promoted byte of 0x80 or more shifted by 24
    // would reach int's sign bit. Byte access also allows any alignment, which ids of varying
    // length require.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

float getFloat(const uint8_t* p) {
    const uint32_t bits = getU32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

float clampUnit(float v) {
    if (v > 1.0f) return 1.0f;
    // NaN fails both comparisons and ends up as 0.
    if (v >= 0.0f) return v;
    return 0.0f;
}

}  // namespace

// The result refers to chunkBuffer, so the next save overwrites it.
const std::vector<uint8_t>& Plugin::saveState() {
    chunkBuffer.clear();
    for (uint8_t byte : kMagic) chunkBuffer.push_back(byte);
    putU32(chunkBuffer, kVersion);
    putU32(chunkBuffer, static_cast<uint32_t>(params.size()));
    for (size_t i = 0; i < params.size(); ++i) {
        const std::string& id = params[i].id;
        // The length has one byte, and loadState compares full lengths, so an id must stay within
        // 255 bytes to be found again.
        const size_t length = id.size() < 255 ? id.size() : 255;
        chunkBuffer.push_back(static_cast<uint8_t>(length));
        chunkBuffer.insert(chunkBuffer.end(), id.begin(), id.begin() + static_cast<std::ptrdiff_t>(length));
        // Read once, so both stored floats describe the same value and pass loadState's agreement
        // test.
        const float v = value(static_cast<int32_t>(i));
        putFloat(chunkBuffer, params[i].denormalize(v));
        putFloat(chunkBuffer, v);
    }
    std::vector<uint8_t> extra;
    saveExtraState(extra);
    putU32(chunkBuffer, static_cast<uint32_t>(extra.size()));
    chunkBuffer.insert(chunkBuffer.end(), extra.begin(), extra.end());
    return chunkBuffer;
}

bool Plugin::loadState(const void* data, size_t size) {
    if (data == nullptr || size < kHeaderSize) return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (std::memcmp(bytes, kMagic, 4) != 0) return false;
    const uint32_t version = getU32(bytes + 4);
    const uint32_t count = getU32(bytes + 8);
    const bool hasNormalized = version >= kFirstVersionWithNormalized;

    // The whole chunk is read before any cell is written: a chunk that is refused changes nothing.
    // Each entry that will be applied is kept here, in the chunk's order.
    struct Staged {
        int32_t index;
        float value;
    };
    std::vector<Staged> staged;
    staged.reserve(params.size());

    // Every bound is checked as "bytes left", never as a sum that could wrap.
    size_t p = kHeaderSize;
    size_t expected = 0;
    for (uint32_t entry = 0; entry < count; ++entry) {
        if (p >= size) return false;
        const size_t idLength = bytes[p];
        if (size - p < 1 + idLength + 4) return false;
        const uint8_t* id = bytes + p + 1;
        const float plain = getFloat(id + idLength);
        p += 1 + idLength + 4;
        bool haveNormalized = false;
        float normalized = 0.0f;
        if (hasNormalized) {
            if (size - p < 4) return false;
            normalized = getFloat(bytes + p);
            haveNormalized = true;
            p += 4;
        }

        // Ids are unique. A chunk this library wrote lists the parameters in index order, so the one
        // after the previous entry's is tried first and the search runs only for other layouts.
        auto isParameter = [&](size_t i) {
            const std::string& key = params[i].id;
            return key.size() == idLength && std::memcmp(key.data(), id, idLength) == 0;
        };
        int32_t index = -1;
        if (expected < params.size() && isParameter(expected)) {
            index = static_cast<int32_t>(expected);
        } else {
            for (size_t i = 0; i < params.size(); ++i) {
                if (isParameter(i)) {
                    index = static_cast<int32_t>(i);
                    break;
                }
            }
        }
        if (index < 0) continue;
        expected = static_cast<size_t>(index) + 1;
        // A plain value that is not a number names no value: the parameter keeps the one it has, as
        // it does when a host sends one.
        if (plain != plain) continue;

        const ParamDesc& desc = params[static_cast<size_t>(index)];
        float v;
        // The normalized value keeps a step parameter's exact cell (a choice at 0.3 stays 0.3); it is
        // trusted only while it still agrees with the plain value, which older writers and hand edits
        // may not.
        if (haveNormalized && normalized >= 0.0f && normalized <= 1.0f &&
            std::fabs(desc.denormalize(normalized) - plain) <= (std::fabs(plain) + 1.0f) * 0.0001f)
            v = normalized;
        else
            v = clampUnit(desc.normalize(plain));
        staged.push_back(Staged{index, v});
    }

    // Accepted: the values go in, then the plug-in's own bytes, and the next block resets.
    const BulkWrites::Scope bulk(bulkWrites);
    for (const Staged& s : staged) {
        storeValue(s.index, s.value);
        parameterChanged(s.index, params[static_cast<size_t>(s.index)].denormalize(s.value));
    }
    size_t extraLength = 0;
    if (size - p >= 4) {
        const uint32_t announced = getU32(bytes + p);
        if (announced != 0 && announced <= size - p - 4) {
            extraLength = announced;
            loadExtraState(bytes + p + 4, extraLength);
        }
    }
    stateLoaded(extraLength);
    reloadPending.store(true, std::memory_order_release);
    return true;
}

}  // namespace zyk
