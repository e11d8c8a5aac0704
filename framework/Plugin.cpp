/*
 * Holds a plug-in's parameter values and its preparation state. A new plain value is normalized,
 * clamped, stored in its atomic cell and reported to the derived class; a program does this for
 * many cells inside one bulk write and leaves the reset to the next block. A changed rate or block
 * size only marks the plug-in unprepared, and the next switch-on or block then prepares it.
 */
#include "framework/Plugin.h"

#include <algorithm>
#include <utility>

#include "framework/TextEntry.h"

namespace zyk {

namespace {

// Sends NaN to 0 as well, so no host or table value can leave a cell outside [0, 1].
float clampUnit(float v) {
    if (v > 1.0f) return 1.0f;
    if (v >= 0.0f) return v;
    return 0.0f;
}

}  // namespace

Plugin::Plugin() : midiIn(), midiOut() {}

Plugin::~Plugin() {
    // The cells are allocated one by one in addParameter and owned through these raw pointers.
    for (ValueCell* cell : values) delete cell;
}

void Plugin::prepare(double, int32_t) {}
void Plugin::processUnprepared(const ProcessContext& context) {
    if (context.outputs == nullptr) return;
    for (int32_t c = 0; c < context.numOutputs; ++c)
        if (float* out = context.outputs[c]) std::fill(out, out + context.numSamples, 0.0f);
}
void Plugin::reset() {}
void Plugin::parameterChanged(int32_t, float) {}
void Plugin::saveExtraState(std::vector<uint8_t>&) {}
void Plugin::loadExtraState(const uint8_t*, size_t) {}
void Plugin::stateLoaded(size_t) {}
bool Plugin::parameterText(int32_t, std::string&, float) { return false; }

bool Plugin::parameterFromText(int32_t, const std::string&, float&) { return false; }

int32_t Plugin::addParameter(const ParamDesc& desc) {
    params.push_back(desc);
    // Cell and descriptor share one index, so both lists must grow together. The cell starts at
    // the normalized default, without a parameterChanged call.
    values.push_back(new ValueCell(desc.normalize(desc.defaultValue)));
    return numParams() - 1;
}

void Plugin::setParameterPlain(int32_t index, float plain) {
    if (index < 0 || index >= numParams()) return;
    const ParamDesc& desc = params[static_cast<size_t>(index)];
    const float v = clampUnit(desc.normalize(plain));
    storeValue(index, v);
    // Reports the value as the cell now represents it, not as it was passed: for an integer range
    // of 1 to 16, 8.4 arrives as 8.
    parameterChanged(index, desc.denormalize(v));
}

bool Plugin::setParameterFromText(int32_t index, const char* text) {
    if (index < 0 || index >= numParams() || text == nullptr) return false;
    float plain = 0.0f;
    // The plug-in's own words come first and get the folded text; only if they don't match does
    // plainFromText read the original text.
    if (!parameterFromText(index, foldedText(text), plain) &&
        !plainFromText(params[static_cast<size_t>(index)], text, plain)) {
        return false;
    }
    setParameterPlain(index, plain);
    return true;
}

std::string Plugin::parameterDisplay(int32_t index) {
    const float plain = plainValue(index);
    std::string text;
    if (!parameterText(index, text, plain)) text = params[static_cast<size_t>(index)].formatValue(plain);
    return text;
}

void Plugin::addProgram(std::string name, std::vector<float> programValues) {
    programs.push_back(Program{std::move(name), std::move(programValues)});
}

void Plugin::setProgram(int32_t number) {
    if (number < 0 || programs.empty() || static_cast<size_t>(number) >= programs.size()) return;
    currentProgram = number;
    const std::vector<float>& plain = programs[static_cast<size_t>(number)].values;
    // Opened before the first store and closed on return, hence after the reload flag is set,
    // which is the order BulkWrites asks for.
    const BulkWrites::Scope bulk(bulkWrites);
    // A program with fewer values than parameters leaves the remaining ones unchanged; surplus
    // values are ignored.
    for (size_t i = 0; i < params.size() && i < plain.size(); ++i) {
        const int32_t index = static_cast<int32_t>(i);
        const float v = clampUnit(params[i].normalize(plain[i]));
        storeValue(index, v);
        parameterChanged(index, params[i].denormalize(v));
    }
    reloadPending.store(true, std::memory_order_release);
}

void Plugin::mainsOn() {
    // Tries again even after a failed preparation, unlike runBlock; if this fails too, reset is
    // skipped.
    if (!prepared) prepareFor(blockSize);
    if (prepared) reset();
    midiInCount = 0;  // events received while switched off are stale
}

void Plugin::setSampleRate(double rate) {
    // While unprepared, even an unchanged rate goes on to unprepare, which clears
    // preparationFailed and so allows another attempt.
    if (prepared && rate == sampleRate) return;
    sampleRate = rate;
    unprepare();
}

void Plugin::setBlockSize(int32_t size) {
    const int32_t served = std::min(size, kMaxBlockSize);
    blockSize = served;
    // Compares with the size last prepared for, since blockSize has just been overwritten. A host
    // size of 10000 counts as 8192 here.
    if (prepared && served == preparedBlockSize) return;
    unprepare();
}

bool Plugin::prepareFor(int32_t maxBlockSize) noexcept {
    const int32_t served = std::min(maxBlockSize, kMaxBlockSize);
    try {
        // Sized here so that processInPieces needs no allocation. The max keeps a negative channel
        // count from becoming a huge size_t.
        pieceInputs_.assign(static_cast<size_t>(std::max(numInputs, 0)), nullptr);
        pieceOutputs_.assign(static_cast<size_t>(std::max(numOutputs, 0)), nullptr);
        prepare(sampleRate, served);
        // Recorded only once prepare has returned; an exception skips these lines.
        preparedBlockSize = served;
        prepared = true;
        preparationFailed = false;
    } catch (...) {
        // Whatever prepare built stays unused until a preparation succeeds.
        prepared = false;
        preparationFailed = true;
    }
    return prepared;
}

void Plugin::notifyHost(int32_t index, float normalized) {
    // Only passes the value on; the parameter's cell is not written here.
    if (host != nullptr) host->parameterAutomated(index, normalized);
}

}  // namespace zyk
