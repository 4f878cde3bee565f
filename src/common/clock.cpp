/*
 * One process-wide SystemClock, built on the first call and then shared.
 */
#include "common/clock.hpp"

namespace kavri {

const Clock& system_clock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace kavri
