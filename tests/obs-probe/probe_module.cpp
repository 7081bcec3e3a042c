// A module for end-to-end runs in real OBS Studio. It writes what a user would see of the plug-in into
// OBS's log (lines starting "[vexra-probe] "): the menu bar and the plug-in's menu, the plug-in's sources
// with the sources they draw, the scene collection. With VEXRA_PROBE_CLICK set to an entry of the
// plug-in's menu, it triggers that entry as a click would and reports the scene collection OBS switches to.
// It ends with "[vexra-probe] done." and changes nothing else.
#include <cstdlib>
#include <string>

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStringList>
#include <QTimer>

#include <obs-frontend-api.h>
#include <obs-module.h>

#define PROBE_LOG(format, ...) blog(LOG_INFO, "[vexra-probe] " format, ##__VA_ARGS__)

OBS_DECLARE_MODULE()

namespace {
constexpr char plugin_menu[] = "VEXRA";
constexpr int collection_wait_ms = 60000;

bool waiting_for_collection = false;
// Restarted by every scene collection change: an import switches collections more than once.
QTimer *settle_timer = nullptr;

QMainWindow *main_window()
{
	return static_cast<QMainWindow *>(obs_frontend_get_main_window());
}

QString plain(QString text)
{
	return text.remove('&');
}

QMenu *menu_named(const char *title)
{
	for (QAction *action : main_window()->menuBar()->actions())
		if (action->menu() && plain(action->text()) == title)
			return action->menu();
	return nullptr;
}

void log_menus()
{
	QStringList titles;
	for (QAction *action : main_window()->menuBar()->actions())
		titles << plain(action->text());
	PROBE_LOG("menu bar: %s", titles.join(" | ").toUtf8().constData());
	QMenu *menu = menu_named(plugin_menu);
	if (!menu) {
		PROBE_LOG("no menu named %s", plugin_menu);
		return;
	}
	QStringList entries;
	for (QAction *action : menu->actions())
		if (!action->isSeparator())
			entries << plain(action->text());
	PROBE_LOG("menu %s: %s", plugin_menu, entries.join(" | ").toUtf8().constData());
}

void list_child(obs_source_t *, obs_source_t *child, void *param)
{
	auto *children = static_cast<QStringList *>(param);
	*children << QString("%1 '%2' %3x%4")
			     .arg(obs_source_get_id(child), obs_source_get_name(child))
			     .arg(obs_source_get_width(child))
			     .arg(obs_source_get_height(child));
}

bool log_source(void *, obs_source_t *source)
{
	const std::string id = obs_source_get_id(source);
	if (id.rfind("vexra-", 0) != 0)
		return true;
	QStringList children;
	obs_source_enum_active_sources(source, list_child, &children);
	PROBE_LOG("source '%s' (%s): children: %s", obs_source_get_name(source), id.c_str(),
		  children.isEmpty() ? "none" : children.join(", ").toUtf8().constData());
	return true;
}

void log_collection()
{
	char *name = obs_frontend_get_current_scene_collection();
	PROBE_LOG("scene collection: %s", name ? name : "(none)");
	bfree(name);
	obs_enum_sources(log_source, nullptr);
}

void finish()
{
	waiting_for_collection = false;
	if (settle_timer)
		settle_timer->deleteLater(); // finish() may run inside the timer's own signal
	settle_timer = nullptr;
	PROBE_LOG("done.");
}

void click(const QString &entry)
{
	QMenu *menu = menu_named(plugin_menu);
	for (QAction *action : menu ? menu->actions() : QList<QAction *>()) {
		if (plain(action->text()) == entry) {
			PROBE_LOG("clicking %s > %s", plugin_menu, entry.toUtf8().constData());
			waiting_for_collection = true;
			action->trigger();
			QTimer::singleShot(collection_wait_ms, main_window(), [] {
				if (!waiting_for_collection)
					return;
				PROBE_LOG("no scene collection change within %d s", collection_wait_ms / 1000);
				finish();
			});
			return;
		}
	}
	PROBE_LOG("no entry %s > %s", plugin_menu, entry.toUtf8().constData());
	finish();
}

void inspect()
{
	log_menus();
	log_collection();
	const char *entry = std::getenv("VEXRA_PROBE_CLICK");
	if (entry && *entry)
		click(QString::fromUtf8(entry));
	else
		finish();
}

void on_event(obs_frontend_event event, void *)
{
	if (event == OBS_FRONTEND_EVENT_FINISHED_LOADING) {
		// After every module's own handling of the same event, once the window is up.
		QTimer::singleShot(1000, main_window(), inspect);
	} else if (event == OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED && waiting_for_collection) {
		// Reported once the switching has been quiet for a second.
		if (!settle_timer) {
			settle_timer = new QTimer(main_window());
			settle_timer->setSingleShot(true);
			QObject::connect(settle_timer, &QTimer::timeout, [] {
				log_collection();
				finish();
			});
		}
		settle_timer->start(1000);
	} else if (event == OBS_FRONTEND_EVENT_EXIT) {
		delete settle_timer;
		settle_timer = nullptr;
	}
}
} // namespace

bool obs_module_load(void)
{
	obs_frontend_add_event_callback(on_event, nullptr);
	return true;
}

void obs_module_unload(void)
{
	obs_frontend_remove_event_callback(on_event, nullptr);
}
