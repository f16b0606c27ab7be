// The armed faults: one count-down per kind of call, taken with atomics, so calls made on several
// threads meet an armed fault exactly once and an unarmed kind costs one relaxed load.
#include "rtl/os_faults.h"

#include <atomic>

namespace os {
namespace {

struct Armed {
    std::atomic<int> callsLeft{0};  // the failing call included; 0: nothing armed
    std::atomic<int> code{0};
    std::atomic<size_t> bytesFirst{0};
    std::atomic<bool> met{false};
};

constexpr int kCallKinds = static_cast<int>(Call::SocketReceive) + 1;
Armed armed[kCallKinds];

Armed& Of(Call call) { return armed[static_cast<int>(call)]; }

}  // namespace

void FailCall(Call call, int nth, int code, size_t bytesFirst) {
    Armed& fault = Of(call);
    fault.callsLeft.store(0);
    fault.code.store(code);
    fault.bytesFirst.store(bytesFirst);
    fault.met.store(false);
    fault.callsLeft.store(nth > 0 ? nth : 0, std::memory_order_release);
}

bool FaultMet(Call call) { return Of(call).met.load(); }

void ClearFaults() {
    for (Armed& fault : armed) fault.callsLeft.store(0);
}

std::optional<DueFault> TakeFault(Call call) {
    Armed& fault = Of(call);
    int left = fault.callsLeft.load(std::memory_order_relaxed);
    while (left > 0) {
        if (fault.callsLeft.compare_exchange_weak(left, left - 1, std::memory_order_acquire)) {
            if (left != 1) return std::nullopt;
            fault.met.store(true);
            return DueFault{fault.code.load(), fault.bytesFirst.load()};
        }
    }
    return std::nullopt;
}

}  // namespace os
