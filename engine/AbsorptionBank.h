// Per-line absorption: a low shelf and a high shelf for each of the 16 lines (the low shelf carries the
// line's broadband gain), designed so that each band decays in the time asked for.
#pragma once

namespace veltrane {

constexpr int kResponsePoints = 48;

struct ShelfBank16 {
    float b0[16] = {}, b1[16] = {}, b2[16] = {}, a1[16] = {}, a2[16] = {};
    float z1[16] = {}, z2[16] = {};

    void clearState() {
        for (int i = 0; i < 16; ++i) z1[i] = z2[i] = 0.0f;
    }
};

struct AbsorptionBank {
    double sampleRate = 48000.0;
    ShelfBank16 lowShelf;
    ShelfBank16 highShelf;
    // cos w, sin w, cos 2w, sin 2w at the 48 check frequencies.
    double responseTables[4][kResponsePoints] = {};

    // [host thread, audio idle] Fills responseTables for the rate.
    void makeResponseTables(double rate);
    void clearState() {
        lowShelf.clearState();
        highShelf.clearState();
    }
};

}  // namespace veltrane
