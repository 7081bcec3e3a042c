/*
 * Gives page_dock the names that make it the chat dock.
 */
#include "frontend/docks/chat.hpp"

namespace vexra::frontend::docks {
namespace {
// page_dock keeps only a reference to this table, so it needs static storage.
constexpr page_dock_names chat_names = {
	"popout/0/chat?machine-token=", "Dock.Chat",          "vexra::chat",       "vexra::chat::action",
	"dock.chat.firstrun",           "dock.chat.floating", "dock.chat.visible",
};
} // namespace

chat::chat() : page_dock(chat_names) {}

} // namespace vexra::frontend::docks
