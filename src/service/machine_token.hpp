#pragma once

#include <atomic>
#include <string>

// The token that identifies this installation to the service, kept under "UniqueId".
namespace vexra::service {

// One request for a token runs at a time in the whole plug-in: callers that come while it runs share its
// answer. After a failure no new request is made for a minute; callers get the failure at once.

// The stored token; obtains and stores one first when none is stored. Throws when none can be obtained.
std::string get_machine_token();
// The stored token, or an empty text: never asks the service.
std::string stored_machine_token();
// Asks the service for a new token (one request of several attempts); stores nothing. Throws on failure.
std::string issue_machine_token();
// The service rejected the stored token: a new one is obtained and then replaces it, and is saved. Until
// then, and when none can be had (which throws), the stored one stays, so nothing is ever without a token.
void reset_machine_token();
// The same, for a worker that must be able to end early: within about a second of `stop` being set, the
// request (or the wait for another caller's) ends, this throws, and the service is not taken for failed.
void reset_machine_token(const std::atomic<bool> &stop);

} // namespace vexra::service
