#pragma once

#include <string>

#include <nlohmann/json.hpp>

// What the service is told about this installation when it issues a machine token.
namespace vexra::service {

// {"system":{"cpu","memory","os","user"},"versions":{"obs","plugin"}}, members in name order.
nlohmann::json build_system_report();

// Compact text of the report. Bytes that are not UTF-8 (a user name in a legacy encoding, an odd processor
// string) become U+FFFD instead of failing, so an unusual machine can still obtain its token.
std::string report_text(const nlohmann::json &report);

} // namespace vexra::service
