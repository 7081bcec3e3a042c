#pragma once

#include <chrono>

namespace vexra::test {

// A made-up host whose name lookup takes as long as a broken resolver's, in every test program that
// links support/slow_lookup.cpp. Nothing leaves the machine: the lookup only waits, then finds nothing.
inline constexpr char slow_lookup_host[] = "slow-lookup.vexra.test";
inline constexpr std::chrono::seconds slow_lookup_time{20};

} // namespace vexra::test
