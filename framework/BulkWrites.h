// Bulk writes: a program or a state written into many value cells by a host thread while the audio
// thread may be reading them. The cells stay single relaxed atomics; two counters beside them tell the
// audio thread whether the cells it read may be a mix of a bulk write and what was there before, and
// keep the audio thread's own occasional writes of several cells from landing amid a bulk write.
//
// Host side: begin(), the cell stores, the reload flag, end() (a Scope does both). Audio side: mark() before reading
// cells, unchangedSince(mark) after reading them; when it decides to write cells itself, it does so
// between beginOwnWrite(mark) (which may refuse) and endOwnWrite().
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace zyk {

class BulkWrites {
public:
    // What the audio thread saw before reading cells.
    struct Mark {
        uint32_t begun = 0;
        bool quiet = false;  // no bulk write was in progress
    };

    // [host thread] begin() now and end() when it closes, however it closes.
    class Scope {
    public:
        explicit Scope(BulkWrites& writes) : writes_(writes) { writes_.begin(); }
        ~Scope() { writes_.end(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        BulkWrites& writes_;
    };

    // [host thread] Before the first cell store of a bulk write.
    void begin() {
        // seq_cst, as the audio thread's beginOwnWrite: of the two, at least one sees the other.
        begun_.fetch_add(1, std::memory_order_seq_cst);
        // An own write of the audio thread that did not see this begin is a few cell stores long:
        // wait for it, so that this write's cells land after it (the acquire load pairs with its
        // release in endOwnWrite).
        while ((ownWrites_.load(std::memory_order_seq_cst) & 1u) != 0) std::this_thread::yield();
        // Orders the increment before the cell stores that follow: a reader whose relaxed cell load
        // sees one of them, and which then runs an acquire fence, sees the increment too.
        std::atomic_thread_fence(std::memory_order_release);
    }
    // [host thread] After the last cell store (and the reload flag) of a bulk write.
    void end() { ended_.fetch_add(1, std::memory_order_release); }

    // [audio thread] Before reading cells. The end count is read first: begun never falls behind
    // ended, so equal counts read in this order mean no write was in progress at the first read and
    // none began before the second. The acquire pairs with end(): the cells of every write counted
    // as ended are visible.
    Mark mark() const {
        const uint32_t ended = ended_.load(std::memory_order_acquire);
        const uint32_t begun = begun_.load(std::memory_order_acquire);
        return Mark{begun, begun == ended};
    }
    // [audio thread] After reading cells: true when no bulk write began since the mark, so none of the
    // cells read can hold a value of a write the mark did not see.
    bool unchangedSince(const Mark& m) const {
        std::atomic_thread_fence(std::memory_order_acquire);
        return m.quiet && begun_.load(std::memory_order_relaxed) == m.begun;
    }

    // [audio thread] Opens the audio thread's own write of several cells; false (and nothing opened)
    // when a bulk write has begun since the mark. Never waits.
    bool beginOwnWrite(const Mark& m) {
        ownWrites_.fetch_add(1, std::memory_order_seq_cst);  // odd: writing
        if (m.quiet && begun_.load(std::memory_order_seq_cst) == m.begun) return true;
        endOwnWrite();
        return false;
    }
    // [audio thread] Closes an own write that beginOwnWrite opened.
    void endOwnWrite() { ownWrites_.fetch_add(1, std::memory_order_release); }  // even again

private:
    std::atomic<uint32_t> begun_{0};
    std::atomic<uint32_t> ended_{0};
    std::atomic<uint32_t> ownWrites_{0};
};

}  // namespace zyk
