/*
 * Plays the OBS main window for tests: a QMainWindow with menus and docks, saved scene
 * collections, OBS's own texts and a list of event callbacks. Dock calls and saves are recorded as
 * they happen. Event callbacks live in a process-wide list of their own, so they outlast a
 * frontend, whereas the window, scenes and texts go with it. Work from other threads reaches the
 * window through on_ui_thread, which returns once it has run.
 */
#include "frontend.hpp"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QThread>

#include <condition_variable>
#include <mutex>

#include "scene_collections.hpp"

namespace vexra::test {
namespace {
frontend *active = nullptr;

std::mutex &handover_lock()
{
	static std::mutex lock;
	return lock;
}
} // namespace

event_callbacks &event_callbacks::instance()
{
	// Never deleted, so a callback can still be removed while statics are being destroyed.
	static auto *callbacks = new event_callbacks;
	return *callbacks;
}

void event_callbacks::add(obs_frontend_event_cb callback, void *data)
{
	std::lock_guard guard(lock);
	callbacks.emplace_back(callback, data);
}

void event_callbacks::remove(obs_frontend_event_cb callback, void *data)
{
	std::lock_guard guard(lock);
	for (auto it = callbacks.begin(); it != callbacks.end(); ++it) {
		// Both function and data must match, and one call undoes one add: a pair added twice stays
		// once.
		if (it->first == callback && it->second == data) {
			callbacks.erase(it);
			return;
		}
	}
}

void event_callbacks::dispatch(obs_frontend_event event)
{
	// Callbacks run on a copy, without the lock, so they may add or remove callbacks themselves.
	// Such a change counts from the next dispatch; one removed meanwhile may still be called.
	std::vector<std::pair<obs_frontend_event_cb, void *>> copy;
	{
		std::lock_guard guard(lock);
		copy = callbacks;
	}
	for (auto &[callback, data] : copy)
		callback(event, data);
}

size_t event_callbacks::size() const
{
	std::lock_guard guard(lock);
	return callbacks.size();
}

frontend::frontend(std::filesystem::path obs_config_dir, std::vector<const char *> menus)
	: window(std::make_unique<QMainWindow>())
{
	window->setObjectName("OBSBasic");
	window->setWindowTitle("OBS (test host)");
	window->resize(1280, 720);
	for (const char *title : menus) {
		QMenu *menu = window->menuBar()->addMenu(title);
		menu->setObjectName(QString("menu") + title);
		if (QString(title) == "Docks")
			docks = menu;
	}
	scenes = std::make_unique<scene_collections>(obs_config_dir / "basic" / "scenes");
	active = this;
}

frontend::~frontend()
{
	active = nullptr;
	texts.reset();
	scenes.reset();
	window.reset();
}

frontend *frontend::current()
{
	return active;
}

void frontend::dispatch(obs_frontend_event event)
{
	event_callbacks::instance().dispatch(event);
}

void frontend::on_ui_thread(const std::function<void()> &work)
{
	// Queueing from the window's own thread would block the event loop that has to run the work.
	if (QThread::currentThread() == window->thread()) {
		work();
		return;
	}
	// Like a blocking queued call, but handed over under a mutex of our own: Qt's queue synchronises
	// inside the uninstrumented QtCore, where ThreadSanitizer cannot see that the caller's request
	// happens before the work and the work before the caller reads its result.
	struct handover {
		std::condition_variable finished;
		bool done = false;
	} state;
	// The work runs holding this mutex, so it must not wait for another thread that calls
	// on_ui_thread.
	std::unique_lock<std::mutex> lock(handover_lock());
	QMetaObject::invokeMethod(
		window.get(),
		[request = &state, task = &work] {
			// The mutex comes first: the captured pointers were written by the calling thread.
			std::lock_guard<std::mutex> guard(handover_lock());
			(*task)();
			request->done = true;
			// Notified under the mutex: the caller cannot return and destroy the state on its
			// stack before this is done.
			request->finished.notify_one();
		},
		Qt::QueuedConnection);
	state.finished.wait(lock, [&] { return state.done; });
}

void frontend::add_event_callback(obs_frontend_event_cb callback, void *data)
{
	event_callbacks::instance().add(callback, data);
}

void frontend::remove_event_callback(obs_frontend_event_cb callback, void *data)
{
	event_callbacks::instance().remove(callback, data);
}

std::vector<QDockWidget *> frontend::added_docks() const
{
	// remove_dock deletes docks without erasing their entries, so dead ones are skipped here.
	std::vector<QDockWidget *> live;
	for (const auto &dock : dock_widgets)
		if (dock)
			live.push_back(dock);
	return live;
}

QAction *frontend::add_dock(QDockWidget *dock)
{
	window->addDockWidget(Qt::RightDockWidgetArea, dock);
	QAction *action = dock->toggleViewAction();
	if (docks)
		docks->addAction(action);
	dock_widgets.emplace_back(dock);
	calls.emplace_back("add_dock");
	return action;
}

bool frontend::add_dock_by_id(const char *id, const char *title, QWidget *widget)
{
	const QString name = QString::fromUtf8(id);
	for (QDockWidget *added : added_docks())
		if (added->objectName() == name)
			return false;
	auto *dock = new QDockWidget(window.get());
	dock->setObjectName(name);
	dock->setWindowTitle(QString::fromUtf8(title));
	dock->setWidget(widget);
	widget->show();
	add_dock(dock);
	// Replaces the "add_dock" that add_dock just recorded: id "chat" leaves the single entry
	// "add_dock_by_id chat".
	calls.back() = std::string("add_dock_by_id ") + id;
	return true;
}

void frontend::remove_dock(const char *id)
{
	const QString name = QString::fromUtf8(id);
	for (QDockWidget *added : added_docks()) {
		if (added->objectName() == name) {
			window->removeDockWidget(added);
			delete added;
			calls.push_back(std::string("remove_dock ") + id);
			return;
		}
	}
}

void frontend::save()
{
	++saves;
	scenes->save_current();
}

void frontend::use_obs_texts(const std::filesystem::path &folder, const std::string &locale)
{
	// English comes first as the base; a key the locale's file lacks keeps its English text.
	texts.reset(text_lookup_create((folder / "en-US.ini").string().c_str()));
	if (texts && locale != "en-US")
		text_lookup_add(texts.get(), (folder / (locale + ".ini")).string().c_str());
}

const char *frontend::obs_text(const char *key) const
{
	if (!texts || !key)
		return nullptr;
	// An unknown key comes back as itself.
	const char *text = key;
	text_lookup_getstr(texts.get(), key, &text);
	return text;
}

} // namespace vexra::test
