// The front-end API as the plug-in calls it. The test executables export these definitions,
// so the dynamic linker binds the plug-in to them instead of libobs-frontend-api's shim.
#include <cstring>
#include <string>
#include <vector>

#include <QAction>
#include <QDockWidget>
#include <QMainWindow>
#include <QMetaObject>

#include <obs-frontend-api.h>
#include <util/bmem.h>

#include "frontend.hpp"
#include "scene_collections.hpp"

using vexra::test::frontend;

namespace {
// One allocation holding the pointer table and the texts, released by the caller with one bfree.
char **string_list(const std::vector<std::string> &items)
{
	// The table has one slot more than there are texts, for the closing null, and each text brings
	// its terminator: {"A", "BC"} takes 3 * 8 + 2 + 3 = 29 bytes with 8-byte pointers. An empty
	// list gives a table holding just the null.
	size_t size = (items.size() + 1) * sizeof(char *);
	for (auto &item : items)
		size += item.size() + 1;
	auto **list = static_cast<char **>(bzalloc(size));
	char *text = reinterpret_cast<char *>(list + items.size() + 1);
	for (size_t i = 0; i < items.size(); ++i) {
		list[i] = text;
		memcpy(text, items[i].c_str(), items[i].size() + 1);
		text += items[i].size() + 1;
	}
	list[items.size()] = nullptr;
	return list;
}

// Hands back what `work` returns on the user-interface thread, or `fallback` when there is no
// current front-end. The call waits for `work`, so the lambdas passed here may capture the
// caller's locals by reference.
template<typename Result, typename Work> Result with_frontend(Result fallback, Work work)
{
	frontend *host = frontend::current();
	if (!host)
		return fallback;
	Result result = fallback;
	host->on_ui_thread([&] { result = work(*host); });
	return result;
}
} // namespace

extern "C" {

void *obs_frontend_get_main_window(void)
{
	frontend *host = frontend::current();
	return host ? host->main_window() : nullptr;
}

void obs_frontend_add_event_callback(obs_frontend_event_cb callback, void *private_data)
{
	// The callback list belongs to the process, so this needs no current front-end and stays on
	// the calling thread.
	vexra::test::event_callbacks::instance().add(callback, private_data);
}

void obs_frontend_remove_event_callback(obs_frontend_event_cb callback, void *private_data)
{
	vexra::test::event_callbacks::instance().remove(callback, private_data);
}

void *obs_frontend_add_dock(void *dock)
{
	return with_frontend<void *>(nullptr, [&](frontend &host) -> void * {
		return host.add_dock(static_cast<QDockWidget *>(dock));
	});
}

char **obs_frontend_get_scene_collections(void)
{
	return with_frontend<char **>(nullptr, [](frontend &host) { return string_list(host.collections().names()); });
}

char *obs_frontend_get_current_scene_collection(void)
{
	// The name is copied with libobs's allocator: the caller owns it and releases it with bfree.
	return with_frontend<char *>(nullptr,
				     [](frontend &host) { return bstrdup(host.collections().current().c_str()); });
}

void obs_frontend_set_current_scene_collection(const char *collection)
{
	std::string name = collection ? collection : "";
	with_frontend<bool>(false, [&](frontend &host) { return host.collections().set_current(name); });
}

bool obs_frontend_add_scene_collection(const char *name)
{
	// Null becomes an empty name, which add() counts as a prompt the user cancelled and answers
	// with false.
	std::string wanted = name ? name : "";
	return with_frontend<bool>(false, [&](frontend &host) { return host.collections().add(wanted); });
}

const char *obs_frontend_get_locale_string(const char *string)
{
	frontend *host = frontend::current();
	// Passes on the pointer obs_text() gives, without copying the text or changing threads.
	return host ? host->obs_text(string) : nullptr;
}

void obs_frontend_save(void)
{
	with_frontend<bool>(false, [](frontend &host) {
		host.save();
		return true;
	});
}

} // extern "C"
